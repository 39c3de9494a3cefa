// The Remote PCs engine: its connections and their states, the HTTP API under "/v1/" and the store.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ConnectionSpec.h"
#include "LoopbackHttp.h"
#include "SocksListener.h"
#include "Store.h"

namespace remotepcs {

struct EngineOptions {
    // How long a WireGuard connection stays "connecting"; zero connects within the request.
    std::chrono::milliseconds connectDelay{200};
    // Serves POST /v1/_standin/connections/<id>/login, which finishes a Tailscale sign-in.
    bool testRoutes = false;
    HttpServerOptions http = [] {
        HttpServerOptions options;
        options.serviceName = "The Remote PCs service";
        return options;
    }();
    SocksOptions socks;
};

// A start that failed, with the sentence of the start answer.
class StartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Engine {
public:
    Engine(std::string dataDirectory, EngineOptions options);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Creates the data directory and loads the store; throws StoreError.
    void load();
    // Binds the preferred port, else an ephemeral one; throws StartError when neither is free.
    void bind(std::optional<uint16_t> preferredPort);
    // Makes the control token, serves the API and connects the connections marked autoConnect. The
    // engine must live until the process ends.
    void start();

    uint16_t port() const { return server_.port(); }
    const std::string& controlToken() const { return controlToken_; }

private:
    struct Connection {
        ConnectionSpec spec;
        std::vector<Route> routes;
        std::string state = "disconnected";
        std::string error;
        std::string authURL;
        uint64_t epoch = 0;  // changes on every connect and disconnect; a late "connected" checks it
        std::shared_ptr<Traffic> traffic = std::make_shared<Traffic>();
        std::shared_ptr<SocksListener> listener;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    std::optional<HttpResponse> guard(const HttpRequest& request) const;
    HttpResponse handle(const HttpRequest& request);

    HttpResponse list();
    HttpResponse create(const std::string& body);
    HttpResponse connectionAction(const std::string& id, const std::string& action);
    HttpResponse remove(const std::string& id);
    HttpResponse pairing();
    HttpResponse login(const std::string& id);

    ConnectionPtr find(const std::string& id) const;
    void connect(const ConnectionPtr& connection);
    void disconnect(const ConnectionPtr& connection);
    void bringUp(const ConnectionPtr& connection);
    void saveConnections() const;
    Json toJson(const Connection& connection) const;

    Store store_;
    EngineOptions options_;
    HttpServer server_;
    std::string controlToken_;

    mutable std::mutex mutex_;
    std::vector<ConnectionPtr> connections_;
    std::optional<std::string> pairingToken_;
};

}  // namespace remotepcs
