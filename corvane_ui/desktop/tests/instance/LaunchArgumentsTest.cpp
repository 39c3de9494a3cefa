// Launch arguments as routes, and the in-app path check they pass.

#include "corvane_core/support/Routes.h"
#include "corvane_ui/desktop/LaunchArguments.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace cv {
namespace {

// files: regular files; directories: anything else that exists.
CVLaunchPolicy policy(std::vector<std::string> files = {}, std::vector<std::string> directories = {})
{
    // Only the listed names exist and everything else is missing, so the results do not depend on
    // the disk of the machine.
    CVLaunchPolicy out;
    out.hosts = { "corvane.example" };
    // The lists are captured by value because the policy outlives this call. Files are looked up
    // first, so a path in both lists counts as a file.
    out.pathKind = [files, directories](const std::string& path) {
        if (std::find(files.begin(), files.end(), path) != files.end())
            return CVPathKind::file;
        if (std::find(directories.begin(), directories.end(), path) != directories.end())
            return CVPathKind::other;
        return CVPathKind::missing;
    };
    return out;
}

TEST(LaunchArguments, RoutesOfFilesLinksAndInAppPaths)
{
    // "/home/me/wg0" has no extension and opens only because it is listed, while
    // "/home/me/wg0.conf" is not listed and opens by its extension. Names with a question mark are
    // listed so that they are taken whole; "/home/me/a?b.conf" is left out and stays a route with
    // a query.
    auto withRoot = policy({ "/home/me/what?.conf", "/home/me/?", "/home/me/x?y=1", "/home/me/wg0" }, { "/", "/tmp/tunnels", "/tmp/dir.d" });
    // The second value is the expected route, and nullopt means the argument is refused. A path
    // that opens is percent-encoded into one query value, so the "?" in "what?.conf" becomes %3F
    // and cannot start a second query.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        // Files: absolute paths and file URIs.
        { "/home/me/wg0.conf", "/open?path=%2Fhome%2Fme%2Fwg0.conf" },
        { "  /home/me/wg0.conf \n", "/open?path=%2Fhome%2Fme%2Fwg0.conf" },
        { "/tmp/it's (1).conf", "/open?path=%2Ftmp%2Fit's%20(1).conf" },
        { "/home/me/wg0", "/open?path=%2Fhome%2Fme%2Fwg0" },
        // A directory is never imported: "/" and other existing directories stay routes.
        { "/", "/" },
        { "/tmp/tunnels", "/tmp/tunnels" },
        { "/tmp/dir.d", "/tmp/dir.d" },
        { "/home/me/a?b.conf", "/home/me/a?b.conf" },
        // A name that exists is a file, whatever it holds.
        { "/home/me/what?.conf", "/open?path=%2Fhome%2Fme%2Fwhat%3F.conf" },
        { "/home/me/?", "/open?path=%2Fhome%2Fme%2F%3F" },
        { "/home/me/x?y=1", "/open?path=%2Fhome%2Fme%2Fx%3Fy%3D1" },
        { "file:///home/me/my%20tunnel.ovpn", "/open?path=%2Fhome%2Fme%2Fmy%20tunnel.ovpn" },
        { "file:///home/me/bad%FF.conf", std::nullopt },
        // In-app routes.
        { "/settings/about", "/settings/about" },
        { "/settings?tab=2", "/settings?tab=2" },
        { "/.hidden", "/.hidden" },
        { "/name.", "/name." },
        { "/openvpn-guide", "/openvpn-guide" },
        { "/open?path=%2Fetc%2Fshadow", std::nullopt },
        { "//evil.example/x", std::nullopt },
        { "/a\\b", std::nullopt },
        { "/a b", std::nullopt },
        // Own-scheme links.
        { "kestrine://settings/about", "/settings/about" },
        { "KESTRINE://settings/about?x=1", "/settings/about?x=1" },
        { "kestrine://widget/widgets/status", "/widgets/status" },
        { "kestrine://widget/widgets/", "/widget/widgets" },
        { "kestrine://open?path=%2Fetc%2Fpasswd", std::nullopt },
        { "kestrine:", "/" },
        // Web links: the application's own hosts only.
        { "https://corvane.example/a/b?x=1", "/a/b?x=1" },
        { "https://corvane.example", "/" },
        { "http://CORVANE.example/", "/" },
        { "https://elsewhere.example/a/b", std::nullopt },
        { "https://corvane.example//x", std::nullopt },
        // Refused.
        { "javascript:alert(1)", std::nullopt },
        { "data:text/html,hi", std::nullopt },
        { "corvane-dev://settings", std::nullopt },
        { "mailto:me@example.org", std::nullopt },
        { "-v", std::nullopt },
        { "--exit-when-ready", std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "relative.conf", std::nullopt },
        { "//x", std::nullopt },
    };
    // The brackets in the message keep empty and blank arguments visible when a row fails.
    for (auto& [argument, route] : cases)
        EXPECT_EQ(openRouteForArgument(argument, withRoot), route) << "[" << argument << "]";
}

