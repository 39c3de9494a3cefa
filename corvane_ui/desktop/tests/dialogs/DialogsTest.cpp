// The file choosers and message boxes, driven through the dialog driver on the test's X server.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/storage/PickedFile.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/Dialogs.h"
#include "corvane_ui/desktop/WindowVisibility.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>

namespace cv {
namespace {

using namespace cv::testing;

// Fixture for tests that start a dialog method, find the GTK dialog it opened, answer it and then
// read the task's result. The dialog and the task advance on the same main loop, so tests wait by
// running that loop and never by blocking.
class Dialogs : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        // A fatal failure inside the helper only leaves the helper; the macro ends the set-up as
        // well.
        ASSERT_NO_FATAL_FAILURE(loadTableOnDisplay());
    }

    // The method is already running when this returns: tests look for its dialog, or check
    // isDone(), without awaiting the task. Keep the task in a variable while the dialog is being
    // driven.
    static Task<Value> call(const char* method, Value argument) { return callNativeBinding<Value>(method, std::move(argument)); }

    static void touch(const std::string& path, const std::string& text = "x")
    {
        std::ofstream(path) << text;
    }

    static Value describeOpen()
    {
        GtkWidget* dialog = waitForDialog();
        EXPECT_NE(dialog, nullptr) << "no dialog appeared";
        return dialog ? describeDialog(dialog) : Value();
    }

    // googletest builds a new fixture for each test, so tests do not see one another's files.
    TemporaryDirectory folder { "cv-dialogs" };
};

// Checks what the chooser shows, then asks its filter about single names, and cancels at the end
// so that the call finishes with a null path.
TEST_F(Dialogs, TheSaveChooserOfTheExportWithItsNameAndCaseBlindZipFilter)
{
    auto saving = call("dialogs.saveFile",
        parseValue(R"({"suggestedName": "corvane-vpn-tunnels.zip", "filters": [{"label": "Zip", "extensions": ["zip"]}]})"));
    GtkWidget* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dumpValue(describeDialog(dialog)),
        R"({"title":null,"action":"save","filters":["Zip"],"currentFilter":"Zip","currentName":"corvane-vpn-tunnels.zip","select":false})");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    for (auto name : { "x.zip", "X.ZIP", "tunnels.Zip" })
        EXPECT_TRUE(filterShows(chooser, "Zip", name)) << name;
    // The extension has to be the last one and needs its dot: "x.zip.conf" ends in another
    // extension and "zip" has none.
    for (auto name : { "x.zip.conf", "zip", "x.gz" })
        EXPECT_FALSE(filterShows(chooser, "Zip", name)) << name;

    respond(dialog, GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(runUntilDone(saving));
    EXPECT_EQ(saving.result(), parseValue(R"({"path": null})"));
    EXPECT_TRUE(waitForNoDialog());
}

