// The HTTP API of the engine loaded into this process: the start answer, the request guards, the
// routes, the refusals and the life of a connection.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace rpcstest {
namespace {

// Drives one engine, loaded into the test process and shared by the tests here, through its HTTP
// API. The fixture takes a client for the engine's port and control token, and deletes the
// connections before and after each test, because exact comparisons such as a list body of [] need
// an empty start. A test then sends requests and checks status, sentence and headers. Some go
// further and open a connection's own port, read the store files in the data directory, or write
// raw bytes to the API port to reach the HTTP parser.
class EngineApi : public ::testing::Test {
protected:
    void SetUp() override { api.deleteAll(); }
    void TearDown() override { api.deleteAll(); }

    // The three initialisers depend on each other: api comes from engine and portText from api.
    // Members are initialised in the order of declaration, so this order has to stay.
    const LoadedEngine& engine = loadedEngine();
    Api api = engine.api();
    std::string portText = std::to_string(api.port());
};

// The length must match exactly and the search must find no character outside the set, so A to F
// are refused as well as other letters.
bool isLowerHex(const std::string& text, size_t length)
{
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(EngineApi, StartAnswersPortTokenAndVersionAndRepeatsThemOnASecondStart)
{
    EXPECT_GT(engine.answer["port"].get<int>(), 0);
    // 64 hexadecimal digits are 32 bytes.
    EXPECT_TRUE(isLowerHex(engine.answer["controlToken"].get<std::string>(), 64));
    EXPECT_EQ(engine.answer["version"], "standin-0.1");
    EXPECT_FALSE(engine.answer.contains("error"));

    // Within a process the engine starts once; a later start, even for another directory, answers it again.
    std::string other = engine.root + "/other";
    Json again = Json::parse(callStart(engine, other.c_str(), 32189));
    EXPECT_EQ(again["port"], engine.answer["port"]);
    EXPECT_EQ(again["controlToken"], engine.answer["controlToken"]);
    // The directory named in the second start must not even be created, so no permission bits are
    // expected for it.
    EXPECT_EQ(modeOf(other), -1);

    // Releasing a null answer has to be harmless. Nothing is asserted afterwards: returning from
    // the call is the check.
    engine.release(nullptr);
}

// Crosses seven wrong authorizations with six targets, so 42 requests have to get the same 401
// whatever they ask for.
TEST_F(EngineApi, RequestsWithoutTheRightBearerTokenGet401)
{
    const std::string token = api.token();
    // An empty string leaves the header out, while std::nullopt makes the client send the right
    // token itself. The near misses are one character too long, one too short, another scheme, no
    // scheme and a second space.
    const std::vector<std::optional<std::string>> authorizations = {
        "",  // no header
        "Bearer wrong",
        "Bearer " + token + "0",
        "Bearer " + token.substr(0, 63),
        "Basic " + token,
        token,
        "Bearer  " + token,
    };
    // With the right token the unknown path would be a 404. Expecting 401 for it shows that the
    // token is checked before the route, so the answer does not tell which paths exist. OPTIONS,
    // together with the two extra headers sent below, has the form of a browser's CORS preflight.
    const std::vector<std::pair<std::string, std::string>> targets = {
        {"GET", "/v1/connections"}, {"POST", "/v1/connections"}, {"GET", "/v1/pairing"},
        {"DELETE", "/v1/connections/pc-1"}, {"GET", "/v1/unknown"}, {"OPTIONS", "/v1/connections"}};
    for (const auto& authorization : authorizations) {
        for (const auto& [method, path] : targets) {
            SCOPED_TRACE(method + " " + path + " with [" + *authorization + "]");
            // The fields are method, path, body, Host, Authorization and extra headers.
            // std::nullopt for Host keeps the correct one, so only the token can cause the
            // refusal.
            HttpReply reply = api.send({method, path, "", std::nullopt, authorization,
                                        {"Origin: http://evil.example", "Access-Control-Request-Method: POST"}});
            EXPECT_EQ(reply.status, 401);
            EXPECT_EQ(reply.body, "Missing or wrong control token.");
            // rfind with position 0 tests for a prefix, which leaves room for a parameter such as
            // a charset.
            EXPECT_EQ(reply.header("Content-Type").rfind("text/plain", 0), 0u);
            EXPECT_FALSE(reply.hasCorsHeaders());
        }
    }

    // Two Authorization headers are refused even when one of them is right.
    HttpReply twice = api.send({"GET", "/v1/connections", "", std::nullopt, std::nullopt, {"Authorization: Bearer x"}});
    // std::nullopt in the request above adds the client's own correct header, so the request
    // carries that one and the extra one.
    EXPECT_EQ(twice.status, 401);

    // The scheme name is case-insensitive; the token is not.
    EXPECT_EQ(api.send({"GET", "/v1/connections", "", std::nullopt, "bearer " + token}).status, 200);
    // This needs at least one letter from a to f in the token, since digits come out of toupper
    // unchanged.
    std::string upper = token;
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // cast to unsigned char.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(api.send({"GET", "/v1/connections", "", std::nullopt, "Bearer " + upper}).status, 401);
}

// A correct token does not change the CORS rule: without these headers a browser keeps the answer
// from a page of another origin.
TEST_F(EngineApi, SuccessAnswersCarryJsonAndNoCorsHeaders)
{
    HttpReply reply = api.send({"GET", "/v1/connections", "", std::nullopt, std::nullopt, {"Origin: http://evil.example"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body, "[]");
    EXPECT_FALSE(reply.hasCorsHeaders());
}

TEST_F(EngineApi, TheHostHeaderMustNameTheLoopbackAddressAndPort)
{
    // Host names are compared without regard to case, so LocalHost has to pass like localhost.
    for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + portText, "localhost:" + portText, "LocalHost:" + portText}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(api.send({"GET", "/v1/connections", "", host}).status, 200);
    }
    // The neighbouring number is wrong by one: for port 40000 it is 40001. At 65535 it would be
    // 65536, which is no port but still a mismatch.
    const std::string other = std::to_string(api.port() + 1);
    for (const std::string& host : std::vector<std::string>{"evil.example:" + portText, "evil.example", "127.0.0.1", "localhost",
                                   "127.0.0.1:" + other, "localhost.evil.example:" + portText,
                                   "127.0.0.2:" + portText, "[::1]:" + portText, "127.0.0.1:" + portText + " x"}) {
        SCOPED_TRACE(host);
        HttpReply reply = api.send({"GET", "/v1/connections", "", host});
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.body, "The Remote PCs service only answers requests addressed to 127.0.0.1.");
        EXPECT_FALSE(reply.hasCorsHeaders());
    }
    EXPECT_EQ(api.send({"GET", "/v1/connections", "", ""}).status, 403);  // no Host header
    // The client sends the correct Host header too, so this request has two, and one correct value
    // is not enough.
    EXPECT_EQ(api.send({"GET", "/v1/connections", "", std::nullopt, std::nullopt, {"Host: evil.example"}}).status, 403);
}

TEST_F(EngineApi, UnknownPathsAndWrongMethodsAreRefusedWithTheirSentences)
{
    // With pc-1 present, the 404 for its unknown action and the 405 for a wrong method cannot come
    // from a missing connection.
    ASSERT_EQ(api.post("/v1/connections", wireguardBody("pc-1", "Office PC", {})).status, 201);
    struct Case {
        std::string method;
        std::string path;
        int status;
        std::string body;
    };
    // The cases form four groups: paths of no known shape get 404, known paths with another method
    // 405, malformed IDs 400, and well-formed IDs that do not exist 404 with a sentence of their
    // own. Two IDs show that the path is taken as written: pc%2D1 would be the existing pc-1 if it
    // were decoded, and the two dots would lead back to /v1/ and its plain 404 if they were
    // resolved.
    const std::vector<Case> cases = {
        {"GET", "/", 404, "Not found."},
        {"GET", "/v1", 404, "Not found."},
        {"GET", "/v1/", 404, "Not found."},
        {"GET", "/v2/connections", 404, "Not found."},
        {"GET", "/v1/connections/", 404, "Not found."},
        {"GET", "/v1/connectionsx", 404, "Not found."},
        {"POST", "/v1/connections/pc-1/restart", 404, "Not found."},
        {"POST", "/v1/connections/pc-1/connect/now", 404, "Not found."},
        {"POST", "/v1/connections/pc-1/", 404, "Not found."},
        {"PUT", "/v1/connections", 405, "Method not allowed."},
        {"DELETE", "/v1/connections", 405, "Method not allowed."},
        {"POST", "/v1/pairing", 405, "Method not allowed."},
        {"GET", "/v1/connections/pc-1", 405, "Method not allowed."},
        {"POST", "/v1/connections/pc-1", 405, "Method not allowed."},
        {"GET", "/v1/connections/pc-1/connect", 405, "Method not allowed."},
        {"DELETE", "/v1/connections/pc-1/disconnect", 405, "Method not allowed."},
        {"POST", "/v1/connections/PC-1/connect", 400, "Connection IDs use lowercase letters, numbers and hyphens."},
        {"POST", "/v1/connections/-pc/disconnect", 400, "Connection IDs use lowercase letters, numbers and hyphens."},
        {"DELETE", "/v1/connections/pc%2D1", 400, "Connection IDs use lowercase letters, numbers and hyphens."},
        {"DELETE", "/v1/connections/..", 400, "Connection IDs use lowercase letters, numbers and hyphens."},
        {"POST", "/v1/connections/nobody/connect", 404, "No connection has this ID."},
        {"POST", "/v1/connections/nobody/disconnect", 404, "No connection has this ID."},
        {"DELETE", "/v1/connections/nobody", 404, "No connection has this ID."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        // The fields left out fall back to the correct Host and token, so the request gets past
        // both guards to the routes.
        HttpReply reply = api.send({c.method, c.path});
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.header("Content-Type").rfind("text/plain", 0), 0u);
    }
    // A 405 has to name the methods that the path does accept.
    EXPECT_EQ(api.send({"PUT", "/v1/connections"}).header("Allow"), "GET, POST");
    // A query does not change the route.
    EXPECT_EQ(api.get("/v1/connections?all=1").status, 200);
}

// Each body starts from one that would be accepted and breaks a single rule, so the sentence in
// the answer identifies the rule that refused it.
TEST_F(EngineApi, CreateRefusesEachBrokenRuleWithItsSentence)
{
    const std::string badId = "Connection IDs use lowercase letters, numbers and hyphens.";
    const std::string noName = "Give the connection a name.";
    const std::string badKind = "Choose wireguard or tailscale as the kind.";
    const std::string badConfig = "The WireGuard configuration is not valid.";
    const std::string badRoute = "Each route must be an IP address, a subnet in CIDR form or a host name.";
    const std::string notObject = "The request body must be a JSON object.";

    // Replaces one key, or adds it, and returns text instead of Json, so these bodies share a
    // table with the ones that are not JSON at all.
    auto with = [](const std::string& key, const Json& value) {
        Json body = wireguardBody("pc-1", "Office PC", {"10.0.0.0/8"});
        body[key] = value;
        return body.dump();
    };
    auto without = [](const std::string& key) {
        Json body = wireguardBody("pc-1", "Office PC", {"10.0.0.0/8"});
        body.erase(key);
        return body.dump();
    };
    const std::string validConfig = wireguardBody("x", "x", {})["config"];
    // The added line is a comment, so the configuration stays well-formed and only its size can be
    // refused. At a little over 1 MiB it also stays below the 2 MiB limit for a body, which would
    // answer 413 instead of 400.
    std::string hugeConfig = validConfig + "# " + std::string(1024 * 1024, 'x') + "\n";

    // Boundaries to keep in step with the accepting test: an ID of 49 characters is one too long,
    // and a name of blanks counts as empty. Kinds are matched with their case. A configuration
    // needs both sections and a non-empty PrivateKey inside [Interface]: the key under [Peer] does
    // not count, and neither do lines that are commented out.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", notObject},
        {"{", notObject},
        {"[]", notObject},
        {"\"text\"", notObject},
        {std::string(100, '[') + std::string(100, ']'), notObject},
        {without("id"), badId},
        {with("id", "-pc"), badId},
        {with("id", "PC1"), badId},
        {with("id", ""), badId},
        {with("id", std::string(49, 'a')), badId},
        {with("id", "pc_1"), badId},
        {with("id", "pc 1"), badId},
        {with("id", 7), badId},
        {without("name"), noName},
        {with("name", ""), noName},
        {with("name", " \t "), noName},
        {with("name", 3), noName},
        {without("kind"), badKind},
        {with("kind", "openvpn"), badKind},
        {with("kind", "WireGuard"), badKind},
        {without("config"), badConfig},
        {with("config", ""), badConfig},
        {with("config", 12), badConfig},
        {with("config", "[Interface]\nAddress = 10.9.0.2/32\n[Peer]\nPublicKey = x\n"), badConfig},
        {with("config", "[Interface]\nPrivateKey =\n[Peer]\nPublicKey = x\n"), badConfig},
        {with("config", "[Interface]\nPrivateKey = abc\n"), badConfig},
        {with("config", "[Peer]\nPrivateKey = abc\n"), badConfig},
        {with("config", "# [Interface]\n# PrivateKey = abc\n[Peer]\n"), badConfig},
        {with("config", hugeConfig), badConfig},
        {with("routes", "10.0.0.0/8"), badRoute},
        {with("routes", Json::array({5})), badRoute},
        {with("routes", Json::array({"10.0.0.0/8", ""})), badRoute},
        {with("authKey", 5), "The auth key must be text."},
        {with("autoConnect", "yes"), "autoConnect must be true or false."},
    };
    for (const auto& [body, sentence] : cases) {
        // The trace is cut because one of the bodies is larger than 1 MiB.
        SCOPED_TRACE(body.substr(0, 200));
        HttpReply reply = api.post("/v1/connections", body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, sentence);
    }