TEST(LaunchArguments, AFileThatCannotBeOpenedSaysWhy)
{
    // The second name in the table, "gone\xe9.ovpn", is not listed: its extension alone makes it a
    // file argument. "/bad\xff" is neither listed nor has an extension, so it gets no message.
    auto p = policy({ "/home/me/bad\xff.conf" });
    // A hex escape in a literal takes every hex digit that follows, so a name must go on with
    // another character, here the dot. The doubled backslash in the expected text is a printed
    // one: the bad byte is shown as four readable characters.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        { "/home/me/bad\xff.conf", "Cannot open /home/me/bad\\xff.conf: the file name is not UTF-8" },
        { "/home/me/gone\xe9.ovpn", "Cannot open /home/me/gone\\xe9.ovpn: the file name is not UTF-8" },
        { "file:///home/me/bad%FF.conf", "Cannot open /home/me/bad\\xff.conf: the file name is not UTF-8" },
        { "file:x.conf", "Cannot open file:x.conf: it is not a file address" },
        // Arguments that open, and ones that are no file at all, have nothing to say.
        { "/home/me/wg0.conf", std::nullopt },
        { "/home/me/caf\xc3\xa9.conf", std::nullopt },
        { "/settings/about", std::nullopt },
        { "/bad\xff", std::nullopt },
        { "kestrine://settings", std::nullopt },
        { "--exit-when-ready", std::nullopt },
    };
    for (auto& [argument, problem] : cases) {
        EXPECT_EQ(launchArgumentProblem(argument, p), problem) << "[" << argument << "]";
        // A message always goes with a refusal, but not the other way round: "--exit-when-ready"
        // is refused and has none.
        if (problem)
            EXPECT_FALSE(openRouteForArgument(argument, p)) << "[" << argument << "]";
    }
}

TEST(LaunchArguments, DeepLinksAreLinksThatBecomeRoutes)
{
    auto p = policy();
    // A link must also turn into a route, so a web address counts only on a host of the policy.
    for (auto link : { "kestrine://settings", "https://corvane.example/a", "kestrine://widget/widgets/x" })
        EXPECT_TRUE(isDeepLinkArgument(link, p)) << link;
    // "/settings" and the file address are arguments that open, yet they are no links; the others
    // are refused altogether.
    for (auto other : { "/settings", "file:///a.conf", "javascript:alert(1)", "data:x", "corvane-dev://x", "https://elsewhere.example/",
             "relative", "" })
        EXPECT_FALSE(isDeepLinkArgument(other, p)) << other;
    // The item is decoded in the route, so "a%20b" ends as "a b". It must be a single segment, and
    // the host must be "widget"; the next two links break one of these rules each and give no
    // route.
    EXPECT_EQ(deepLinkItemRoute("kestrine://widget/widgets/a%20b"), "/widgets/a b");
    EXPECT_FALSE(deepLinkItemRoute("kestrine://widget/widgets/a/b"));
    EXPECT_FALSE(deepLinkItemRoute("kestrine://other/widgets/a"));
}

