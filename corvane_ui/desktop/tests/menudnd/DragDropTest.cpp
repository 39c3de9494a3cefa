// Drops: the URI-list reader, the MIME table and the text forms (no display), and the drop target on
// a real window (its own targets kept, one handler, the filter by type, a destroyed window).

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/DragDrop.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace cv {
namespace {

using namespace cv::testing;
using Paths = std::vector<std::string>;

TEST(DropReading, TheUriListKeepsLocalFilePathsOnly)
{
    // In the first list %20 becomes a space, the comment and the https line are dropped, and
    // "localhost" counts as this machine while "otherhost" does not. A plus sign stays a plus,
    // since this is not form encoding. Entries may end in CR, LF or both, and the spaces around
    // them are trimmed.
    const std::vector<std::pair<std::string, Paths>> cases = {
        { "file:///tmp/a%20b.txt\r\n# a comment\r\nhttps://example.com/page\r\nfile://localhost/tmp/c.PDF\r\n", { "/tmp/a b.txt", "/tmp/c.PDF" } },
        { "file://otherhost/tmp/remote.txt", {} },
        { "file:///tmp/a+b.txt", { "/tmp/a+b.txt" } },
        { "  file:///tmp/one  \nfile:///tmp/two\rfile:///tmp/three", { "/tmp/one", "/tmp/two", "/tmp/three" } },
        { "\r\n\r\n#file:///tmp/commented\n", {} },
        { "file:///tmp/caf%C3%A9.md", { "/tmp/caf\xC3\xA9.md" } },
        // Not UTF-8 once decoded: left out, never repaired into another path.
        { "file:///tmp/%FF%FE.txt\nfile:///tmp/ok.txt", { "/tmp/ok.txt" } },
        { std::string("file:///tmp/raw\xFF.txt"), {} },
        { "not a uri\nmailto:someone@example.com\nfile:relative.txt", {} },
        { "", {} },
    };
    for (auto& [list, paths] : cases) {
        SCOPED_TRACE(list);
        // One unusable entry does not spoil the list: "%FF%FE.txt" is left out and "/tmp/ok.txt"
        // after it is still returned.
        EXPECT_EQ(readUriList(list), paths);
    }
}

TEST(DropReading, MimeTypesComeFromTheTextAfterTheLastDotOfThePath)
{
    struct Case {
        const char* path;
        const char* name;
        // No value means that the type is unknown.
        std::optional<std::string> type;
    };
    // The name starts after the last slash or backslash. The type ignores case, so "PDF" matches,
    // and only the last ending counts: "archive.tar.gz" is looked up as "gz", which has no type.
    // In "/home/user.name/README" the last dot is in a folder name, so the text after it is
    // "name/README", which matches nothing.
    const std::vector<Case> cases = {
        { "/tmp/a b.txt", "a b.txt", "text/plain" },
        { "/tmp/c.PDF", "c.PDF", "application/pdf" },
        { "/home/user.name/README", "README", std::nullopt },
        { "/tmp/trailing.", "trailing.", std::nullopt },
        { "/tmp/no-extension", "no-extension", std::nullopt },
        { "C:\\Users\\me\\notes.md", "notes.md", "text/markdown" },
        { "/tmp/mixed\\dir/Slides.PPTX", "Slides.PPTX", "application/vnd.openxmlformats-officedocument.presentationml.presentation" },
        { "/tmp/archive.tar.gz", "archive.tar.gz", std::nullopt },
        { "/tmp/folder/", "", std::nullopt },
        { "/tmp/photo.heic", "photo.heic", "image/heic" },
        { "/tmp/page.htm", "page.htm", "text/html" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto file = CVIncomingFile::fromPath(c.path);
        EXPECT_EQ(file.name, c.name);
        EXPECT_EQ(file.mimeType, c.type);
        // The path is kept exactly as given, backslashes included.
        EXPECT_EQ(file.path, c.path);
    }
}

TEST(DropReading, TextForms)
{
    auto known = CVIncomingFile::fromPath("/tmp/a b.txt");
    auto unknown = CVIncomingFile::fromPath("/home/user.name/README");
    EXPECT_EQ(known.toString(), "CVIncomingFile(a b.txt, text/plain)");
    EXPECT_EQ(unknown.toString(), "CVIncomingFile(README, unknown type)");
    EXPECT_EQ(dumpValue(known.toMap()), R"({"name":"a b.txt","mimeType":"text/plain","path":"/tmp/a b.txt"})");
    // An unknown type leaves its key out of the map; it is not written as null. The text form
    // above does say "unknown type".
    EXPECT_EQ(dumpValue(unknown.toMap()), R"({"name":"README","path":"/home/user.name/README"})");

    CVDropEvent event;
    // Files given ready-made come before those built from the paths, whatever order the two fields
    // are filled in.
    event.extraFiles = { CVIncomingFile::fromPath("/srv/given.json") };
    event.paths = { "/tmp/a b.txt", "/tmp/c.PDF" };
    event.x = 10;
    event.y = 20.5;
    // The coordinates are printed with a decimal even when whole: 10 becomes "10.0".
    EXPECT_EQ(event.toString(),
        "CVDropEvent(files: [CVIncomingFile(given.json, application/json), CVIncomingFile(a b.txt, text/plain), "
        "CVIncomingFile(c.PDF, application/pdf)], urls: [], text: null, at: 10.0,20.5)");
    // One extra file plus two paths. The list is put together from both fields, so neither alone
    // tells how many files were dropped.
    ASSERT_EQ(event.files().size(), 3u);
    EXPECT_EQ(event.files().front().name, "given.json");

    CVDropEvent text;
    text.text = "hello";
    text.urls = { "https://example.com/a", "https://example.com/b" };
    EXPECT_EQ(text.toString(), "CVDropEvent(files: [], urls: [https://example.com/a, https://example.com/b], text: hello, at: 0.0,0.0)");

    // Empty: no paths, and no text or an empty one (extra files and links do not count).
    CVDropEvent blank;
    EXPECT_TRUE(blank.empty());
    blank.text = "";
    blank.extraFiles = event.extraFiles;
    // Still empty with an extra file present, so empty() may not be used to tell whether files()
    // has entries.
    EXPECT_TRUE(blank.empty());
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(event.empty());
}

// The entries of a target list, comparable.
std::vector<std::tuple<std::string, guint, guint>> entriesOf(GtkTargetList* list)
{
    std::vector<std::tuple<std::string, guint, guint>> out;
    // GTK gives a null list for a widget without drop targets, which here reads the same as a list
    // without entries.
    if (!list)
        return out;
    gint count = 0;
    // The table is a new allocation that this function owns. The names are copied into strings
    // before it is freed together with its count.
    GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
    for (gint i = 0; i < count; ++i)
        out.emplace_back(table[i].target, table[i].flags, table[i].info);
    gtk_target_table_free(table, count);
    return out;
}

// The handlers connected to a signal of the object (counted by blocking each one found).
int handlerCount(gpointer instance, const char* signal)
{
    guint id = g_signal_lookup(signal, G_OBJECT_TYPE(instance));
    std::vector<gulong> found;
    // The search always starts from the first match, so each handler found is blocked to take it
    // out of the next search. Without the block the loop would find the same one forever. Handlers
    // that were blocked beforehand are not counted.
    while (gulong handler = g_signal_handler_find(instance, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), id, 0, nullptr, nullptr, nullptr)) {
        found.push_back(handler);
        g_signal_handler_block(instance, handler);
    }
    // GObject counts blocks, so one unblock for each handler puts it back as it was.
    for (auto handler : found)
        g_signal_handler_unblock(instance, handler);
    return static_cast<int>(found.size());
}

// Selection data of our own type and bytes: GTK makes it only for a transfer, so it is taken from a
// request of our own clipboard and then overwritten.
GtkSelectionData* selectionData(const char* type, const std::string& bytes)
{
    // A selection name of its own keeps the test away from the desktop's real clipboard.
    GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("CV_TEST_DROP"));
    // Makes this process the owner with some text to hand out, as a request on an empty clipboard
    // would bring no usable data. The -1 lets GTK measure the string.
    gtk_clipboard_set_text(clipboard, "seed", -1);
    GtkSelectionData* copy = nullptr;
    // GTK owns the data it passes to the callback and keeps it only for that call, hence the copy.
    // The callback has no captures, so that it can serve as a C function, and the result travels
    // through the last argument.
    gtk_clipboard_request_contents(
        clipboard, gdk_atom_intern_static_string("UTF8_STRING"),
        [](GtkClipboard*, GtkSelectionData* data, gpointer out) { *static_cast<GtkSelectionData**>(out) = gtk_selection_data_copy(data); },
        &copy);
    // The answer may come during the request or only in a later turn of the loop; waiting covers
    // both.
    runLoopUntil([&] { return copy != nullptr; });
    // The 8 is the number of bits in a unit, so the length counts bytes. Bytes that are not valid
    // text pass through unchanged.
    if (copy)
        gtk_selection_data_set(copy, gdk_atom_intern(type, FALSE), 8, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
    // The caller owns the copy and frees it with gtk_selection_data_free. It is null if no answer
    // came.
    return copy;
}

class DragDrop : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        // A fatal failure in the helper only returns from the helper. This wrapper ends SetUp as
        // well, before a window is made.
        ASSERT_NO_FATAL_FAILURE(loadTableOnDisplay());
        window = std::make_unique<MainWindowFixture>("drop test");
        subscription = dropEvents().listen([this](const CVDropEvent& event) { events.push_back(event); });
    }
    void TearDown() override
    {
        // The window is null when SetUp ended early or when the test destroyed it. Otherwise the
        // drop target is stopped while its widget still exists.
        if (window)
            call("dragDrop.stop", Value::object());
        window.reset();
        DesktopTest::TearDown();
    }

    // Does not run the main loop, so the binding must be done when it returns. An unfinished or
    // failed call comes back as text, which makes a comparison with the expected value fail and
    // show the reason.
    static Value call(const char* method, Value argument)
    {
        auto answer = callNativeBinding<Value>(method, std::move(argument));
        if (!answer.isDone())
            return "still running";
        if (answer.hasError())
            return failureOf(answer);
        return answer.result();
    }

    std::unique_ptr<MainWindowFixture> window;
    std::vector<CVDropEvent> events;
    // Declared after events, so it is destroyed first, while the vector its listener writes to
    // still exists.
    Subscription subscription;
};

