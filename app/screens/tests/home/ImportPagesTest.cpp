// The import-text page and the page of a file handed to the app, with import operations the test
// completes by hand.

#include "app/screens/tests/rows/RowsFixtures.h"

#include "app/screens/home/HomeOperations.h"
#include "app/screens/import/ImportTextPage.h"
#include "app/screens/import/OpenFilePage.h"

#include "app/screens/controls/Dialogs.h"

#include "app/model/Localization.h"

#include "corvane_core/support/Errors.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/navigation/core/Router.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include "corvane_ui/navigation/core/Navigation.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kestrine;
using namespace kestrine::testing;
using namespace cv::ui;

namespace {

// Joins the text of the labels under the widget with no separator. A null widget gives "", so a
// key that was not found fails the caller's comparison and does not crash the run.
std::string labelsBelow(GtkWidget* widget)
{
    std::vector<GtkWidget*> labels;
    if (widget)
        collectWidgetsOfType(widget, GTK_TYPE_LABEL, labels);
    std::string text;
    for (GtkWidget* label : labels)
        text += gtk_label_get_text(GTK_LABEL(label));
    return text;
}

std::string textViewText(GtkWidget* view)
{
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // GTK hands back a newly allocated string, so it is copied into `out` before g_free. FALSE
    // leaves out characters that are tagged invisible.
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out = text;
    g_free(text);
    return out;
}

class ImportPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The locale is process-wide, and the tests compare English texts such as "Imported
        // profile", so it is set anew before each of them.
        resolveAppLocale({ "en" });
        startRecords({});
    }
    void TearDown() override
    {
        // The operations a test installs capture its local variables by reference. They must be
        // gone before the next test runs, or a late call would write into a dead stack frame.
        setHomeOperations(std::nullopt);
        setTunnelActionQueue(nullptr);
        appGlobals().resetForTesting();
    }

    // "/" below the page of the location.
    void show(const std::string& location)
    {
        // Wraps one view in a route builder. The view is made once, when the routes are listed,
        // and the same object is returned each time the route is built.
        auto page = [](ViewRef view) {
            return [view](const RouteState& state) { return RoutePage { state.pageKey, view, PageTransition::none() }; };
        };
        router = std::make_shared<CVRouter>(RouterSettings {
            .routes = { Route { .path = "/", .builder = page(makeView<LabelView>("Home")) },
                Route { .path = "/import-text", .builder = page(makeView<ImportTextPage>()) },
                Route { .path = "/open",
                    .builder = [](const RouteState& state) {
                        // The path is a query parameter and may be absent. The lookup then gives
                        // "" to the page, as end() must not be dereferenced.
                        auto path = state.queryParameters->find("path");
                        return RoutePage { state.pageKey, makeView<OpenFilePage>(path != state.queryParameters->end() ? path->second : ""),
                            PageTransition::none() };
                    },
                    .redirect = [](RouteState state) -> cv::Task<std::optional<std::string>> { co_return redirectOpenFile(*state.queryParameters); } },
                dialogRoute() },
            .errorPageBuilder = page(makeView<LabelView>("error")),
        });
        router->setReportPushedLocations(true);
        // The pages push through the attached router; an earlier test's must not get the pushes.
        CVNavigation::attach(router);
        tester.mount(makeView<NavigatorView>(router));
        tester.settle();
        // The router starts at "/" by itself. Pushing "/" too would leave two home pages, and the
        // tests count exactly one page after the pushed one has left.
        if (location != "/") {
            // The push runs as a spawned task beside the test, and settle() lets the redirect and
            // the new page come through before the caller looks for widgets.
            cv::spawn(router->pushAny(location));
            tester.settle();
        }
    }

    void typeIntoField(const std::string& text)
    {
        // Replaces the whole text through the buffer, not key by key, so a second call does not
        // add to the first. The length -1 tells GTK to read up to the terminating zero.
        GtkWidget* field = tester.require("import-text/field");
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(field)), text.c_str(), -1);
        tester.settle();
    }

    ViewTester tester { { 700, 500 } };
    std::shared_ptr<CVRouter> router;
};

// The profile is taken by value, so the coroutine's frame holds its own copy and the task may
// outlive the caller's argument.
cv::Task<Profile> makeProfileTask(Profile profile) { co_return profile; }

} // namespace