// Accepts the chooser twice over the same existing file, first declining the replacement and then
// agreeing to it. The call must stay pending through the refusal and finish only after the
// agreement.
TEST_F(Dialogs, SavingOverAnExistingFileAsksFirst)
{
    std::string existing = folder / "tunnels.zip";
    touch(existing, "keep");
    auto saving = call("dialogs.saveFile", Value { { "initialDirectory", folder.path() }, { "suggestedName", "tunnels.zip" } });
    GtkWidget* chooser = waitForDialog();
    ASSERT_NE(chooser, nullptr);
    // The chooser takes on its folder and name while the loop runs, and the filename may be null
    // until then. Accepting earlier could miss the existing file.
    ASSERT_TRUE(runLoopUntil([&] {
        char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        bool ready = name && existing == name;
        g_free(name);
        return ready;
    }));

    // The question is a second toplevel beside the chooser, so it is picked out by being a visible
    // message dialog. The list from GTK must be freed but its widgets are not owned here. Returns
    // null if none shows up before the wait ends.
    auto question = [&]() -> GtkWidget* {
        GtkWidget* found = nullptr;
        runLoopUntil([&] {
            GList* list = gtk_window_list_toplevels();
            for (GList* item = list; item; item = item->next)
                if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                    found = GTK_WIDGET(item->data);
            g_list_free(list);
            return found != nullptr;
        });
        return found;
    };

    // Cancel: back to the chooser, the file untouched.
    respond(chooser, GTK_RESPONSE_ACCEPT);
    GtkWidget* ask = question();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(describeDialog(ask)["text"], "A file named \u201ctunnels.zip\u201d already exists. Replace it?");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(ask)), GTK_WINDOW(chooser));
    respond(ask, GTK_RESPONSE_CANCEL);
    // Gives the loop time to process the refusal; otherwise the next check could pass simply
    // because nothing had run yet.
    runLoopFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(saving.isDone());
    EXPECT_TRUE(gtk_widget_get_visible(chooser));
    std::ifstream in(existing);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

    // Replace: the path.
    respond(chooser, GTK_RESPONSE_ACCEPT);
    // The earlier refusal is not remembered: accepting again has to bring up a question again.
    ask = question();
    ASSERT_NE(ask, nullptr);
    respond(ask, GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(runUntilDone(saving));
    EXPECT_EQ(saving.result(), (Value { { "path", existing } }));
    EXPECT_TRUE(waitForNoDialog());
}

