// The login item and the file and URL associations, on temporary HOME and XDG folders, read back by
// the desktop's own tools.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/DesktopEntry.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_core/tests/support/TestFiles.h"
#include "corvane_ui/desktop/Associations.h"
#include "corvane_ui/desktop/DesktopFiles.h"
#include "corvane_ui/desktop/LoginItem.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace cv {
namespace {

using cv::testing::TemporaryDirectory;
using cv::testing::fileMode;
using cv::testing::readText;

// Checks the autostart file, desktop entry, MIME package and mimeapps.list that the login-item and
// association bindings write. The fixture points HOME and the XDG folders into a temporary
// directory, replaces the passwd lookup and registers the bindings. Tests then go through call or
// failureOf, which turn the main loop until the task is done, and read the files back. Expected
// file names come from the running executable's own name, so the path helpers and the bindings
// must agree on it. The last test runs a separate probe program instead, because there the
// executable path itself has to be odd.
void writeTextCreatingFolders(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// symlink_status does not follow a link, so a dangling link still counts as existing; a plain
// exists on the path would answer false for it.
bool exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// The link is resolved to the real path, which is what the expected Exec lines below contain.
std::string thisExecutable() { return std::filesystem::canonical("/proc/self/exe").string(); }

// A fresh home with its config and data folders for each test; the real home is never touched.
class DesktopFilesTest : public cv::testing::DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        env.set("HOME", dir / "home");
        env.set("XDG_CONFIG_HOME", dir / "config");
        env.set("XDG_DATA_HOME", dir / "data");
        // With no passwd home to fall back on, a test that unsets HOME cannot end up in the real
        // account's folder.
        setDesktopPasswdHomeForTesting([] { return std::optional<std::string>(); });
        registerAssociationBindings();
        registerLaunchAtLoginBindings();
    }
    void TearDown() override
    {
        // One test installs a lambda that captures the fixture, so it has to be replaced before
        // the fixture is destroyed.
        setDesktopPasswdHomeForTesting({});
        DesktopTest::TearDown();
    }

    Value call(const std::string& method, Value argument)
    {
        auto task = callNativeBinding<Value>(method, std::move(argument));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // must return one.
        EXPECT_TRUE(cv::testing::runUntilDone(task)) << method;
        return task.result();
    }
    // The counterpart of call for tasks that should fail: it runs the task the same way but
    // answers the error text instead of the result.
    std::string failureOf(const std::string& method, Value argument)
    {
        auto task = callNativeBinding<Value>(method, std::move(argument));
        EXPECT_TRUE(cv::testing::runUntilDone(task)) << method;
        return cv::testing::failureOf(task);
    }

    // The bare file name of the test executable. With ".desktop" added it is the id under which
    // the defaults and gio name this program.
    std::string app() const { return std::filesystem::path(thisExecutable()).filename().string(); }
    std::string entry() const { return dir / ("data/applications/" + app() + ".desktop"); }
    std::string package() const { return dir / ("data/mime/packages/" + app() + ".xml"); }
    std::string defaults() const { return dir / "config/mimeapps.list"; }
    std::string autostart() const { return dir / ("config/autostart/" + app() + ".desktop"); }

    // Members are destroyed in reverse order, so env goes before the folder that its values point
    // into.
    TemporaryDirectory dir { "cv-desktop-files" };
    cv::testing::ScopedEnvironment env;
};

// One type with an extension plus one scheme. The angle brackets and the ampersand in the
// description make the XML escaping visible in the package.
const Value kExample = parseValue(R"({"types":[{"mimeType":"application/x-kestrine-test","description":"Kestrine <test> & co",
    "extensions":["ktest"]}],"schemes":["kestrine-test"]})");