TEST_F(DragDrop, AcceptingKeepsTheWindowsTargetsAndOneHandlerAndStopPutsThemBack)
{
    GtkWidget* widget = window->widget();
    // The flag and the info number 7 differ from those of the added targets, so the comparisons
    // below notice if either is lost. The cast is there because the GTK structure has a non-const
    // name.
    GtkTargetEntry own[] = { { const_cast<gchar*>("application/x-kestrine-profile"), GTK_TARGET_SAME_APP, 7 } };
    gtk_drag_dest_set(widget, GTK_DEST_DEFAULT_ALL, own, 1, GDK_ACTION_MOVE);
    auto before = entriesOf(gtk_drag_dest_get_target_list(widget));
    ASSERT_EQ(before.size(), 1u);

    EXPECT_EQ(call("dragDrop.accept", Value::object()), true);
    EXPECT_EQ(call("dragDrop.accept", parseValue(R"({"types": ["files", "text"]})")), true);
    // The second accept replaces the first one's setting without connecting again. Two handlers
    // would report each drop twice.
    EXPECT_EQ(handlerCount(widget, "drag-data-received"), 1);
    auto accepting = entriesOf(gtk_drag_dest_get_target_list(widget));
    ASSERT_GT(accepting.size(), 2u);
    EXPECT_EQ(accepting.front(), before.front()) << "the window's own target comes first, once";
    // Accepting again must start from the window's own targets, not from the list the first accept
    // had extended.
    EXPECT_EQ(std::count(accepting.begin(), accepting.end(), before.front()), 1);
    auto has = [&](const char* target, guint info) {
        return std::any_of(accepting.begin(), accepting.end(), [&](auto& entry) { return std::get<0>(entry) == target && std::get<2>(entry) == info; });
    };
    // The info number tells the kinds apart: 0 for file lists and 1 for text.
    EXPECT_TRUE(has("text/uri-list", 0));
    EXPECT_TRUE(has("UTF8_STRING", 1));

    EXPECT_EQ(call("dragDrop.stop", Value::object()), true);
    // Stop brings back the saved list in full, with flags and info numbers, not merely without the
    // added names.
    EXPECT_EQ(entriesOf(gtk_drag_dest_get_target_list(widget)), before);
    EXPECT_EQ(handlerCount(widget, "drag-data-received"), 0);
    EXPECT_EQ(call("dragDrop.stop", Value::object()), true) << "a second stop does nothing";
    // The saved list was used up by the first stop, so the second must not apply anything to the
    // window again.
    EXPECT_EQ(entriesOf(gtk_drag_dest_get_target_list(widget)), before);
}

