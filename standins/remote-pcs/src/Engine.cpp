/*
 * Answers the HTTP API and moves each connection between disconnected, connecting, needsLogin and
 * connected. load, bind and start run in that order: stored connections are read, a port is taken,
 * then the control token is made and requests are served. A request passes guard first and then
 * handle, which picks the method that answers it. Those methods take mutex_ before they touch the
 * connections, and the private helpers from find to toJson expect it to be held already, since it
 * is not recursive. A delayed connect finishes on its own thread, which takes mutex_ too.
 */
#include "Engine.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include "Random.h"

namespace remotepcs {

namespace {

constexpr const char* kAuthUrlPrefix = "https://login.remote-pcs.invalid/a/";
constexpr const char* kConnectionsPath = "/v1/connections";
// The closing slash keeps "/v1/connectionsabc" from matching; the bare path is compared whole in
// handle.
constexpr const char* kConnectionPrefix = "/v1/connections/";
constexpr const char* kLoginPrefix = "/v1/_standin/connections/";

HttpResponse jsonResponse(int status, const Json& value)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    // With replace, bytes that are not valid UTF-8 become the replacement character; the default
    // handler would throw instead.
    response.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return response;
}

HttpResponse methodNotAllowed(const char* allowed)
{
    HttpResponse response = HttpResponse::text(405, "Method not allowed.");
    response.headers.emplace_back("Allow", allowed);
    return response;
}

HttpResponse notFound() { return HttpResponse::text(404, "Not found."); }
HttpResponse unknownConnection() { return HttpResponse::text(404, "No connection has this ID."); }

std::string lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// The two callbacks hold this, so the engine must stay at one address, which the deleted copy
// operations ensure.
Engine::Engine(std::string dataDirectory, EngineOptions options)
    : store_(std::move(dataDirectory)),
      options_(options),
      server_(
          options.http, [this](const HttpRequest& request) { return guard(request); },
          [this](const HttpRequest& request) { return handle(request); })
{
}

void Engine::load()
{
    store_.createDirectory();
    std::vector<ConnectionSpec> specs = store_.loadConnections();
    pairingToken_ = store_.loadPairingToken();
    for (ConnectionSpec& spec : specs) {
        auto connection = std::make_shared<Connection>();
        // The routes come first, because the next line moves the spec away.
        connection->routes = parsedRoutes(spec);
        connection->spec = std::move(spec);
        connections_.push_back(std::move(connection));
    }
}

void Engine::bind(std::optional<uint16_t> preferredPort)
{
    // No preference, port 0 or a port that cannot be bound all lead to binding port 0, where the
    // system picks a free one.
    if (preferredPort && *preferredPort != 0 && server_.bind(*preferredPort))
        return;
    if (!server_.bind(0))
        throw StartError(std::string("No free port on 127.0.0.1 for the Remote PCs service: ") + std::strerror(errno) + ".");
}

void Engine::start()
{
    // guard reads the token without a lock, so it must be final before the server starts.
    controlToken_ = randomHex(32);
    server_.start();
    // Requests that arrive now and need the connections wait until this loop is done.
    std::lock_guard lock(mutex_);
    for (const ConnectionPtr& connection : connections_) {
        if (!connection->spec.autoConnect)
            continue;
        // The service already runs, so a failure stays with its connection.
        try {
            connect(connection);
        } catch (const std::exception& error) {
            connection->state = "disconnected";
            connection->error = error.what();
        }
    }
}

std::optional<HttpResponse> Engine::guard(const HttpRequest& request) const
{
    // Web pages can point a name of theirs at 127.0.0.1; their requests carry that name as the host.
    auto hosts = request.headerValues("Host");
    std::string portText = ":" + std::to_string(port());
    // Exactly one Host header is accepted, and it must carry the port: on port 8123
    // "localhost:8123" passes, while a bare "localhost" gets 403.
    if (hosts.size() != 1 || (lower(hosts.front()) != "127.0.0.1" + portText && lower(hosts.front()) != "localhost" + portText))
        return HttpResponse::text(403, "The Remote PCs service only answers requests addressed to 127.0.0.1.");

    auto authorizations = request.headerValues("Authorization");
    bool authorized = false;
    if (authorizations.size() == 1) {
        const std::string& value = authorizations.front();
        // "bearer " is 7 characters, in any letter case, so a longer value means the token is not
        // empty.
        if (value.size() > 7 && lower(value.substr(0, 7)) == "bearer ")
            authorized = constantTimeEquals(value.substr(7), controlToken_);
    }
    if (!authorized) {
        HttpResponse response = HttpResponse::text(401, "Missing or wrong control token.");
        response.headers.emplace_back("WWW-Authenticate", "Bearer");
        return response;
    }
    return std::nullopt;
}

HttpResponse Engine::handle(const HttpRequest& request)
{
    const std::string& path = request.path;
    const std::string& method = request.method;

    if (path == kConnectionsPath) {
        if (method == "GET")
            return list();
        if (method == "POST")
            return create(request.body);
        return methodNotAllowed("GET, POST");
    }
    if (path == "/v1/pairing")
        return method == "GET" ? pairing() : methodNotAllowed("GET");

    if (startsWith(path, kConnectionPrefix)) {
        std::string rest = path.substr(std::strlen(kConnectionPrefix));
        if (rest.empty())
            return notFound();
        size_t slash = rest.find('/');
        std::string id = rest.substr(0, slash);
        // For "pc/connect" the action is "connect". For "pc/" the action is empty but there is a
        // slash, so it ends in 404 and is not taken for a DELETE of "pc".
        std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (action.empty() && slash == std::string::npos) {
            if (method != "DELETE")
                return methodNotAllowed("DELETE");
        } else if (action == "connect" || action == "disconnect") {
            if (method != "POST")
                return methodNotAllowed("POST");
        } else {
            return notFound();
        }
        // The path and method are checked first, so a wrong method on a bad id gives 405, not 400.
        if (!isValidConnectionId(id))
            return HttpResponse::text(400, refusal::kBadId);
        return action.empty() ? remove(id) : connectionAction(id, action);
    }

    if (options_.testRoutes && startsWith(path, kLoginPrefix)) {
        std::string rest = path.substr(std::strlen(kLoginPrefix));
        size_t slash = rest.find('/');
        if (slash == std::string::npos || rest.substr(slash) != "/login")
            return notFound();
        if (method != "POST")
            return methodNotAllowed("POST");
        std::string id = rest.substr(0, slash);
        if (!isValidConnectionId(id))
            return HttpResponse::text(400, refusal::kBadId);
        return login(id);
    }
    return notFound();
}

HttpResponse Engine::list()
{
    std::lock_guard lock(mutex_);
    Json array = Json::array();
    for (const ConnectionPtr& connection : connections_)
        array.push_back(toJson(*connection));
    return jsonResponse(200, array);
}

HttpResponse Engine::create(const std::string& body)
{
    Json object;
    try {
        // The parser calls this as it goes, so nesting beyond 32 levels stops the parse at once;
        // the catch below then answers 400, as for malformed JSON.
        auto limitDepth = [](int depth, Json::parse_event_t, Json&) {
            if (depth > 32)
                throw std::runtime_error("nested too deeply");
            return true;
        };
        object = Json::parse(body, limitDepth);
    } catch (const std::exception&) {
        return HttpResponse::text(400, "The request body must be a JSON object.");
    }
    ConnectionSpec spec;
    if (auto refused = readConnectionSpec(object, spec))
        return HttpResponse::text(400, *refused);

    std::lock_guard lock(mutex_);
    if (find(spec.id))
        return HttpResponse::text(409, refusal::kExists);
    auto connection = std::make_shared<Connection>();
    connection->routes = parsedRoutes(spec);
    connection->spec = std::move(spec);
    // saveConnections writes the whole list, so the new entry has to be in it before the save. A
    // failed save takes it out again, and the lock ensures that it is still the last one.
    connections_.push_back(connection);
    try {
        saveConnections();
    } catch (const StoreError& error) {
        connections_.pop_back();
        return HttpResponse::text(500, error.what());
    }
    if (connection->spec.autoConnect)
        connect(connection);
    return jsonResponse(201, toJson(*connection));
}

HttpResponse Engine::connectionAction(const std::string& id, const std::string& action)
{
    std::lock_guard lock(mutex_);
    ConnectionPtr connection = find(id);
    if (!connection)
        return unknownConnection();
    if (action == "connect")
        connect(connection);
    else
        disconnect(connection);
    // A WireGuard connection begun with a delay still shows "connecting" here, since its thread
    // needs the lock held now.
    return jsonResponse(200, toJson(*connection));
}

HttpResponse Engine::remove(const std::string& id)
{
    std::lock_guard lock(mutex_);
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [&](const ConnectionPtr& connection) { return connection->spec.id == id; });
    if (it == connections_.end())
        return unknownConnection();
    // This copy keeps the connection alive after the erase, in case it has to return to the list.
    ConnectionPtr connection = *it;
    disconnect(connection);
    // erase invalidates the iterator, so the position is kept as a number.
    size_t index = size_t(it - connections_.begin());
    connections_.erase(it);
    try {
        saveConnections();
    } catch (const StoreError& error) {
        // The entry returns to its old index so that the order holds, but it stays disconnected.
        connections_.insert(connections_.begin() + long(index), connection);
        return HttpResponse::text(500, error.what());
    }
    return jsonResponse(200, Json::object());
}

