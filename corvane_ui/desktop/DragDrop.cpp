/*
 * Makes a top-level window a GTK drop destination for files and text, and turns accepted drops
 * into events for the listeners. acceptDrops records the window, its former target list and the
 * accepted types in one shared DropState; stopAccepting undoes this, and a weak reference clears
 * the state if the window dies first. GTK hands dropped data to onDragDataReceived, from where
 * receiveDrop has readDrop decode it as either a URI list or text, filters the result and emits it
 * unless it is empty. The MIME table serves the file descriptions an event builds from its paths.
 */
#include "corvane_ui/desktop/DragDrop.h"

#include "corvane_core/logging/Logger.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Firewall.h"
#include "corvane_ui/desktop/Args.h"
#include "corvane_ui/desktop/BindingTable.h"

#include <gtk/gtk.h>

#include <array>
#include <utility>

namespace cv {

namespace {

// Keys must be lower case, because mimeTypeForPath lower-cases the extension before comparing. The
// size is written out, so it has to grow with the table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kMimeTypes { {
    { "txt", "text/plain" },
    { "md", "text/markdown" },
    { "csv", "text/csv" },
    { "html", "text/html" },
    { "htm", "text/html" },
    { "json", "application/json" },
    { "xml", "application/xml" },
    { "pdf", "application/pdf" },
    { "zip", "application/zip" },
    { "png", "image/png" },
    { "jpg", "image/jpeg" },
    { "jpeg", "image/jpeg" },
    { "gif", "image/gif" },
    { "webp", "image/webp" },
    { "heic", "image/heic" },
    { "svg", "image/svg+xml" },
    { "mp3", "audio/mpeg" },
    { "m4a", "audio/mp4" },
    { "wav", "audio/wav" },
    { "mp4", "video/mp4" },
    { "mov", "video/quicktime" },
    { "webm", "video/webm" },
    { "doc", "application/msword" },
    { "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document" },
    { "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" },
    { "pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation" },
} };

// These numbers only label the targets for GTK: the signal handler ignores them, and readDrop goes
// by the data type of the selection instead.
constexpr guint kUriTargets = 0;
constexpr guint kTextTargets = 1;

// The window that accepts drops (a weak pointer) and what it had before.
struct DropState {
    GtkWidget* window = nullptr;
    bool acceptsFiles = false;
    bool acceptsText = false;
    // An own reference to the list the window had before, or null if it had none; stopAccepting
    // chooses by this between restoring the list and unsetting the destination.
    GtkTargetList* savedTargets = nullptr;
    gulong handler = 0;
    Broadcast<CVDropEvent> listeners;
};

// Created on first use and kept for the whole run, so the listeners stay subscribed across accept
// and stop calls.
DropState& dropState()
{
    static DropState state;
    return state;
}

std::string bracketed(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += items[i];
    }
    return out + "]";
}

// The drop window died: its handler went with it; the saved list is ours to release.
void onDropWindowGone(gpointer, GObject*)
{
    auto& state = dropState();
    // With the window cleared, a later stopAccepting returns early instead of disconnecting from a
    // destroyed object.
    state.window = nullptr;
    state.handler = 0;
    if (auto* saved = std::exchange(state.savedTargets, nullptr))
        gtk_target_list_unref(saved);
}

// Does nothing when no window accepts drops, so it may be called repeatedly and before the first
// accept.
void stopAccepting()
{
    auto& state = dropState();
    GtkWidget* window = state.window;
    if (!window)
        return;
    if (state.handler)
        g_signal_handler_disconnect(window, std::exchange(state.handler, 0));
    if (auto* saved = std::exchange(state.savedTargets, nullptr)) {
        // The window takes its own reference to the list, so the one held in the state is released
        // right after.
        gtk_drag_dest_set_target_list(window, saved);
        gtk_target_list_unref(saved);
    } else {
        gtk_drag_dest_unset(window);
    }
    // The function and data pointer must match those given to g_object_weak_ref. A reference left
    // behind would fire when this window dies and wipe the state of a window accepted later.
    g_object_weak_unref(G_OBJECT(window), onDropWindowGone, nullptr);
    state.window = nullptr;
}

