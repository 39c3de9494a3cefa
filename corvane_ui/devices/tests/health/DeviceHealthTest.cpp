#include "HealthTestSupport.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_ui/devices/DeviceHealth.h"

#include <regex>
#include <sys/stat.h>

namespace cv {
namespace {

using testing::callDeviceMethod;
using testing::readFixtureFile;
using testing::writeFixtureFile;
using namespace std::chrono_literals;

// Answers what the test sets.
class FakeSystemInfo : public CVSystemInfo {
public:
    CVMemoryInfo memoryInfo;
    double uptime = 0;
    std::vector<std::string> load { "0.10", "0.20", "0.30" };
    std::optional<std::string> temperature;
    std::int64_t diskFree = 1LL << 40;
    std::vector<std::string> diskPaths;
    int notified = 0;

    CVMemoryInfo memory() override { return memoryInfo; }
    double systemUptimeSeconds() override { return uptime; }
    std::vector<std::string> loadAverages() override { return load; }
    std::optional<std::string> cpuTemperature() override { return temperature; }
    std::int64_t diskFreeBytes(const std::string& path) override
    {
        diskPaths.push_back(path);
        return diskFree;
    }
    std::string displaySessionType() override { return "x11"; }
    bool hasGraphicalDisplay() override { return false; }
    bool hasTouchScreen() override { return true; }
    bool hasAccessibleVideoNode() override { return false; }
    void notifyWatchdog() override { ++notified; }
};

std::string keysOf(const Value& map)
{
    std::string out;
    for (auto& [key, _] : map.items())
        out += (out.empty() ? "" : ",") + key;
    return out;
}

std::string failureText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return errorText(error);
    }
    return "(no failure)";
}

class DeviceHealthTest : public testing::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        installSystemInfo(m_info);
        registerDeviceHealth();
    }
    std::string restartLine(std::chrono::seconds ago)
    {
        return formatUtcTime(std::chrono::system_clock::now() - ago) + "\n";
    }
    Value watchdogEntry() { return callDeviceMethod("device.health")["diagnostics"]["watchdog"]; }

    std::shared_ptr<FakeSystemInfo> m_info = std::make_shared<FakeSystemInfo>();
};

