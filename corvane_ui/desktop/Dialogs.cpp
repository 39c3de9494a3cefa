/*
 * Shows GTK file choosers and message boxes as awaitable tasks, without a nested main loop. A
 * method turns its argument into a ChooserRequest, runChooser builds the widget and waits on a
 * ShownDialog, and the GTK signals complete the waiter that resumes the task. The dialog's pointer
 * and its current waiter sit in a state shared with the signal handlers, so either side may end
 * first. Cancelling or closing a chooser gives an empty choice, not an error. The last functions
 * describe whichever dialog is open from its live widgets.
 */
#include "corvane_ui/desktop/Dialogs.h"

#include "corvane_core/logging/Logger.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Firewall.h"
#include "corvane_ui/desktop/Args.h"
#include "corvane_ui/desktop/BindingTable.h"

#include <gtk/gtk.h>

#include <array>
#include <memory>
#include <vector>

namespace cv {

namespace {

// The name is both the "type" that media.pick accepts and the one mediaCategoryOf answers; the
// label becomes the filter's name. Extensions must be lower case, because mediaCategoryOf lowers
// the path's extension before comparing.
struct MediaCategory {
    const char* name;
    const char* label;
    std::vector<const char*> extensions;
};

const std::array<MediaCategory, 3>& mediaCategories()
{
    static const std::array<MediaCategory, 3> categories { {
        { "image", "Images", { "png", "jpg", "jpeg", "gif", "webp", "bmp", "svg" } },
        { "video", "Videos", { "mp4", "webm", "mkv", "mov", "avi" } },
        { "audio", "Audio", { "mp3", "wav", "ogg", "flac", "m4a" } },
    } };
    return categories;
}

void requireDisplay()
{
    // Capabilities can be injected, so gtkReady alone does not prove that GDK has a display;
    // creating a widget without one would fail inside GTK.
    if (!desktopContext().capabilities().gtkReady || !gdk_display_get_default())
        throw StateError("GTK could not open a display, so no dialog can be shown.");
}

// A shell pattern for "*.<extension>" that matches regardless of case.
std::string caseFoldedPattern(const std::string& extension)
{
    std::string pattern = "*.";
    // Each ASCII letter becomes a class of both cases: "mp4" gives "*.[mM][pP]4".
    for (unsigned char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(g_ascii_tolower(c));
            pattern += static_cast<char>(g_ascii_toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // Within brackets a wildcard stands for itself, so an extension "a*" gives "*.[aA][*]"
            // and does not match every name starting with "a".
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            // Bytes of multi-byte UTF-8 characters come through here unchanged, so such letters
            // match in the given case only.
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

void addFilter(GtkFileChooser* chooser, const std::string& label, const std::vector<std::string>& extensions)
{
    // The new filter has a floating reference, which the chooser takes over when the filter is
    // added. With an empty extension list it has no rule and matches no file.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, sanitizeUtf8(label).c_str());
    for (auto& extension : extensions)
        gtk_file_filter_add_pattern(filter, sanitizeUtf8(caseFoldedPattern(extension)).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
}

// The active visible window that accepts focus, else the first such (the main window first).
GtkWindow* parentFor(GtkWidget* dialog)
{
    std::vector<GtkWindow*> candidates;
    // The main window will usually turn up again in the toplevel list; that does no harm, since
    // only the first match counts.
    if (GtkWindow* main = findToplevelWindow())
        candidates.push_back(main);
    GList* list = gtk_window_list_toplevels();
    for (GList* item = list; item; item = item->next)
        candidates.push_back(static_cast<GtkWindow*>(item->data));
    GtkWindow* fallback = nullptr;
    GtkWindow* active = nullptr;
    for (GtkWindow* window : candidates) {
        // The dialog is itself a toplevel and must not become its own parent.
        if (!window || GTK_WIDGET(window) == dialog || !gtk_widget_get_visible(GTK_WIDGET(window)) || !gtk_window_get_accept_focus(window))
            continue;
        // An active window ends the search even when an earlier candidate was kept as the
        // fallback.
        if (gtk_window_is_active(window)) {
            active = window;
            break;
        }
        if (!fallback)
            fallback = window;
    }
    g_list_free(list);
    return active ? active : fallback;
}

// One shown dialog: its responses in turn, and its destruction however the caller's task ends.
class ShownDialog {
public:
    explicit ShownDialog(GtkWidget* dialog) : m_state(std::make_shared<State>())
    {
        m_state->dialog = dialog;
        // GTK clears this pointer when the dialog is disposed, so widget() and the destructor see
        // null instead of a stale address. The State is on the heap, so the registered address
        // stays the same.
        g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&m_state->dialog));
        // The handler holds the state through a heap copy that the signal frees.
        g_signal_connect_data(dialog, "response", G_CALLBACK(onResponse), new std::shared_ptr<State>(m_state),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); }, GConnectFlags(0));
        // Connected handlers run before GTK's own handler for these events, which is what lets the
        // focus widget be realized in time.
        g_signal_connect(dialog, "key-press-event", G_CALLBACK(realizeFocusForKey), nullptr);
        g_signal_connect(dialog, "key-release-event", G_CALLBACK(realizeFocusForKey), nullptr);
        // Destroyed by someone else (its parent went, the application quits): the wait ends as a close.
        g_signal_connect_data(dialog, "destroy", G_CALLBACK(onDestroy), new std::shared_ptr<State>(m_state),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); }, GConnectFlags(0));
    }
    ~ShownDialog()
    {
        // Nothing may resume the frame this destructor runs in.
        m_state->waiter.reset();
        // Null when GTK has already destroyed the dialog; nothing is left to do then.
        if (GtkWidget* dialog = m_state->dialog) {
            // The State may be freed before the idle callback destroys the dialog, and GTK would
            // then write null into freed memory.
            g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&m_state->dialog));
            m_state->dialog = nullptr;
            // The answer may come from inside the dialog's own event handling (Enter in the location
            // field): GTK still hands that event on to the dialog's widgets, so they must stay
            // realized until it is done. Hidden now, destroyed once the loop is back.
            gtk_widget_hide(dialog);
            // The idle source holds its own reference and drops it afterwards, so the pointer
            // stays valid even if something else destroys the dialog first.
            g_idle_add_full(
                G_PRIORITY_HIGH_IDLE,
                [](gpointer data) -> gboolean {
                    gtk_widget_destroy(GTK_WIDGET(data));
                    return G_SOURCE_REMOVE;
                },
                g_object_ref(dialog), g_object_unref);
        }
    }
    ShownDialog(const ShownDialog&) = delete;
    ShownDialog& operator=(const ShownDialog&) = delete;

    GtkWidget* widget() const { return m_state->dialog; }

    void show()
    {
        GtkWidget* dialog = m_state->dialog;
        // Without a suitable parent the dialog is shown on its own, neither modal nor centred on a
        // window.
        if (GtkWindow* parent = parentFor(dialog)) {
            gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
            gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
            gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
        }
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    }

    // The next response; a dialog destroyed meanwhile answers GTK_RESPONSE_DELETE_EVENT.
    Task<int> nextResponse()
    {
        // Each wait gets a new completer, because the handlers take the current one out as they
        // answer. A response arriving while none is set is dropped.
        auto waiter = std::make_shared<Completer<int>>();
        m_state->waiter = waiter;
        // A dialog already gone sends no further signal, so the wait would never end without this
        // answer.
        if (!m_state->dialog)
            waiter->complete(GTK_RESPONSE_DELETE_EVENT);
        return awaitResponse(waiter);
    }

