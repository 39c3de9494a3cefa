// The diagnostics page in a real window: its sections in order with dated log titles, the removal
// of the logs (also with the page gone under the confirmation), the network restore through the
// fake pkexec and helper with the needs-restore marker, the logging switches reaching the root
// logger, and the issue report reaching a fake mail handler as one argument.

#include "app/screens/tests/diagnostics/DiagnosticsTestSupport.h"

#include "app/screens/settings/ReportIssue.h"
#include "corvane_ui/kit/gtk/BoxWidget.h"

#include "app/model/Profile.h"
#include "app/model/StorageKeys.h"

#include "corvane_core/logging/LogSinkSetup.h"
#include "corvane_core/logging/Logger.h"

#include <gtk/gtk.h>

#include <fstream>

using namespace kestrine;
using namespace kestrine::testing;
using namespace cv::ui;

namespace {

class RecordingSink final : public cv::CVLogSink {
public:
    // Keeps the message alone. The level is not recorded, so a test tells records apart by their
    // text.
    void add(const cv::CVLogRecordPtr& record) override { messages.push_back(record->message); }
    std::vector<std::string> messages;
};

// The profile and the tunnel state must carry the same id for the page to name the active profile.
const char* kOfficeId = "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D";

using DiagnosticsPageTest = DiagnosticsScreens;

// GIO reads the application folders once: the fake mail handler is in place before it does.
const FakeOpener& mailHandlerAtStart = mailOpener();

} // namespace

TEST_F(DiagnosticsPageTest, SectionsStandInOrderWithDatedTitlesNewestFirstAndTheActiveProfile)
{
    // Written neither in order of age nor of name, so the sorted list cannot come from the order
    // of creation. The digits are microseconds since 1970: 1700000000000000 is Nov 14 22:13 in
    // UTC. "notes.log" has no time in its name, so it keeps that name as its title and comes last.
    writeLog("1600000000000000.log", "old\n");
    writeLog("notes.log", "n\n");
    writeLog("1700000000000000.log", "new\n");
    globalInstanceOf(ProfilesState { .profiles = { Profile::empty("Office").copyWith({ { "id", kOfficeId } }) }, .loaded = true });
    // A tunnel that is still connecting already counts as active.
    globalInstanceOf(TunnelState { .profileId = std::string(kOfficeId), .status = TunnelStatus::connecting });
    mount("/settings/diagnostics");
    std::vector<std::string> expected { "Diagnostics", "LIVE LOG", "App", "Tunnel", "Extensive logging",
        "Very, very verbose. Keep this off except for troubleshooting.", "Include private data",
        "Only use for local inspection.\nNot in effect yet: this version does not read this setting.", "ACTIVE PROFILES", "Office", "TUNNEL LOGS",
        "Delete all logs", "Tue, Nov 14 22:13", "Sun, Sep 13 12:26", "notes.log", "Restore network", kRestoreNetworkFooter, "Report issue" };
    // Comparing the complete list checks the order and also that no further label appears.
    EXPECT_EQ(texts(), expected);

    struct Case {
        const char* key;
        const char* location;
    };
    for (const Case& c : { Case { "diagnostics/app-log", "/settings/diagnostics/log" },
             Case { "diagnostics/tunnel-log", "/settings/diagnostics/log?source=tunnel" },
             Case { "diagnostics/log/1700000000000000.log", "/settings/diagnostics/log?source=tunnel&file=1700000000000000.log" } }) {
        SCOPED_TRACE(c.key);
        tester.tap(c.key);
        tester.settle();
        // The log page lies on top of the diagnostics page. It is popped below so that the next
        // row can be tapped.
        ASSERT_EQ(router->pages().size(), 2u);
        EXPECT_EQ(router->pages().back().state.location.text(), c.location);
        router->pop();
        tester.settle();
    }

    // The profile id stays set and just the status changes, so the section has to depend on the
    // status.
    globalInstanceOf(TunnelState { .profileId = std::string(kOfficeId), .status = TunnelStatus::disconnected });
    tester.settle();
    EXPECT_FALSE(shows("ACTIVE PROFILES")) << "the section follows the tunnel";
}