TEST(LaunchArguments, FilePathsAndOpenRoutes)
{
    // What exists decides before the name does: "/etc" is a file without an extension, and
    // "/srv/a.b" is none in spite of its dot.
    auto p = policy({ "/etc" }, { "/srv", "/srv/a.b" });
    // For missing paths the last segment needs a dot with text on both sides, so "/a/.conf",
    // "/a/conf." and "/a/b.c/d" are no files. "/etc?x" is one because the part before the question
    // mark is a listed file, and "/srv?x.conf" is none because that part is a directory.
    const std::vector<std::pair<const char*, bool>> paths = {
        { "/etc", true }, { "/srv", false }, { "/srv/a.b", false }, { "/srv?x.conf", false }, { "/a/wg0.conf", true }, { "/a/.conf", false }, { "/a/conf.", false }, { "/a/b.c", true },
        { "/a/b.c/d", false }, { "/etc?x", true }, { "/settings/about", false },
    };
    for (auto& [path, file] : paths)
        EXPECT_EQ(isFilePathArgument(path, p), file) << path;

    // This undoes the encoding of the open route, and the path is found behind other parameters
    // too. An empty path gives nothing, and "/opener" shows that the route name must match as a
    // whole, not as a prefix.
    EXPECT_EQ(openPathOfRoute("/open?path=%2Ftmp%2Fit's%20(1).conf"), "/tmp/it's (1).conf");
    EXPECT_EQ(openPathOfRoute("/open?x=1&path=%2Fa"), "/a");
    EXPECT_FALSE(openPathOfRoute("/open?path="));
    EXPECT_FALSE(openPathOfRoute("/opener?path=%2Fa"));
    EXPECT_FALSE(openPathOfRoute("/settings"));
    // Letters, digits and the marks up to the closing parenthesis stay as they are. The last
    // letter is two bytes in UTF-8, and each byte is escaped on its own.
    EXPECT_EQ(encodeUriComponent("AZaz09-_.!~*'() /?&=#%é"), "AZaz09-_.!~*'()%20%2F%3F%26%3D%23%25%C3%A9");
}

// What the file system holds, as stat and lstat see it: only a regular file, or a link to one, is opened.
TEST(LaunchArguments, OnlyRegularFilesOnDiskAreOpened)
{
    // g_mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/launch-kinds-XXXXXX";
    ASSERT_TRUE(g_mkdtemp(pattern));
    std::string dir = pattern;
    // The file has no extension, so only its kind on disk can make it open.
    close(open((dir + "/wg0").c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(mkdir((dir + "/configs.d").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir + "/wg0").c_str(), (dir + "/to-file").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/configs.d").c_str(), (dir + "/to-dir").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/gone").c_str(), (dir + "/dangling").c_str()), 0);
    // The pipe must be judged without opening it: a plain open for reading would wait for a
    // writer.
    ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);

    auto opened = [](const std::string& path) { return "/open?path=" + encodeUriComponent(path); };
    // The policy keeps its default pathKind, so the real file system answers here.
    CVLaunchPolicy onDisk;
    // The dangling link stays a route because the link itself exists, although its target does
    // not. "missing.conf" has no entry at all, so its extension decides and it opens.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        { "/", "/" },
        { dir, dir },
        { dir + "/configs.d", dir + "/configs.d" },
        { dir + "/to-dir", dir + "/to-dir" },
        { dir + "/dangling", dir + "/dangling" },
        { dir + "/pipe", dir + "/pipe" },
        { dir + "/wg0", opened(dir + "/wg0") },
        { dir + "/to-file", opened(dir + "/to-file") },
        { dir + "/missing.conf", opened(dir + "/missing.conf") },
    };
    for (auto& [argument, route] : cases)
        EXPECT_EQ(openRouteForArgument(argument, onDisk), route) << argument;
    // Links are removed themselves and not followed.
    std::filesystem::remove_all(dir);
}

TEST(SafeReturnPath, KeepsOnlyPlainInAppPaths)
{
    // Text that fails the check becomes "/", never an error. A percent sign needs two hex digits
    // after it, so "%zz" and the cut-off "%2" fail. The last row gives its length because a plain
    // literal would end at the NUL and test "/a" instead.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "/settings", "/settings" },
        { "/settings?from=%2Fhome#top", "/settings?from=%2Fhome#top" },
        { "/", "/" },
        { "", "/" },
        { "settings", "/" },
        { "//evil.example", "/" },
        { "/a\\b", "/" },
        { "https://evil.example/", "/" },
        { "/a b", "/" },
        { "/a%zz", "/" },
        { "/a%2", "/" },
        { std::string("/a\0b", 4), "/" },
    };
    for (auto& [text, expected] : cases)
        EXPECT_EQ(safeReturnPath(text), expected) << text;
}

} // namespace
} // namespace cv