    for (const std::string& route : std::vector<std::string>{"10.0.0.0/33", "10.0.0.256", "300.1.1.1", "10.0.0", "host_x", "-bad.lan",
                                    "bad-.lan", "a..b", ".lan", "10.0.0.1/", "10.0.0.1/-1", "10.0.0.1/+8",
                                    "10.0.0.1/08x", "fd00::/129", "fd00:::1", "fe80::1%eth0", "host.lan:80",
                                    "http://host.lan", std::string(64, 'a') + ".lan", " host.lan"}) {
        SCOPED_TRACE(route);
        // The bad route stands second, after a good one, so checking only the first route would
        // not be enough.
        HttpReply reply = api.post("/v1/connections", wireguardBody("pc-1", "Office PC", {"10.0.0.0/8", route}));
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, badRoute);
    }
    // None of the refused bodies may have left a connection behind.
    EXPECT_EQ(api.get("/v1/connections").body, "[]");
}

TEST_F(EngineApi, CreateAcceptsEveryRouteFormAndTheIdRuleBounds)
{
    const std::vector<std::string> routes = {"10.0.0.0/8", "192.168.1.5", "10.1.2.3/8", "0.0.0.0/0", "fd00::/8",
                                             "::1", "::/0", "Host.LAN", "localhost", "a-b.c-d.example.",
                                             std::string(63, 'a') + ".lan"};
    HttpReply reply = api.post("/v1/connections", wireguardBody("a", "Routes", routes));
    ASSERT_EQ(reply.status, 201) << reply.body;
    EXPECT_EQ(reply.json()["routes"], Json(routes));

    // 48 characters is the longest ID. A digit may come first and hyphens may be doubled, while a
    // leading hyphen is refused.
    for (const std::string& id : std::vector<std::string>{std::string(48, 'z'), "0-pc", "pc--1", "9"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(api.post("/v1/connections", tailscaleBody(id, "PC " + id, {}, "")).status, 201);
    }

    // Comments, CRLF line ends and any case in section and key names.
    Json body = wireguardBody("crlf", "CRLF", {});
    // The value abc= ends in the character that also separates key and value, as Base64 keys often
    // do. Blanks are allowed before a key and inside the section brackets.
    body["config"] = "# exported\r\n[interface]\r\n  privatekey = abc=\r\n\r\n; peer follows\r\n[ PEER ]\r\nPublicKey = x\r\n";
    EXPECT_EQ(api.post("/v1/connections", body).status, 201);

    // Missing optional keys count as empty, unknown keys are ignored.
    Json minimal = {{"id", "minimal"}, {"name", "Minimal"}, {"kind", "tailscale"}, {"extra", 1}};
    HttpReply created = api.post("/v1/connections", minimal);
    ASSERT_EQ(created.status, 201);
    EXPECT_EQ(created.json()["routes"], Json::array());
}

TEST_F(EngineApi, CreateRefusesAnExistingIdAndKeepsTheFirst)
{
    ASSERT_EQ(api.post("/v1/connections", wireguardBody("pc-1", "Office PC", {"10.0.0.0/8"})).status, 201);
    // The second body differs in kind and name, so an overwrite would show in the list even if the
    // status were right.
    HttpReply reply = api.post("/v1/connections", tailscaleBody("pc-1", "Other", {}, ""));
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, "A connection with this ID already exists.");
    Json list = api.get("/v1/connections").json();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "Office PC");
}