TEST_F(ImportPages, CtrlEnterImportsOnceAndNotForBlankText)
{
    std::vector<std::pair<std::string, std::string>> calls;
    // The import stays unfinished until the test completes this, which gives time to look at the
    // busy state in between.
    cv::Completer<Profile> pending;
    HomeOperations operations = tunnelHomeOperations();
    operations.importProfileText = [&](std::string text, std::string name) {
        calls.emplace_back(text, name);
        return pending.task();
    };
    setHomeOperations(operations);
    show("/import-text");
    EXPECT_EQ(tester.focused(), tester.find("import-text/field")) << "the field has the focus after the first frame";

    // The first press meets an empty field and the second one a field of spaces and a line break.
    // Both must leave `calls` empty.
    tester.sendKey(GDK_KEY_Return, GDK_CONTROL_MASK);
    tester.settle();
    typeIntoField("   \n ");
    tester.sendKey(GDK_KEY_Return, GDK_CONTROL_MASK);
    tester.settle();
    EXPECT_TRUE(calls.empty()) << "blank text imports nothing";

    typeIntoField("[Interface]\nPrivateKey = x\n");
    // Both shortcuts are sent before a settle, so the second arrives while the import of the first
    // is still pending. One call is expected of the pair.
    tester.sendKey(GDK_KEY_Return, GDK_CONTROL_MASK);
    tester.sendKey(GDK_KEY_Return, GDK_SUPER_MASK);
    tester.settle();
    // An assertion that ends the test, because the next lines index calls[0].
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "[Interface]\nPrivateKey = x\n");
    EXPECT_EQ(calls[0].second, "Imported profile");
    // While the import is pending the busy indicator stands in for the Import button, so the
    // button cannot be found at all.
    EXPECT_TRUE(tester.find("import-text/busy"));
    EXPECT_FALSE(tester.find("import-text/import"));

    // Finishing the import makes the page pop itself. One page is left in the router, the "/" that
    // show() put below it.
    pending.complete(makeProfile(kIdA, "Imported profile"));
    tester.settle();
    EXPECT_EQ(router->pages().size(), 1u) << "the page leaves";
    EXPECT_EQ(router->currentLocation().text(), "/");
}

TEST_F(ImportPages, TheImportedProfileIsNamedInTheUsersLanguage)
{
    std::vector<std::string> names;
    HomeOperations operations = tunnelHomeOperations();
    operations.importProfileText = [&](std::string, std::string name) -> cv::Task<Profile> {
        names.push_back(name);
        return makeProfileTask(makeProfile(kIdA, name));
    };
    setHomeOperations(operations);
    // Set before the page is shown and the import starts, as the default name is taken from the
    // locale in force then. It overrides the English of SetUp.
    resolveAppLocale({ "de_DE.UTF-8" });
    show("/import-text");
    typeIntoField("[Interface]\nPrivateKey = x\n");
    tester.sendKey(GDK_KEY_Return, GDK_CONTROL_MASK);
    tester.settle();
    // Back to English before the check. The name was recorded during the import, so this no longer
    // changes it.
    resolveAppLocale({ "en_US.UTF-8" });
    EXPECT_EQ(names, (std::vector<std::string> { "Importiertes Profil" }));
}

TEST_F(ImportPages, AFailedImportAlertsTitledImportAndKeepsTheText)
{
    HomeOperations operations = tunnelHomeOperations();
    operations.importProfileText = [](std::string, std::string) {
        // The co_return after the throw is never reached, but it makes the inner lambda a
        // coroutine. The error therefore travels inside the returned task to the page that awaits
        // it, and does not escape from the call itself. The lambda captures nothing, so the task
        // does not depend on the temporary it was called on.
        return []() -> cv::Task<Profile> { throw cv::FormatError("Lumetra could not parse this configuration"); co_return makeProfile(kIdA, "x"); }();
    };
    setHomeOperations(operations);
    show("/import-text");
    typeIntoField("garbage");
    tester.tap("cv-control:Import");
    tester.settle();
    ASSERT_TRUE(tester.find("dialog"));
    // Title and message are read as accessible names, so this also checks what a screen reader is
    // told about the dialog.
    EXPECT_STREQ(atk_object_get_name(tester.atk("dialog")), "Import");
    EXPECT_STREQ(atk_object_get_name(tester.atk("dialog/message")), "Lumetra could not parse this configuration");
    tester.tap("cv-control:OK");
    tester.settle();
    // The page stays open after the alert, with the text as it was typed and the Import button
    // back, so the user can correct it and try again.
    EXPECT_EQ(textViewText(tester.require("import-text/field")), "garbage");
    EXPECT_TRUE(tester.find("import-text/import")) << "not busy any more";
}

