// Stack frames, fingerprints, crash ids and the symbolized stacks of real errors.

#include "CrashTestSupport.h"

#include "corvane_core/support/Regex.h"
#include "corvane_core/support/StackFrames.h"

using namespace cv;
using namespace cv::testing;

TEST(StackFrames, OnePatternSplitsEveryLine)
{
    struct Case {
        const char* line;
        CrashFrame frame;
    };
    std::vector<Case> cases {
        { "#0 kestrine::connect(int) (app/tunnel/Tunnel.cpp:42:7)", { "kestrine::connect(int)", "app/tunnel/Tunnel.cpp", 42, 7 } },
        { "#1 main (app/main.cpp:9)", { "main", "app/main.cpp", 9, std::nullopt } },
        { "#12   __libc_start_main   (libc.so.6)  ", { "__libc_start_main", "libc.so.6", std::nullopt, std::nullopt } },
        { "#3 std::function<void()>::operator()() const (/usr/include/c++/12/bits/std_function.h:591)",
            { "std::function<void()>::operator()() const", "/usr/include/c++/12/bits/std_function.h", 591, std::nullopt } },
        { "#4 f (https://x.example:8443/a.js:3:4)", { "f", "https://x.example:8443/a.js", 3, 4 } },
        { "  something else entirely  ", { "something else entirely", std::nullopt, std::nullopt, std::nullopt } },
        { "#5 no uri here", { "#5 no uri here", std::nullopt, std::nullopt, std::nullopt } },
    };
    for (const auto& c : cases) {
        auto frames = parseStackFrames(c.line);
        ASSERT_EQ(frames.size(), 1u) << c.line;
        EXPECT_EQ(frames[0], c.frame) << c.line;
    }
    auto frames = parseStackFrames("#0 a (x.cpp:1)\n\n<asynchronous suspension>\n   \n#1 b (y.cpp:2)\r\n");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].function, "b");
    EXPECT_TRUE(parseStackFrames("").empty());
}

TEST(Fingerprint, KnownVectors)
{
    EXPECT_EQ(crashFingerprint("abc"), "ae1e997d774b84af");
    EXPECT_EQ(crashFingerprint(""), "811c9dc501234567");
}

TEST(Fingerprint, HashesUtf16CodeUnitsIncludingSurrogatePairs)
{
    // A reference over the UTF-16LE bytes, written out by hand: "é" is U+00E9, "😀" is D83D DE00.
    auto reference = [](std::vector<std::uint16_t> units) {
        std::uint32_t a = 0x811c9dc5u, b = 0x01234567u;
        for (auto unit : units)
            for (std::uint8_t byte : { static_cast<std::uint8_t>(unit & 0xff), static_cast<std::uint8_t>(unit >> 8) }) {
                a = (a ^ byte) * 16777619u;
                b = (b ^ byte) * 16777619u;
            }
        char out[17];
        std::snprintf(out, sizeof out, "%08x%08x", a, b);
        return std::string(out);
    };
    EXPECT_EQ(crashFingerprint("x\xC3\xA9\xF0\x9F\x98\x80"), reference({ 'x', 0x00e9, 0xd83d, 0xde00 }));
    EXPECT_EQ(crashFingerprint("\xE2\x82\xAC"), reference({ 0x20ac }));
    EXPECT_EQ(crashFingerprint("a\xFF"), reference({ 'a', 0xfffd })) << "malformed UTF-8 counts as U+FFFD";
}