TEST_F(EngineApi, AWireGuardConnectionIsCreatedListedConnectedDisconnectedAndDeleted)
{
    HttpReply created = api.post("/v1/connections", wireguardBody("pc-1", "Office PC", {"10.0.0.0/8", "host.lan"}));
    ASSERT_EQ(created.status, 201);
    EXPECT_EQ(created.header("Content-Type"), "application/json");
    // A new connection has no port, no error and no sign-in address, and these appear as 0 or
    // empty text, so a client finds the same keys in every state.
    Json expected = {{"id", "pc-1"},      {"name", "Office PC"}, {"kind", "wireguard"},
                     {"state", "disconnected"}, {"rx", 0},       {"tx", 0},
                     {"routes", {"10.0.0.0/8", "host.lan"}},     {"enabled", false},
                     {"port", 0},         {"conflicts", Json::array()}, {"error", ""},
                     {"authURL", ""}};
    // Comparing the dumped text also checks the order of the keys, which a comparison by key and
    // value need not do.
    EXPECT_EQ(created.json().dump(), expected.dump());  // all twelve keys, in order
    EXPECT_EQ(api.get("/v1/connections").json(), Json::array({expected}));

    HttpReply connected = api.post("/v1/connections/pc-1/connect");
    ASSERT_EQ(connected.status, 200);
    Json up = connected.json();
    EXPECT_EQ(up["state"], "connected");
    EXPECT_EQ(up["enabled"], true);
    // Kept in a variable because the answer to disconnect reports port 0, and the old number is
    // needed to show that nothing listens there any more.
    uint16_t port = up["port"].get<uint16_t>();
    EXPECT_GT(port, 0);
    EXPECT_NE(port, api.port());
    // The list must show the same object that the connect call returned, port included.
    EXPECT_EQ(api.connection("pc-1"), up);

    // Connecting again changes nothing.
    EXPECT_EQ(api.post("/v1/connections/pc-1/connect").json()["port"], port);

    Json down = api.post("/v1/connections/pc-1/disconnect").json();
    EXPECT_EQ(down["state"], "disconnected");
    EXPECT_EQ(down["enabled"], false);
    EXPECT_EQ(down["port"], 0);
    EXPECT_FALSE(connectLoopback(port).valid());
    // Disconnecting twice is no error, whereas deleting twice is one, as the last line of this
    // test shows.
    EXPECT_EQ(api.post("/v1/connections/pc-1/disconnect").status, 200);

    HttpReply deleted = api.remove("/v1/connections/pc-1");
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body, "{}");
    EXPECT_EQ(api.get("/v1/connections").body, "[]");
    EXPECT_EQ(api.remove("/v1/connections/pc-1").status, 404);
}