// The foreground colour attribute of the first label below the widget, as "#rrggbb"; "" without one.
static std::string firstLabelColour(GtkWidget* widget)
{
    if (GTK_IS_LABEL(widget)) {
        std::string colour;
        if (PangoAttrList* attributes = gtk_label_get_attributes(GTK_LABEL(widget))) {
            // The iterator starts at the first range of the text, so this reads the colour in
            // force at its beginning. The attribute belongs to the iterator, so its colour is
            // turned into a string before the iterator is destroyed.
            PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
            if (auto* fg = reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND))) {
                gchar* text = pango_color_to_string(&fg->color);
                colour = text;
                g_free(text);
            }
            pango_attr_iterator_destroy(it);
        }
        return colour;
    }
    std::string found;
    if (GTK_IS_CONTAINER(widget)) {
        // GTK returns a new list of borrowed widgets, so the list is freed and the widgets are
        // not. The loop goes on to the next child as long as no colour was found.
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* l = children; l && found.empty(); l = l->next)
            found = firstLabelColour(GTK_WIDGET(l->data));
        g_list_free(children);
    }
    return found;
}

TEST_F(DiagnosticsPageTest, WithoutLogsTheRemoveRowIsInertAndAloneAndAFailedListingIsOneWarning)
{
    // The colour a plain row's label is drawn in, and the destructive one of the row while logs exist.
    writeLog("1700000000000000.log", "a\n");
    // Mounted once with a log present, to pick up the two colours for comparison.
    mount("/settings/diagnostics");
    std::string destructiveColour = firstLabelColour(tester.require("diagnostics/remove-logs"));
    std::string normalColour = firstLabelColour(tester.require("diagnostics/log/1700000000000000.log"));
    // If the two colours were equal, the check further down could not tell the styles apart.
    ASSERT_NE(destructiveColour, normalColour);
    fs::remove(logDirectory() / "1700000000000000.log");

    // A copy of the store with one function exchanged; the others keep working as before.
    auto failing = std::make_shared<TunnelLogStore>(*store);
    // The body has no co_await or co_return, so this is an ordinary function that throws at the
    // call, before a task exists.
    failing->list = []() -> cv::Task<std::vector<std::string>> { throw cv::StateError("The cache is gone."); };
    // The working store must come first, because the failing one stays in place once it is set.
    for (bool fails : { false, true }) {
        SCOPED_TRACE(fails);
        // The log is cleared so that the count at the end covers this pass alone.
        clearAppLog();
        if (fails)
            store = failing;
        mount("/settings/diagnostics");
        auto section = labelTexts(tester.require("diagnostics/tunnel"));
        EXPECT_EQ(section, (std::vector<std::string> { "TUNNEL LOGS", "Delete all logs" }));
        GtkWidget* row = tester.require("diagnostics/remove-logs");
        EXPECT_TRUE(cv::ui::cvIsBoxWidget(row) && cv::ui::cvBoxWidgetEffects(row).opacity == 1.0) << "drawn in the normal style, not dimmed";
        EXPECT_EQ(firstLabelColour(row), normalColour) << "not in the destructive colour either";
        tester.tap("diagnostics/remove-logs");
        tester.settle();
        EXPECT_FALSE(tester.find("dialog")) << "nothing to confirm";
        // An empty directory gives no warning, a failed listing exactly one, even though the page
        // looks the same in both passes.
        EXPECT_EQ(warningsStartingWith("Unable to list tunnel logs: Bad state: The cache is gone."), fails ? 1 : 0);
    }
}

