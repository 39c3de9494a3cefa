// lumetra-tunnel: the privileged tunnel helper, started through pkexec.
//   lumetra-tunnel --stdin [--simulate]    run one tunnel, driven by JSON lines (see README.md)
//   lumetra-tunnel --cleanup [--simulate]  undo whatever a run left behind

#include "standins/tunnel-helper/src/Cleanup.h"
#include "standins/tunnel-helper/src/OpenVpnTunnel.h"
#include "standins/tunnel-helper/src/Session.h"
#include "standins/tunnel-helper/src/Validation.h"
#include "standins/tunnel-helper/src/WireGuardTunnel.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace kestrine::helper;

namespace {

void diagnose(const std::string& message)
{
    // One line per message: a value from the input or a tool's output cannot forge further lines.
    std::string line = "lumetra-tunnel: " + escapedControls(message) + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) { }
}

int usage()
{
    diagnose("usage: lumetra-tunnel --stdin [--simulate] | lumetra-tunnel --cleanup [--simulate]");
    return exitInvalidInput;
}

} // namespace

int main(int argc, char** argv)
{
    enum class Mode { none, stdinMode, cleanup } mode = Mode::none;
    bool simulate = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--stdin" || arg == "--cleanup") && mode == Mode::none)
            mode = arg == "--stdin" ? Mode::stdinMode : Mode::cleanup;
        else if (arg == "--simulate" && !simulate)
            simulate = true;
        else
            return usage();
    }
    if (mode == Mode::none)
        return usage();

    ::umask(077);
    ::signal(SIGPIPE, SIG_IGN);
    Settings settings = Settings::fromEnvironment();
    SystemClock clock;
    Tools tools(settings);

    if (mode == Mode::cleanup) {
        if (simulate)
            return 0;
        return runCleanup(settings, tools, clock, [](const std::string& message, int) { diagnose(message); });
    }

    // Stop signals are read in the main loop, so a tunnel is always taken down; children get a clean mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int s : { SIGTERM, SIGINT, SIGHUP })
        sigaddset(&stopSignals, s);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    FdInput input(STDIN_FILENO, signalFd, clock);
    EventSink events = EventSink::toFd(STDOUT_FILENO);
    SessionContext context {
        input,
        events,
        clock,
        settings,
        simulate,
        [&](const TunnelPlan& plan, LogFunction log) -> std::unique_ptr<TunnelBackend> {
            if (simulate)
                return std::make_unique<SimulatedTunnel>(settings, clock, log);
            if (plan.kind == TunnelKind::openVpn)
                return std::make_unique<OpenVpnTunnel>(settings, tools, clock, log);
            return std::make_unique<WireGuardTunnel>(settings, tools, clock, log);
        },
        diagnose,
        long(::getpid()),
    };
    return runSession(context);
}
