// The --stdin protocol on a virtual clock: event order, data once a second, stop, end of input, failures.

#include "standins/tunnel-helper/src/Session.h"
#include "standins/tunnel-helper/tests/support/HelperTestSupport.h"

#include <gtest/gtest.h>

using namespace kestrine::helper;
using namespace kestrine::helper::testing;
using namespace std::chrono_literals;

namespace {

// A tunnel whose failures the test chooses.
struct ScriptedTunnel final : TunnelBackend {
    std::optional<SetupError> setupFailure;
    int countersLeft = 1000;
    bool teardownComplete = true;
    int* teardowns = nullptr;

    void bringUp(const TunnelPlan&) override
    {
        if (setupFailure)
            throw *setupFailure;
    }
    std::optional<Counters> counters() override
    {
        if (countersLeft-- <= 0)
            return std::nullopt;
        return Counters { 100, 50 };
    }
    bool tearDown() override
    {
        ++*teardowns;
        return teardownComplete;
    }
};

struct Harness {
    VirtualClock clock;
    ScriptedInput input { clock };
    Settings settings;
    std::vector<Json> events;
    std::vector<std::string> diagnostics;
    EventSink sink { [this](const std::string& line) { events.push_back(Json::parse(line)); } };
    std::function<std::unique_ptr<TunnelBackend>(LogFunction)> backend;
    int teardowns = 0;

    Harness()
    {
        settings.simulatedSetup = 400ms;
        backend = [this](LogFunction log) { return std::make_unique<SimulatedTunnel>(settings, clock, log); };
    }

    int run()
    {
        SessionContext context { input, sink, clock, settings, true, backend,
            [this](const std::string& text) { diagnostics.push_back(text); }, 4242 };
        return runSession(context);
    }

    void useScripted(std::function<void(ScriptedTunnel&)> setUp)
    {
        backend = [this, setUp](LogFunction) {
            auto tunnel = std::make_unique<ScriptedTunnel>();
            tunnel->teardowns = &teardowns;
            setUp(*tunnel);
            return tunnel;
        };
    }

    // The events without the log lines, as "type" or "type:detail" texts.
    std::vector<std::string> outline() const
    {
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
    h.input.at(3500ms, lineEvent("stop"));
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(h.outline(),
        (std::vector<std::string> { "status:connecting", "ready", "status:connected", "data", "data", "data",
            "status:disconnecting", "network", "status:disconnected", "exit:0" }));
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
    EXPECT_EQ(h.clock.now(), 3500ms) << "the run took virtual time only";
}

TEST(Session, EndOfInputAndStopSignalTearDownLikeStop)
{
    for (auto kind : { InputEvent::Kind::end, InputEvent::Kind::signal }) {
        Harness h;
        h.input.at(0ms, lineEvent(goodLine()));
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
        h.input.at(0ms, lineEvent(std::string(maxConfigurationLine + 1, ' ')));
        EXPECT_EQ(h.run(), 2);
        EXPECT_EQ(h.outline(), (std::vector<std::string> { "error:InvalidConfiguration", "exit:2" }));
    }
    {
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
        EXPECT_EQ(h.outline(), (std::vector<std::string> { "error:ScriptsNotAllowed", "exit:2" }));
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
    EXPECT_EQ(h.teardowns, 1);
}

TEST(Session, LostInterfaceAfterReadyTearsDownAndExitsThree)
{
    {
        Harness h;
        h.useScripted([](ScriptedTunnel& t) { t.countersLeft = 2; });
        h.input.at(0ms, lineEvent(goodLine()));
        h.input.at(60s, lineEvent("stop"));
        EXPECT_EQ(h.run(), 3);
        EXPECT_EQ(h.outline(),
            (std::vector<std::string> { "status:connecting", "ready", "status:connected", "data", "data", "error:InterfaceLost",
                "status:disconnecting", "network", "status:disconnected", "exit:3" }));
    }
    {
        Harness h;
        h.useScripted([](ScriptedTunnel& t) {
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