private:
    // Owned jointly by the ShownDialog and the two signal connections; the last to go frees it.
    struct State {
        GtkWidget* dialog = nullptr;
        std::shared_ptr<Completer<int>> waiter;
    };

    // Static and with a by-value pointer, so the coroutine keeps the completer alive without
    // depending on the ShownDialog.
    static Task<int> awaitResponse(std::shared_ptr<Completer<int>> waiter)
    {
        int response = co_await *waiter;
        co_return response;
    }

    // GTK hands a key to the window's focus widget and its parents. A chooser focuses its location
    // entry as Ctrl+L shows it, before the entry is realized, and a key arriving in between would be
    // lost with a GTK critical: the entry is realized first (with its parents), so it gets the key.
    static gboolean realizeFocusForKey(GtkWidget* window, GdkEventKey*, gpointer)
    {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        if (focus && gtk_widget_get_realized(window) && !gtk_widget_get_realized(focus))
            gtk_widget_realize(focus);
        // FALSE lets the key travel on to GTK's normal handling.
        return FALSE;
    }

    static void onResponse(GtkDialog*, gint response, gpointer data)
    {
        guardCallback([&] {
            auto& state = *static_cast<std::shared_ptr<State>*>(data);
            // The waiter is taken out before it is completed, since completing may resume a task
            // that sets the next waiter. A "destroy" following a response then finds none, so one
            // wait is answered once.
            if (auto waiter = std::exchange(state->waiter, nullptr))
                waiter->complete(response);
        });
    }

    static void onDestroy(GtkWidget*, gpointer data)
    {
        guardCallback([&] {
            auto& state = *static_cast<std::shared_ptr<State>*>(data);
            // When a response has already answered the wait, the slot is empty and the destruction
            // goes unreported.
            if (auto waiter = std::exchange(state->waiter, nullptr))
                waiter->complete(GTK_RESPONSE_DELETE_EVENT);
        });
    }

    std::shared_ptr<State> m_state;
};