TEST_F(ImportPages, OpenWithoutAnAbsolutePathLandsHome)
{
    // No parameter, an empty one, and "relative/wg.conf" once %2F is decoded. Each pass builds a
    // new router at "/", so a page left by one case cannot hide the failure of the next.
    for (const char* location : { "/open", "/open?path=", "/open?path=relative%2Fwg.conf" }) {
        SCOPED_TRACE(location);
        show("/");
        cv::spawn(router->pushAny(location));
        tester.settle();
        EXPECT_EQ(router->currentLocation().text(), "/");
        EXPECT_FALSE(tester.find("open-file"));
    }
    EXPECT_EQ(openFileName("/home/u/Downloads/wg0.conf"), "wg0.conf");
    EXPECT_EQ(openFileFolder("/home/u/Downloads/wg0.conf"), "/home/u/Downloads");
    // A file directly in the root has "/" as its folder, not the empty text before its only slash.
    EXPECT_EQ(openFileFolder("/wg0.conf"), "/");
}

TEST_F(ImportPages, OpenImportsOnlyOnImportAndShowsTheResult)
{
    std::vector<std::string> imported;
    cv::Completer<PickedFilesImport> pending;
    HomeOperations operations = tunnelHomeOperations();
    operations.importPickedFiles = [&](std::vector<cv::CVPickedFile> files) {
        // The path of a picked file is optional, so a missing one is recorded as "". Name and path
        // together show that the page hands over both.
        for (const auto& f : files)
            imported.push_back(f.name + " " + f.path.value_or(""));
        return pending.task();
    };
    setHomeOperations(operations);
    // Decodes to "/tmp/berlin office.conf", with a space in the name. The page shows it split at
    // the last slash into "berlin office.conf" and "/tmp".
    show("/open?path=%2Ftmp%2Fberlin%20office.conf");
    EXPECT_EQ(labelsBelow(tester.find("open-file/name")), "berlin office.conf");
    EXPECT_EQ(labelsBelow(tester.find("open-file/folder")), "/tmp");
    EXPECT_TRUE(imported.empty()) << "nothing before Import";

    // Two taps before a settle. The second must not start another import while the first is
    // pending, so `imported` holds a single entry.
    tester.tap("cv-control:Import");
    tester.tap("cv-control:Import");
    tester.settle();
    EXPECT_EQ(imported, std::vector<std::string> { "berlin office.conf /tmp/berlin office.conf" });
    EXPECT_TRUE(tester.find("open-file/busy"));
    PickedFilesImport result;
    // The count is what the result line reports: 1 gives "Imported 1 profiles.".
    result.tally.count = 1;
    pending.complete(result);
    tester.settle();
    EXPECT_EQ(labelsBelow(tester.find("open-file/result")), "Imported 1 profiles.");
    tester.tap("cv-control:OK");
    tester.settle();
    EXPECT_EQ(router->currentLocation().text(), "/");
}

TEST_F(ImportPages, AMissingFileOrAFolderShowsTheImportsOwnErrorAndStoresNothing)
{
    // A folder whose name ends like a configuration file, so the name gives no hint and the import
    // has to notice the kind of the entry itself. No import operation is replaced in this test.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "kestrine-open-folder.conf";
    std::filesystem::create_directories(folder);
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        { folder.string(), "Not a regular file" },
        { "/nonexistent/kestrine/none.conf", "none.conf" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        show("/");
        std::string encoded;
        // Only slashes are encoded: "/tmp/x" becomes "%2Ftmp%2Fx". That is enough for paths
        // without other characters that are special in a query.
        for (char ch : c.path)
            encoded += ch == '/' ? std::string("%2F") : std::string(1, ch);
        cv::spawn(router->pushAny("/open?path=" + encoded));
        tester.settle();
        tester.tap("cv-control:Import");
        // The import reads the disk and may need more than one settle. The loop stops at the
        // result or after 50 rounds; without a result `shown` is "" and the next check fails with
        // the path in its trace.
        for (int i = 0; i < 50 && !tester.find("open-file/result"); ++i)
            tester.settle();
        std::string shown = labelsBelow(tester.find("open-file/result"));
        EXPECT_NE(shown.find(c.expected), std::string::npos) << shown;
        EXPECT_TRUE(globalInstance<ProfilesState>()->profiles.empty());
    }
    std::filesystem::remove(folder);

    // Cancel leaves without importing, so this file need not exist.
    show("/open?path=%2Ftmp%2Fx.conf");
    tester.tap("cv-control:Cancel");
    tester.settle();
    EXPECT_EQ(router->currentLocation().text(), "/");
    EXPECT_TRUE(globalInstance<ProfilesState>()->profiles.empty());
}