void onDragDataReceived(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint, guint time, gpointer)
{
    guardCallback([&] {
        // The drop is read and delivered first because its result is the success flag for
        // gtk_drag_finish. The FALSE after it tells the source not to delete its data, as drops
        // are copies.
        bool success = receiveDrop(data, x, y);
        if (context)
            gtk_drag_finish(context, success, FALSE, time);
    });
}

bool acceptDrops(const Value& argument)
{
    Value map = argMap(argument);
    // Missing or null types mean both kinds. A given list replaces this default entirely:
    // ["files"] refuses text, and entries other than the two known words have no effect.
    Value types = Value::array({ "files", "text" });
    if (const Value* given = findMember(map, "types"); given && !given->is_null()) {
        if (!given->is_array())
            throw TypeError("dragDrop.accept needs a list of types, got " + valueTypeName(*given) + ".");
        types = *given;
    }
    GtkWindow* found = findToplevelWindow();
    if (!found)
        return false;
    GtkWidget* window = GTK_WIDGET(found);
    // Must come before the window's target list is read. On a second accept for the same window,
    // the list found would otherwise be the merged one from the first, and it would be saved as
    // the window's own. The bad-argument and no-window exits above come earlier, so they leave a
    // running acceptance untouched.
    stopAccepting();

    auto& state = dropState();
    state.acceptsFiles = false;
    state.acceptsText = false;
    for (auto& type : types) {
        std::string text = valueTextForm(type);
        state.acceptsFiles = state.acceptsFiles || text == "files";
        state.acceptsText = state.acceptsText || text == "text";
    }
    // The reference is taken before gtk_drag_dest_set, which replaces the window's destination
    // settings and drops its hold on the old list.
    if (GtkTargetList* own = gtk_drag_dest_get_target_list(window))
        state.savedTargets = gtk_target_list_ref(own);
    gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);

    // The window's own targets, then ours.
    GtkTargetList* targets = nullptr;
    // The entries are copied into a new list through a table, so adding our targets leaves the
    // saved list as it was for stopAccepting to restore.
    if (state.savedTargets) {
        gint count = 0;
        GtkTargetEntry* table = gtk_target_table_new_from_list(state.savedTargets, &count);
        targets = gtk_target_list_new(table, static_cast<guint>(count));
        gtk_target_table_free(table, count);
    } else {
        targets = gtk_target_list_new(nullptr, 0);
    }
    if (state.acceptsFiles)
        gtk_target_list_add_uri_targets(targets, kUriTargets);
    if (state.acceptsText)
        gtk_target_list_add_text_targets(targets, kTextTargets);
    gtk_drag_dest_set_target_list(window, targets);
    gtk_target_list_unref(targets);

    state.handler = g_signal_connect(window, "drag-data-received", G_CALLBACK(onDragDataReceived), nullptr);
    state.window = window;
    g_object_weak_ref(G_OBJECT(window), onDropWindowGone, nullptr);
    return true;
}

// The event of a drop's selection data.
CVDropEvent readDrop(GtkSelectionData* data, double x, double y)
{
    CVDropEvent event;
    event.x = x;
    event.y = y;
    if (!data)
        return event;
    // The name is a new string owned by the caller, so it is copied and freed at once.
    gchar* typeName = gdk_atom_name(gtk_selection_data_get_data_type(data));
    std::string type = typeName ? typeName : "";
    g_free(typeName);
    // A URI list yields paths only and never falls through to the text branch. If it holds no
    // usable local file, the event stays empty and receiveDrop reports failure.
    if (type == "text/uri-list") {
        gint length = 0;
        const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
        if (bytes && length > 0)
            event.paths = readUriList(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
        return event;
    }
    // Null when the data cannot be read as text, which leaves the event's text unset; otherwise a
    // new string to be freed here.
    if (guchar* text = gtk_selection_data_get_text(data)) {
        event.text = sanitizeUtf8(reinterpret_cast<const char*>(text));
        g_free(text);
    }
    return event;
}

} // namespace

std::optional<std::string> mimeTypeForPath(std::string_view path)
{
    // A dot in a directory name does no harm: "/my.dir/file" gives "dir/file", which matches no
    // key. "photo.JPG" gives "jpg" and so "image/jpeg", while "a.tar.gz" gives "gz" and no type.
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == path.size())
        return std::nullopt;
    std::string extension(path.substr(dot + 1));
    for (auto& c : extension)
        c = static_cast<char>(g_ascii_tolower(c));
    for (auto& [known, type] : kMimeTypes)
        if (extension == known)
            return std::string(type);
    return std::nullopt;
}