TEST_F(DragDrop, AWindowWithoutTargetsStopsBeingADropTargetAndBadTypesAreATypeError)
{
    GtkWidget* widget = window->widget();
    // GTK windows come with a target of their own; this one has none.
    gtk_drag_dest_unset(widget);
    // There is nothing saved to put back yet, and this still counts as success.
    EXPECT_EQ(call("dragDrop.stop", Value::object()), true) << "stop without accept";
    EXPECT_EQ(call("dragDrop.accept", parseValue(R"({"types": ["files"]})")), true);
    auto accepting = entriesOf(gtk_drag_dest_get_target_list(widget));
    EXPECT_TRUE(std::all_of(accepting.begin(), accepting.end(), [](auto& entry) { return std::get<2>(entry) == 0; })) << "files only";
    EXPECT_EQ(call("dragDrop.stop", Value::object()), true);
    // Null, not an empty list: as the window had no targets before, it stops being a drop target
    // altogether.
    EXPECT_EQ(gtk_drag_dest_get_target_list(widget), nullptr);

    EXPECT_EQ(call("dragDrop.accept", parseValue(R"({"types": "files"})")), "Type error: dragDrop.accept needs a list of types, got String.");
    // The types are checked before the window is changed, so a bad request leaves no targets
    // behind.
    EXPECT_EQ(gtk_drag_dest_get_target_list(widget), nullptr);
}