TEST_F(DiagnosticsPageTest, ConfirmedRemovalEmptiesTheListAndAPageGoneUnderTheConfirmationRemovesNothing)
{
    // The pass that removes nothing leaves both files behind; the next pass writes the same names
    // again, so it too starts with two.
    for (bool pageGone : { true, false }) {
        SCOPED_TRACE(pageGone);
        writeLog("1700000000000000.log", "a\n");
        writeLog("notes.log", "b\n");
        // Undoes the shown = false that the first pass leaves behind.
        globalInstanceOf(DiagnosticsShown {});
        mount("/settings/diagnostics");
        tester.tap("diagnostics/remove-logs");
        tester.settle();
        ASSERT_TRUE(tester.find("dialog"));
        EXPECT_EQ(dialogTexts().front(), "Delete all logs") << "the title";
        if (pageGone) {
            // Marks the page as no longer shown while the dialog stays open, so the confirmation
            // arrives after the page has gone.
            globalInstanceOf(DiagnosticsShown { .shown = false });
            tester.settle();
            ASSERT_TRUE(tester.find("dialog"));
        }
        tester.tap("cv-control:Delete all logs");
        // Counts the directory entries anew at each call, so it can serve as a wait condition.
        auto left = [this] { return std::distance(fs::directory_iterator(logDirectory()), fs::directory_iterator()); };
        // A removal that must not happen gives nothing to wait for. The loop runs for a short
        // while, so that a wrong removal would have a chance to show.
        if (pageGone)
            pumpBriefly();
        else
            waitUntil([&] { return left() == 0; });
        if (pageGone) {
            EXPECT_EQ(left(), 2);
        } else {
            EXPECT_EQ(left(), 0);
            // The files being gone is not enough: the section on the page must have dropped their
            // rows as well.
            EXPECT_EQ(labelTexts(tester.require("diagnostics/tunnel")), (std::vector<std::string> { "TUNNEL LOGS", "Delete all logs" }));
        }
    }
}

TEST_F(DiagnosticsPageTest, ARestoreThatSucceedsShowsTheSnackAndRemovesTheMarker)
{
    // A pkexec that waits until the test has seen the ring.
    auto release = root / "release-pkexec";
    // The script logs its arguments, polls until the release file exists and then runs the given
    // command through exec, so the helper's exit status becomes that of pkexec.
    writeExecutable(root / "bin/pkexec",
        "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$KESTRINE_TEST_LOG\"\nwhile [ ! -e '" + release.string() + "' ]; do sleep 0.02; done\nexec \"$@\"\n");
    // Written before the mount, so the page finds the marker when it is built.
    documents->put(std::string(kNeedsRestoreMarkerKey), "{}");
    mount("/settings/diagnostics");
    EXPECT_TRUE(shows(kNeedsRestoreNote));
    auto before = texts();
    // Compares positions in the list of labels: the note stands above the restore row.
    EXPECT_LT(std::find(before.begin(), before.end(), kNeedsRestoreNote), std::find(before.begin(), before.end(), "Restore network"));
    tester.tap("diagnostics/restore");
    // The script is still polling at this point, so the ring cannot vanish before the test has
    // seen it.
    waitUntil([&] { return tester.find("diagnostics/restoring") != nullptr; });
    EXPECT_TRUE(tester.find("diagnostics/restoring")) << "the ring while the helper runs";
    // Creating the empty file releases the script.
    std::ofstream(release.string()) << "";
    waitUntil([&] { return shows(kNetworkRestoredMessage); });
    EXPECT_TRUE(shows(kNetworkRestoredMessage));
    EXPECT_FALSE(tester.find("dialog"));
    // One call, with the helper and its option as arguments. The record checked next shows that
    // the helper itself ran behind pkexec.
    EXPECT_EQ(pkexecCalls(), std::vector<std::string> { helper("ready-until-stop") + " --cleanup" });
    EXPECT_EQ(record(), std::vector<std::string> { "cleanup" });
    // Success removes the stored marker and, with it, the note on the page.
    EXPECT_FALSE(documents->files().count(std::string(kNeedsRestoreMarkerKey)));
    EXPECT_FALSE(shows(kNeedsRestoreNote));
    EXPECT_FALSE(tester.find("diagnostics/restoring"));
}

