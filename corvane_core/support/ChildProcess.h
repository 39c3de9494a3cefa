#pragma once
// A child process over GIO's GSubprocess, driven from the main loop: started from an argument vector
// (never through a shell), standard input written in order, standard output and error read as lines,
// and its exit status.

#include "corvane_core/support/Task.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cv {

enum class ChildOutput {
    pipe,    // read through readStdoutLine / readStderrLine
    silence, // /dev/null
    inherit, // the client's own stream
};

struct ChildProcessOptions {
    // The program (a path, or a name looked up on PATH) and its arguments.
    std::vector<std::string> argv;
    // Set on top of the client's environment.
    std::vector<std::pair<std::string, std::string>> extraEnvironment;
    bool stdinPipe = true;
    ChildOutput stdoutMode = ChildOutput::pipe;
    ChildOutput stderrMode = ChildOutput::pipe;
};

class ChildProcess {
public:
    // Starts the child; a failure to run it is a StateError with the system's message. Writing to a
    // child that has gone away fails the write instead of raising SIGPIPE, which the first start
    // ignores for the whole process.
    static std::shared_ptr<ChildProcess> start(ChildProcessOptions options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The process id taken at the start; 0 for a child that had already ended and been reaped.
    int pid() const { return m_pid; }

    // Queues bytes for standard input; writes go out in the order they were queued. Fails when the
    // input is closed or the write fails (a broken pipe after the child exited).
    cv::Task<void> writeStdin(std::string bytes);
    // Closes standard input after the queued writes; the child sees the end of its input.
    cv::Task<void> closeStdin();

    // The next line of the stream without its line end ("\n", "\r\n" or "\r"; a "\r\n" split across
    // two reads is one line end), as raw bytes; none at the end of the stream (a read error counts as
    // the end). One read at a time per stream.
    cv::Task<std::optional<std::string>> readStdoutLine();
    cv::Task<std::optional<std::string>> readStderrLine();

    // The exit status: the exit code, or 128 + the signal number for a child killed by a signal.
    cv::Task<int> exitStatus() const;
    bool hasExited() const;
    // The exit status once the child has exited and both of its piped output streams have been
    // read to their end.
    cv::Task<int> finished() const;

    // Sends a signal unless the child has already exited.
    void sendSignal(int signal);

    struct Impl;

private:
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
    int m_pid = 0;
};

} // namespace cv