TEST_F(DragDrop, StopAfterTheWindowWasDestroyedTouchesNothing)
{
    EXPECT_EQ(call("dragDrop.accept", Value::object()), true);
    // The widget goes while dropping is still accepted, so the stop below has to notice that its
    // window no longer exists.
    window->destroy();
    window.reset();
    int warnings = 0;
    // GTK and GObject report the use of a dead widget through the log, so counting messages
    // reveals a stop that still touches it.
    auto previous = g_log_set_default_handler(
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); }, &warnings);
    EXPECT_EQ(call("dragDrop.stop", Value::object()), true);
    // The handler writes to the local counter, so it is taken out before the test returns.
    g_log_set_default_handler(previous, nullptr);
    EXPECT_EQ(warnings, 0);
}

TEST_F(DragDrop, DropsAreFilteredByTheAcceptedTypes)
{
    std::string uris = "file:///tmp/a%20b.txt\r\nfile://localhost/tmp/c.PDF\r\n";
    GtkSelectionData* files = selectionData("text/uri-list", uris);
    GtkSelectionData* text = selectionData("UTF8_STRING", "dropped words");
    GtkSelectionData* noLocal = selectionData("text/uri-list", "https://example.com/\r\n");
    ASSERT_TRUE(files && text && noLocal);

    // Text only: a file drop becomes an empty event, fails and reaches no listener.
    ASSERT_EQ(call("dragDrop.accept", parseValue(R"({"types": ["text"]})")), true);
    // The filter also works when data arrives, not only through the offered targets: the URI list
    // is well formed and is still refused.
    EXPECT_FALSE(receiveDrop(files, 3, 4));
    EXPECT_TRUE(receiveDrop(text, 3, 4));
    // Two drops were received but only the text one is published, and the false above is what
    // tells the caller that the other failed.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "dropped words");
    EXPECT_TRUE(events[0].paths.empty());

    // Files only; a list without local files and missing data are empty drops too.
    events.clear();
    ASSERT_EQ(call("dragDrop.accept", parseValue(R"({"types": ["files"]})")), true);
    EXPECT_FALSE(receiveDrop(text, 1, 2));
    // The type is accepted here, but the web link is left out by the reader and no path remains.
    EXPECT_FALSE(receiveDrop(noLocal, 1, 2));
    EXPECT_FALSE(receiveDrop(nullptr, 1, 2));
    EXPECT_TRUE(events.empty());

    // Through the window's handler, as GTK delivers a drop.
    g_signal_emit_by_name(window->widget(), "drag-data-received", nullptr, 15, 25, files, 0u, 0u);
    // The position 15, 25 given to the signal must come out unchanged in the event, next to the
    // decoded paths.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].paths, (Paths { "/tmp/a b.txt", "/tmp/c.PDF" }));
    EXPECT_EQ(events[0].x, 15);
    EXPECT_EQ(events[0].y, 25);
    // The drop carries no type for each file; files() works it out from the path's ending.
    EXPECT_EQ(events[0].files()[1].mimeType, "application/pdf");

    // Stopped: the handler is gone.
    call("dragDrop.stop", Value::object());
    g_signal_emit_by_name(window->widget(), "drag-data-received", nullptr, 15, 25, files, 0u, 0u);
    // Still the one event from before the stop, as the second signal found no handler.
    EXPECT_EQ(events.size(), 1u);

    // These copies belong to the test, since neither receiveDrop nor the signal takes them over.
    for (auto* data : { files, text, noLocal })
        gtk_selection_data_free(data);
}

} // namespace
} // namespace cv
