/*
 * Runs a program with its standard streams on pipes and reads its output as lines or JSON events,
 * next to small file helpers and builders for test profiles. pump() does the reading, filling
 * m_outBuffer and m_errors; readLine(), nextEvent(), waitFor() and wait() build on it, and each
 * event nextEvent() parses is kept in m_seen. ChildProcess owns the child and the parent's pipe
 * ends. Once wait() has reaped the child, m_exit is set and the pid is not used again.
 */
#include "standins/tunnel-helper/tests/support/HelperTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kestrine::helper::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Inherited entries that are overridden are dropped first, so no name appears twice. An override
// with an empty value removes the variable: { "FOO", "" } starts the child without FOO.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides)
{
    std::vector<std::string> result;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        auto name = entry.substr(0, entry.find('='));
        if (!overrides.count(name))
            result.push_back(entry);
    }
    for (const auto& [name, value] : overrides) {
        if (!value.empty())
            result.push_back(name + "=" + value);
    }
    return result;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment, int in, int out,
    int err)
{
    // envp points into these strings, so env must stay alive and unchanged until the spawn call is
    // done.
    auto env = environmentWith(environment);
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 on 0, 1 and 2 survive the exec, while the pipe descriptors
    // themselves close because of O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    // The error comes back as the return value and not in errno, hence strerror(rc).
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// Without O_CLOEXEC a child would inherit the parent's pipe ends too. Holding the write end of its
// own input, it would never see end of file after closeInput().
void makePipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGTERM (15) gives 143.
int decodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

std::string helperPath()
{
    return KST_HELPER_PATH;
}

std::string installedHelperPath()
{
    return KST_INSTALLED_HELPER_PATH;
}

TempDir::TempDir()
{
    // mkdtemp() replaces the X's in place, so afterwards the pattern is the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kst-helper-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    removeTree(m_path);
}

void writeFile(const std::string& path, const std::string& content, int mode)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        // The inner block flushes and closes the file before chmod. The mode is set separately so
        // that neither the umask nor the mode of an existing file affects it.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << content;
    }
    ::chmod(path.c_str(), mode_t(mode));
}

// nullopt means that the file could not be opened; an empty file gives "".
std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool pathExists(const std::string& path)
{
    // lstat() does not follow links, so a dangling symbolic link counts as existing.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void removeTree(const std::string& path)
{
    // Errors are dropped because ~TempDir() calls this, and an exception leaving a destructor
    // would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
    const std::string& input)
{
    ChildProcess child(argv, environment);
    if (!input.empty())
        child.writeLine(input);
    child.closeInput();
    CommandResult result;
    // Ends when the output closes or when no line comes for 60 seconds. The error text is fetched
    // only after wait(), which reads that stream to its end.
    while (auto line = child.readLine(Seconds(60)))
        result.output += *line + "\n";
    result.exitCode = child.wait();
    result.errors = child.errors();
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment)
{
    // A child that exits early must not kill the test with SIGPIPE.
    static const bool pipeSignalIgnored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)pipeSignalIgnored;
    int in[2], out[2], err[2];
    makePipe(in);
    makePipe(out);
    makePipe(err);
    // The child's ends are closed in the parent right after the spawn. If the parent kept a write
    // end open, m_out and m_err would never reach end of file.
    m_pid = spawn(argv, environment, in[0], out[1], err[1]);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
}