TEST(DesktopEntryWriter, ExecValuesQuoteEscapeAndRefuseControlCharacters)
{
    // Two layers of escaping meet in an Exec value. Quoting puts a backslash before a quote,
    // backtick, dollar sign or backslash, and the string layer then doubles each backslash. So a
    // quote ends up behind two backslashes, and a single backslash becomes four. A percent sign is
    // doubled because it starts a field code, and the real field code stands outside the quotes.
    const std::vector<std::tuple<std::string, CVExecFieldCode, std::string>> cases = {
        { "/usr/bin/kestrine", CVExecFieldCode::none, R"("/usr/bin/kestrine")" },
        { "/opt/my apps/k", CVExecFieldCode::file, R"("/opt/my apps/k" %f)" },
        { "/opt/a\"b", CVExecFieldCode::none, R"("/opt/a\\"b")" },
        { "/opt/a`b", CVExecFieldCode::none, R"("/opt/a\\`b")" },
        { "/opt/a$1", CVExecFieldCode::url, R"("/opt/a\\$1" %u)" },
        { "/opt/a\\b", CVExecFieldCode::none, R"("/opt/a\\\\b")" },
        { "/opt/100%", CVExecFieldCode::none, R"("/opt/100%%")" },
        { "/my apps $1 \"q\" back\\slash/`x`%", CVExecFieldCode::none, R"("/my apps \\$1 \\"q\\" back\\\\slash/\\`x\\`%%")" },
    };
    for (auto& [path, code, exec] : cases)
        EXPECT_EQ(desktopExecValue(path, code), exec) << path;
    // Covers both ends of the control characters, 0x1f and 0x7f, and a byte that is not UTF-8. The
    // string with a zero byte needs its length of 4, since the literal alone would stop after
    // "/a".
    for (const std::string& bad : std::vector<std::string> { "/a\nb", "/a\rb", "/a\tb", std::string("/a\0b", 4), "/a\x1f", "/a\x7f", "/bad\xff" }) {
        try {
            desktopExecValue(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const StateError& error) {
            EXPECT_EQ(error.text(), "Bad state: Unsupported executable path");
        }
    }
    // A line break in a value would begin a new line of the entry, and with it possibly a new key,
    // so the writer throws.
    EXPECT_THROW(desktopEntryText({ { "Name", "two\nlines" } }), StateError);
    EXPECT_EQ(desktopEntryText({ { "Type", "Application" } }), "[Desktop Entry]\nType=Application\n");
}

TEST_F(DesktopFilesTest, LoginItemIsFiveLinesAndDisablingRemovesIt)
{
    // A null argument is fine here, and a missing entry reads as disabled.
    EXPECT_EQ(call("launchAtLogin.isEnabled", nullptr), false);
    EXPECT_EQ(call("launchAtLogin.setEnabled", parseValue(R"({"enabled":false})")), true);
    EXPECT_FALSE(exists(dir / "config/autostart")) << "disabling without an entry creates nothing";

    EXPECT_EQ(call("launchAtLogin.setEnabled", parseValue(R"({"enabled":true})")), true);
    EXPECT_EQ(readText(autostart()), "[Desktop Entry]\nType=Application\nName=" + app() + "\nExec=\"" + thisExecutable()
            + "\"\nX-GNOME-Autostart-enabled=true\n");
    // The entry is readable and writable for its owner alone.
    EXPECT_EQ(fileMode(autostart()), 0600u);
    EXPECT_EQ(call("launchAtLogin.isEnabled", nullptr), true);

    // Only exactly true enables.
    for (auto argument : { R"({"enabled":1})", R"({"enabled":"true"})", R"([true])", "null" }) {
        // Each of these arguments counts as disabling, so the entry from the round before
        // disappears. The last statement of the loop enables it again, which gives the next
        // argument something to remove.
        EXPECT_EQ(call("launchAtLogin.setEnabled", parseValue(argument)), true);
        EXPECT_FALSE(exists(autostart())) << argument;
        call("launchAtLogin.setEnabled", parseValue(R"({"enabled":true})"));
    }
}

TEST_F(DesktopFilesTest, LoginItemStateFollowsTheExactLines)
{
    // An entry that exists is enabled unless one of two exact lines says otherwise. "Hidden=true "
    // with a trailing blank and "Hidden=False" do not match, so they leave it on, and even an
    // empty file counts as enabled. "Hidden=false" does not outweigh an autostart line that says
    // false.
    const std::vector<std::pair<std::string, bool>> cases = {
        { "[Desktop Entry]\nExec=x\n", true },
        { "[Desktop Entry]\nHidden=true\n", false },
        { "[Desktop Entry]\nHidden=true \n", true },
        { "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false },
        { "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nHidden=false\n", false },
        { "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\nHidden=False\n", true },
        { "", true },
    };
    for (auto& [text, enabled] : cases) {
        writeTextCreatingFolders(autostart(), text);
        EXPECT_EQ(call("launchAtLogin.isEnabled", nullptr), enabled) << text;
    }
    // Bytes that are not UTF-8 make the call fail instead of answering either state.
    writeTextCreatingFolders(autostart(), "Name=\xff\n");
    EXPECT_NE(failureOf("launchAtLogin.isEnabled", nullptr).find("not valid UTF-8"), std::string::npos);
}

TEST_F(DesktopFilesTest, LoginItemFolderFollowsTheEnvironment)
{
    // An empty XDG_CONFIG_HOME is treated like an unset one, so the folder falls back to .config
    // under HOME.
    env.set("XDG_CONFIG_HOME", "");
    call("launchAtLogin.setEnabled", parseValue(R"({"enabled":true})"));
    EXPECT_TRUE(exists(dir / ("home/.config/autostart/" + app() + ".desktop")));

    env.unset("HOME");
    // Without HOME the passwd entry supplies the home. Once that has no answer either, the call
    // fails with a text that mentions HOME.
    setDesktopPasswdHomeForTesting([this] { return std::optional<std::string>(dir / "passwd-home"); });
    call("launchAtLogin.setEnabled", parseValue(R"({"enabled":true})"));
    EXPECT_TRUE(exists(dir / ("passwd-home/.config/autostart/" + app() + ".desktop")));

    setDesktopPasswdHomeForTesting([] { return std::optional<std::string>(); });
    EXPECT_NE(failureOf("launchAtLogin.setEnabled", parseValue(R"({"enabled":true})")).find("HOME"), std::string::npos);
}

TEST_F(DesktopFilesTest, FrameworkCallTurnsAFalseAnswerIntoItsText)
{
    // Takes the place of the handler registered in SetUp, so the wrapper gets a plain false
    // instead of an error.
    registerNativeBinding("launchAtLogin.setEnabled", [](Value) -> Task<Value> { co_return false; });
    for (bool enabled : { true, false }) {
        auto task = CVLaunchAtLogin::setEnabled(enabled);
        ASSERT_TRUE(cv::testing::runUntilDone(task));
        // The verb follows the argument: "add" after true, "remove" after false.
        EXPECT_EQ(cv::testing::failureOf(task),
            std::string("Bad state: The desktop refused to ") + (enabled ? "add" : "remove") + " the login item.");
    }
}

TEST_F(DesktopFilesTest, RegisterWritesTheEntryThePackageAndTheDefaults)
{
    // The seeded file has a comment before the first group, a comment and a blank line inside the
    // defaults, and two foreign groups, so the rewrite below shows what becomes of each.
    writeTextCreatingFolders(defaults(), "# mine\n[Added Associations]\ntext/x-a=other.desktop;\n[Default Applications]\n# dropped\n"
                          "text/html=browser.desktop\nzz/last=other.desktop\n\n[Removed Associations]\nimage/png=viewer.desktop\n");
    ::chmod(defaults().c_str(), 0644);
    EXPECT_EQ(call("associations.register", kExample), true);
    // Taken after the first call, while the entry and the package are read after the second. A
    // type or scheme that was added twice would show up in those two.
    std::string keptDefaults = readText(defaults());
    EXPECT_EQ(call("associations.register", kExample), true) << "registering twice";

    std::string id = app() + ".desktop";
    // The scheme makes the field code %u, and it is listed among the MIME types as
    // x-scheme-handler/kestrine-test.
    EXPECT_EQ(readText(entry()), "[Desktop Entry]\nType=Application\nName=" + app() + "\nExec=\"" + thisExecutable()
            + "\" %u\nNoDisplay=false\nTerminal=false\nMimeType=application/x-kestrine-test;x-scheme-handler/kestrine-test;\n");
    EXPECT_EQ(readText(package()),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"application/x-kestrine-test\">\n"
        "    <comment>Kestrine &lt;test&gt; &amp; co</comment>\n"
        "    <glob pattern=\"*.ktest\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n");
    // The defaults group moves to the front with its keys sorted: application, text,
    // x-scheme-handler, zz. Its own comment and blank line are gone. The rest follows in its old
    // order, including the comment that stood before the first group.
    EXPECT_EQ(keptDefaults, "[Default Applications]\napplication/x-kestrine-test=" + id + "\ntext/html=browser.desktop\n"
            + "x-scheme-handler/kestrine-test=" + id + "\nzz/last=other.desktop\n"
            + "# mine\n[Added Associations]\ntext/x-a=other.desktop;\n[Removed Associations]\nimage/png=viewer.desktop\n");
    // The seeded 0644 differs from the 0600 of the two newly created files, so a replacement that
    // lost the old mode would be noticed.
    EXPECT_EQ(fileMode(defaults()), 0644u) << "mimeapps.list keeps its mode";
    EXPECT_EQ(fileMode(entry()), 0600u);
    EXPECT_EQ(fileMode(package()), 0600u);

    // The desktop's own readers agree.
    if (auto validate = findOnPath("desktop-file-validate")) {
        // These outside tools are optional: each check is skipped when the program is not on PATH.
        auto result = cv::testing::runProgram({ *validate, entry() });
        EXPECT_EQ(result.status, 0) << result.out << result.err;
    }
    if (auto xmllint = findOnPath("xmllint")) {
        auto result = cv::testing::runProgram({ *xmllint, "--noout", package() });
        EXPECT_EQ(result.status, 0) << result.err;
    }
    if (auto gio = findOnPath("gio")) {
        // XDG_DATA_DIRS points at a folder that is not created here, so handlers from the system's
        // data folders cannot get into the answer.
        auto result = cv::testing::runProgram({ *gio, "mime", "x-scheme-handler/kestrine-test" },
            { { "XDG_CONFIG_HOME", dir / "config" }, { "XDG_DATA_HOME", dir / "data" }, { "XDG_DATA_DIRS", dir / "none" } });
        EXPECT_NE(result.out.find(id), std::string::npos) << result.out << result.err;
    }

    // A plain type is handled and defaulted, but never declared in the package.
    call("associations.register", parseValue(R"({"types":[{"mimeType":"text/plain"}]})"));
    // Registering adds to the entry: the new type is appended after those of the earlier calls and
    // does not replace them.
    EXPECT_NE(readText(entry()).find("MimeType=application/x-kestrine-test;x-scheme-handler/kestrine-test;text/plain;\n"), std::string::npos);
    EXPECT_EQ(readText(package()).find("text/plain"), std::string::npos);
    EXPECT_NE(readText(defaults()).find("text/plain=" + id + "\n"), std::string::npos);
}

TEST_F(DesktopFilesTest, UnregisterKeepsOtherApplicationsAndRemovesWhatIsLeftEmpty)
{
    call("associations.register", kExample);
    call("associations.register", parseValue(R"({"types":[{"mimeType":"application/vnd.kestrine.other","extensions":["kother"]}]})"));
    // Hands the default of the second type to another program, as a user might, before anything is
    // unregistered.
    updateMimeappsDefaults(defaults(), [](CVMimeDefaults& entries) { entries["application/vnd.kestrine.other"] = "other.desktop"; });

    call("associations.unregister", kExample);
    // The first type and the scheme are gone and the other type stays, so unregistering takes out
    // just what the argument names.
    EXPECT_NE(readText(entry()).find("MimeType=application/vnd.kestrine.other;\n"), std::string::npos);
    EXPECT_NE(readText(entry()).find("\" %f\n"), std::string::npos) << "no scheme left, so files only";
    EXPECT_EQ(readText(package()).find("x-kestrine-test"), std::string::npos);
    EXPECT_NE(readText(package()).find("application/vnd.kestrine.other"), std::string::npos);

    // Naming the MIME type is enough; the extensions given when it was registered need not be
    // repeated.
    call("associations.unregister", parseValue(R"({"types":[{"mimeType":"application/vnd.kestrine.other"}]})"));
    EXPECT_FALSE(exists(entry()));
    EXPECT_FALSE(exists(package()));
    // With no type left, the entry and the package are deleted. The defaults file stays, because
    // its one line belongs to the other program.
    EXPECT_EQ(readText(defaults()), "[Default Applications]\napplication/vnd.kestrine.other=other.desktop\n");
}

TEST_F(DesktopFilesTest, HandlerForFindsTheTypeThroughGlobsOrPackages)
{
    ASSERT_TRUE(findOnPath("update-mime-database")) << "shared-mime-info is a test dependency";
    call("associations.register", kExample);
    // The globs file is built by update-mime-database from the package, which is why the tool is
    // required at the top of the test.
    EXPECT_NE(readText(dir / "data/mime/globs").find("application/x-kestrine-test:*.ktest"), std::string::npos);
    std::string id = app() + ".desktop";
    // Extensions are matched without regard to case.
    for (auto extension : { "ktest", "KTEST", "kTeSt" })
        EXPECT_EQ(call("associations.handlerFor", Value { { "extension", extension } }), id) << extension;
    // A leading dot, an empty text and an unknown extension are answered with null and do not make
    // the call fail.
    for (auto extension : { ".ktest", "", "unknownext" })
        EXPECT_EQ(call("associations.handlerFor", Value { { "extension", extension } }), nullptr) << extension;

    // Without the tools: every call still answers true, and the package is the fallback.
    TemporaryDirectory emptyPath { "cv-empty-path" };
    // An empty folder as PATH hides the tools, and removing the MIME folder takes away the globs
    // file of the first half. An answer can then come only from the newly written package.
    env.set("PATH", emptyPath.path());
    std::filesystem::remove_all(dir / "data/mime");
    EXPECT_EQ(call("associations.register", kExample), true);
    // No globs file means that no tool ran, so the lookup below really uses the fallback.
    EXPECT_FALSE(exists(dir / "data/mime/globs"));
    EXPECT_EQ(call("associations.handlerFor", Value { { "extension", "KTest" } }), id);
    EXPECT_EQ(call("associations.unregister", kExample), true);
    EXPECT_EQ(call("associations.handlerFor", Value { { "extension", "ktest" } }), nullptr);
}

TEST_F(DesktopFilesTest, BadTextsAreRefusedBeforeAnyFileChanges)
{
    call("associations.register", kExample);
    // Reads the three written files together, so that one comparison covers them after each
    // refused call.
    auto snapshot = [&] { return std::vector<std::string> { readText(entry()), readText(package()), readText(defaults()) }; };
    auto before = snapshot();
    // The second text is the part of the message that names the refused field. Among the cases are
    // a MIME type that would break out of its XML attribute, an extension that is itself a
    // pattern, and a scheme whose semicolon would split the MimeType list.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { R"({"types":[{"mimeType":"a b/c"}]})", "MIME type" },
        { R"({"types":[{"mimeType":"nosubtype"}]})", "MIME type" },
        { R"({"types":[{"mimeType":"text/x-a\"><glob pattern=\"*.txt\"/>"}]})", "MIME type" },
        { R"({"types":[{"mimeType":"application/x-a","description":"two\nlines"}]})", "description" },
        { R"({"types":[{"mimeType":"application/x-a","extensions":["a*"]}]})", "extension" },
        { R"({"types":[{"mimeType":"application/x-a","extensions":["a/b"]}]})", "extension" },
        { R"({"types":[{"mimeType":"application/x-a","extensions":[""]}]})", "extension" },
        { R"({"types":[{"mimeType":"application/x-a","extensions":["a b"]}]})", "extension" },
        { R"({"types":[{"mimeType":"application/x-a","extensions":["a\"b"]}]})", "extension" },
        { R"({"schemes":["1abc"]})", "scheme" },
        { R"({"schemes":["a;b"]})", "scheme" },
        { R"({"schemes":[""]})", "scheme" },
    };
    for (auto& [argument, what] : cases)
        for (auto method : { "associations.register", "associations.unregister" }) {
            std::string failure = failureOf(method, parseValue(argument));
            // Searching backwards from position 0 makes this a test for the prefix, for example
            // "Invalid argument(s): associations.register got the extension". What follows the
            // field name is left open.
            EXPECT_EQ(failure.rfind(std::string("Invalid argument(s): ") + method + " got the " + what, 0), 0u) << failure;
            EXPECT_EQ(snapshot(), before) << argument;
        }

    // A rename that fails leaves the shared file whole.
    failNextAtomicRenameForTesting();
    // The edit clears the defaults, so if it reached the file despite the failed rename, the
    // comparison with before[2] would differ.
    EXPECT_THROW(updateMimeappsDefaults(defaults(), [](CVMimeDefaults& entries) { entries.clear(); }), StateError);
    EXPECT_EQ(readText(defaults()), before[2]);

    // A file that is not UTF-8 fails the call and nothing is written.
    writeTextCreatingFolders(entry(), "[Desktop Entry]\nName=\xff\n");
    // The entry is the unreadable file here, yet the defaults are compared: the call must fail
    // before it gets as far as writing them.
    EXPECT_NE(failureOf("associations.register", kExample).find("not valid UTF-8"), std::string::npos);
    EXPECT_EQ(readText(defaults()), before[2]);
}

TEST_F(DesktopFilesTest, EntriesWrittenFromOddFoldersStartThatProgram)
{
    std::string probe = CV_FILES_PROBE;
    // The first six folders each hold one character that matters to Exec quoting, and the last one
    // combines several. The percent sign has a folder of its own because the GLib part below has
    // to skip it.
    for (std::string folder : { "with blank", "q\"uote", "back\\slash", "dollar$1", "back`tick", "per%cent", "my apps $1 \"q\" back\\slash" }) {
        std::string copy = dir / ("bin/" + folder + "/probe");
        std::filesystem::create_directories(dir / ("bin/" + folder));
        std::filesystem::copy_file(probe, copy);
        // Three pairs of method and JSON argument, which the probe answers with three lines of
        // "true". Because the probe runs from the copy, the path it writes into Exec is the odd
        // one.
        auto result = cv::testing::runProgram({ copy, "launchAtLogin.setEnabled", R"({"enabled":true})", "launchAtLogin.isEnabled", "{}",
                                                  "associations.register", R"({"schemes":["kestrine-test"]})" },
            { { "HOME", dir / "home" }, { "XDG_CONFIG_HOME", dir / "config" }, { "XDG_DATA_HOME", dir / "data" } });
        ASSERT_EQ(result.status, 0) << folder << ": " << result.err;
        EXPECT_EQ(result.out, "true\ntrue\ntrue\n");

        // Named after the probe, not after this test executable. The name is the same in each
        // round, so a later copy has to replace the Exec line of the one before.
        std::string login = dir / "config/autostart/probe.desktop";
        std::string handler = dir / "data/applications/probe.desktop";
        // The line breaks on both sides make this a match of the whole line, so nothing may follow
        // the quoted path.
        EXPECT_NE(readText(login).find("\nExec=" + desktopExecValue(copy) + "\n"), std::string::npos) << readText(login);
        EXPECT_NE(readText(handler).find("\nExec=" + desktopExecValue(copy, CVExecFieldCode::url) + "\n"), std::string::npos);
        if (auto validate = findOnPath("desktop-file-validate"))
            for (auto& file : { login, handler }) {
                auto checked = cv::testing::runProgram({ *validate, file });
                EXPECT_EQ(checked.status, 0) << folder << ": " << checked.out << checked.err;
            }
        if (folder.find('%') != std::string::npos)
            continue; // GLib does not expand "%%" before it looks for the program.
        for (auto& file : { login, handler }) {
            GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
            ASSERT_NE(info, nullptr) << folder;
            // GLib undoes the string escapes and the shell parser undoes the quoting, so argv[0]
            // must be the path of the copy again. Only argv[0] is compared, since the handler's
            // field code is a further argument.
            const char* commandLine = g_app_info_get_commandline(G_APP_INFO(info));
            int argc = 0;
            char** argv = nullptr;
            ASSERT_TRUE(g_shell_parse_argv(commandLine, &argc, &argv, nullptr)) << commandLine;
            EXPECT_EQ(std::string(argv[0]), copy) << commandLine;
            // The caller owns the argument vector. The command line belongs to info, so info is
            // released last.
            g_strfreev(argv);
            g_object_unref(info);
        }
    }
}

} // namespace
} // namespace cv
