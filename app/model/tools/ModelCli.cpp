// kestrine-model: checks the app model from the shell.

#include "app/model/tools/ModelCli.h"

#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/Errors.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string_view>

namespace kestrine::cli {

namespace {

// Holds the command table and dispatches the command line to it. Static RegisterCommand objects
// fill the table through registerCommand before main starts; main then compares the leading
// arguments with each name, runs the longest match with what is left, and returns the handler's
// number as the exit status. A std::exception that leaves a handler becomes a message and status
// 1, and a missing or unknown command prints the usage with status 2. The remaining functions are
// helpers shared by the handlers.
std::vector<Command>& commands()
{
    // Built on the first call, so a registration from another source file works whatever order the
    // static objects are initialized in. A plain global vector could be used before its
    // constructor had run.
    static std::vector<Command> table;
    return table;
}

int usage(std::FILE* out)
{
    std::fprintf(out, "usage: kestrine-model COMMAND [ARGUMENTS]\n\ncommands:\n");
    for (const auto& command : commands())
        std::fprintf(out, "  %s%s%s\n      %s\n", command.name.c_str(), command.arguments.empty() ? "" : " ",
            command.arguments.c_str(), command.summary.c_str());
    // The stream doubles as the reason for printing: requested help goes to stdout and succeeds,
    // while usage after a mistake goes to stderr and gives 2.
    return out == stdout ? 0 : 2;
}

// The number of leading arguments that spell the command's name, or 0.
std::size_t matchLength(const Command& command, const std::vector<std::string>& arguments)
{
    // Compares whole words: "ip canon" against {ip, canon, ::1} gives 2, and against {ip} or {ip,
    // can} it gives 0.
    std::size_t words = 0;
    std::string_view rest = command.name;
    while (!rest.empty()) {
        auto space = rest.find(' ');
        std::string_view word = rest.substr(0, space);
        if (words >= arguments.size() || arguments[words] != word)
            return 0;
        ++words;
        // The last word needs its own case: npos + 1 wraps to 0, so substr would hand back the
        // same word again.
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    return words;
}

} // namespace

void registerCommand(Command command)
{
    commands().push_back(std::move(command));
}

void iterateUntil(const std::function<bool()>& done)
{
    // TRUE lets each iteration sleep until an event arrives, so waiting does not spin. The
    // condition is tested first, so a task that is already finished returns without touching the
    // loop.
    while (!done())
        g_main_context_iteration(nullptr, TRUE);
}

std::string readTextFile(const std::string& path)
{
    constexpr std::size_t limit = 32u * 1024 * 1024;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw cv::StateError("Cannot open " + path);
    struct stat info {};
    // fstat asks about the open file and not the path, so the type and size belong to what is read
    // below. Directories and pipes are refused, and exactly 32 MiB still passes.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > limit) {
        std::fclose(file);
        throw cv::StateError(path + " is not a regular file of at most 32 MiB");
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = std::fread(text.data(), 1, text.size(), file);
    std::fclose(file);
    // fread can deliver fewer bytes than the size promised; without this cut the text would end in
    // zero bytes.
    text.resize(got);
    return text;
}

int usageError(const char* usage)
{
    std::fprintf(stderr, "usage: kestrine-model %s\n", usage);
    return 2;
}

int reportFailure(const std::exception& error)
{
    std::fprintf(stderr, "kestrine-model: %s\n", cv::errorText(error).c_str());
    return 1;
}

} // namespace kestrine::cli

int main(int argc, char** argv)
{
    using namespace kestrine::cli;
    // The documents live where the program keeps them.
    cv::setFileStorageAppId("kestrine");
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty())
        return usage(stderr);
    if (arguments[0] == "help" || arguments[0] == "--help" || arguments[0] == "-h")
        return usage(stdout);

    const Command* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& command : commands()) {
        std::size_t length = matchLength(command, arguments);
        // Strictly greater, so a command that does not match (0) is never chosen, and of two equal
        // lengths the one registered first stays.
        if (length > bestLength) {
            best = &command;
            bestLength = length;
        }
    }
    if (!best) {
        std::fprintf(stderr, "kestrine-model: unknown command \"%s\"\n\n", arguments[0].c_str());
        return usage(stderr);
    }
    try {
        return best->run(std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(bestLength), arguments.end()));
    } catch (const std::exception& error) {
        return reportFailure(error);
    }
}
