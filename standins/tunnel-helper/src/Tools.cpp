/*
 * Finds tools in the configured directories and runs them as child processes, either to the end
 * with their output captured or as a supervised child that is to die with this process. Both ways
 * prepare an ExecPlan before fork and pass it to execChild, which ends in execve or _exit. A
 * supervised child is known afterwards by its pid and start time together, and the functions that
 * check and end processes compare both, so a reused pid is not taken for the child.
 */
#include "standins/tunnel-helper/src/Tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kestrine::helper {

namespace {

constexpr std::size_t maxCapturedOutput = 1 << 20;

// Owns one descriptor and closes it on every way out. Copying is deleted because two owners would
// close the same number twice.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) { }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

bool makePipe(Fd& readEnd, Fd& writeEnd)
{
    int fds[2];
    // Close-on-exec keeps the ends out of other programs; a leaked write end would keep the reader
    // from seeing the end of the output. The copies dup2 makes in the child do not have the flag.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.fd = fds[0];
    writeEnd.fd = fds[1];
    return true;
}

// Everything the child needs is built before fork, so the child only calls async-signal-safe functions.
struct ExecPlan {
    std::string path;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    // argv and envp point into the strings of arguments and environment, so those two must not
    // change once the pointers are taken.
    std::vector<char*> argv;
    std::vector<char*> envp;

    ExecPlan(std::string executable, const std::vector<std::string>& args, const std::vector<std::string>& extra)
        : path(std::move(executable))
        , arguments(args)
    {
        auto overridden = [&](std::string_view entry) {
            // The name is compared with its "=", so an extra "PATH=/bin" replaces PATH but leaves
            // a variable such as PATHS alone.
            auto name = entry.substr(0, entry.find('=') + 1);
            if (name == "LC_ALL=")
                return true;
            for (const auto& e : extra) {
                if (std::string_view(e).substr(0, e.find('=') + 1) == name)
                    return true;
            }
            return false;
        };
        for (char** e = environ; e && *e; ++e) {
            if (!overridden(*e))
                environment.emplace_back(*e);
        }
        // The C locale keeps tool messages untranslated, whatever language the helper was started
        // in.
        environment.emplace_back("LC_ALL=C");
        for (const auto& e : extra)
            environment.push_back(e);
        // Pointers are collected only after the vectors are complete, since a later push_back
        // could move the strings.
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

[[noreturn]] void execChild(const ExecPlan& plan, int in, int out, int err, bool supervised, pid_t parent,
    int gate = -1, bool ownGroup = false)
{
    if (ownGroup)
        setpgid(0, 0);
    if (gate >= 0) {
        // The parent records who we are before the tool runs; no byte means it gave up.
        char go = 0;
        ssize_t n;
        while ((n = read(gate, &go, 1)) < 0 && errno == EINTR) { }
        // Reading zero bytes means that the parent closed the gate or died, so the tool is not
        // started.
        if (n != 1)
            _exit(127);
    }
    // The signal mask and ignored signals survive execve. Without this reset, a tool started while
    // SIGTERM is blocked would not react to it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (supervised) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, its death signal will not come; the changed
        // parent pid reveals that case.
        if (getppid() != parent)
            _exit(127);
    }
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(127);
    // Comes after dup2, so only the three standard streams reach the tool.
    close_range(3, ~0U, 0);
    execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and stream buffers copied
    // from the parent.
    _exit(127);
}

void drain(int fd, std::string& into, bool& open)
{
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        // Beyond the cap the data is still read but thrown away, so a talkative tool does not
        // block on a full pipe.
        if (into.size() < maxCapturedOutput)
            into.append(buffer, std::size_t(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        open = false;
    }
}

std::optional<std::string> statField(pid_t pid, int field, char* state)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces and parentheses, so the last one is
    // taken: in "42 (a) b) S 1" the rest is "S 1", making S field 3 and 1 field 4.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    std::string value;
    // Fields after the command name start at 3 (the state).
    for (int i = 3; i <= field; ++i) {
        if (!(rest >> value))
            return std::nullopt;
        if (i == 3 && state)
            *state = value.empty() ? '?' : value[0];
    }
    return value;
}

} // namespace

Tools::Tools(const Settings& settings) : m_settings(settings) { }

std::optional<std::string> Tools::find(std::string_view name) const
{
    // A name with a slash is refused, so a tool can only come from the configured directories.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    for (const auto& directory : m_settings.toolDirectories) {
        std::string candidate = directory + "/" + std::string(name);
        struct stat info {};
        // The first directory with a match wins. stat follows links, so a link to an executable
        // file is accepted.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111))
            return candidate;
    }
    return std::nullopt;
}