HttpResponse Engine::pairing()
{
    std::lock_guard lock(mutex_);
    if (!pairingToken_) {
        std::string token = randomHex(32);
        try {
            store_.savePairingToken(token);
        } catch (const StoreError& error) {
            return HttpResponse::text(500, error.what());
        }
        // Memory takes the token only after the save succeeded, so no token is handed out that the
        // store failed to keep. Later calls return the same one.
        pairingToken_ = token;
    }
    Json answer = Json::object();
    answer["token"] = *pairingToken_;
    return jsonResponse(200, answer);
}

HttpResponse Engine::login(const std::string& id)
{
    std::lock_guard lock(mutex_);
    ConnectionPtr connection = find(id);
    if (!connection)
        return unknownConnection();
    // The first login ends this state in bringUp, whether or not the port opens, so a repeat gets
    // 409.
    if (connection->state != "needsLogin")
        return HttpResponse::text(409, "This connection is not waiting for sign-in.");
    bringUp(connection);
    return jsonResponse(200, toJson(*connection));
}

Engine::ConnectionPtr Engine::find(const std::string& id) const
{
    for (const ConnectionPtr& connection : connections_) {
        if (connection->spec.id == id)
            return connection;
    }
    return nullptr;
}

void Engine::connect(const ConnectionPtr& connection)
{
    // A connection that is up or on its way is left alone, so a repeated connect neither opens a
    // second listener nor changes the sign-in address.
    if (connection->listener || connection->state == "connecting" || connection->state == "needsLogin")
        return;
    ++connection->epoch;
    connection->error.clear();
    if (connection->spec.kind == "tailscale") {
        if (!connection->spec.authKey.empty()) {
            bringUp(connection);
        } else {
            connection->state = "needsLogin";
            connection->authURL = kAuthUrlPrefix + randomHex(16);
        }
        return;
    }
    if (options_.connectDelay.count() <= 0) {
        bringUp(connection);
        return;
    }
    connection->state = "connecting";
    uint64_t epoch = connection->epoch;
    try {
        // The thread holds its own reference, so the connection outlives a remove during the wait.
        std::thread([this, connection, epoch] {
            std::this_thread::sleep_for(options_.connectDelay);
            std::lock_guard lock(mutex_);
            // If connect gave epoch 1, disconnect 2 and a second connect 3, the first thread still
            // holds 1 and does nothing, though the state is "connecting" again.
            if (connection->epoch == epoch && connection->state == "connecting")
                bringUp(connection);
        }).detach();
    } catch (const std::exception& error) {
        // std::thread throws when the system cannot start one. Nothing would then finish the
        // attempt, so the state must not stay "connecting".
        connection->state = "disconnected";
        connection->error = std::string("The connection could not be started: ") + error.what();
    }
}

