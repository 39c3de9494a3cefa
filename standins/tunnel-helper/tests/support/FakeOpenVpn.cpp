// A scripted stand-in for openvpn, for the helper's tests without root or network. It answers
// --show-ciphers and --help, and for --config FILE plays the server's side of one run over the
// management socket named in FILE: hold, the credentials query, state, log and byte count lines.
//
//   FAKE_OPENVPN_SCENARIO  ok | reconnect | tls | unreachable | silent | lost | fatal | refused  (default ok);
//                          "refused" reads the file as openvpn refuses a line: a message on standard
//                          output and exit 1 before the management socket opens
//   FAKE_OPENVPN_PASSWORD_FILE  holds the password it accepts (any, when unset); a file, so the
//                          environment the tests search for the password does not hold it
//   FAKE_OPENVPN_STUBBORN  set: ignores "signal SIGTERM" and SIGTERM, so only SIGKILL ends it
//   FAKE_OPENVPN_LOG       gets "argv …", "env …" and "config …" lines at the start
//   FAKE_OPENVPN_COMMANDS  gets every management command received, one per line
//   FAKE_SYS               the device's folder is made here while it runs (the fake sysfs)

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Both are globals because onTerm() is handed nothing but the signal number, and finish() needs
// them to clean up. Each stays empty until main() knows its path, and finish() skips an empty one.
std::string deviceFolder;
std::string socketPath;

// Unset and empty variables both give "", so a switch that is set to nothing counts as off.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The file is opened and closed for each line, so no line is left in a buffer when finish() ends
// the process with _exit(). An empty path makes this a no-op, which is how the logs stay optional.
void append(const std::string& path, const std::string& line)
{
    if (path.empty())
        return;
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}

// Ends the process from main() as well as from the signal handler, hence _exit(), which runs no
// destructors or exit handlers. rmdir() removes the device folder only if it is empty.
void finish(int code)
{
    if (!deviceFolder.empty())
        ::rmdir(deviceFolder.c_str());
    if (!socketPath.empty())
        ::unlink(socketPath.c_str());
    _exit(code);
}

void onTerm(int) { finish(0); }