TEST_F(ImportPages, ALongTextWrapsAtTheFieldsWidthAndScrollsAboveImport)
{
    // Four lines here and two for each of the 40 peers make 84 before any wrapping, and the
    // AllowedIPs lines are too long for the narrow window.
    std::string text = "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.0.0.2/32\n\n";
    for (int i = 0; i < 40; ++i)
        text += "[Peer]\nAllowedIPs = 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 100.64.0.0/10, 0.0.0.0/1, 128.0.0.0/1, fd00::/8\n";
    // In the window's coordinates.
    auto placed = [&](const char* key) {
        GtkWidget* widget = tester.require(key);
        GdkRectangle rect { 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget) };
        // The rectangle starts at the widget's own origin, and the translation overwrites x and y
        // with its place in the window. Only then can the edges of different widgets be compared.
        gtk_widget_translate_coordinates(widget, GTK_WIDGET(tester.window()), 0, 0, &rect.x, &rect.y);
        return rect;
    };
    for (Size size : { Size { 700, 500 }, Size { 480, 640 } }) {
        SCOPED_TRACE(size.width);
        // The window is resized while only "/" shows, so the import page gets its first layout at
        // the size under test.
        show("/");
        tester.resize(size);
        cv::spawn(router->pushAny("/import-text"));
        tester.settle();
        typeIntoField(text);
        tester.settle();

        int windowWidth = 0, windowHeight = 0;
        gtk_window_get_size(tester.window(), &windowWidth, &windowHeight);
        EXPECT_EQ(windowWidth, int(size.width)) << "the long lines do not widen the window";
        EXPECT_EQ(windowHeight, int(size.height));
        int minimumWidth = 0;
        // The current size alone would not reveal a child that needs more room. A minimum above
        // 480 would keep a user from making the window that narrow.
        gtk_widget_get_preferred_width(gtk_bin_get_child(GTK_BIN(tester.window())), &minimumWidth, nullptr);
        EXPECT_LE(minimumWidth, int(size.width)) << "nor does the window ask for more";

        GdkRectangle scroll = placed("import-text/field-scroll");
        GdkRectangle field = placed("import-text/field");
        // Leaves 64 pixels for margins and padding: at least 636 of 700, or 416 of 480.
        EXPECT_GE(scroll.width, windowWidth - 64) << "the field keeps the page's width";
        EXPECT_GE(field.width, scroll.width - 24) << "the text view fills the field beside its scroll bar";
        EXPECT_LE(field.x + field.width, windowWidth);
        EXPECT_LE(scroll.height, 240) << "the field keeps its height";
        GtkAdjustment* vertical = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(tester.require("import-text/field")));
        // The upper bound is the height of the whole text and the page size the visible part, so
        // more than two pages of text must lie in the field.
        EXPECT_GT(gtk_adjustment_get_upper(vertical), 2 * gtk_adjustment_get_page_size(vertical)) << "the text scrolls inside the field";

        GdkRectangle import = placed("import-text/import");
        EXPECT_GT(import.width, 0);
        // The button has to start at or below the field's lower edge and end inside the window, so
        // a long text cannot push it out of reach.
        EXPECT_GE(import.y, scroll.y + scroll.height) << "Import stands below the field";
        EXPECT_LE(import.y + import.height, windowHeight) << "Import stays inside the window";
        EXPECT_LE(import.x + import.width, windowWidth);
    }
}

TEST_F(ImportPages, TheImportTextPageLeadsBackToThePageBelow)
{
    show("/import-text");
    ASSERT_TRUE(tester.find("app-bar/back"));
    tester.tap("app-bar/back");
    tester.settle();
    EXPECT_EQ(router->pages().size(), 1u);
    EXPECT_FALSE(tester.find("import-text/field"));
}

TEST_F(ImportPages, TheOpenFilePageLeadsBackPoppedOrReachedDirectly)
{
    show("/open?path=%2Ftmp%2Fwg0.conf");
    tester.tap("app-bar/back");
    tester.settle();
    EXPECT_EQ(router->currentLocation().text(), "/");
    EXPECT_FALSE(tester.find("open-file"));

    // A second launch replaces the stack with the page: it leads back to the main window.
    router->go("/open?path=%2Ftmp%2Fwg0.conf");
    tester.settle();
    // go() leaves a single page with nothing below to pop. The bar then carries
    // "app-bar/back-to-location", which leads to "/" by location, where the pushed page above had
    // "app-bar/back".
    ASSERT_EQ(router->pages().size(), 1u);
    tester.tap("app-bar/back-to-location");
    tester.settle();
    EXPECT_EQ(router->currentLocation().text(), "/");
    EXPECT_FALSE(tester.find("open-file"));
}