TEST_F(DiagnosticsPageTest, ARestoreThePasswordPromptRefusedShowsTheExitCodeAndTheRowTapsAgain)
{
    usePkexec("cancelled");
    documents->put(std::string(kNeedsRestoreMarkerKey), "{}");
    mount("/settings/diagnostics");
    // The second attempt shows that a failure leaves the row able to take another tap.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        tester.tap("diagnostics/restore");
        waitUntil([&] { return tester.find("dialog") != nullptr; });
        ASSERT_TRUE(tester.find("dialog"));
        auto alert = dialogTexts();
        EXPECT_EQ(alert.front(), "Error");
        // pkexec exits with 126 when the user dismisses the password dialog. The alert carries
        // that code.
        EXPECT_NE(std::find(alert.begin(), alert.end(), "Bad state: Network restore failed (exit 126)"), alert.end()) << ::testing::PrintToString(alert);
        EXPECT_FALSE(shows(kNetworkRestoredMessage));
        // The alert has to be closed first, or the next pass would find this one and not its own.
        tester.tap("cv-control:OK");
        tester.settle();
        EXPECT_FALSE(tester.find("diagnostics/restoring"));
    }
    EXPECT_TRUE(documents->files().count(std::string(kNeedsRestoreMarkerKey))) << "kept after a failed restore";
    EXPECT_TRUE(shows(kNeedsRestoreNote));
}

TEST_F(DiagnosticsPageTest, NoRestoreSectionWithoutTheHelperOrPkexec)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        { "no helper file", [this] { environment.set("LUMETRA_TUNNEL_HELPER", (root / "missing").string()); } },
        { "no pkexec", [this] { fs::remove(root / "bin/pkexec"); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Reset after the change and before the mount, so the page does not work with a controller
        // from before it.
        resetTunnelControllerForTesting();
        mount("/settings/diagnostics");
        // This row proves that the page was built; without it, the absence of the restore row
        // would say nothing.
        EXPECT_TRUE(shows("Report issue"));
        EXPECT_FALSE(shows("Restore network"));
        EXPECT_FALSE(tester.find("diagnostics/restore"));
    }
}

TEST_F(DiagnosticsPageTest, ExtensiveLoggingMovesTheRootThresholdAndKeepsTheSinksPrivateDataIsOnlyStored)
{
    auto sink = std::make_shared<RecordingSink>();
    cv::rootLogger().addSink(sink);
    // Taken after the test's own sink was added, so the comparison below includes it.
    auto sinks = cv::rootLogger().sinks();
    mount("/settings/diagnostics");
    // The row is a switch: the first tap turns extensive logging on, the second turns it off, so
    // the order of the values must match.
    for (bool on : { true, false }) {
        SCOPED_TRACE(on);
        tester.tap("diagnostics/extensive-logging");
        tester.settle();
        EXPECT_EQ(globalInstance<AppPreferences>()->extensiveLogging, on);
        // Cleared after the tap, so messages logged by the switch itself do not count.
        sink->messages.clear();
        cv::logMessage("a detail", { .level = cv::CVLogLevel::debug });
        cv::logMessage("a fact", { .level = cv::CVLogLevel::info });
        // The debug record gets through while the switch is on; the info record passes in both
        // states.
        std::vector<std::string> expected = on ? std::vector<std::string> { "a detail", "a fact" } : std::vector<std::string> { "a fact" };
        EXPECT_EQ(sink->messages, expected);
        EXPECT_EQ(cv::rootLogger().sinks(), sinks);
    }
    auto threshold = cv::rootLogger().threshold();
    tester.tap("diagnostics/private-data");
    tester.settle();
    EXPECT_TRUE(globalInstance<AppPreferences>()->logsPrivateData);
    // Looks into the stored document as well, since the value in memory does not show that it was
    // saved.
    EXPECT_EQ(cv::parseValue(documents->text(std::string(kPreferencesKey)))["logsPrivateData"], true);
    EXPECT_EQ(cv::rootLogger().threshold(), threshold);
    // The root logger outlives the test, so the sink is taken out again.
    cv::rootLogger().removeSink(sink.get());
}

