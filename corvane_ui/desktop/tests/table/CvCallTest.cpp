// The cv-call tool over the table, with and without a display.

#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cv {
namespace {

using testing::cvCallPath;
using testing::runProgram;

// Runs the cv-call executable as a child process and checks its exit status, standard output and
// standard error. A test builds an argument vector, hands it to runProgram and compares the
// captured result. With "--list" the output is one method name per line, which lines() cuts into a
// vector. Otherwise the arguments are pairs of a method name and its JSON argument, answered in
// the order given.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(CvCall, ListsTheTableInRegistrationOrder)
{
    auto result = runProgram({ cvCallPath(), "--list" });
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, 0) << result.err;
    auto names = lines(result.out);
    // This must stop the test on a short list, because stepping back five from the end of a
    // smaller vector is undefined. Only the tail is compared, so methods registered earlier may
    // change freely.
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
        (std::vector<std::string> { "window.hide", "window.show", "deepLinks.initial", "permissions.isGranted", "permissions.request" }));
}

TEST(CvCall, CallsMethodsInTurnAndPrintsEachAnswer)
{
    // Two pairs give two lines, as in "true\nnull\n". The same window.hide answers false without
    // "--window" and true with it.
    const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases = {
        { { "--window", "window.show", "{}" }, 0, "true\n" },
        { { "window.hide", "{}" }, 0, "false\n" },
        { { "permissions.isGranted", R"({"permission":"Clipboard"})", "deepLinks.initial", "{}" }, 0, "true\nnull\n" },
        { { "--window", "window.hide", "{}", "window.show", "{}" }, 0, "true\ntrue\n" },
    };
    for (auto& [arguments, status, out] : cases) {
        std::vector<std::string> argv = { cvCallPath() };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto result = runProgram(argv);
        SCOPED_TRACE(arguments.front());
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.status, status) << result.err;
        EXPECT_EQ(result.out, out);
    }
}

TEST(CvCall, AnUnregisteredMethodFailsWithTheRegistrysText)
{
    // The second pair names a registered method, yet the output must stay empty: nothing is
    // answered after the failing pair.
    auto result = runProgram({ cvCallPath(), "no.such.method", "{}", "window.show", "{}" });
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
        "error: Bad state: Native binding \"no.such.method\" is not registered. Generate the FFI or JNI binding for this "
        "platform and register it before calling this API.\n");
}

TEST(CvCall, WithoutADisplayOnlyTheMethodsThatNeedNoDesktopExist)
{
    // env drops both variables for the child alone, so this process keeps its own display.
    auto result = runProgram({ "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", cvCallPath(), "--list" });
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, 0) << result.err;
    // rfind with position 0 can match only at the start, so it yields 0 exactly for names that
    // begin with "window.".
    for (auto& name : lines(result.out))
        EXPECT_NE(name.rfind("window.", 0), 0u) << name;

    auto call = runProgram({ "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", cvCallPath(), "window.show", "{}" });
    EXPECT_EQ(call.status, 1);
    EXPECT_NE(call.err.find("\"window.show\" is not registered"), std::string::npos) << call.err;
}

} // namespace
} // namespace cv
