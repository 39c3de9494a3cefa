// corvane-backend: our loopback stand-in for the application backend. It keeps accounts, sessions and
// factors in memory, answers the auth endpoints under "/api/auth/", takes client logs, crash reports
// and offline replays, and (with control on) offers test controls under "/_standin/".
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace backendstandin {

using Json = nlohmann::ordered_json;

struct BackendOptions {
    // Serves "/_standin/..."; without it those paths are 404.
    bool control = false;
    // When set, every received client-log batch, crash report and replay is written there as one file.
    std::string recordDir;
    // One line per answered request: method, path and status.
    std::function<void(const std::string&)> log;
    // A request body must arrive within this of its head, else the connection is closed.
    std::chrono::milliseconds bodyTimeout { 2'000 };
    // Called before each scrypt check or hash, on the request's thread, outside the stand-in's lock.
    std::function<void()> onPasswordWork;
    // Addresses whose recent failed sign-ins are kept; past it, those whose failures are over go first,
    // then those whose last failure is oldest.
    size_t maxFailedSignInAddresses = 50'000;
};

class BackendStandin {
public:
    BackendStandin();
    ~BackendStandin();
    BackendStandin(const BackendStandin&) = delete;
    BackendStandin& operator=(const BackendStandin&) = delete;

    // Binds 127.0.0.1:port (0: a free port) and serves. Throws std::system_error when it cannot bind.
    void start(uint16_t port, BackendOptions options = {});
    // Closes the listener and waits for the connections; the state is kept for a later start.
    void stop();
    uint16_t port() const;
    // "http://127.0.0.1:PORT"
    std::string baseUrl() const;

    // The controls, also served under "/_standin/" with control on.
    // The last code sent to that address.
    std::optional<std::string> outboxCode(const std::string& email) const;
    // The next request to that path ("/auth/…" or "/api/…") is answered with exactly this.
    void script(const std::string& path, int status, std::string body);
    // "next" (once), "always" or "off": a second factor is demanded of authenticated POSTs.
    void setMfaDemand(const std::string& demand);
    void setClockOffset(long long seconds);
    // "scheduled" (30 days ahead, the default) or "immediate".
    void setDeletionMode(const std::string& mode);
    // The next answer to that path is held back that long.
    void delay(const std::string& path, long long milliseconds);
    // The recorded requests (the latest 10,000), secrets redacted.
    Json requests() const;
    // {"clientLogs": [...], "crashes": [...], "replays": [...]}
    Json received() const;
    // Forgets every account, session, script, demand and record.
    void reset();

    // The clock the stand-in uses: the system clock plus the control offset, in milliseconds.
    long long nowMillis() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The stand-in's time text: UTC with milliseconds and "Z".
std::string formatTimeText(long long unixMillis);

}  // namespace backendstandin