CVIncomingFile CVIncomingFile::fromPath(std::string path)
{
    CVIncomingFile file;
    // Without a separator the whole path is the name; a path ending in one gets an empty name.
    // Name and type are both taken before the path is moved away.
    auto separator = path.find_last_of("/\\");
    file.name = separator == std::string::npos ? path : path.substr(separator + 1);
    file.mimeType = mimeTypeForPath(path);
    file.path = std::move(path);
    return file;
}

Value CVIncomingFile::toMap() const
{
    Value out = Value::object();
    out["name"] = name;
    if (mimeType)
        out["mimeType"] = *mimeType;
    out["path"] = path;
    return out;
}

std::string CVIncomingFile::toString() const { return "CVIncomingFile(" + name + ", " + mimeType.value_or("unknown type") + ")"; }

std::vector<CVIncomingFile> CVDropEvent::files() const
{
    std::vector<CVIncomingFile> out = extraFiles;
    for (auto& path : paths)
        out.push_back(CVIncomingFile::fromPath(path));
    return out;
}

bool CVDropEvent::empty() const { return paths.empty() && (!text || text->empty()); }

std::string CVDropEvent::toString() const
{
    std::vector<std::string> fileTexts;
    for (auto& file : files())
        fileTexts.push_back(file.toString());
    return "CVDropEvent(files: " + bracketed(fileTexts) + ", urls: " + bracketed(urls) + ", text: " + text.value_or("null")
        + ", at: " + valueTextForm(Value(x)) + "," + valueTextForm(Value(y)) + ")";
}

std::vector<std::string> readUriList(std::string_view bytes)
{
    std::vector<std::string> paths;
    std::size_t start = 0;
    // The last line needs no line end. For the four bytes "a\r\nb" the start goes 0, 3, 5 and the
    // loop ends; a trailing line end just adds an empty line, which is skipped.
    while (start <= bytes.size()) {
        auto end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string line(bytes.substr(start, end - start));
        // "\r\n" is one line end.
        start = end + (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n' ? 2 : 1);
        g_strstrip(line.data());
        // g_strstrip works in place and moves the terminating null without changing the string's
        // size. " a " still counts three bytes afterwards, and this cuts it to one.
        line.resize(std::char_traits<char>::length(line.c_str()));
        if (line.empty() || line[0] == '#')
            continue;
        gchar* host = nullptr;
        // Gives null for other schemes and malformed URIs. Both results are allocated by GLib, so
        // the host is judged before it is freed and the path is copied before its release.
        gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
        bool local = !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0;
        g_free(host);
        if (!path)
            continue;
        std::string decoded = path;
        g_free(path);
        if (!local || decoded.empty())
            continue;
        // File names on Linux are plain bytes and need not be UTF-8. Only the offending file is
        // skipped; the rest of the drop goes on.
        if (!g_utf8_validate(decoded.data(), static_cast<gssize>(decoded.size()), nullptr)) {
            logMessage("A dropped file whose name is not UTF-8 was left out.", { .level = CVLogLevel::warn, .tag = "corvane.dragdrop" });
            continue;
        }
        paths.push_back(std::move(decoded));
    }
    return paths;
}

bool receiveDrop(GtkSelectionData* data, double x, double y)
{
    auto& state = dropState();
    CVDropEvent event = readDrop(data, x, y);
    // The event is refused as a whole if it carries a kind that is not accepted. readDrop fills
    // either paths or text, so no accepted half is lost.
    bool allowed = (event.paths.empty() || state.acceptsFiles) && (!event.text || state.acceptsText);
    if (!allowed) {
        CVDropEvent emptied;
        emptied.x = x;
        emptied.y = y;
        event = std::move(emptied);
    }
    if (event.empty())
        return false;
    state.listeners.emit(event);
    return true;
}

Broadcast<CVDropEvent>& dropEvents() { return dropState().listeners; }

void registerDragDropBindings(DesktopContext& context)
{
    context.registerMethodSync("dragDrop.accept", [](Value argument) -> Value { return acceptDrops(argument); });
    // Answers true even when nothing was being accepted.
    context.registerMethodSync("dragDrop.stop", [](Value) -> Value {
        stopAccepting();
        return true;
    });
}

} // namespace cv
