// The --stdin protocol on a virtual clock: event order, data once a second, stop, end of input, failures.

#include "standins/tunnel-helper/src/Session.h"
#include "standins/tunnel-helper/tests/support/HelperTestSupport.h"

#include <gtest/gtest.h>

#include <deque>

using namespace kestrine::helper;
using namespace kestrine::helper::testing;
using namespace std::chrono_literals;

namespace {

// A tunnel whose failures the test chooses.
struct ScriptedTunnel final : TunnelBackend {
    // When set, bringUp throws a copy of it; when empty, bringUp succeeds at once.
    std::optional<SetupError> setupFailure;
    // How many calls of counters() still succeed. With 2, two data events appear and the third
    // reading reports the interface as gone.
    int countersLeft = 1000;
    // What tearDown reports. False stands for something left behind, which the session turns into
    // NetworkRestoreFailed in place of the network event.
    bool teardownComplete = true;
    // Points to the count in the Harness, because the session is handed the tunnel itself and the
    // test keeps no access to it. It must be set before tearDown runs; useScripted does that.
    int* teardowns = nullptr;
    // A tunnel that connects on its own: what news() says from each time on, in order.
    bool awaiting = false;
    Clock* clock = nullptr;
    // Times are readings of the virtual clock and must be in ascending order: only the front entry
    // is looked at, so a late one would hold back those behind it.
    std::deque<std::pair<Millis, TunnelNews>> scriptedNews;

    void bringUp(const TunnelPlan&) override
    {
        if (setupFailure)
            throw *setupFailure;
    }
    bool awaitingConnection() const override { return awaiting; }
    // Hands out at most one entry per call, and none before its time. Two entries that are both
    // due therefore reach the session on two calls, in order.
    TunnelNews news() override
    {
        if (scriptedNews.empty() || scriptedNews.front().first > clock->now())
            return {};
        auto news = scriptedNews.front().second;
        scriptedNews.pop_front();
        // From here awaitingConnection() answers false. A later "connecting" does not set it back,
        // so a reconnect is news about a running tunnel and not a new bring-up.
        if (news.status == "connected")
            awaiting = false;
        return news;
    }
    std::optional<Counters> counters() override
    {
        // The count is tested before it is lowered, so a start value of 0 fails on the very first
        // reading.
        if (countersLeft-- <= 0)
            return std::nullopt;
        return Counters { 100, 50 };
    }
    bool tearDown() override
    {
        // Counted so that tests can check that the tunnel is taken down exactly once.
        ++*teardowns;
        return teardownComplete;
    }
};

struct Harness {
    // Stands before input because members are initialised in the order they are declared and input
    // is built from the clock.
    VirtualClock clock;
    ScriptedInput input { clock };
    Settings settings;
    std::vector<Json> events;
    std::vector<std::string> diagnostics;
    // Parses each event line as it comes, so output that is not valid JSON fails the test at that
    // point. This lambda and the backend capture this, so a Harness must stay at its address and
    // not be copied or moved.
    EventSink sink { [this](const std::string& line) { events.push_back(Json::parse(line)); } };
    BackendFactory backend;
    int teardowns = 0;

    Harness()
    {
        // Gives the simulated bring-up a length on the virtual clock, which leaves room for input
        // to arrive during it.
        settings.simulatedSetup = 400ms;
        backend = [this](const TunnelPlan&, LogFunction log) { return std::make_unique<SimulatedTunnel>(settings, clock, log); };
    }

    // Plays the scripted input to its end and returns the exit code. Input has to be queued and
    // the backend chosen before the call. The 4242 is the process id that the ready event must
    // carry.
    int run()
    {
        SessionContext context { input, sink, clock, settings, true, backend,
            [this](const std::string& text) { diagnostics.push_back(text); }, 4242 };
        return runSession(context);
    }

    // Replaces the simulated tunnel; call it before run(). The function is stored and runs only
    // when the session asks for a backend, so whatever it captures by reference must live until
    // run() returns.
    void useScripted(std::function<void(ScriptedTunnel&)> setUp)
    {
        backend = [this, setUp](const TunnelPlan&, LogFunction) {
            auto tunnel = std::make_unique<ScriptedTunnel>();
            tunnel->teardowns = &teardowns;
            tunnel->clock = &clock;
            // Runs after the two pointers are set, so a test needs to fill in only what it wants
            // to be different.
            setUp(*tunnel);
            return tunnel;
        };
    }