ChildProcess::~ChildProcess()
{
    // A child that was not waited for is killed and reaped, so no test leaves a process or a
    // zombie behind.
    if (!m_exit && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    for (int fd : { m_in, m_out, m_err }) {
        if (fd >= 0)
            ::close(fd);
    }
}

void ChildProcess::writeLine(const std::string& line)
{
    std::string text = line + "\n";
    std::size_t done = 0;
    // A pipe may take only part of the text, so the rest is written in turn. If the child has
    // closed its input the line is dropped silently, and the test notices by the answer that does
    // not come.
    while (m_in >= 0 && done < text.size()) {
        ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

void ChildProcess::closeInput()
{
    if (m_in >= 0)
        ::close(m_in);
    m_in = -1;
}

// Returns true once a whole line is buffered, if untilLine is set, or once both streams are
// closed; false on a timeout or a poll error. The timeout covers the whole call, however many
// reads it takes.
bool ChildProcess::pump(Seconds timeout, bool untilLine)
{
    auto deadline = Clock::now() + timeout;
    while (m_out >= 0 || m_err >= 0) {
        if (untilLine && m_outBuffer.find('\n') != std::string::npos)
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        // Both streams are read even when only a line of output is wanted, since a child blocked
        // on a full error pipe would never print it. poll() skips the negative descriptor of a
        // closed stream.
        pollfd fds[2] = { { m_out, POLLIN, 0 }, { m_err, POLLIN, 0 } };
        int ready = poll(fds, 2, int(left));
        if (ready < 0 && errno != EINTR)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents)
                continue;
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            int& fd = i == 0 ? m_out : m_err;
            if (n <= 0) {
                ::close(fd);
                fd = -1;
            } else {
                (i == 0 ? m_outBuffer : m_errors).append(buffer, std::size_t(n));
            }
        }
    }
    return true;
}

std::optional<std::string> ChildProcess::readLine(Seconds timeout)
{
    pump(timeout, true);
    auto end = m_outBuffer.find('\n');
    if (end == std::string::npos) {
        // An unfinished last line is handed out only after the output has closed: "a\nb" and end
        // of file give "a", "b", then nullopt. While the stream is open, nullopt means a timeout
        // and the partial text stays buffered.
        if (m_out >= 0 || m_outBuffer.empty())
            return std::nullopt;
        std::string rest = std::move(m_outBuffer);
        m_outBuffer.clear();
        return rest;
    }
    std::string line = m_outBuffer.substr(0, end);
    m_outBuffer.erase(0, end + 1);
    return line;
}

std::optional<Json> ChildProcess::nextEvent(Seconds timeout)
{
    auto line = readLine(timeout);
    if (!line)
        return std::nullopt;
    Json event;
    try {
        event = Json::parse(*line);
    } catch (const Json::exception&) {
        // Fails the test and returns nullopt, which also makes waitFor() and the loop in wait()
        // stop reading.
        ADD_FAILURE() << "helper printed a line that is not JSON: " << *line;
        return std::nullopt;
    }
    m_seen.push_back(event);
    return event;
}

std::optional<Json> ChildProcess::waitFor(const std::string& type, Seconds timeout)
{
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // The cast cuts to whole seconds, so 0.4 s left would become 0 and give up at once. The
        // added second avoids that, and the call may overrun its timeout by up to a second.
        auto left = std::chrono::duration_cast<Seconds>(deadline - Clock::now()) + Seconds(1);
        auto event = nextEvent(left);
        if (!event)
            return std::nullopt;
        // Events of other types are used up on the way: a later waitFor() will not return them,
        // but they remain in m_seen.
        if ((*event)["type"] == type)
            return event;
    }
    return std::nullopt;
}

int ChildProcess::wait(Seconds timeout)
{
    if (m_exit)
        return *m_exit;
    // Output is drained before the child is reaped, because a child blocked on a full pipe cannot
    // exit. The timeout applies anew to each event and each later stage, so the total can be
    // longer. The input is not closed here; a child that reads to end of file needs closeInput()
    // first.
    while (auto event = nextEvent(timeout)) { }
    pump(timeout, false);
    auto deadline = Clock::now() + timeout;
    int status = 0;
    while (true) {
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "process " << m_pid << " did not exit in time";
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    m_exit = decodeStatus(status);
    return *m_exit;
}

void ChildProcess::signal(int number)
{
    // After wait() has reaped the child its pid may belong to another process, so nothing is sent.
    if (!m_exit)
        ::kill(m_pid, number);
}

// The WireGuard module comes first in both arrays, which openVpnProfile() relies on. Each extra
// module needs a value with an id, as it is listed as active too. A null behavior leaves the key
// out.
Json wireGuardProfile(const Json& configuration, const std::vector<Json>& extraModules, const Json& behavior)
{
    Json modules = Json::array({ { { "type", "WireGuard" },
        { "value", { { "id", "5B1F3C2E-9A4D-4E6F-8B7A-1C2D3E4F5A6B" }, { "configuration", configuration } } } } });
    Json active = Json::array({ "5B1F3C2E-9A4D-4E6F-8B7A-1C2D3E4F5A6B" });
    for (const auto& module : extraModules) {
        modules.push_back(module);
        active.push_back(module["value"]["id"]);
    }
    Json profile = { { "version", 1 }, { "id", "0E7B7C2A-3F1D-4A5B-9C6D-7E8F9A0B1C2D" }, { "name", "Test" },
        { "modules", modules }, { "activeModulesIds", active } };
    if (!behavior.is_null())
        profile["behavior"] = behavior;
    return profile;
}

Json openVpnProfile(const Json& moduleValue, const std::vector<Json>& extraModules)
{
    Json profile = wireGuardProfile(Json::object(), extraModules);
    // Replaces the WireGuard module and its id at index 0 of both arrays, so the two stay in step
    // and the extra modules keep their places. A module without an id is listed as "".
    profile["modules"][0] = { { "type", "OpenVPN" }, { "value", moduleValue } };
    profile["activeModulesIds"][0] = moduleValue.value("id", std::string());
    return profile;
}

std::string fakeOpenVpnPath()
{
    return KST_FAKE_OPENVPN_PATH;
}

} // namespace kestrine::helper::testing