TEST(Fingerprint, TextUsesTheFirstFiveApplicationFrames)
{
    auto frames = parseStackFrames(frameStack({ "corvane_core/support/Firewall.h", "app/a.cpp", "libc.so.6", "app/b.cpp", "app/c.cpp",
        "/usr/include/c++/12/bits/std_function.h", "app/d.cpp", "app/e.cpp", "app/f.cpp", "app/g.cpp" }));
    EXPECT_EQ(crashFingerprintText("StateError", frames),
        "StateError\napp/a.cpp#f1\napp/b.cpp#f3\napp/c.cpp#f4\napp/d.cpp#f6\napp/e.cpp#f7");

    auto framework = parseStackFrames(frameStack({ "corvane_core/a.cpp", "corvane_ui/kit/b.cpp", "libglib-2.0.so.0" }));
    EXPECT_EQ(crashFingerprintText("E", framework), "E\ncorvane_core/a.cpp#f0\ncorvane_ui/kit/b.cpp#f1\nlibglib-2.0.so.0#f2")
        << "all frames are the framework's: all of them count";

    std::vector<CrashFrame> noUri { { "raw line", std::nullopt, std::nullopt, std::nullopt } };
    EXPECT_EQ(crashFingerprintText("E", noUri), "E\n#raw line");
    EXPECT_EQ(crashFingerprintText("E", {}), "E");
    EXPECT_EQ(kCrashFrameworkPrefixes.size(), 19u);
}

TEST(CrashId, ShapeAndSequence)
{
    std::mt19937_64 random(7);
    SystemTime time = utc("2025-03-04T10:15:30.250Z");
    std::string a = newCrashId(time, random);
    std::string b = newCrashId(time, random);
    Regex shape("^([0-9a-f]+)-([0-9a-f]+)-[0-9a-f]{4}-[0-9a-f]{4}$");
    auto ma = shape.firstMatch(a);
    auto mb = shape.firstMatch(b);
    ASSERT_TRUE(ma && mb) << a << " " << b;
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    EXPECT_EQ(std::stoll(*(*ma)[1], nullptr, 16), micros);
    EXPECT_EQ(std::stoull(*(*mb)[2], nullptr, 16), std::stoull(*(*ma)[2], nullptr, 16) + 1);
}

namespace {

[[gnu::noinline]] StateError makeErrorInATestFunction() { return StateError("made here"); }

} // namespace

TEST(SymbolizedStacks, RealErrorsGiveProjectRelativeFramesWithLines)
{
    StateError error = makeErrorInATestFunction();
    std::string text = symbolizeStackText(error.stack());
    auto frames = parseStackFrames(text);
    ASSERT_FALSE(frames.empty()) << text;
    bool found = false;
    for (const auto& frame : frames) {
        if (frame.function.find("makeErrorInATestFunction") != std::string::npos) {
            found = true;
            EXPECT_EQ(frame.uri, std::optional<std::string>("corvane_core/tests/crashes/CrashFramesTest.cpp")) << text;
            EXPECT_TRUE(frame.line && *frame.line > 0) << text;
        }
        EXPECT_TRUE(frame.uri) << "every frame matches the pattern: " << frame.function;
    }
    EXPECT_TRUE(found) << text;
    EXPECT_NE(text.find("(libc.so.6)"), std::string::npos) << "system libraries by their file name:\n" << text;
    EXPECT_EQ(text.find(" 0x"), std::string::npos) << "no run-time addresses are left:\n" << text;
    EXPECT_EQ(symbolizeStackText(error.stack()), text) << "the same stack gives the same text";
}

TEST(SymbolizedStacks, OtherLinesStayAndFunctionsKeepTheSeparatorUnique)
{
    EXPECT_EQ(symbolizeStackText("#0 f (app/a.cpp:1)\n<asynchronous suspension>\n"), "#0 f (app/a.cpp:1)\n<asynchronous suspension>\n");
    EXPECT_EQ(projectRelativePath("/nowhere/x.cpp"), "/nowhere/x.cpp");
    std::string root = std::string(std::getenv("CV_SOURCE_DIR") ? std::getenv("CV_SOURCE_DIR") : "");
    if (!root.empty()) {
        EXPECT_EQ(projectRelativePath(root + "/app/main.cpp"), "app/main.cpp");
    }
}