    // The events without the log lines, as "type" or "type:detail" texts.
    std::vector<std::string> outline() const
    {
        // Reduces events to short texts, so one comparison checks both which events came and their
        // order. Log lines are left out; tests that care about them search events directly.
        std::vector<std::string> result;
        for (const auto& event : events) {
            std::string type = event["type"];
            if (type == "log")
                continue;
            if (type == "status")
                result.push_back("status:" + event["status"].get<std::string>());
            else if (type == "error")
                result.push_back("error:" + event["code"].get<std::string>());
            else if (type == "exit")
                result.push_back("exit:" + std::to_string(event["code"].get<int>()));
            else
                result.push_back(type);
        }
        return result;
    }
};

// A smaller configuration than the one of the plan tests, with no endpoint, DNS or MTU. It is
// dumped without indentation because the session takes its configuration as a single line.
std::string goodLine()
{
    return wireGuardProfile({ { "interface", { { "privateKey", testPrivateKey }, { "addresses", { "10.9.0.2/24" } } } },
                                { "peers", { { { "publicKey", testPublicKey }, { "allowedIPs", { "10.9.0.0/24" } } } } } })
        .dump();
}

InputEvent lineEvent(std::string text)
{
    return { InputEvent::Kind::line, std::move(text) };
}

} // namespace

TEST(Session, GoodRunReportsReadyDataEverySecondAndStopsOnStop)
{
    Harness h;
    h.input.at(0ms, lineEvent(goodLine()));
    // The bring-up takes 400 ms, and three seconds more make 3400 ms, so three data events fit
    // before this stop and a fourth does not.
    h.input.at(3500ms, lineEvent("stop"));
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(h.outline(),
        (std::vector<std::string> { "status:connecting", "ready", "status:connected", "data", "data", "data",
            "status:disconnecting", "network", "status:disconnected", "exit:0" }));
    // Index 0 is the connecting status, so the log line must follow it directly.
    EXPECT_EQ(h.events[1]["type"], "log") << "the interface being created is logged before ready";
    auto ready = std::find_if(h.events.begin(), h.events.end(), [](const Json& e) { return e["type"] == "ready"; });
    EXPECT_EQ((*ready)["pid"], 4242);
    std::vector<std::uint64_t> received;
    for (const auto& event : h.events) {
        if (event["type"] == "data")
            received.push_back(event["received"]);
    }
    EXPECT_GT(received.front(), 0u);
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end())) << "data events carry growing totals";
    // The clock stands at the time of the stop, so taking the tunnel down added no virtual time.
    EXPECT_EQ(h.clock.now(), 3500ms) << "the run took virtual time only";
}

TEST(Session, EndOfInputAndStopSignalTearDownLikeStop)
{
    for (auto kind : { InputEvent::Kind::end, InputEvent::Kind::signal }) {
        Harness h;
        h.input.at(0ms, lineEvent(goodLine()));
        // An unknown command is logged and skipped; the run goes on and still delivers its data
        // event before the stop at 1500 ms.
        h.input.at(1200ms, lineEvent("status please"));
        h.input.at(1500ms, { kind, "15" });
        EXPECT_EQ(h.run(), 0);
        EXPECT_EQ(h.outline(),
            (std::vector<std::string> { "status:connecting", "ready", "status:connected", "data", "status:disconnecting",
                "network", "status:disconnected", "exit:0" }));
        bool ignoredLogged = std::any_of(h.events.begin(), h.events.end(),
            [](const Json& e) { return e["type"] == "log" && e["message"] == "Ignoring an unknown command"; });
        EXPECT_TRUE(ignoredLogged);
    }
}