// Monotonic time, good only for differences and delays; a change of the wall clock does not shift
// the script.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Timed {
    // A time on the nowMs() clock, not a delay.
    long long at;
    std::string line; // "" ends the run with exit 1
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--show-ciphers") {
        std::cout << "The following ciphers and cipher modes are available:\n\n"
                  << "AES-128-GCM  (128 bit key, 128 bit block, TLS client/server mode only)\n"
                  << "AES-256-GCM  (256 bit key, 128 bit block, TLS client/server mode only)\n"
                  << "CHACHA20-POLY1305  (256 bit key, stream cipher, TLS client/server mode only)\n";
        return 0;
    }
    if (!args.empty() && args[0] == "--help") {
        std::cout << "Usage: openvpn [options]\n--config file : Read configuration options from file.\n";
        return 0;
    }
    // Exactly two words are accepted. Any other command line exits with 1 before anything is
    // logged.
    if (args.size() != 2 || args[0] != "--config")
        return 1;

    std::string logPath = env("FAKE_OPENVPN_LOG");
    std::string line;
    for (char** e = environ; *e; ++e)
        append(logPath, std::string("env ") + *e);
    std::string joined;
    for (const auto& arg : args)
        joined += " " + arg;
    append(logPath, "argv" + joined);

    std::ifstream config(args[1]);
    std::string device;
    bool askCredentials = false;
    while (std::getline(config, line)) {
        append(logPath, "config " + line);
        // Only the first three words count: "management /run/m.sock unix" sets the socket path,
        // while a management line without "unix" in third place is ignored. The strings are new
        // for each line, so a short line leaves the missing words empty.
        std::istringstream words(line);
        std::string name, value, kind;
        words >> name >> value >> kind;
        if (name == "management" && kind == "unix")
            socketPath = value;
        else if (name == "dev")
            device = value;
        else if (name == "auth-user-pass")
            askCredentials = true;
    }
    if (socketPath.empty() || device.empty())
        return 1;
    // Checked after the configuration was logged but before the signal handler, the folder and the
    // socket exist, so a plain return leaves nothing behind.
    if (env("FAKE_OPENVPN_SCENARIO") == "refused") {
        std::cout << "2026-01-02 03:04:05 us=120 Note: --cipher is not set.\n"
                  << "Options error: Unrecognized option or missing or extra parameter(s) in " << args[1] << ":3: bogus (2.6.14)\n"
                  << "Use --help for more information.\n";
        return 1;
    }

    // The handler is set before the folder and the socket are made, so a SIGTERM that comes in
    // between still removes what is there.
    bool stubborn = !env("FAKE_OPENVPN_STUBBORN").empty();
    ::signal(SIGTERM, stubborn ? SIG_IGN : onTerm);
    ::signal(SIGPIPE, SIG_IGN);
    if (!env("FAKE_SYS").empty()) {
        deviceFolder = env("FAKE_SYS") + "/" + device;
        ::mkdir(deviceFolder.c_str(), 0755);
    }

    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the last byte is never written, so the path stays terminated; it
    // has to fit in sun_path with that byte. A socket file left from an earlier run would make
    // bind() fail, so it is removed first.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ::unlink(socketPath.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0)
        finish(1);
    // Serves a single connection and blocks here until the helper opens it.
    int client = ::accept(listener, nullptr, nullptr);
    if (client < 0)
        finish(1);

    // Lines end in CR LF, as on openvpn's management socket. A failed send means the helper is
    // gone and ends the run with 1.
    auto say = [&](const std::string& text) {
        std::string out = text + "\r\n";
        if (::send(client, out.data(), out.size(), MSG_NOSIGNAL) < 0)
            finish(1);
    };
    say(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info");
    say(">HOLD:Waiting for hold release:0");

    std::string scenario = env("FAKE_OPENVPN_SCENARIO");
    if (scenario.empty())
        scenario = "ok";
    // Stays empty when no file is named, and an empty password turns the check below off.
    std::string password;
    if (auto path = env("FAKE_OPENVPN_PASSWORD_FILE"); !path.empty())
        std::getline(std::ifstream(path), password);
    std::deque<Timed> pending;
    // Negative means that no byte counts are sent; play() sets the first time in the scenarios
    // that connect.
    long long nextCount = -1;
    long long counted = 0;
    // Queues the whole script against one start time. Entries must be added in order of time,
    // since the main loop looks only at the front; equal delays keep the order they were added in.
    // A scenario with no branch here, such as "silent", queues nothing, so the helper hears no
    // more after its login.
    auto play = [&] {
        long long t = nowMs();
        auto at = [&](long long delay, std::string text) { pending.push_back({ t + delay, std::move(text) }); };
        if (scenario == "ok" || scenario == "reconnect" || scenario == "lost") {
            at(0, ">STATE:1700000000,RESOLVE,,,,,,");
            at(10, ">STATE:1700000001,WAIT,,,,,,");
            at(20, ">STATE:1700000002,AUTH,,,,,,");
            at(30, ">STATE:1700000003,GET_CONFIG,,,,,,");
            at(30, ">LOG:1700000003,,PUSH: Received control message: 'PUSH_REPLY,route-gateway 10.8.0.1,topology subnet,"
                   "dhcp-option DNS 10.8.0.1,dhcp-option DOMAIN corp.example,ifconfig 10.8.0.2 255.255.255.0,peer-id 0'");
            at(40, ">STATE:1700000004,ASSIGN_IP,,10.8.0.2,,,,");
            at(50, ">STATE:1700000005,ADD_ROUTES,,,,,,");
            at(60, ">STATE:1700000006,CONNECTED,SUCCESS,10.8.0.2,192.0.2.1,1194,,");
            if (scenario == "reconnect") {
                at(400, ">STATE:1700000007,RECONNECTING,ping-restart,,,,,");
                at(420, ">STATE:1700000008,WAIT,,,,,,");
                at(500, ">STATE:1700000009,CONNECTED,SUCCESS,10.8.0.2,192.0.2.1,1194,,");
            }
            // The run ends 300 ms after the start, some 240 ms after CONNECTED, with no message
            // before the socket closes.
            if (scenario == "lost")
                at(300, "");
            nextCount = t + 100;
        } else if (scenario == "tls") {
            at(0, ">STATE:1700000000,WAIT,,,,,,");
            at(10, ">LOG:1700000001,N,TLS Error: TLS key negotiation failed to occur within 60 seconds (check your network connectivity)");
            // Neither this scenario nor "unreachable" queues an end: the process stays up until it
            // is told to stop.
            at(20, ">STATE:1700000002,RECONNECTING,tls-error,,,,,");
        } else if (scenario == "fatal") {
            at(0, ">STATE:1700000000,ASSIGN_IP,,10.8.0.2,,,,");
            at(10, ">LOG:1700000001,N,Cannot open TUN/TAP dev /dev/net/tun: No such device (errno=19)");
            at(10, ">LOG:1700000001,F,Exiting due to fatal error");
            at(20, ">FATAL:Cannot open TUN/TAP dev /dev/net/tun: No such device (errno=19)");
            at(30, "");
        } else if (scenario == "unreachable") {
            at(0, ">STATE:1700000000,TCP_CONNECT,,,,,,");
            at(10, ">LOG:1700000001,W,TCP: connect to [AF_INET]192.0.2.1:1194 failed: Connection refused");
        }
    };

    std::string buffer;
    while (true) {
        long long now = nowMs();
        while (!pending.empty() && pending.front().at <= now) {
            auto item = pending.front();
            pending.pop_front();
            if (item.line.empty())
                finish(1);
            say(item.line);
        }
        if (nextCount >= 0 && nextCount <= now) {
            // The totals grow by a fixed step, so the third line reads ">BYTECOUNT:3000,1500".
            ++counted;
            say(">BYTECOUNT:" + std::to_string(1000 * counted) + "," + std::to_string(500 * counted));
            nextCount = now + 100;
        }
        // Sleeps until the earlier of the next scripted line and the next byte count, or for a
        // second when neither is due. A time already past is raised to 0, because poll() takes a
        // negative timeout as endless.
        long long wake = -1;
        if (!pending.empty())
            wake = pending.front().at;
        if (nextCount >= 0 && (wake < 0 || nextCount < wake))
            wake = nextCount;
        pollfd fd { client, POLLIN, 0 };
        int ready = ::poll(&fd, 1, wake < 0 ? 1000 : int(std::max(0LL, wake - nowMs())));
        // On a timeout or an interrupted poll the loop starts again and sends what has become due.
        if (ready <= 0)
            continue;
        char chunk[4096];
        ssize_t n = ::read(client, chunk, sizeof chunk);
        if (n <= 0) {
            // The helper went away: a real openvpn would hold again; this one waits for its signal.
            while (true)
                ::pause();
        }
        // One read may bring part of a command or several at once, so only complete lines are
        // taken and the rest waits in the buffer. Just the LF is stripped: a command that ended in
        // CR LF would match none of the names below.
        buffer.append(chunk, std::size_t(n));
        std::size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
            std::string command = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            append(env("FAKE_OPENVPN_COMMANDS"), command);
            if (command == "hold release") {
                say("SUCCESS: hold release succeeded");
                // With auth-user-pass in the configuration the script starts only after a password
                // is accepted, otherwise right away.
                if (askCredentials)
                    say(">PASSWORD:Need 'Auth' username/password");
                else
                    play();
            } else if (command.rfind("password \"Auth\" ", 0) == 0) {
                say("SUCCESS: 'Auth' password entered, but not yet verified");
                // One quoted word, with backslashes before quotes and backslashes.
                std::string quoted = command.substr(16), given;
                // The prefix is 16 characters long, so quoted starts at the opening quote, and the
                // loop skips that and the closing one. For "a\"b" it takes a, drops the backslash,
                // then takes the quote and b. A backslash right before the closing quote is kept
                // as it is.
                for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
                    if (quoted[i] == '\\' && i + 2 < quoted.size())
                        ++i;
                    given += quoted[i];
                }
                // After a wrong password nothing is queued; the process stays and waits for the
                // helper's next command.
                if (!password.empty() && given != password)
                    say(">PASSWORD:Verification Failed: 'Auth'");
                else
                    play();
            } else if (command == "signal SIGTERM") {
                say("SUCCESS: signal SIGTERM thrown");
                if (!stubborn)
                    finish(0);
            } else {
                // Every other command is acknowledged and has no effect, so a requested byte count
                // interval does not change the 100 ms used here.
                say("SUCCESS: " + command);
            }
        }
    }
}