TEST_F(EngineApi, DeletingAConnectedConnectionClosesItsPort)
{
    // The last argument asks for autoConnect, so the answer to the create call already holds the
    // port.
    uint16_t port = api.post("/v1/connections", wireguardBody("pc-1", "Office PC", {}, true)).json()["port"];
    ASSERT_GT(port, 0);  // autoConnect connects at once
    // Proves that the port was open before the deletion; without this the failed connect at the
    // end would show nothing.
    ASSERT_TRUE(connectLoopback(port).valid());
    EXPECT_EQ(api.remove("/v1/connections/pc-1").status, 200);
    EXPECT_FALSE(connectLoopback(port).valid());
}

TEST_F(EngineApi, ATailscaleConnectionWithoutAuthKeyWaitsForSignIn)
{
    ASSERT_EQ(api.post("/v1/connections", tailscaleBody("ts-1", "Lab PC", {"100.64.0.0/10"}, "")).status, 201);
    Json waiting = api.post("/v1/connections/ts-1/connect").json();
    EXPECT_EQ(waiting["state"], "needsLogin");
    // While sign-in is pending the connection counts as not enabled and has no port. Both change
    // only once the login below succeeds.
    EXPECT_EQ(waiting["enabled"], false);
    EXPECT_EQ(waiting["port"], 0);
    std::string url = waiting["authURL"];
    const std::string prefix = "https://login.remote-pcs.invalid/a/";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    // 32 hexadecimal digits are 16 bytes, half the length of the control token.
    EXPECT_TRUE(isLowerHex(url.substr(prefix.size()), 32)) << url;
    // Asking again keeps the same sign-in address.
    EXPECT_EQ(api.post("/v1/connections/ts-1/connect").json()["authURL"], url);

    // This route plays the part of the user finishing sign-in, so the test needs no outside
    // service.
    HttpReply signedIn = api.post("/v1/_standin/connections/ts-1/login");
    ASSERT_EQ(signedIn.status, 200);
    EXPECT_EQ(signedIn.json()["state"], "connected");
    EXPECT_EQ(signedIn.json()["enabled"], true);
    EXPECT_EQ(signedIn.json()["authURL"], "");
    EXPECT_GT(signedIn.json()["port"].get<int>(), 0);

    // The connection is now connected, so a second login has nothing to complete and conflicts
    // with its state.
    HttpReply again = api.post("/v1/_standin/connections/ts-1/login");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, "This connection is not waiting for sign-in.");
    EXPECT_EQ(api.post("/v1/_standin/connections/nobody/login").status, 404);
    EXPECT_EQ(api.get("/v1/_standin/connections/ts-1/login").status, 405);

    // A sign-in that is abandoned by disconnecting clears its address.
    api.post("/v1/connections/ts-1/disconnect");
    api.post("/v1/connections/ts-1/connect");
    // The first disconnect ended the session signed in above, and this one abandons the attempt
    // begun by the connect in between. The address must go with it, or the list would go on
    // offering a sign-in nobody is waiting for.
    api.post("/v1/connections/ts-1/disconnect");
    Json off = api.connection("ts-1");
    EXPECT_EQ(off["state"], "disconnected");
    EXPECT_EQ(off["authURL"], "");
}