TEST_F(DeviceHealthTest, DeviceIdIsRandomHexKeptInAnOwnerOnlyDirectory)
{
    std::string id = deviceId();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    EXPECT_EQ(readFixtureFile(deviceFile("device-id")), id);
    EXPECT_EQ(deviceId(), id);

    struct stat info {};
    for (const std::string& path : { home() + "/.corvane", home() + "/.corvane/device" }) {
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
    }
    ASSERT_EQ(::stat(deviceFile("device-id").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A stored id is read trimmed; a blank one is replaced.
    writeFixtureFile(deviceFile("device-id"), " stored-id \n");
    EXPECT_EQ(deviceId(), "stored-id");
    writeFixtureFile(deviceFile("device-id"), " \n");
    EXPECT_NE(deviceId(), "");
    EXPECT_NE(readFixtureFile(deviceFile("device-id")), " \n");
}

TEST_F(DeviceHealthTest, ExistingDeviceDirectoryGetsItsModeForced)
{
    std::filesystem::create_directories(home() + "/.corvane/device");
    ::chmod((home() + "/.corvane/device").c_str(), 0755);
    deviceDirectory();
    struct stat info {};
    ASSERT_EQ(::stat((home() + "/.corvane/device").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(DeviceHealthTest, ProvisioningRecordAndIdPrecedence)
{
    std::string fileId = deviceId();
    Value answer = callDeviceMethod("device.fleet.provision",
        parseValue(R"({"deviceId":"kiosk-7","fleetId":"north","labels":{"floor":3,"name":"lobby"}})"));
    EXPECT_EQ(answer, parseValue(R"({"deviceId":"kiosk-7","fleetId":"north","provisioned":true})"));
    EXPECT_EQ(deviceId(), "kiosk-7");

    std::string text = readFixtureFile(deviceFile("provisioning.json"));
    Value record = parseValue(text);
    EXPECT_EQ(keysOf(record), "deviceId,fleetId,labels,provisionedAt");
    EXPECT_EQ(record["labels"], parseValue(R"({"floor":"3","name":"lobby"})"));
    EXPECT_TRUE(parseUtcTime(record["provisionedAt"].get<std::string>()));
    EXPECT_EQ(text.rfind("{\n  \"deviceId\": \"kiosk-7\",\n  \"fleetId\": \"north\",\n  \"labels\": {\n    \"floor\"", 0), 0u)
        << text;

    // An empty provisioned id is stored, and the id falls back to the file.
    answer = callDeviceMethod("device.fleet.provision", parseValue(R"({"deviceId":""})"));
    EXPECT_EQ(answer["deviceId"], "");
    EXPECT_EQ(answer["fleetId"], "");
    EXPECT_EQ(deviceId(), fileId);

    // Without the argument the current id is recorded; a non-map labels argument gives none.
    answer = callDeviceMethod("device.fleet.provision", parseValue(R"({"labels":[1]})"));
    EXPECT_EQ(answer["deviceId"], fileId);
    EXPECT_EQ(readProvisioning().value()["labels"], Value::object());

    for (const char* broken : { "{not json", "[1,2]", "" }) {
        writeFixtureFile(deviceFile("provisioning.json"), broken);
        EXPECT_EQ(readProvisioning(), std::nullopt) << broken;
        EXPECT_EQ(deviceId(), fileId) << broken;
    }
}

TEST_F(DeviceHealthTest, PlantedLinksAreRefused)
{
    deviceDirectory();
    std::string elsewhere = home() + "/planted.json";
    writeFixtureFile(elsewhere, R"({"deviceId":"planted"})");
    std::filesystem::create_symlink(elsewhere, deviceFile("provisioning.json"));
    std::string text = failureText([] { callDeviceMethod("device.capabilityManifest"); });
    EXPECT_NE(text.find("Bad state: Cannot read " + deviceFile("provisioning.json")), std::string::npos) << text;

    std::filesystem::create_symlink(home() + "/planted-restarts", deviceFile("restarts"));
    text = failureText([] { callDeviceMethod("device.watchdog.arm", parseValue(R"({"reason":"startup"})")); });
    EXPECT_NE(text.find(deviceFile("restarts")), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(home() + "/planted-restarts"));
    EXPECT_EQ(watchdogEntry(), "off");
}

TEST_F(DeviceHealthTest, HealthRule)
{
    struct Case {
        std::int64_t total;
        std::int64_t available;
        std::int64_t disk;
        bool healthy;
    };
    const Case cases[] = {
        { 0, 0, 209715200, true },
        { 1000, 50, 209715200, true },
        { 1000, 49, 209715200, false },
        { 1000, 1000, 209715199, false },
        { 0, 0, 0, false },
        { 8LL << 30, 1LL << 30, 10LL << 30, true },
    };
    for (const Case& c : cases) {
        m_info->memoryInfo = { c.total, c.available };
        m_info->diskFree = c.disk;
        Value report = callDeviceMethod("device.health");
        EXPECT_EQ(report["healthy"], c.healthy) << c.total << " " << c.available << " " << c.disk;
    }
    EXPECT_EQ(m_info->diskPaths.back(), home() + "/.corvane/device");
}

TEST_F(DeviceHealthTest, HealthReportTexts)
{
    m_info->memoryInfo = { 2048, 1024 };
    m_info->diskFree = 300000000;
    m_info->uptime = 100;
    m_info->load = { "1.5" };
    Value report = callDeviceMethod("device.health");
    EXPECT_EQ(keysOf(report), "healthy,checkedAt,diagnostics");
    EXPECT_TRUE(parseUtcTime(report["checkedAt"].get<std::string>()));
    EXPECT_EQ(report["diagnostics"], parseValue(R"({"uptimeSeconds":"100","load1":"1.5","load5":"0",
        "memoryAvailableBytes":"1024","memoryTotalBytes":"2048","diskFreeBytes":"300000000","watchdog":"off"})"));
    EXPECT_EQ(keysOf(report["diagnostics"]),
        "uptimeSeconds,load1,load5,memoryAvailableBytes,memoryTotalBytes,diskFreeBytes,watchdog");

    m_info->uptime = 12.5;
    m_info->load = {};
    m_info->temperature = "45.3";
    Value diagnostics = callDeviceMethod("device.health")["diagnostics"];
    EXPECT_EQ(diagnostics["uptimeSeconds"], "12.50");
    EXPECT_EQ(diagnostics["load1"], "0");
    EXPECT_EQ(keysOf(diagnostics),
        "uptimeSeconds,load1,load5,memoryAvailableBytes,memoryTotalBytes,diskFreeBytes,temperatureC,watchdog");
    EXPECT_EQ(diagnostics["temperatureC"], "45.3");
}

TEST_F(DeviceHealthTest, CapabilityManifestInItsOrder)
{
    registerNativeBindingSync("bluetooth.adapters", [](Value) { return Value::array(); });
    m_info->memoryInfo = { 4096, 1024 };
    Value manifest = callDeviceMethod("device.capabilityManifest");
    EXPECT_EQ(manifest["deviceId"], deviceId());
    std::string ids;
    for (const Value& entry : manifest["capabilities"]) {
        ids += entry["id"].get<std::string>() + ":" + (entry["available"].get<bool>() ? "1" : "0") + " ";
        EXPECT_EQ(keysOf(entry), "id,label,available,metadata");
    }
    EXPECT_EQ(ids, "cpu.cores:1 memory:1 os:1 display:0 touch:1 bindings:1 ");
    const Value& list = manifest["capabilities"];
    EXPECT_EQ(list[1]["metadata"], parseValue(R"({"totalBytes":"4096","availableBytes":"1024"})"));
    EXPECT_EQ(keysOf(list[2]["metadata"]), "kernel,arch");
    EXPECT_FALSE(list[2]["metadata"]["kernel"].get<std::string>().empty());
    EXPECT_EQ(list[3]["metadata"], parseValue(R"({"server":"x11"})"));
    EXPECT_EQ(list[4]["metadata"], Value::object());
    EXPECT_EQ(list[5]["metadata"]["registered"],
        "bluetooth.adapters,device.capabilityManifest,device.diagnostics.collect,device.fleet.provision,"
        "device.health,device.watchdog.arm,device.watchdog.heartbeat");
    EXPECT_GT(std::stoi(list[0]["metadata"]["count"].get<std::string>()), 0);
}

TEST_F(DeviceHealthTest, ArmShowsInTheHealthReportAndReArmingReplacesTheTimer)
{
    EXPECT_EQ(callDeviceMethod("device.watchdog.arm"), Value(true));
    EXPECT_EQ(watchdogEntry(), "armed 10000ms");
    std::string restarts = readFixtureFile(deviceFile("restarts"));
    EXPECT_EQ(std::count(restarts.begin(), restarts.end(), '\n'), 1);

    callDeviceMethod("device.watchdog.arm", parseValue(R"({"timeoutMs":250,"reason":"manual"})"));
    EXPECT_EQ(watchdogEntry(), "armed 250ms");
    EXPECT_EQ(m_loop->pendingTimers(), 1u);

    // A non-integer time-out reads as the default.
    callDeviceMethod("device.watchdog.arm", parseValue(R"({"timeoutMs":"5","reason":"manual"})"));
    EXPECT_EQ(watchdogEntry(), "armed 10000ms");
    EXPECT_EQ(m_info->notified, 0);
}

TEST_F(DeviceHealthTest, HeartbeatNotifiesAlwaysAndStartsNoTimerUnarmed)
{
    EXPECT_EQ(callDeviceMethod("device.watchdog.heartbeat"), Value(true));
    EXPECT_EQ(m_info->notified, 1);
    EXPECT_EQ(m_loop->pendingTimers(), 0u);
    EXPECT_EQ(watchdogEntry(), "off");
}

using DeviceHealthDeathTest = DeviceHealthTest;

TEST_F(DeviceHealthDeathTest, ExpiryEndsTheProcessWithStatus70)
{
    for (std::int64_t timeoutMs : { 0, 50 }) {
        EXPECT_EXIT(
            {
                armWatchdog(timeoutMs, "manual");
                m_loop->advance(std::chrono::milliseconds(timeoutMs));
                std::fprintf(stderr, "still running\n");
            },
            ::testing::ExitedWithCode(70),
            "^\\[corvane\\] watchdog: no heartbeat within " + std::to_string(timeoutMs)
                + "ms; exiting for the supervisor to restart\\.\n$");
    }
}

TEST_F(DeviceHealthDeathTest, AHeartbeatBeforeExpiryPostponesIt)
{
    EXPECT_EXIT(
        {
            armWatchdog(100, "manual");
            m_loop->advance(60ms);
            watchdogHeartbeat();
            m_loop->advance(60ms);
            std::fprintf(stderr, "alive at 120ms\n");
            m_loop->advance(40ms);
        },
        ::testing::ExitedWithCode(70), "alive at 120ms\n.*no heartbeat within 100ms");
}

TEST_F(DeviceHealthTest, FourthStartWithinFiveMinutesHolds)
{
    setHoldHandler(holdAtDiagnostics);
    writeFixtureFile(deviceFile("restarts"),
        restartLine(400s) + "not a time\n" + restartLine(100s) + restartLine(20s) + restartLine(5s));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(callDeviceMethod("device.watchdog.arm", parseValue(R"({"timeoutMs":600000})")), Value(true));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "[corvane] CV-KIOSK-008: restarted more than three times in five minutes; holding at the diagnostics "
        "screen instead of restarting again.\n");
    EXPECT_EQ(diagnosticsHoldReason().value(),
        "CV-KIOSK-008: restarted more than three times in five minutes; holding at the diagnostics screen instead "
        "of restarting again.");
    EXPECT_EQ(watchdogEntry(), "off");
    EXPECT_EQ(m_loop->pendingTimers(), 0u);
}

TEST_F(DeviceHealthTest, OldAndUnparsableStartsAreNotCounted)
{
    setHoldHandler(holdAtDiagnostics);
    writeFixtureFile(deviceFile("restarts"),
        restartLine(301s) + restartLine(1000s) + "garbage\n\n" + restartLine(30s) + restartLine(10s));
    ::testing::internal::CaptureStderr();
    callDeviceMethod("device.watchdog.arm", parseValue(R"({"reason":"startup"})"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(watchdogEntry(), "armed 10000ms");
    EXPECT_EQ(diagnosticsHoldReason().value(), std::nullopt);
}

TEST_F(DeviceHealthTest, AnotherReasonNeitherAppendsNorChecks)
{
    std::string lines = restartLine(30s) + restartLine(20s) + restartLine(10s) + restartLine(5s);
    writeFixtureFile(deviceFile("restarts"), lines);
    callDeviceMethod("device.watchdog.arm", parseValue(R"({"reason":"update","timeoutMs":1000})"));
    EXPECT_EQ(readFixtureFile(deviceFile("restarts")), lines);
    EXPECT_EQ(watchdogEntry(), "armed 1000ms");
}

TEST_F(DeviceHealthTest, HoldWithoutAHandlerOnlyPrints)
{
    writeFixtureFile(deviceFile("restarts"), restartLine(30s) + restartLine(20s) + restartLine(10s));
    ::testing::internal::CaptureStderr();
    callDeviceMethod("device.watchdog.arm");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("CV-KIOSK-008"), std::string::npos);
    EXPECT_EQ(diagnosticsHoldReason().value(), std::nullopt);
}

TEST_F(DeviceHealthTest, RestartsKeepsItsLastHundredLines)
{
    std::vector<std::string> old;
    for (int i = 0; i < 150; ++i)
        old.push_back(restartLine(std::chrono::seconds(100000 + i)));
    std::string oldText;
    for (const std::string& line : old)
        oldText += line;
    writeFixtureFile(deviceFile("restarts"), oldText);
    recordRestart();
    std::string content = readFixtureFile(deviceFile("restarts"));
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 100);
    EXPECT_EQ(content.rfind(old[51], 0), 0u);
    EXPECT_FALSE(restartLoopDetected());

    for (int i = 0; i < 5; ++i)
        recordRestart();
    content = readFixtureFile(deviceFile("restarts"));
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 100);
    EXPECT_TRUE(restartLoopDetected());
    struct stat info {};
    ASSERT_EQ(::stat(deviceFile("restarts").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DeviceHealthTest, DiagnosticsBundleIsRedactedAndTakesTheLogsTail)
{
    std::string log;
    for (int i = 1; i <= 250; ++i)
        log += "line " + std::to_string(i) + (i == 249 ? " Authorization: Bearer abcdefgh12345678" : "") + "\n";
    writeFixtureFile(deviceFile("app.log"), log);
    callDeviceMethod("device.fleet.provision",
        parseValue(R"({"deviceId":"d1","fleetId":"f","labels":{"apiToken":"s3cret","site":"https://u:pw@host/"}})"));
    callDeviceMethod("device.watchdog.arm", parseValue(R"({"timeoutMs":500})"));

    Value bundle = callDeviceMethod("device.diagnostics.collect");
    EXPECT_EQ(keysOf(bundle), "deviceId,logs,metrics");
    EXPECT_EQ(bundle["deviceId"], "d1");
    const Value& logs = bundle["logs"];
    EXPECT_EQ(keysOf(logs), "manifest,provisioning,restarts,startup,recent");
    std::string recent = logs["recent"].get<std::string>();
    EXPECT_EQ(recent.rfind("line 51\nline 52\n", 0), 0u);
    EXPECT_EQ(std::count(recent.begin(), recent.end(), '\n'), 199);
    EXPECT_NE(recent.find("line 249 Authorization: Bearer [redacted]\nline 250"), std::string::npos);
    EXPECT_EQ(recent.find("abcdefgh12345678"), std::string::npos);

    Value provisioning = parseValue(logs["provisioning"].get<std::string>());
    EXPECT_EQ(provisioning["labels"], parseValue(R"({"apiToken":"[redacted]","site":"https://u:[redacted]@host/"})"));
    EXPECT_EQ(provisioning["deviceId"], "d1");
    EXPECT_EQ(parseValue(logs["manifest"].get<std::string>())["deviceId"], "d1");
    EXPECT_EQ(logs["restarts"], readFixtureFile(deviceFile("restarts")));
    EXPECT_EQ(parseValue(logs["startup"].get<std::string>()), StartupTrace::current().toJson());

    const Value& metrics = bundle["metrics"];
    EXPECT_EQ(keysOf(metrics),
        "uptimeSeconds,load1,load5,memoryAvailableBytes,memoryTotalBytes,diskFreeBytes,watchdog,startupMicros");
    EXPECT_EQ(metrics["watchdog"], "armed 500ms");
    EXPECT_EQ(metrics["startupMicros"], std::to_string(StartupTrace::current().total().count()));
}

TEST_F(DeviceHealthTest, DiagnosticsBundleWithoutFilesAndWithAHugeLog)
{
    Value logs = callDeviceMethod("device.diagnostics.collect")["logs"];
    EXPECT_EQ(logs["provisioning"], "");
    EXPECT_EQ(logs["restarts"], "");
    EXPECT_EQ(logs["recent"], "");

    std::string log;
    for (int i = 1; log.size() < 3 * 1024 * 1024; ++i)
        log += "entry " + std::to_string(i) + " " + std::string(100, 'x') + "\n";
    std::string lastLine = log.substr(log.rfind('\n', log.size() - 2) + 1);
    lastLine.pop_back();
    writeFixtureFile(deviceFile("app.log"), log);
    std::string recent = callDeviceMethod("device.diagnostics.collect")["logs"]["recent"].get<std::string>();
    EXPECT_EQ(std::count(recent.begin(), recent.end(), '\n'), 199);
    EXPECT_EQ(recent.substr(recent.rfind('\n') + 1), lastLine);
}

TEST_F(DeviceHealthTest, HomeComesFromTheEnvironmentThenThePasswdEntry)
{
    testing::TemporaryDirectory passwdHome("cv-passwd-home");
    setPasswdHomeLookupForTesting([&] { return std::optional<std::string>(passwdHome.path()); });
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> profile;
        std::string expected;
    };
    const Case cases[] = {
        { home(), std::nullopt, home() },
        { std::nullopt, home(), home() },
        { "  ", home(), home() },
        { "relative/home", std::nullopt, passwdHome.path() },
        { std::nullopt, std::nullopt, passwdHome.path() },
    };
    for (const Case& c : cases) {
        m_env.set("HOME", c.home);
        m_env.set("USERPROFILE", c.profile);
        EXPECT_EQ(deviceDirectory(), c.expected + "/.corvane/device") << c.home.value_or("unset");
    }
}

TEST_F(DeviceHealthTest, NoHomeAtAllFailsAndWritesNothing)
{
    setPasswdHomeLookupForTesting([] { return std::optional<std::string>(); });
    m_env.unset("HOME");
    m_env.unset("USERPROFILE");
    std::string temporary = std::filesystem::temp_directory_path().string() + "/.corvane";
    bool existedBefore = std::filesystem::exists(temporary);
    for (const char* method : { "device.health", "device.watchdog.arm", "device.fleet.provision" })
        EXPECT_EQ(failureText([&] { callDeviceMethod(method); }),
            "Bad state: No home directory: the device directory cannot be used.")
            << method;
    EXPECT_EQ(std::filesystem::exists(temporary), existedBefore);
}

} // namespace
} // namespace cv
