// kestrine-tunnel connect … and kestrine-tunnel network: a tunnel and the current network from the
// shell, on the GLib main loop as in the client.

#include "app/model/DocumentStore.h"
#include "app/model/Profile.h"
#include "app/tunnel/NetworkStatus.h"
#include "app/tunnel/TunnelController.h"
#include "app/tunnel/tools/Commands.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

namespace kestrine::tools {

const char* const kTunnelUsage =
    "  connect PROFILE.json [--seconds N]\n"
    "                             connect the profile and print every TunnelState; disconnect after N\n"
    "                             seconds, at the end of standard input, or on SIGINT/SIGTERM\n"
    "  network                    print the current network (\"unknown\" when nmcli fails)\n";

namespace {

// Exactly 1 MiB is still accepted; 1048577 bytes is the first size refused.
constexpr std::size_t kMaxProfileBytes = 1048576;

// Drives the default main context until the task finishes. Each iteration may block, so the task
// has to be completed by a source on that context. The outcome is not looked at here: callers take
// result() afterwards to receive the value or the failure.
template<typename T>
void runUntilDone(cv::Task<T>& task)
{
    while (!task.isDone())
        g_main_context_iteration(nullptr, TRUE);
}

std::string readProfileFile(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw cv::ArgumentError("No such file", "PROFILE", path);
    if (static_cast<std::size_t>(info.st_size) > kMaxProfileBytes)
        throw cv::FormatError(path + ": file too large");
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw cv::ArgumentError("Cannot open the file", "PROFILE", path);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // Checked again on what was really read, since the file can grow between stat and the read.
    if (text.size() > kMaxProfileBytes)
        throw cv::FormatError(path + ": file too large");
    return text;
}

// std::stod accepts a numeric prefix, so the whole text must be consumed: "5s" uses 1 of 2
// characters and is refused. NaN fails both comparisons and infinity fails the upper one. Text
// that stod rejects by throwing ends in the same UsageError.
double parseSeconds(const std::string& text)
{
    try {
        std::size_t used = 0;
        double seconds = std::stod(text, &used);
        if (used == text.size() && seconds >= 0 && seconds < 1e6)
            return seconds;
    } catch (const std::exception&) {
    }
    throw UsageError { "--seconds takes a number of seconds" };
}

// GLib calls this from the main loop, not inside the signal handler, so a plain bool is enough.
// The source stays installed until removeSources takes it out.
gboolean onStopSignal(gpointer flag)
{
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_CONTINUE;
}

// Input is read only to notice its end; the bytes are dropped. A count of 0 (end of input) or -1
// (read error) sets the stop flag.
gboolean onStandardInput(gint fd, GIOCondition, gpointer flag)
{
    char buffer[256];
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0)
        return G_SOURCE_CONTINUE;
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

} // namespace

// The profile comes first and --seconds, if given, second. File and number are parsed before
// anything is connected, so bad input never starts a tunnel. Failures leave as exceptions, which
// main turns into an exit status.
int runConnectCommand(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1 && !(arguments.size() == 3 && arguments[1] == "--seconds"))
        throw UsageError { "connect takes PROFILE.json and optionally --seconds N" };
    Profile profile = parseProfile(readProfileFile(arguments[0]));
    std::optional<double> seconds;
    if (arguments.size() == 3)
        seconds = parseSeconds(arguments[2]);

    // On-demand arming stays in memory: a developer run leaves the user's stored state alone.
    setDocumentStore(std::make_shared<MemoryDocumentStore>());
    // Registered before connectTunnel so that the states of the connecting phase are printed too.
    // Flushing each line lets a reader on a pipe see it at once.
    auto printing = tunnelStatePublications().listen([](const std::shared_ptr<const TunnelState>& state) {
        std::printf("%s\n", state->text().c_str());
        std::fflush(stdout);
    });

    // The timer, the signals and the end of input count from the start: they also cancel a
    // connect that is still waiting for its server.
    bool stop = false;
    guint sigint = g_unix_signal_add(SIGINT, onStopSignal, &stop);
    guint sigterm = g_unix_signal_add(SIGTERM, onStopSignal, &stop);
    guint input = 0;
    cv::TimerId timer = 0;
    if (seconds) {
        auto delay = std::chrono::duration_cast<cv::Duration>(std::chrono::duration<double>(*seconds));
        timer = cv::scheduler().schedule(delay, [&stop] { stop = true; });
    } else {
        input = g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onStandardInput, &stop);
    }
    // The sources hold the address of the local stop flag, so they must be gone before this
    // function is left, by return or by exception.
    auto removeSources = [&] {
        g_source_remove(sigint);
        g_source_remove(sigterm);
        if (input)
            g_source_remove(input);
        if (timer)
            cv::scheduler().cancel(timer);
    };

    auto connect = connectTunnel(profile);
    while (!connect.isDone() && !stop)
        g_main_context_iteration(nullptr, TRUE);
    // Asks the task, not the flag: a connect that finished in the same iteration as the stop takes
    // the normal path below.
    if (!connect.isDone()) {
        removeSources();
        // The disconnect stops the starting helper; the connect it cancels ends without a failure.
        auto cancel = disconnectTunnel();
        // Both tasks are run to their end before either result is read, so a failure in one cannot
        // leave the other pending.
        runUntilDone(cancel);
        runUntilDone(connect);
        connect.result();
        cancel.result();
        return 0;
    }
    try {
        connect.result();
    } catch (...) {
        removeSources();
        throw;
    }

    // The tunnel may also end by itself.
    while (!stop && isProfileActive(currentTunnelState(), profile.id()))
        g_main_context_iteration(nullptr, TRUE);
    removeSources();

    // Reached after a stop request and also when the tunnel has already ended by itself.
    auto disconnect = disconnectTunnel();
    runUntilDone(disconnect);
    disconnect.result();
    return 0;
}

// Prints the network and returns 0, or prints "unknown" and returns 1.
int runNetworkCommand(const std::vector<std::string>& arguments)
{
    if (!arguments.empty())
        throw UsageError { "network takes no arguments" };
    auto read = readNetworkStatus();
    runUntilDone(read);
    std::optional<CurrentNetwork> network = read.result();
    std::printf("%s\n", network ? network->text().c_str() : "unknown");
    return network ? 0 : 1;
}

} // namespace kestrine::tools