// The auth key takes the place of the sign-in, so the first connect goes straight to connected and
// no address is issued.
TEST_F(EngineApi, ATailscaleConnectionWithAuthKeyConnectsAtOnce)
{
    ASSERT_EQ(api.post("/v1/connections", tailscaleBody("ts-2", "Build PC", {}, "tskey-auth-123")).status, 201);
    Json up = api.post("/v1/connections/ts-2/connect").json();
    EXPECT_EQ(up["state"], "connected");
    EXPECT_EQ(up["enabled"], true);
    EXPECT_EQ(up["authURL"], "");
}

TEST_F(EngineApi, ConflictsNameTheOtherConnectionsWithOverlappingRoutes)
{
    struct Entry {
        std::string id;
        std::string name;
        std::vector<std::string> routes;
        std::vector<std::string> conflicts;
    };
    const std::vector<Entry> entries = {
        {"a", "Wide", {"10.0.0.0/8"}, {"Narrow", "Inside", "Beside"}},
        {"b", "Narrow", {"10.1.2.0/24"}, {"Wide", "Inside"}},
        {"c", "Inside", {"10.1.2.3"}, {"Wide", "Narrow"}},
        {"d", "Beside", {"10.1.3.0/24", "11.0.0.0/8"}, {"Wide"}},
        {"e", "Named", {"Host.LAN"}, {"Mixed"}},
        {"f", "Mixed", {"host.lan.", "192.168.0.0/16"}, {"Named", "Single"}},
        {"g", "Single", {"192.168.7.7"}, {"Mixed"}},
        {"h", "Six", {"fd00::/8"}, {"Six inside"}},
        {"i", "Six inside", {"fd12::1"}, {"Six"}},
        {"j", "Mapped", {"::ffff:10.0.0.0/104"}, {}},  // another family than 10.0.0.0/8
        {"k", "Alone", {"172.16.0.0/12", "other.lan"}, {}},
        {"l", "None", {}, {}},
    };
    for (const Entry& entry : entries) {
        // None of these is ever connected: conflicts follow from the configured routes alone.
        Json body = tailscaleBody(entry.id, entry.name, entry.routes, "");
        ASSERT_EQ(api.post("/v1/connections", body).status, 201) << entry.id;
    }
    // The list is read after the last creation, because Wide comes first and can only name its
    // conflicts once the others exist.
    Json list = api.get("/v1/connections").json();
    // A fatal check, since the loop below indexes the list by the positions of the table.
    ASSERT_EQ(list.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        EXPECT_EQ(list[i]["id"], entries[i].id);  // in the order of creation
        EXPECT_EQ(list[i]["conflicts"], Json(entries[i].conflicts));
    }
}