ToolResult Tools::run(const std::vector<std::string>& argv, std::string_view input) const
{
    ToolResult result;
    auto path = argv.empty() ? std::nullopt : find(argv[0]);
    if (!path) {
        result.errors = (argv.empty() ? std::string("tool") : argv[0]) + " not found";
        return result;
    }
    ExecPlan plan(*path, argv, {});
    Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!makePipe(inRead, inWrite) || !makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) {
        result.errors = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        result.errors = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0)
        execChild(plan, inRead.fd, outWrite.fd, errWrite.fd, false, parent);
    // The parent has to drop its copies of the child's ends, or the output pipes would stay open
    // after the tool exits and the loop below would not see their end.
    inRead.reset();
    outWrite.reset();
    errWrite.reset();

    // Inputs are a key or two: far below the pipe's capacity, so this write never waits for the reader.
    std::size_t written = 0;
    while (written < input.size()) {
        ssize_t n = ::write(inWrite.fd, input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    // Closing the pipe tells the tool that its input is complete.
    inWrite.reset();

    SystemClock clock;
    Millis deadline = clock.now() + m_settings.toolTimeout;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        // poll skips negative descriptors, so a stream that has ended is no longer waited for.
        pollfd fds[2] = { { outOpen ? outRead.fd : -1, POLLIN, 0 }, { errOpen ? errRead.fd : -1, POLLIN, 0 } };
        auto left = (deadline - clock.now()).count();
        // The deadline covers the whole run. The tool is killed once, and the loop then goes on to
        // collect what is left in the pipes.
        if (left <= 0 && !result.timedOut) {
            result.timedOut = true;
            kill(pid, SIGKILL);
        }
        int ready = poll(fds, 2, result.timedOut ? 1000 : int(left));
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            drain(outRead.fd, result.output, outOpen);
        if (fds[1].revents)
            drain(errRead.fd, result.errors, errOpen);
        if (result.timedOut && ready == 0)
            break; // Killed, yet something still holds its pipes open.
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // -1 stands for death by a signal and for a timeout, even if the tool managed to exit by
    // itself just before the kill.
    result.exitCode = WIFEXITED(status) && !result.timedOut ? WEXITSTATUS(status) : -1;
    return result;
}

std::optional<ProcessId> Tools::startSupervised(const std::vector<std::string>& argv,
    const std::vector<std::string>& extraEnvironment, const SupervisedOptions& options) const
{
    auto path = argv.empty() ? std::nullopt : find(argv[0]);
    if (!path)
        return std::nullopt;
    ExecPlan plan(*path, argv, extraEnvironment);
    Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null.fd < 0)
        return std::nullopt;
    Fd gateRead, gateWrite;
    // The gate exists only with a beforeExec callback; without one the child goes straight on to
    // the tool.
    if (options.beforeExec && !makePipe(gateRead, gateWrite))
        return std::nullopt;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        if (gateWrite.fd >= 0)
            ::close(gateWrite.fd); // Else the parent's end would never read as closed.
        // Standard output and error share one descriptor, or both go to /dev/null.
        int out = options.outputFd >= 0 ? options.outputFd : null.fd;
        execChild(plan, null.fd, out, out, true, parent, gateRead.fd, options.ownProcessGroup);
    }
    if (options.ownProcessGroup)
        setpgid(pid, pid); // Also here, so the group exists whichever of the two runs first.
    // The child has not been reaped yet, so the pid is still its own and the start time read here
    // belongs to it.
    ProcessId id { pid, processStartTime(pid).value_or("") };
    if (options.beforeExec) {
        gateRead.reset();
        try {
            // The child waits at the gate during this call, so the caller can put it on record
            // before the tool does anything. If that throws, the child is killed and reaped
            // without having run the tool.
            options.beforeExec(id);
        } catch (...) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            throw;
        }
        char go = 1;
        while (::write(gateWrite.fd, &go, 1) < 0 && errno == EINTR) { }
    }
    return id;
}

std::optional<std::string> processStartTime(pid_t pid)
{
    // Field 22 is the start time in clock ticks since boot.
    return statField(pid, 22, nullptr);
}

bool processAlive(const ProcessId& process)
{
    if (process.pid <= 0)
        return false;
    int status = 0;
    waitpid(process.pid, &status, WNOHANG); // reaps a child of ours; fails harmlessly for others
    char state = '?';
    auto start = statField(process.pid, 22, &state);
    // A zombie keeps its pid and start time but no longer runs, so it counts as gone.
    if (!start || state == 'Z' || state == 'X')
        return false;
    // With no recorded start time the pid alone has to do.
    return process.startTime.empty() || *start == process.startTime;
}

bool terminateProcess(const ProcessId& process, Millis grace, Millis pollInterval, Clock& clock)
{
    // Each signal gets the full grace period, so with 3000 ms the call can block for about 6
    // seconds. The identity is checked again before each kill, and a process that is already gone
    // gives true without a signal.
    for (int signal : { SIGTERM, SIGKILL }) {
        if (!processAlive(process))
            return true;
        ::kill(process.pid, signal);
        Millis deadline = clock.now() + grace;
        while (processAlive(process) && clock.now() < deadline)
            clock.sleepFor(pollInterval);
    }
    return !processAlive(process);
}

} // namespace kestrine::helper