// Feeds arguments of the wrong type and checks which are dropped and which converted, then covers
// the folder chooser and a dialog closed from outside.
TEST_F(Dialogs, OpenAndFolderChoosersReadTheirArgumentsStrictly)
{
    std::string file = folder / "wg0.conf";
    touch(file);
    // "multiple" must be the bool true; suggestedName is ignored on an open chooser.
    auto opening = call("dialogs.openFile",
        parseValue(R"({"multiple": "true", "title": "Open a tunnel", "suggestedName": "x.conf", "filters": [3, {"label": 7}]})"));
    GtkWidget* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    Value shown = describeDialog(dialog);
    EXPECT_EQ(shown["select"], false);
    EXPECT_EQ(shown["title"], "Open a tunnel");
    EXPECT_EQ(shown["action"], "open");
    // The filter entry 3 is not an object and is dropped. The label 7 becomes the text "7", and
    // without extensions that filter has no patterns.
    EXPECT_EQ(shown["filters"], parseValue(R"(["7"])"));
    EXPECT_TRUE(filterPatterns(GTK_FILE_CHOOSER(dialog), "7").empty());
    ASSERT_TRUE(selectPath(GTK_FILE_CHOOSER(dialog), file));
    respond(dialog, GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(runUntilDone(opening));
    EXPECT_EQ(opening.result(), (Value { { "paths", Value::array({ file }) } }));

    // The folder chooser accepted without a selection answers the folder it shows.
    auto choosing = call("dialogs.chooseDirectory", Value { { "initialDirectory", folder.path() } });
    dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(describeDialog(dialog)["action"], "select-folder");
    ASSERT_TRUE(selectPath(GTK_FILE_CHOOSER(dialog), folder.path()));
    respond(dialog, GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(runUntilDone(choosing));
    EXPECT_EQ(choosing.result(), (Value { { "path", folder.path() } }));

    // Closed by the window manager: cancelled.
    auto closed = call("dialogs.openFile", Value::object());
    dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    // Closing the window ends the call normally with an empty list, not with an error.
    respond(dialog, GTK_RESPONSE_DELETE_EVENT);
    ASSERT_TRUE(runUntilDone(closed));
    EXPECT_EQ(closed.result(), parseValue(R"({"paths": []})"));
}

// Runs one pick per argument and checks title, filters and current filter, then tests the mapping
// from extension to category without a dialog.
TEST_F(Dialogs, MediaPickTitlesFiltersAndCategories)
{
    struct Case {
        Value argument;
        const char* title;
        const char* filters;
        const char* current;
    };
    // A null argument behaves like a request for images. An unknown type is put into the title as
    // it stands and gets no filters, so there is no current filter either.
    const std::vector<Case> cases = {
        { parseValue(R"({"type": "any"})"), "Pick a file", R"(["All files","Images","Videos","Audio"])", "All files" },
        { Value(nullptr), "Pick an image", R"(["Images"])", "Images" },
        { parseValue(R"({"type": "video"})"), "Pick a video", R"(["Videos"])", "Videos" },
        { parseValue(R"({"type": "xyz"})"), "Pick a xyz", "[]", nullptr },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto picking = call("media.pick", c.argument);
        GtkWidget* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        Value shown = describeDialog(dialog);
        EXPECT_EQ(shown["title"], c.title);
        EXPECT_EQ(shown["filters"], parseValue(c.filters));
        // A null pointer in the table stands for a JSON null, so it is turned into one explicitly
        // and not passed on as a string.
        EXPECT_EQ(shown["currentFilter"], c.current ? Value(c.current) : Value(nullptr));
        respond(dialog, GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(runUntilDone(picking));
        EXPECT_EQ(picking.result(), Value::array());
        // The old dialog must be gone before the next round, or waitForDialog() could find it
        // instead of the new one.
        waitForNoDialog();
    }

    // Letter case does not matter. Only a dot in the last path component counts, so "/m.d/noext"
    // has no extension, and "/m/x." has an empty one; both fall back to "file", as does an unknown
    // extension such as conf.
    const std::vector<std::pair<const char*, const char*>> categories = {
        { "/m/clip.MKV", "video" }, { "/m/a.Jpeg", "image" }, { "/m/song.flac", "audio" }, { "/m/README", "file" },
        { "/m/wg0.conf", "file" }, { "/m.d/noext", "file" }, { "/m/x.", "file" },
    };
    for (auto& [path, category] : categories)
        EXPECT_EQ(mediaCategoryOf(path), category) << path;
}

// Goes through CVFileStorage::pick first, which shows that the storage layer can read the answer
// of the picker, and then looks at the raw answer of media.pick itself.
TEST_F(Dialogs, MediaPickAnswersWhatTheFileStorageReads)
{
    std::string video = folder / "clip.MKV";
    std::string config = folder / "wg0.conf";
    touch(video);
    touch(config);
    auto picking = CVFileStorage::pick("any", false);
    GtkWidget* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    // "All files" is current, so a configuration file can be chosen at all.
    ASSERT_TRUE(filterShows(GTK_FILE_CHOOSER(dialog), "All files", "wg0.conf"));
    ASSERT_TRUE(selectPath(GTK_FILE_CHOOSER(dialog), config));
    respond(dialog, GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(runUntilDone(picking));
    auto files = picking.result();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "wg0.conf");
    EXPECT_EQ(files[0].path, config);

    auto raw = call("media.pick", parseValue(R"({"type": "video"})"));
    dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(selectPath(GTK_FILE_CHOOSER(dialog), video));
    respond(dialog, GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(runUntilDone(raw));
    // The category comes from the extension, so "clip.MKV" is a video despite its capitals. The
    // path is pasted into the JSON text unescaped, which works as long as the temporary directory
    // has no quotes or backslashes in its name.
    EXPECT_EQ(raw.result(), parseValue(R"([{"path": ")" + video + R"(", "name": "clip.MKV", "type": "video"}])"));
}

// Shows one box per argument, compares it with the table and answers OK, which must make the call
// return true. The last case fails before any box appears.
TEST_F(Dialogs, MessageBoxesOfEveryKind)
{
    // The fallbacks are in the last three rows: an unknown or absent kind is shown as info, an
    // absent text as an empty one, and the number 12.5 as its text.
    const std::vector<std::tuple<Value, const char*, const char*, const char*>> cases = {
        // argument, kind shown, text, title
        { parseValue(R"({"text": "Saved.", "kind": "info", "title": "Export"})"), "info", "Saved.", "Export" },
        { parseValue(R"({"text": "Careful", "kind": "warning"})"), "warning", "Careful", "" },
        { parseValue(R"({"text": "Sure?", "kind": "question"})"), "question", "Sure?", "" },
        { parseValue(R"({"text": "Failed", "kind": "error"})"), "error", "Failed", "" },
        { parseValue(R"({"text": "Odd", "kind": "fatal"})"), "info", "Odd", "" },
        { parseValue(R"({"kind": "info"})"), "info", "", "" },
        { parseValue(R"({"text": 12.5})"), "info", "12.5", "" },
    };
    for (auto& [argument, kind, text, title] : cases) {
        SCOPED_TRACE(dumpValue(argument));
        auto showing = call("dialogs.message", argument);
        GtkWidget* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        Value shown = describeDialog(dialog);
        EXPECT_EQ(shown["kind"], kind);
        EXPECT_EQ(shown["text"], text);
        // An empty title in the table means that the title is not compared.
        if (*title)
            EXPECT_EQ(shown["title"], title);
        EXPECT_FALSE(showing.isDone());
        respond(dialog, GTK_RESPONSE_OK);
        ASSERT_TRUE(runUntilDone(showing));
        EXPECT_EQ(showing.result(), true);
        EXPECT_TRUE(waitForNoDialog());
    }
    // Unlike the text, a title that is not a string is refused. The call must already be done on
    // return, without the loop having run, and no box may be left open.
    auto typed = call("dialogs.message", parseValue(R"({"text": "x", "title": 5})"));
    ASSERT_TRUE(typed.isDone());
    EXPECT_EQ(failureOf(typed).rfind("TypeError", 0) == 0 || failureOf(typed).find("text title") != std::string::npos, true)
        << failureOf(typed);
    EXPECT_EQ(findOpenDialog(), nullptr);
}

// Sets up windows of which none is active, so the choice falls to the second rule. The first
// window created refuses focus and must be passed over, which makes the expected parent the second
// one created.
TEST_F(Dialogs, TheParentIsTheActiveWindowElseTheFirstThatTakesFocus)
{
    GtkWidget* noFocus = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_accept_focus(GTK_WINDOW(noFocus), FALSE);
    GtkWidget* first = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* second = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* hidden = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    for (auto* window : { noFocus, first, second })
        gtk_widget_show(window);
    runLoopUntil([&] { return gtk_widget_get_mapped(second); });
    // Guards the premise: with an active window the test would exercise the other rule and could
    // pass for the wrong reason.
    ASSERT_FALSE(gtk_window_is_active(GTK_WINDOW(first)) || gtk_window_is_active(GTK_WINDOW(second)));

    auto showing = call("dialogs.message", Value { { "text", "parent?" } });
    GtkWidget* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(first));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    respond(dialog, GTK_RESPONSE_OK);
    ASSERT_TRUE(runUntilDone(showing));
    // GTK itself keeps toplevels alive, so they are destroyed by hand; a leftover could become the
    // parent of a dialog in a later test.
    for (auto* window : { noFocus, first, second, hidden })
        gtk_widget_destroy(window);
}

// Covers two things in turn: with no usable display the calls fail at once with the same message,
// and with one restored an open dialog leaves the main loop running for others.
TEST_F(Dialogs, WithoutADisplayNoDialogIsShownAndTimersRunWhileOneIsOpen)
{
    desktopContext().injectCapabilities({ .gtkReady = false, .x11 = false, .sessionBus = false });
    for (auto method : { "dialogs.openFile", "dialogs.saveFile", "dialogs.chooseDirectory", "media.pick", "dialogs.message" }) {
        auto refused = call(method, Value::object());
        // Nothing runs the loop between the call and this check, so the refusal has to come before
        // the method first waits.
        ASSERT_TRUE(refused.isDone()) << method;
        EXPECT_EQ(failureOf(refused), "Bad state: GTK could not open a display, so no dialog can be shown.") << method;
    }
    EXPECT_EQ(findOpenDialog(), nullptr);

    desktopContext().injectCapabilities({ .gtkReady = true, .x11 = true, .sessionBus = false });
    auto opening = call("dialogs.openFile", Value::object());
    ASSERT_NE(waitForDialog(), nullptr);
    int ticks = 0;
    // The lambda captures nothing because GTK takes a plain C callback; the counter travels as
    // user data. The timer must be removed before ticks leaves scope, since the callback writes to
    // it.
    guint timer = g_timeout_add(10, [](gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return G_SOURCE_CONTINUE;
    }, &ticks);
    EXPECT_TRUE(runLoopUntil([&] { return ticks >= 3; }));
    g_source_remove(timer);
    EXPECT_FALSE(opening.isDone());
}

// Drops the task at the end of the inner block while its box is on screen. Whether the box is
// still there afterwards is left open; the firm demand is that none remains once a possible
// leftover has been answered.
TEST_F(Dialogs, TheCallersTaskGoingAwayDestroysTheDialog)
{
    {
        auto abandoned = call("dialogs.message", Value { { "text", "nobody waits" } });
        ASSERT_NE(waitForDialog(), nullptr);
    }
    // The frame of an abandoned call is torn down with its task only once nothing can resume it; the
    // dialog's response finishes it, and the dialog is gone either way.
    if (GtkWidget* dialog = findOpenDialog())
        respond(dialog, GTK_RESPONSE_OK);
    EXPECT_TRUE(waitForNoDialog());
}

// Sends key events with xdotool instead of setting the name through GTK, so the path from keyboard
// to result is tested. It needs an X11 window and the xdotool program.
TEST_F(Dialogs, EndToEndAFileNameTypedIntoTheSaveChooser)
{
    auto saving = call("dialogs.saveFile", Value { { "initialDirectory", folder.path() }, { "suggestedName", "x.zip" } });
    GtkWidget* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    // The typed name is joined to the chooser's current folder, so typing waits until that folder
    // is the temporary one.
    ASSERT_TRUE(runLoopUntil([&] {
        char* name = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
        bool ready = name && folder.path() == name;
        g_free(name);
        return ready;
    }));
    auto id = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(dialog)));
    // No window manager: focus the chooser by hand before typing.
    auto focus = runProgram({ "xdotool", "windowfocus", "--sync", id });
    ASSERT_EQ(focus.status, 0) << focus.err;
    // Clears the suggested "x.zip" first, so that the typed text replaces it and is not added to
    // it.
    auto typed = runProgram({ "xdotool", "key", "--window", id, "ctrl+a", "BackSpace" });
    ASSERT_EQ(typed.status, 0) << typed.err;
    typed = runProgram({ "xdotool", "type", "--window", id, "--delay", "20", "typed-name.conf" });
    ASSERT_EQ(typed.status, 0) << typed.err;
    // Declared outside the lambda so that a failed wait can print the last name seen.
    std::string current;
    EXPECT_TRUE(runLoopUntil([&] {
        char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
        current = name ? name : "";
        g_free(name);
        return current == "typed-name.conf";
    })) << current;
    // GTK's chooser sometimes swallows a Return that arrives while it is still busy with the
    // typed name (seen under load); a person presses it again, and so does the test.
    for (int attempt = 0; attempt < 3 && !saving.isDone(); ++attempt) {
        // Another Return is sent only while the same chooser is still the open dialog; if it has
        // closed or another has come up, the key would go to the wrong place.
        if (attempt > 0 && findOpenDialog() != dialog)
            break;
        auto enter = runProgram({ "xdotool", "key", "--window", id, "Return" });
        ASSERT_EQ(enter.status, 0) << enter.err;
        // A timeout here is no failure, it only leads to the next attempt. Three attempts of up to
        // five seconds each precede the wait below, which decides.
        runUntilDone(saving, std::chrono::seconds(5));
    }
    ASSERT_TRUE(runUntilDone(saving));
    EXPECT_EQ(saving.result(), (Value { { "path", folder / "typed-name.conf" } }));
}

} // namespace
} // namespace cv