TEST_F(EngineApi, ThePairingTokenIsMadeOnceAndKept)
{
    HttpReply first = api.get("/v1/pairing");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    std::string token = first.json()["token"];
    EXPECT_TRUE(isLowerHex(token, 64));
    // The two secrets must be separate, so that handing out the pairing token does not hand out
    // control of this API.
    EXPECT_NE(token, api.token());
    EXPECT_EQ(api.get("/v1/pairing").json()["token"], token);

    std::string path = engine.dataDir + "/pairing.json";
    EXPECT_EQ(modeOf(path), 0600);
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    // The token served must be the one on disk, since a later process can only learn it from
    // there.
    EXPECT_EQ(Json::parse(content.str())["token"], token);
}

TEST_F(EngineApi, TheStoreIsOwnerOnlyAndReplacedWholeOnEveryWrite)
{
    const std::string store = engine.dataDir + "/connections.json";
    // The parent is checked as well as the data directory, because the engine had to create both.
    EXPECT_EQ(modeOf(engine.root + "/data"), 0700);
    EXPECT_EQ(modeOf(engine.dataDir), 0700);

    Json body = tailscaleBody("ts-3", "Secret PC", {"10.0.0.0/8"}, "tskey-auth-secret");
    ASSERT_EQ(api.post("/v1/connections", body).status, 201);
    EXPECT_EQ(modeOf(store), 0600);
    struct stat before {};
    ASSERT_EQ(::stat(store.c_str(), &before), 0);

    // This stream stays open until the test ends. It keeps the old file's inode in use, so the
    // replacement cannot be given the same number by chance.
    std::ifstream file(store);
    std::stringstream content;
    content << file.rdbuf();
    Json stored = Json::parse(content.str());
    ASSERT_EQ(stored.size(), 1u);
    // The entry equals the request body, auth key included, which is why the file must be readable
    // by its owner alone. State and port are not stored.
    EXPECT_EQ(stored[0], body);

    ASSERT_EQ(api.post("/v1/connections", wireguardBody("pc-9", "Another", {})).status, 201);
    struct stat after {};
    ASSERT_EQ(::stat(store.c_str(), &after), 0);
    // A new file took the old one's name: the old content was never rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    // The replacement is a new file, so its mode has to be set afresh on each write.
    EXPECT_EQ(modeOf(store), 0600);
    // No temporary file may remain. Whether pairing.json is there depends on the tests that ran
    // earlier in this process.
    for (const std::string& name : directoryEntries(engine.dataDir))
        EXPECT_TRUE(name == "connections.json" || name == "pairing.json") << name;
}

