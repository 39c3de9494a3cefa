#pragma once
// Running the helper and other programs from tests: pipes, JSON events, temporary folders.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrine::helper::testing {

using Json = nlohmann::json;
using Seconds = std::chrono::seconds;

// The tests' build of the helper (it reads the KESTRINE_TUNNEL_* overrides and PATH).
std::string helperPath();
// The helper that is installed: built without the test hooks.
std::string installedHelperPath();

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void writeFile(const std::string& path, const std::string& content, int mode = 0644);
std::optional<std::string> readFile(const std::string& path);
bool pathExists(const std::string& path);
void removeTree(const std::string& path);

struct CommandResult {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

// Runs a program by argv and waits for it; environment entries override the inherited ones ("" removes).
CommandResult runCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {},
    const std::string& input = {});

// A child process with its standard streams on pipes.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    void writeLine(const std::string& line);
    void closeInput();
    // The next standard output line, or none at the end of output or after the time-out.
    std::optional<std::string> readLine(Seconds timeout = Seconds(20));
    // The next event as JSON (lines that are not JSON fail the test).
    std::optional<Json> nextEvent(Seconds timeout = Seconds(20));
    // Reads events until one of the given type arrives; the ones read on the way are kept in seen().
    std::optional<Json> waitFor(const std::string& type, Seconds timeout = Seconds(20));
    // All events read so far, in order.
    const std::vector<Json>& seen() const { return m_seen; }
    // Reads the rest of both streams and waits for the exit; the exit code, or 128 + signal.
    int wait(Seconds timeout = Seconds(30));
    void signal(int number);
    const std::string& errors() const { return m_errors; }

private:
    bool pump(Seconds timeout, bool untilLine);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outBuffer;
    std::string m_errors;
    std::vector<Json> m_seen;
    std::optional<int> m_exit;
};

// A minimal profile document around a WireGuard configuration and optional extra modules.
Json wireGuardProfile(const Json& configuration, const std::vector<Json>& extraModules = {}, const Json& behavior = nullptr);

// A minimal profile document around an OpenVPN module's value (id, configuration, credentials, …).
Json openVpnProfile(const Json& moduleValue, const std::vector<Json>& extraModules = {});
// The scripted openvpn of the tests (see FakeOpenVpn.cpp).
std::string fakeOpenVpnPath();

// Two fixed valid keys for documents that only need a key's shape.
inline const char* const testPrivateKey = "8FD34rQTKRdPtZqIxsK6VsSGeqN+2L4T7H1C7tNIIkg=";
inline const char* const testPublicKey = "6ApuCaR75/qVJCU2mkeW/WC6sdGZLDlUQYmxpcWVVX8=";
inline const char* const testPresharedKey = "aIoSNn+wS/rxeLfFwF+IpmlvuXuD97vw9JtCKncZ7Wo=";

} // namespace kestrine::helper::testing
