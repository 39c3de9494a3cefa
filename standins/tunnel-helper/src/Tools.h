#pragma once
// Runs the network tools by argv, never through a shell: standard streams are pipes or /dev/null, every
// other descriptor is closed, the signal mask is reset and a time limit applies.

#include "standins/tunnel-helper/src/Clock.h"
#include "standins/tunnel-helper/src/Settings.h"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine::helper {

struct ToolResult {
    int exitCode = -1; // -1 when the tool could not be started or was killed
    std::string output;
    std::string errors;
    bool timedOut = false;

    bool ok() const { return exitCode == 0; }
    // The first line of the error output, or a description of the exit, for messages.
    std::string summary() const;
};

// A process identified by its pid and its start time, so a reused pid is never signalled.
struct ProcessId {
    pid_t pid = 0;
    std::string startTime;
};

class Tools {
public:
    explicit Tools(const Settings& settings);

    // The absolute path of a tool in the tool directories, if there is an executable one.
    std::optional<std::string> find(std::string_view name) const;

    // Runs argv[0] (a tool name) with the rest as arguments; input, if any, is written to its standard input.
    ToolResult run(const std::vector<std::string>& argv, std::string_view input = {}) const;

    struct SupervisedOptions {
        // The child leads a process group of its own.
        bool ownProcessGroup = false;
        // Called with the child's identity after the fork and before the exec; the child runs the tool
        // only once it returns. When it throws, the child is killed and the exception passes on.
        std::function<void(const ProcessId&)> beforeExec;
        // Standard output and error go to this descriptor instead of /dev/null.
        int outputFd = -1;
    };

    // Starts a long-running tool in the foreground of the helper: stdio on /dev/null (or its output on the
    // descriptor of the options), ended by SIGTERM when the helper dies. extraEnvironment entries are "NAME=value".
    std::optional<ProcessId> startSupervised(const std::vector<std::string>& argv,
        const std::vector<std::string>& extraEnvironment, const SupervisedOptions& options) const;
    std::optional<ProcessId> startSupervised(const std::vector<std::string>& argv,
        const std::vector<std::string>& extraEnvironment) const
    {
        return startSupervised(argv, extraEnvironment, SupervisedOptions {});
    }

private:
    const Settings& m_settings;
};

std::optional<std::string> processStartTime(pid_t pid);
// True while the process runs (zombies count as gone; a child of ours is reaped on the way).
bool processAlive(const ProcessId& process);
// SIGTERM, then SIGKILL after the grace time; true when the process is gone in the end.
bool terminateProcess(const ProcessId& process, Millis grace, Millis pollInterval, Clock& clock);

} // namespace kestrine::helper