namespace {

// Replaces the whole comment through the text buffer and not by typing, so a caller can set text
// with line breaks at once. The length -1 means up to the terminating null.
void setComment(ViewTester& tester, const std::string& text)
{
    GtkWidget* view = firstOfType(tester.require("report-issue/comment"), GTK_TYPE_TEXT_VIEW);
    ASSERT_TRUE(view);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
    tester.settle();
}

// A pressable Send; the disabled one is announced as a disabled button.
bool sendEnabled(ViewTester& tester)
{
    if (GtkWidget* disabled = tester.find("report-issue/send-disabled")) {
        // The call returns a reference of its own, which is released below.
        AtkStateSet* states = atk_object_ref_state_set(gtk_widget_get_accessible(disabled));
        bool enabled = atk_state_set_contains_state(states, ATK_STATE_ENABLED);
        g_object_unref(states);
        EXPECT_FALSE(enabled) << "announced as disabled";
        // The two forms of the button must not be present together.
        EXPECT_FALSE(tester.find("cv-control:Send"));
        return false;
    }
    return tester.find("cv-control:Send") != nullptr;
}

} // namespace

TEST_F(DiagnosticsPageTest, TheReportReachesTheMailHandlerAsOneAddressWithTheTrimmedComment)
{
    mount("/settings/diagnostics");
    tester.tap("diagnostics/report-issue");
    tester.settle();
    ASSERT_TRUE(tester.find("report-issue/comment"));
    EXPECT_FALSE(sendEnabled(tester)) << "empty";
    // Blank lines count as white space too, so this comment is as good as none.
    setComment(tester, "  \n \n ");
    EXPECT_FALSE(sendEnabled(tester)) << "only white space";
    tester.tap("report-issue/send-disabled");
    tester.settle();
    EXPECT_TRUE(tester.find("report-issue/comment")) << "a disabled Send keeps the dialog";

    // Holds quotes, "$(id)" and '&', which a shell would interpret, as well as spaces at both
    // ends. The ends are trimmed; the line break and the quotes inside must arrive unchanged.
    const std::string comment = "  it's broken; see $(id) & 'quotes'\nsecond line  ";
    setComment(tester, comment);
    EXPECT_TRUE(sendEnabled(tester));
    // The handler is shared by the tests of this process and may hold earlier calls, so the test
    // counts from here.
    std::size_t before = mailOpener().opened().size();
    tester.tap("cv-control:Send");
    waitUntil([&] { return mailOpener().opened().size() > before; });
    auto opened = mailOpener().opened();
    // A second entry would mean that the address was split at a space or line break, or that the
    // handler was started twice.
    ASSERT_EQ(opened.size(), before + 1) << "one argument, never split by a shell";
    EXPECT_EQ(opened.back(), reportIssueMailto("it's broken; see $(id) & 'quotes'\nsecond line"));
    EXPECT_FALSE(tester.find("report-issue/comment"));
    EXPECT_FALSE(tester.find("dialog")) << "no alert";
    EXPECT_FALSE(tester.find("diagnostics/report-issue/busy"));

    tester.tap("diagnostics/report-issue");
    tester.settle();
    // The dialog opened again must not bring back the comment just sent, so Send is disabled once
    // more.
    EXPECT_FALSE(sendEnabled(tester)) << "every opening starts empty";
    tester.tap("cv-control:Cancel");
    tester.settle();
    EXPECT_FALSE(tester.find("report-issue/comment"));
    // The count is unchanged since the one report that was sent.
    EXPECT_EQ(mailOpener().opened().size(), before + 1) << "cancelled: nothing handed over";
}
