// The real tools the exported files are for (openvpn, wg-quick, wg, wireguard-go), run from the tests
// as child processes: argv only, output read through pipes until a condition holds, the process exits
// or a deadline passes; optionally in a fresh network namespace without routes, or in the namespace of
// another child.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace lumetra::testing {

// A folder of its own under /tmp for the files a test hands to the tools, removed with it.
class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/lumetra-tools-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    const std::string& path() const { return m_path; }
    std::string write(const std::string& name, const std::string& content) const
    {
        std::string path = m_path + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
        return path;
    }

private:
    std::string m_path;
};

// How long one tool may run before the test gives up on it. LUMETRA_TEST_TOOL_DEADLINE_MS replaces the
// default (a slow CI machine, or a short one to see the time-out path).
inline std::chrono::milliseconds toolDeadline()
{
    if (const char* text = std::getenv("LUMETRA_TEST_TOOL_DEADLINE_MS")) {
        char* end = nullptr;
        long value = std::strtol(text, &end, 10);
        if (end && *end == '\0' && value > 0)
            return std::chrono::milliseconds(value);
    }
    return std::chrono::seconds(30);
}

inline bool isExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The first of the system folders that holds the program, or none.
inline std::optional<std::string> findTool(const std::string& name)
{
    for (const char* folder : { "/usr/sbin", "/usr/bin", "/sbin", "/bin" }) {
        std::string path = std::string(folder) + "/" + name;
        if (isExecutable(path))
            return path;
    }
    return std::nullopt;
}

enum class Namespace { inherited, fresh, ofProcess };

// Exit code of a child that could not enter its network namespace or start its program.
inline constexpr int childSetupFailed = 126;

class ToolProcess {
public:
    struct Result {
        bool reached = false;  // the condition held
        bool timedOut = false; // the deadline passed first
        std::optional<int> exitCode;
    };

    ToolProcess() = default;
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    ~ToolProcess() { stop(); }

    // Starts argv[0] (a path) with stdin on /dev/null, the environment of the test plus `environment`.
    bool start(const std::vector<std::string>& argv, Namespace where = Namespace::inherited, pid_t namespaceOf = 0,
               const std::vector<std::string>& environment = {})
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return false;
        }
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::string netns = "/proc/" + std::to_string(namespaceOf) + "/ns/net";
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            auto fail = [&](const char* what) {
                dprintf(err[1], "%s: %s\n", what, strerror(errno));
                _exit(childSetupFailed);
            };
            if (where == Namespace::fresh && unshare(CLONE_NEWNET) != 0)
                fail("unshare");
            if (where == Namespace::ofProcess) {
                int fd = open(netns.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
                    fail("setns");
            }
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (const auto& variable : environment)
                putenv(const_cast<char*>(variable.c_str()));
            execv(args[0], args.data());
            fail("exec");
        }
        close(out[1]);
        close(err[1]);
        if (m_pid < 0) {
            close(out[0]);
            close(err[0]);
            return false;
        }
        m_out = out[0];
        m_err = err[0];
        return true;
    }

    pid_t pid() const { return m_pid; }
    const std::string& output() const { return m_output; }
    const std::string& errors() const { return m_errors; }
    // Both streams, for a failure message.
    std::string transcript() const { return m_output + m_errors; }

    // Reads until `condition` holds on what both streams said, the process exits, or the deadline.
    Result waitFor(const std::function<bool(const std::string&)>& condition, std::chrono::milliseconds deadline)
    {
        Result result;
        auto until = std::chrono::steady_clock::now() + deadline;
        while (m_out >= 0 || m_err >= 0) {
            if (condition && condition(transcript())) {
                result.reached = true;
                return result;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                result.timedOut = true;
                return result;
            }
            pollfd fds[2] = { { m_out, POLLIN, 0 }, { m_err, POLLIN, 0 } };
            int ready = poll(fds, 2, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR)
                break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[8192];
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? m_output : m_errors).append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fds[i].fd);
                    (i == 0 ? m_out : m_err) = -1;
                }
            }
        }
        if (condition && condition(transcript())) {
            result.reached = true;
            return result;
        }
        result.exitCode = reap(until);
        result.timedOut = !result.exitCode;
        return result;
    }

    // Waits for the exit within the deadline; the exit code, or none after a time-out.
    Result finish(std::chrono::milliseconds deadline) { return waitFor({}, deadline); }

    // Asks the process to end (SIGTERM, so it can remove what it made) and waits within the deadline;
    // then stop() ends whatever is left.
    void terminate(std::chrono::milliseconds deadline)
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        auto until = std::chrono::steady_clock::now() + deadline;
        while (m_pid > 0 && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_pid = -1;
            else
                poll(nullptr, 0, 5);
        }
        stop();
    }

    // Ends the process group and reaps the child.
    void stop()
    {
        if (m_pid > 0) {
            kill(-m_pid, SIGKILL);
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        for (int* fd : { &m_out, &m_err }) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }

private:
    std::optional<int> reap(std::chrono::steady_clock::time_point until)
    {
        // The streams are closed: the process has exited or is about to; a child that closed them and
        // lives on is ended at the deadline.
        while (m_pid > 0) {
            int status = 0;
            pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= until)
                return std::nullopt;
            // No output is left to wait on; give the exit a moment through a timed wait on nothing.
            poll(nullptr, 0, 5);
        }
        return std::nullopt;
    }

    pid_t m_pid = -1;
    int m_out = -1, m_err = -1;
    std::string m_output, m_errors;
};

// The last lines of a tool's transcript, for a failure message.
inline std::string lastLines(const std::string& text, size_t count = 12)
{
    size_t position = text.size();
    for (size_t lines = 0; position > 0 && lines <= count; --position) {
        if (text[position - 1] == '\n')
            ++lines;
    }
    return text.substr(position);
}

// Why tools cannot run in a network namespace of their own here, or none when they can.
inline std::optional<std::string> namespaceUnavailable()
{
    if (geteuid() != 0)
        return "not root: the real tools run in a network namespace of their own";
    auto truePath = findTool("true");
    if (!truePath)
        return "no true program";
    ToolProcess probe;
    if (!probe.start({ *truePath }, Namespace::fresh))
        return "cannot start a child process";
    auto result = probe.finish(toolDeadline());
    if (result.timedOut)
        return "a child in a new network namespace did not finish within the deadline";
    if (result.exitCode != 0)
        return "no new network namespace: " + probe.errors();
    return std::nullopt;
}

}
