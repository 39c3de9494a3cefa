/*
 * Runs one subcommand to its end and turns the outcome into an exit status. The function run picks
 * a branch by the first word, starts a client or autostart task and blocks in finishOnMainContext
 * until it is done. Results go to the output stream, while problems travel as exceptions to
 * runRemotePcsCommand, which prints them and chooses the status. Nothing is kept between calls.
 */
#include "app/tunnel/RemotePcsCommand.h"

#include "app/tunnel/RemotePcsAutostart.h"
#include "app/tunnel/RemotePcsClient.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"

#include <glib.h>

#include <ostream>

namespace kestrine {

namespace {

constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

constexpr std::string_view kUsage = "usage: kestrine-tunnel remote-pcs list | add --id ID --name NAME [--kind KIND] "
                                    "[--routes TEXT] [--config-file FILE] [--auth-key KEY] [--auto-connect] | "
                                    "toggle ID | remove ID | pairing | autostart on|off\n";

// Marks a mistake in the words typed, as opposed to a failed operation. It is also a
// std::exception, so its handler has to come before the general one.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

RemotePcDraft draftFrom(const std::vector<std::string>& args)
{
    RemotePcDraft draft;
    bool haveId = false, haveName = false;
    // The word at 0 is the command itself. An option with a value consumes two words: in "add --id
    // pc-1 --name Office", i goes from 1 to 2 for the id, then from 3 to 4 for the name. When an
    // option is repeated, the last value wins.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--auto-connect") {
            draft.autoConnect = true;
            continue;
        }
        if (i + 1 >= args.size())
            throw UsageError(option + " needs a value");
        const std::string& value = args[++i];
        if (option == "--id")
            draft.id = value, haveId = true;
        else if (option == "--name")
            draft.name = value, haveName = true;
        else if (option == "--kind")
            draft.kind = value;
        else if (option == "--routes")
            draft.destinations = value;
        else if (option == "--auth-key")
            draft.authKey = value;
        else if (option == "--config-file") {
            // The file is read while the words are parsed, so a missing one ends the command
            // before any request is sent.
            auto text = cv::readFileCapped(value, kMaxConfigBytes, cv::FileLinks::follow);
            if (!text)
                throw cv::StateError("No file at " + value);
            draft.config = std::move(*text);
        } else
            throw UsageError("unknown option " + option);
    }
    // The flags record that the options were given, not that they hold text: an empty id passes
    // here and is left for the engine to judge.
    if (!haveId || !haveName)
        throw UsageError("add needs --id and --name");
    return draft;
}

// Toggling needs the connection's current state as well as its id, so the whole listing is fetched
// and searched. An absent id compares as null and matches nothing; the first match wins.
cv::Value connectionWithId(const std::string& id)
{
    auto listing = listRemotePcs();
    for (auto& connection : cv::finishOnMainContext(listing))
        if (connection.value("id", cv::Value()) == id)
            return connection;
    throw cv::StateError("No connection has the id " + id);
}

int run(const std::vector<std::string>& args, std::ostream& out)
{
    if (args.empty())
        throw UsageError("no command");
    const std::string& command = args[0];
    // The count includes the command word: toggle expects 2 words, and its message speaks of 1
    // argument. The add command skips this check because its options vary.
    auto expectWords = [&](std::size_t count) {
        if (args.size() != count)
            throw UsageError(command + " takes " + std::to_string(count - 1) + " argument(s)");
    };
    if (command == "list") {
        expectWords(1);
        auto listing = listRemotePcs();
        for (auto& connection : cv::finishOnMainContext(listing))
            out << cv::dumpValue(connection) << '\n';
    } else if (command == "add") {
        auto create = createRemotePc(draftFrom(args));
        cv::finishOnMainContext(create);
    } else if (command == "toggle") {
        expectWords(2);
        auto toggle = toggleRemotePc(connectionWithId(args[1]));
        cv::finishOnMainContext(toggle);
    } else if (command == "remove") {
        expectWords(2);
        auto removal = deleteRemotePc(args[1]);
        cv::finishOnMainContext(removal);
    } else if (command == "pairing") {
        expectWords(1);
        auto token = fetchPairingToken();
        out << cv::finishOnMainContext(token) << '\n';
    } else if (command == "autostart") {
        expectWords(2);
        if (args[1] == "on") {
            auto write = writeRemotePcsAutostartEntry();
            cv::finishOnMainContext(write);
        } else if (args[1] == "off") {
            auto removal = removeRemotePcsAutostartEntry();
            cv::finishOnMainContext(removal);
        } else {
            throw UsageError("autostart takes on or off");
        }
        // Reached after either word, but only once the task has succeeded, since a failure throws
        // out of finishOnMainContext.
        out << remotePcsAutostartPath() << '\n';
    } else {
        throw UsageError("unknown command " + command);
    }
    return 0;
}

} // namespace

int runRemotePcsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    try {
        return run(args, out);
    } catch (const UsageError& error) {
        err << "remote-pcs: " << error.what() << '\n' << kUsage;
        return 2;
    } catch (const std::exception& error) {
        err << "remote-pcs: " << cv::errorText(error) << '\n';
        return 1;
    }
}

} // namespace kestrine