// The values index the action and button tables in buildChooser, so all three must keep the same
// order.
enum class ChooserKind { open, save, folder };

// The common form of what a chooser needs, filled from a method's argument and read by
// buildChooser. Options that do not fit the kind are ignored: multiple counts for opening only,
// suggestedName for saving only.
struct ChooserRequest {
    ChooserKind kind = ChooserKind::open;
    std::optional<std::string> title;
    bool multiple = false;
    std::optional<std::string> initialDirectory;
    std::optional<std::string> suggestedName;
    // Label and extensions of each filter, in order; the first is current.
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
    // "All files" first and current.
    bool allFilesFirst = false;
};

GtkWidget* buildChooser(const ChooserRequest& request)
{
    static constexpr GtkFileChooserAction actions[] = { GTK_FILE_CHOOSER_ACTION_OPEN, GTK_FILE_CHOOSER_ACTION_SAVE,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER };
    static constexpr const char* accepts[] = { "_Open", "_Save", "_Select" };
    // For example, folder is 2 and picks SELECT_FOLDER with the "_Select" button.
    auto index = static_cast<int>(request.kind);
    // Kept in a named string, because the pointer from c_str() must stay valid through the call
    // below.
    std::string title = request.title ? sanitizeUtf8(*request.title) : std::string();
    GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title ? title.c_str() : nullptr, nullptr, actions[index], "_Cancel",
        GTK_RESPONSE_CANCEL, accepts[index], GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    if (request.multiple && request.kind == ChooserKind::open)
        gtk_file_chooser_set_select_multiple(chooser, TRUE);
    if (request.initialDirectory)
        gtk_file_chooser_set_current_folder(chooser, request.initialDirectory->c_str());
    // A current name on an open or folder chooser is a GTK critical: saving only.
    if (request.suggestedName && request.kind == ChooserKind::save)
        gtk_file_chooser_set_current_name(chooser, sanitizeUtf8(*request.suggestedName).c_str());
    if (request.allFilesFirst) {
        GtkFileFilter* all = gtk_file_filter_new();
        gtk_file_filter_set_name(all, "All files");
        gtk_file_filter_add_pattern(all, "*");
        gtk_file_chooser_add_filter(chooser, all);
        // Made current explicitly, so the category filters added next do not decide what is shown
        // at first.
        gtk_file_chooser_set_filter(chooser, all);
    }
    for (auto& [label, extensions] : request.filters)
        addFilter(chooser, label, extensions);
    return dialog;
}