TEST(Session, RefusesBadInputBeforeConnecting)
{
    {
        Harness h;
        // One character over the longest line allowed, refused with exit code 2.
        h.input.at(0ms, lineEvent(std::string(maxConfigurationLine + 1, ' ')));
        EXPECT_EQ(h.run(), 2);
        EXPECT_EQ(h.outline(), (std::vector<std::string> { "error:InvalidConfiguration", "exit:2" }));
    }
    {
        // Nothing is queued, so the input is already at its end when the session asks for the
        // configuration.
        Harness h;
        EXPECT_EQ(h.run(), 2) << "input ended before any configuration";
        EXPECT_EQ(h.outline(), (std::vector<std::string> { "error:InvalidConfiguration", "exit:2" }));
    }
    {
        Harness h;
        Json profile = Json::parse(goodLine());
        profile["modules"][0]["value"]["configuration"]["interface"]["PostUp"] = "iptables -F";
        h.input.at(0ms, lineEvent(profile.dump()));
        EXPECT_EQ(h.run(), 2);
        // No connecting status comes first: the whole configuration is checked before the session
        // announces anything.
        EXPECT_EQ(h.outline(), (std::vector<std::string> { "error:ScriptsNotAllowed", "exit:2" }));
        // The refused command must not turn up in the diagnostics either, not even in part.
        for (const auto& text : h.diagnostics)
            EXPECT_EQ(text.find("iptables"), std::string::npos) << "diagnostics never repeat configuration values";
    }
}

TEST(Session, SetupFailureUndoesAndExitsOne)
{
    Harness h;
    h.useScripted([](ScriptedTunnel& t) { t.setupFailure = SetupError(codes::routeSetupFailed, "ip route add: exit 2"); });
    h.input.at(0ms, lineEvent(goodLine()));
    EXPECT_EQ(h.run(), 1);
    EXPECT_EQ(h.outline(), (std::vector<std::string> { "status:connecting", "error:RouteSetupFailed", "exit:1" }));
    // The teardown runs although bringUp threw, since routes or an interface may already exist by
    // then. There is no disconnecting status, because the tunnel was never reported as connected.
    EXPECT_EQ(h.teardowns, 1);
}

TEST(Session, LostInterfaceAfterReadyTearsDownAndExitsThree)
{
    {
        Harness h;
        h.useScripted([](ScriptedTunnel& t) { t.countersLeft = 2; });
        h.input.at(0ms, lineEvent(goodLine()));
        // Never reached: the lost interface ends the run within seconds, and exit code 3 instead
        // of 0 shows that this stop was not the cause.
        h.input.at(60s, lineEvent("stop"));
        EXPECT_EQ(h.run(), 3);
        EXPECT_EQ(h.outline(),
            (std::vector<std::string> { "status:connecting", "ready", "status:connected", "data", "data", "error:InterfaceLost",
                "status:disconnecting", "network", "status:disconnected", "exit:3" }));
    }
    {
        Harness h;
        h.useScripted([](ScriptedTunnel& t) {
            // The first reading already fails, so no data event comes between connected and the
            // error.
            t.countersLeft = 0;
            t.teardownComplete = false;
        });
        h.input.at(0ms, lineEvent(goodLine()));
        h.input.at(60s, lineEvent("stop"));
        EXPECT_EQ(h.run(), 3);
        EXPECT_EQ(h.outline(),
            (std::vector<std::string> { "status:connecting", "ready", "status:connected", "error:InterfaceLost",
                "status:disconnecting", "error:NetworkRestoreFailed", "status:disconnected", "exit:3" }))
            << "no \"network\" event while something is left behind";
    }
}