void Engine::disconnect(const ConnectionPtr& connection)
{
    // Counting up here stops a waiting thread from bringing the connection up after it was
    // disconnected or removed.
    ++connection->epoch;
    if (connection->listener) {
        connection->listener->stop();
        connection->listener.reset();
    }
    connection->state = "disconnected";
    connection->authURL.clear();
}

void Engine::bringUp(const ConnectionPtr& connection)
{
    // Fresh counters make rx and tx start from zero on each attempt; after a disconnect the old
    // ones stay and are still shown.
    connection->traffic = std::make_shared<Traffic>();
    std::string error;
    connection->listener = SocksListener::open(connection->routes, connection->traffic, options_.socks, error);
    connection->authURL.clear();
    if (!connection->listener) {
        connection->state = "disconnected";
        connection->error = "The SOCKS5 port could not be opened: " + error;
        return;
    }
    connection->state = "connected";
    connection->error.clear();
}

void Engine::saveConnections() const
{
    std::vector<ConnectionSpec> specs;
    specs.reserve(connections_.size());
    for (const ConnectionPtr& connection : connections_)
        specs.push_back(connection->spec);
    store_.saveConnections(specs);
}

Json Engine::toJson(const Connection& connection) const
{
    // Routes are compared whatever the state of either connection, and a name shared by two others
    // is listed once.
    Json conflicts = Json::array();
    for (const ConnectionPtr& other : connections_) {
        if (other.get() == &connection)
            continue;
        bool overlaps = false;
        for (const Route& mine : connection.routes) {
            for (const Route& theirs : other->routes)
                overlaps = overlaps || routesOverlap(mine, theirs);
        }
        if (overlaps && std::find(conflicts.begin(), conflicts.end(), other->spec.name) == conflicts.end())
            conflicts.push_back(other->spec.name);
    }
    Json object = Json::object();
    object["id"] = connection.spec.id;
    object["name"] = connection.spec.name;
    object["kind"] = connection.spec.kind;
    object["state"] = connection.state;
    object["rx"] = connection.traffic->received.load();
    object["tx"] = connection.traffic->sent.load();
    object["routes"] = connection.spec.routes;
    object["enabled"] = connection.listener != nullptr;
    object["port"] = connection.listener ? connection.listener->port() : 0;
    object["conflicts"] = conflicts;
    object["error"] = connection.error;
    object["authURL"] = connection.authURL;
    return object;
}

}  // namespace remotepcs