// The chosen paths; names that are not UTF-8 are left out and logged.
std::vector<std::string> chosenPaths(GtkFileChooser* chooser, ChooserKind kind)
{
    std::vector<std::string> out;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item; item = item->next) {
        auto* name = static_cast<const char*>(item->data);
        if (!name)
            continue;
        if (!g_utf8_validate(name, -1, nullptr)) {
            logMessage("A chosen file whose name is not UTF-8 was left out.", { .level = CVLogLevel::warn, .tag = "corvane.dialogs" });
            continue;
        }
        out.emplace_back(name);
    }
    // The caller owns both the list and its strings; they are freed once the names have been
    // copied.
    g_slist_free_full(names, g_free);
    // Accepting a folder chooser without selecting an entry means the folder being shown.
    if (out.empty() && kind == ChooserKind::folder) {
        if (char* folder = gtk_file_chooser_get_current_folder(chooser)) {
            if (g_utf8_validate(folder, -1, nullptr))
                out.emplace_back(folder);
            g_free(folder);
        }
    }
    return out;
}

std::string baseName(const std::string& path)
{
    // "/a/b.png" gives "b.png", a path without a slash comes back whole, and one ending in a slash
    // gives empty text.
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "A file named “<name>” already exists. Replace it?" over the chooser; true for Replace.
Task<bool> confirmReplace(GtkWidget* chooser, std::string path)
{
    std::string name = sanitizeUtf8(baseName(path));
    // The name is passed as a format argument, so a percent sign in it stays plain text. Being
    // destroyed with its parent, the question cannot outlive the chooser.
    GtkWidget* question = gtk_message_dialog_new(GTK_WINDOW(chooser), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "A file named \u201c%s\u201d already exists. Replace it?", name.c_str());
    gtk_dialog_add_button(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(question), "_Replace", GTK_RESPONSE_ACCEPT);
    ShownDialog shown(question);
    // Shown directly and not through show(), because the parent and the modality were already set
    // at creation.
    gtk_widget_show_all(question);
    gtk_window_present(GTK_WINDOW(question));
    Task<int> answer = shown.nextResponse();
    int response = co_await answer;
    co_return response == GTK_RESPONSE_ACCEPT;
}

// Everything else, including GTK_RESPONSE_CANCEL and GTK_RESPONSE_DELETE_EVENT, counts as giving
// up.
bool accepted(int response) { return response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK; }

Task<std::vector<std::string>> runChooser(ChooserRequest request)
{
    // Must come before buildChooser, which already creates widgets.
    requireDisplay();
    ShownDialog shown(buildChooser(request));
    shown.show();
    // Opening and choosing a folder finish in the first turn; only a refused replacement brings
    // another. The same chooser stays up between turns, so the user's folder and typed name are
    // kept.
    for (;;) {
        Task<int> next = shown.nextResponse();
        int response = co_await next;
        if (!accepted(response) || !shown.widget())
            co_return std::vector<std::string> {};
        auto paths = chosenPaths(GTK_FILE_CHOOSER(shown.widget()), request.kind);
        // Saving to a name not yet taken returns at once. If "/tmp/a.txt" exists, the question is
        // asked, and its Cancel leads back to waiting on the chooser.
        if (request.kind != ChooserKind::save || paths.empty() || !g_file_test(paths.front().c_str(), G_FILE_TEST_EXISTS))
            co_return paths;
        // Saving over an existing file asks first; Cancel goes back to the chooser.
        Task<bool> replacing = confirmReplace(shown.widget(), paths.front());
        if (co_await replacing)
            co_return paths;
    }
}

ChooserRequest chooserRequest(ChooserKind kind, const Value& argument)
{
    Value map = argMap(argument);
    ChooserRequest request;
    request.kind = kind;
    request.title = textIfText(map, "title");
    request.multiple = exactlyTrue(map, "multiple");
    request.initialDirectory = textIfText(map, "initialDirectory");
    request.suggestedName = textIfText(map, "suggestedName");
    for (auto& filter : listOr(map, "filters")) {
        // An entry that is not an object is skipped, and the remaining filters keep their order.
        if (!filter.is_object())
            continue;
        std::vector<std::string> extensions;
        for (auto& extension : listOr(filter, "extensions"))
            extensions.push_back(valueTextForm(extension));
        request.filters.emplace_back(textOr(filter, "label"), std::move(extensions));
    }
    return request;
}

Task<Value> openFile(Value argument)
{
    Task<std::vector<std::string>> chosen = runChooser(chooserRequest(ChooserKind::open, argument));
    auto paths = co_await chosen;
    // A cancelled dialog answers an object with an empty "paths" list.
    Value out = Value::object();
    out["paths"] = paths;
    co_return out;
}

Task<Value> saveOrChoose(ChooserKind kind, Value argument)
{
    Task<std::vector<std::string>> chosen = runChooser(chooserRequest(kind, argument));
    auto paths = co_await chosen;
    Value out = Value::object();
    // Cancelling gives a null "path"; otherwise the first chosen path is the answer.
    out["path"] = paths.empty() ? Value(nullptr) : Value(paths.front());
    co_return out;
}

Task<Value> pickMedia(Value argument)
{
    Value map = argMap(argument);
    // A missing type means "image". "video" gives the title "Pick a video" and one filter, "any"
    // gives all three categories behind "All files", and an unknown word such as "pdf" gives "Pick
    // a pdf" with no filter.
    std::string type = textOr(map, "type", "image");
    ChooserRequest request;
    request.kind = ChooserKind::open;
    request.multiple = exactlyTrue(map, "multiple");
    if (type == "any")
        request.title = "Pick a file";
    else if (type == "image")
        request.title = "Pick an image";
    else
        request.title = "Pick a " + type;
    for (auto& category : mediaCategories()) {
        if (type != "any" && type != category.name)
            continue;
        request.filters.emplace_back(category.label, std::vector<std::string>(category.extensions.begin(), category.extensions.end()));
    }
    request.allFilesFirst = type == "any";
    Task<std::vector<std::string>> chosen = runChooser(std::move(request));
    auto paths = co_await chosen;
    // Each entry's "type" is worked out from the chosen path, not copied from the requested type,
    // so a selection under "any" can mix categories. Cancelling gives an empty array.
    Value out = Value::array();
    for (auto& path : paths)
        out.push_back(Value { { "path", path }, { "name", baseName(path) }, { "type", mediaCategoryOf(path) } });
    co_return out;
}

Task<Value> showMessage(Value argument)
{
    Value map = argMap(argument);
    // Checked before the display, so a wrong title is a TypeError even where no dialog could be
    // shown. A null title counts as none.
    if (map.contains("title") && !map["title"].is_string() && !map["title"].is_null())
        throw TypeError("dialogs.message needs a text title, got " + valueTypeName(map["title"]) + ".");
    requireDisplay();
    std::string kind = textOr(map, "kind", "info");
    // An unrecognised kind falls through to the information style.
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
        : kind == "question"                ? GTK_MESSAGE_QUESTION
        : kind == "error"                   ? GTK_MESSAGE_ERROR
                                            : GTK_MESSAGE_INFO;
    std::string text = sanitizeUtf8(textOr(map, "text"));
    // The "%s" format keeps percent signs in the caller's text from being read as directives.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, GTK_BUTTONS_OK, "%s", text.c_str());
    if (auto title = textIfText(map, "title"))
        gtk_window_set_title(GTK_WINDOW(dialog), sanitizeUtf8(*title).c_str());
    ShownDialog shown(dialog);
    shown.show();
    Task<int> closed = shown.nextResponse();
    // The response itself is not looked at: pressing OK and closing the window both answer true.
    co_await closed;
    co_return true;
}

} // namespace