TEST(Session, ATunnelThatConnectsOnItsOwnIsReadyOnlyOnceConnected)
{
    // Builds an entry with any status, not just "connecting"; the empty second part means that no
    // failure is reported.
    auto connecting = [](Millis at, std::optional<std::string> status) { return std::pair { at, TunnelNews { status, std::nullopt } }; };
    {
        Harness h;
        h.useScripted([&](ScriptedTunnel& t) {
            t.awaiting = true;
            // The first "connecting" adds nothing to the outline, as that status was already sent
            // at the start. The later drop at 3200 ms and the return at 4200 ms are each reported,
            // but ready is not sent a second time.
            t.scriptedNews = { connecting(300ms, "connecting"), connecting(2000ms, "connected"), connecting(3200ms, "connecting"),
                connecting(4200ms, "connected") };
        });
        h.input.at(0ms, lineEvent(goodLine()));
        // Arrives while the tunnel is still connecting and must not end the wait.
        h.input.at(1000ms, lineEvent("status please"));
        h.input.at(5500ms, lineEvent("stop"));
        EXPECT_EQ(h.run(), 0);
        // News is looked at with every tick of the data events (and whenever the tunnel's descriptor is readable).
        EXPECT_EQ(h.outline(),
            (std::vector<std::string> { "status:connecting", "ready", "status:connected", "data", "status:connecting", "data",
                "status:connected", "data", "status:disconnecting", "network", "status:disconnected", "exit:0" }));
    }
    {
        // A stop before the tunnel connected takes down what was started.
        Harness h;
        // With no news queued the tunnel never connects, so the stop at 800 ms is what ends the
        // wait.
        h.useScripted([](ScriptedTunnel& t) { t.awaiting = true; });
        h.input.at(0ms, lineEvent(goodLine()));
        h.input.at(800ms, lineEvent("stop"));
        EXPECT_EQ(h.run(), 0);
        // Disconnecting follows connecting directly, and the exit code is 0 because a requested
        // stop is not a failure.
        EXPECT_EQ(h.outline(),
            (std::vector<std::string> { "status:connecting", "status:disconnecting", "network", "status:disconnected", "exit:0" }));
        EXPECT_EQ(h.teardowns, 1);
    }
    // The two times lie on either side of the connection: 500 ms gives exit code 1, 2500 ms gives
    // 3.
    for (Millis failAt : { 500ms, 2500ms }) {
        // A failure before "connected" is a failed bring-up; after it, the run ends like a lost interface.
        Harness h;
        h.useScripted([&](ScriptedTunnel& t) {
            t.awaiting = true;
            t.scriptedNews = { connecting(100ms, "connected"), { failAt, { std::nullopt, std::pair { "AuthenticationFailed", "refused" } } } };
            // Drops the "connected" entry for the early case; otherwise it would be delivered at
            // 100 ms, and the failure at 500 ms would hit a tunnel that is already up.
            if (failAt < 1000ms)
                t.scriptedNews.pop_front();
        });
        h.input.at(0ms, lineEvent(goodLine()));
        h.input.at(60s, lineEvent("stop"));
        if (failAt < 1000ms) {
            EXPECT_EQ(h.run(), 1);
            EXPECT_EQ(h.outline(), (std::vector<std::string> { "status:connecting", "error:AuthenticationFailed", "exit:1" }));
        } else {
            EXPECT_EQ(h.run(), 3);
            EXPECT_EQ(h.outline(),
                (std::vector<std::string> { "status:connecting", "ready", "status:connected", "data", "data", "error:AuthenticationFailed",
                    "status:disconnecting", "network", "status:disconnected", "exit:3" }));
        }
        // Both ways of failing take the tunnel down once, whether or not it was ever ready.
        EXPECT_EQ(h.teardowns, 1);
    }
}

// A stop that comes while the tunnel is brought up (a WireGuard tunnel, up as soon as bringUp
// returns) ends the run before "ready": "stop", the end of input or a stop signal.
TEST(Session, AStopDuringTheBringUpEndsTheRunBeforeReady)
{
    const std::vector<InputEvent> stops = { lineEvent("stop"), InputEvent { InputEvent::Kind::end, "" },
        InputEvent { InputEvent::Kind::signal, "SIGTERM" } };
    for (const auto& stopEvent : stops) {
        // Adds the kind of input to a failure message, since the three passes share the same
        // checks.
        SCOPED_TRACE(int(stopEvent.kind));
        Harness h; // the simulated tunnel takes 400 ms to come up
        h.input.at(0ms, lineEvent(goodLine()));
        // Input is read during the bring-up too, and an unknown command there must not cancel it.
        h.input.at(100ms, lineEvent("status please"));
        // Comes at half of the 400 ms, so the bring-up cannot have finished by itself.
        h.input.at(200ms, stopEvent);
        EXPECT_EQ(h.run(), 0);
        EXPECT_EQ(h.outline(),
            (std::vector<std::string> { "status:connecting", "status:disconnecting", "network", "status:disconnected", "exit:0" }));
    }
}