TEST_F(EngineApi, RequestFramingKeepAliveAndLimits)
{
    // Ends with a line break, so each request adds only its own headers and the empty line that
    // closes the head.
    std::string auth = "Authorization: Bearer " + api.token() + "\r\nHost: 127.0.0.1:" + portText + "\r\n";

    // Two requests on one connection, the second one closing it.
    {
        Socket socket = connectLoopback(api.port());
        // Both requests go out in one piece, so the engine has to keep the bytes that follow the
        // first head. The second asks for the close, without which readToEnd would keep waiting.
        ASSERT_TRUE(socket.sendAll("GET /v1/connections HTTP/1.1\r\n" + auth + "\r\n" +
                                   "GET /v1/pairing HTTP/1.1\r\n" + auth + "Connection: close\r\n\r\n"));
        auto replies = parseReplies(socket.readToEnd());
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[0].body, "[]");
        EXPECT_EQ(replies[0].header("Connection"), "keep-alive");
        EXPECT_EQ(replies[1].status, 200);
        EXPECT_EQ(replies[1].header("Connection"), "close");
    }

    // A body over 2 MiB is refused from its Content-Length, before it is sent.
    HttpReply large = rawExchange(api.port(), "POST /v1/connections HTTP/1.1\r\n" + auth +
                                                  "Content-Length: 2097153\r\n\r\n");
    // 2097153 is 2 * 1024 * 1024 + 1, one byte over. No body follows, so an engine that waited for
    // it would not answer.
    EXPECT_EQ(large.status, 413);
    EXPECT_EQ(large.body, "The request body is too large.");

    // A body of exactly 2 MiB is read.
    std::string padded = wireguardBody("big", "Big", {}).dump();
    // The text goes in before the closing brace. Its fixed part has 9 characters, 8 up to the
    // value's opening quote and 1 for the closing quote, so the filler is 2 MiB less the present
    // size less 9. The unknown key is ignored by the engine.
    padded.insert(padded.size() - 1, ",\"pad\":\"" + std::string(2 * 1024 * 1024 - padded.size() - 9, 'x') + "\"");
    ASSERT_EQ(padded.size(), 2u * 1024 * 1024);
    HttpReply atLimit = api.post("/v1/connections", padded);
    EXPECT_EQ(atLimit.status, 201) << atLimit.body;

    HttpReply chunked = rawExchange(api.port(), "POST /v1/connections HTTP/1.1\r\n" + auth +
                                                    "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    // The body is complete and empty, but its length is only known from the chunks. The engine
    // insists on a Content-Length.
    EXPECT_EQ(chunked.status, 411);

    // None of these has a token, and still the answer is 400 and not 401: the head must parse
    // before the guards look at it. They cover a missing version, a doubled space, a target
    // without its slash, another protocol version, a blank in a header name, a folded line, a
    // negative length and two lengths that disagree.
    for (const std::string& raw : std::vector<std::string>{"GET /v1/connections\r\n\r\n", "GET  /v1/connections HTTP/1.1\r\n\r\n",
                                  "GET v1/connections HTTP/1.1\r\n\r\n", "GET /v1/connections HTTP/2\r\n\r\n",
                                  "GET /v1/connections HTTP/1.1\r\nBad Header: x\r\n\r\n",
                                  "GET /v1/connections HTTP/1.1\r\n folded: x\r\n\r\n",
                                  "POST /v1/connections HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
                                  "POST /v1/connections HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"}) {
        SCOPED_TRACE(raw);
        HttpReply reply = rawExchange(api.port(), raw);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, "The request is not valid HTTP.");
    }

    HttpReply hugeHead = rawExchange(api.port(), "GET /v1/connections HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n");
    EXPECT_EQ(hugeHead.status, 431);
}

