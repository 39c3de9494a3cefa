#pragma once
// "dragDrop.accept" {types} and "dragDrop.stop": the main window as a GTK drop destination for files
// and text, keeping its own target list. A drop becomes a CVDropEvent for the drop listeners.

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkSelectionData GtkSelectionData;

namespace cv {

// The MIME type of a path by the text after the last dot of the whole path, lower-cased; none without
// a dot, after a trailing dot, or for an extension the table lacks.
std::optional<std::string> mimeTypeForPath(std::string_view path);

// A dropped file.
struct CVIncomingFile {
    // The last segment of the path split at "/" and "\".
    std::string name;
    std::optional<std::string> mimeType;
    std::string path;

    static CVIncomingFile fromPath(std::string path);
    // {"name", "mimeType" (when known), "path"}
    Value toMap() const;
    // "CVIncomingFile(<name>, <type or 'unknown type'>)"
    std::string toString() const;
    bool operator==(const CVIncomingFile&) const = default;
};

// One drop.
struct CVDropEvent {
    std::vector<std::string> paths;
    std::vector<CVIncomingFile> extraFiles;
    std::vector<std::string> urls;
    std::optional<std::string> text;
    double x = 0;
    double y = 0;

    // The extra files, then one file per path.
    std::vector<CVIncomingFile> files() const;
    // No paths, and no text or an empty one.
    bool empty() const;
    // "CVDropEvent(files: [...], urls: [...], text: <text or null>, at: <x>,<y>)"
    std::string toString() const;
};

// The local paths of a text/uri-list: "file" URIs whose host is empty or "localhost", decoded by
// g_filename_from_uri ("+" stays); comments, other URIs and paths that are not UTF-8 are left out.
std::vector<std::string> readUriList(std::string_view bytes);

// Reads a drop's selection data at (x, y), filters it by the accepted types and hands a non-empty
// event to the drop listeners; answers whether the drop succeeded (what gtk_drag_finish is told).
bool receiveDrop(GtkSelectionData* data, double x, double y);

// The drop listeners: every non-empty accepted drop, in subscription order on the UI thread.
Broadcast<CVDropEvent>& dropEvents();

} // namespace cv