std::string mediaCategoryOf(const std::string& path)
{
    // Only what follows the last dot counts: "/a/clip.old.MP4" is "mp4", hence "video". Without a
    // dot the extension is empty, and for "/a.b/readme" it is "b/readme"; neither matches, so both
    // answer "file".
    auto dot = path.find_last_of('.');
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    for (auto& c : extension)
        c = static_cast<char>(g_ascii_tolower(c));
    for (auto& category : mediaCategories())
        for (auto* known : category.extensions)
            if (extension == known)
                return category.name;
    return "file";
}

GtkWidget* findOpenDialog()
{
    GtkWidget* found = nullptr;
    GList* list = gtk_window_list_toplevels();
    // Stops at the first visible dialog in GTK's list. The pointer is borrowed: the caller gets no
    // reference and must not keep it past the dialog's life.
    for (GList* item = list; item && !found; item = item->next)
        if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_WIDGET(item->data);
    g_list_free(list);
    return found;
}

Value describeDialog(GtkWidget* dialog)
{
    Value out = Value::object();
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    out["title"] = title ? Value(title) : Value(nullptr);
    // Dialogs other than choosers end in this branch; a message dialog adds its kind and text, any
    // other has just the title.
    if (!GTK_IS_FILE_CHOOSER(dialog)) {
        if (GTK_IS_MESSAGE_DIALOG(dialog)) {
            GtkMessageType type = GTK_MESSAGE_INFO;
            char* text = nullptr;
            // g_object_get hands out a copy of the text, so it is freed below.
            g_object_get(dialog, "message-type", &type, "text", &text, nullptr);
            static constexpr const char* kinds[] = { "info", "warning", "question", "error", "other" };
            // The names follow the order of GtkMessageType, and a value beyond the last one is
            // described as "other".
            out["kind"] = kinds[type <= GTK_MESSAGE_OTHER ? type : GTK_MESSAGE_OTHER];
            out["text"] = text ? text : "";
            g_free(text);
        }
        return out;
    }
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    static constexpr const char* actions[] = { "open", "save", "select-folder", "create-folder" };
    auto action = gtk_file_chooser_get_action(chooser);
    // An action beyond the table falls back to index 0, "open".
    out["action"] = actions[action <= GTK_FILE_CHOOSER_ACTION_CREATE_FOLDER ? action : 0];
    Value filters = Value::array();
    GSList* list = gtk_file_chooser_list_filters(chooser);
    for (GSList* item = list; item; item = item->next) {
        const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(item->data));
        filters.push_back(name ? name : "");
    }
    // Frees the list cells alone; the filters still belong to the chooser.
    g_slist_free(list);
    out["filters"] = filters;
    GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
    const char* currentName = current ? gtk_file_filter_get_name(current) : nullptr;
    out["currentFilter"] = currentName ? Value(currentName) : Value(nullptr);
    // A typed name has a meaning for save choosers; the others get null without asking GTK, so the
    // key is present for every chooser.
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        char* name = gtk_file_chooser_get_current_name(chooser);
        out["currentName"] = name ? Value(name) : Value(nullptr);
        g_free(name);
    } else {
        out["currentName"] = nullptr;
    }
    out["select"] = static_cast<bool>(gtk_file_chooser_get_select_multiple(chooser));
    return out;
}

// Row 11 of the table.
void registerDialogBindings(DesktopContext& context)
{
    context.registerMethod("dialogs.openFile", openFile);
    // Saving and choosing a folder share one coroutine, since both answer a single "path"; the
    // lambda fixes the kind.
    context.registerMethod("dialogs.saveFile", [](Value argument) { return saveOrChoose(ChooserKind::save, std::move(argument)); });
    context.registerMethod("dialogs.chooseDirectory", [](Value argument) { return saveOrChoose(ChooserKind::folder, std::move(argument)); });
    context.registerMethod("media.pick", pickMedia);
    context.registerMethod("dialogs.message", showMessage);
}

} // namespace cv
