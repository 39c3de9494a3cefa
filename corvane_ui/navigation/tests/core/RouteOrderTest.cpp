// The route-order check: match order, conflicts and cycles; and the cv-routes tool over it.

#include "corvane_ui/navigation/core/RouteOrder.h"

#include "corvane_core/tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace cv::ui {
namespace {

// Builds the full expected message, so the tests check its wording as well as the routes. The
// pairs are given in the order the error names them, the route to match first leading each pair.
std::string conflict(const std::string& a1, const std::string& b1, const std::string& a2, const std::string& b2)
{
    return "CV-ROUTE-004: " + a1 + " has to be matched before " + b1 + ", and " + a2 + " before " + b2
        + ", but each pair sits in a group that is matched as a whole -- a shell route, or a route with children. Whichever group goes "
          "first hides a route in the other. Move one of these routes out of its group.";
}

// Turns the outcome into text, so that a missing error shows up as a readable mismatch instead of
// an uncaught case.
std::string conflictOf(const std::vector<std::vector<std::string>>& groups)
{
    try {
        orderRouteGroups(groups);
    } catch (const RouteOrderConflict& error) {
        return error.text();
    }
    return "no conflict";
}

TEST(RouteOrder, OverlapAndPrecedence)
{
    struct Case {
        const char* a;
        const char* b;
        bool overlap;
        bool aFirst;
    };
    const Case cases[] = {
        { "/remote_pcs/add", "/remote_pcs/:id", true, true },
        { "/remote_pcs/:id", "/remote_pcs/add", true, false },
        { "/files", "/files/*", true, true },
        { "/files/*", "/files", true, false },
        { "/files", "/files/a", false, false },
        { "/a/:x", "/a/:y", true, false },
        { "/a/b", "/a/c", false, false },
        { "/a/*", "/a/b/c", true, false },
        { "/a/b/c", "/a/*", true, true },
        { "/a?x=1", "/:p", true, true },
    };
    for (auto& c : cases) {
        EXPECT_EQ(routeOverlap(c.a, c.b), c.overlap) << c.a << " / " << c.b;
        EXPECT_EQ(mustMatchBefore(c.a, c.b), c.aFirst) << c.a << " before " << c.b;
    }
    // A lower rank is more specific: 0 for a literal segment, 1 for a parameter, 2 for the
    // wildcard, and -1 past the end of the pattern.
    EXPECT_EQ(segmentRank("/a/:b/*", 0), 0);
    EXPECT_EQ(segmentRank("/a/:b/*", 1), 1);
    EXPECT_EQ(segmentRank("/a/:b/*", 2), 2);
    EXPECT_EQ(segmentRank("/a/:b/*", 3), -1);
}

TEST(RouteOrder, AppRouteListMovesOnlyTheAddPage)
{
    const std::vector<std::string> routes { "/import-text", "/", "/profiles/:id", "/profiles/:id/modules/:moduleId",
        "/profiles/:id/modules/:moduleId/:section", "/remote_pcs", "/remote_pcs/:id", "/remote_pcs/add", "/settings/about/credits",
        "/settings/about", "/settings/diagnostics", "/settings/diagnostics/log", "/settings", "/settings/preferences",
        "/settings/rule-group/:id", "/settings/rule-groups", "/settings/version", "/404", "/offline", "/account/profile",
        "/account/security", "/account/sessions", "/account/delete", "/sign-up", "/login" };
    auto expected = routes;
    // Index 6 is "/remote_pcs/:id" and index 7 "/remote_pcs/add"; every other route has to keep
    // its place.
    std::swap(expected[6], expected[7]);
    EXPECT_EQ(orderRoutePaths(routes), expected);
}

TEST(RouteOrder, KeepsInputOrderWhereNothingDecides)
{
    EXPECT_EQ(orderRoutePaths({ "/b", "/a", "/c/:x" }), (std::vector<std::string> { "/b", "/a", "/c/:x" }));
    EXPECT_EQ(orderRoutePaths({ "/files/*", "/other", "/files" }), (std::vector<std::string> { "/other", "/files", "/files/*" }));
    // A route moves only as far as it has to: the lowest placeable group is taken first.
    EXPECT_EQ(orderRoutePaths({ "/x/*", "/x/:id", "/x/a", "/y" }), (std::vector<std::string> { "/x/a", "/x/:id", "/x/*", "/y" }));
}

TEST(RouteOrder, GroupsThatEachHaveToGoFirstAreRefused)
{
    // "/b/new" needs the first group to lead and "/a/new" needs the second, so no order of the
    // whole groups works. The first group's pair is named first.
    EXPECT_EQ(conflictOf({ { "/a/:id", "/b/new" }, { "/a/new", "/b/:id" } }), conflict("/b/new", "/b/:id", "/a/new", "/a/:id"));
    try {
        orderRouteGroups({ { "/a/:id", "/b/new" }, { "/a/new", "/b/:id" } });
        // FAIL leaves the test at once, so the pairs are checked only on a caught error.
        FAIL();
    } catch (const RouteOrderConflict& error) {
        EXPECT_EQ(error.first(), RouteOrderingPair("/b/new", "/b/:id"));
        EXPECT_EQ(error.second(), RouteOrderingPair("/a/new", "/a/:id"));
    }
}

TEST(RouteOrder, CyclesAreRefusedNamingTwoEdges)
{
    // 0 → 1 (/p/a before /p/:x), 1 → 2 (/q/a before /q/:x), 2 → 0 (/r/a before /r/:x).
    std::vector<std::vector<std::string>> groups { { "/p/a", "/r/:x" }, { "/p/:x", "/q/a" }, { "/q/:x", "/r/a" } };
    // The cycle has three edges, but the message names the first two met when starting from the
    // lowest group.
    EXPECT_EQ(conflictOf(groups), conflict("/p/a", "/p/:x", "/q/a", "/q/:x"));
    // A group fed by the cycle that has no edge of its own is not the one named.
    groups.insert(groups.begin(), { "/s/:x" });
    // The insert has moved the old first group to index 1. Its new "/s/a" has to come before
    // "/s/:x", so group 0 waits for the cycle without being part of it.
    groups[1].push_back("/s/a");
    EXPECT_EQ(conflictOf(groups), conflict("/p/a", "/p/:x", "/q/a", "/q/:x"));
}

// cv-routes order, run as the developer runs it.
struct ToolRun {
    // Stays -1 when the tool was not run, a value that none of the tests below accepts.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Feeds the input to the tool through files and keeps its output and its errors apart. Without
// CV_ROUTES in the environment it returns the default result, so the tests fail instead of passing
// silently.
ToolRun runRoutes(const std::string& input)
{
    const char* tool = std::getenv("CV_ROUTES");
    if (!tool)
        return {};
    cv::testing::TemporaryDirectory dir;
    std::filesystem::path base = dir.path();
    auto in = base / "in", out = base / "out", err = base / "err";
    // The temporary stream is closed at the end of this statement, so the input is fully written
    // before the shell starts the tool.
    std::ofstream(in) << input;
    std::string command = std::string("'") + tool + "' order < '" + in.string() + "' > '" + out.string() + "' 2> '" + err.string() + "'";
    int status = std::system(command.c_str());
    auto slurp = [](const std::filesystem::path& path) {
        std::stringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    };
    // The status from system is encoded, so the exit code is taken out of it, and -1 stands for a
    // command that did not exit normally.
    return ToolRun { WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err) };
}

TEST(RoutesTool, PrintsGroupsInMatchOrder)
{
    // Each line is one group, with its routes separated by spaces. The third line has to wait for
    // "/shell/new" because of its "/shell/:x", and it moves as a whole, taking "/shell/a/b" along.
    auto run = runRoutes("/remote_pcs/:id\n/remote_pcs/add\n/shell/:x /shell/a/b\n/shell/new\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "/remote_pcs/add\n/remote_pcs/:id\n/shell/new\n/shell/:x /shell/a/b\n");
    EXPECT_EQ(run.err, "");
}

TEST(RoutesTool, RefusesConflictsAndCycles)
{
    auto conflicting = runRoutes("/a/:id /b/new\n/a/new /b/:id\n");
    EXPECT_EQ(conflicting.exitCode, 1);
    // A refused order prints nothing to the output, so a caller cannot take a partial list for a
    // result.
    EXPECT_EQ(conflicting.out, "");
    EXPECT_EQ(conflicting.err, conflict("/b/new", "/b/:id", "/a/new", "/a/:id") + "\n");

    auto cyclic = runRoutes("/p/a /r/:x\n/p/:x /q/a\n/q/:x /r/a\n");
    EXPECT_EQ(cyclic.exitCode, 1);
    EXPECT_EQ(cyclic.err, conflict("/p/a", "/p/:x", "/q/a", "/q/:x") + "\n");
}

TEST(RoutesTool, RefusesMalformedLines)
{
    struct Case {
        const char* input;
        const char* message;
    };
    // Malformed input exits with 2, apart from the 1 of a conflict, and the line number counts
    // from 1. The newline that ends the last line does not count as an empty line.
    const Case cases[] = {
        { "/a\n\n/b\n", "cv-routes: line 2: empty line\n" },
        { "/a\n/b settings\n", "cv-routes: line 2: \"settings\" does not start with \"/\"\n" },
    };
    for (auto& c : cases) {
        auto run = runRoutes(c.input);
        EXPECT_EQ(run.exitCode, 2) << c.input;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message);
    }
}

} // namespace
} // namespace cv::ui