// Clients that send a byte and stall take every slot; a new connection closes the one that has waited
// longest for its head, so an authorised request still gets through.
TEST_F(EngineApi, StalledConnectionsCannotLockOutAnAuthorisedRequest)
{
    std::vector<Socket> stalled;
    // A single G is a valid beginning of GET, so the engine cannot refuse it and has to wait for
    // the rest. The vector keeps the sockets open; letting them go out of scope would free the
    // slots again.
    for (int i = 0; i < 70; ++i) {
        Socket socket = connectLoopback(api.port());
        ASSERT_TRUE(socket.valid());
        ASSERT_TRUE(socket.sendAll("G"));
        stalled.push_back(std::move(socket));
    }
    // Repeated rounds show that room is made each time, not only once after the first wave.
    for (int round = 0; round < 3; ++round) {
        HttpReply reply = api.get("/v1/connections");
        EXPECT_EQ(reply.status, 200) << reply.body;
        // The sender keeps reconnecting.
        for (int i = 0; i < 10; ++i) {
            Socket socket = connectLoopback(api.port());
            ASSERT_TRUE(socket.sendAll("G"));
            stalled.push_back(std::move(socket));
        }
    }
    // The first ones were closed without an answer.
    EXPECT_EQ(stalled.front().readToEnd(), "");
    EXPECT_EQ(stalled[5].readToEnd(), "");

    // Closes the client ends here, so that TearDown's requests do not compete with them.
    stalled.clear();
}

}  // namespace
}  // namespace rpcstest
