#pragma once
// Modal file choosers and message boxes: "dialogs.openFile", "dialogs.saveFile",
// "dialogs.chooseDirectory", "media.pick" and "dialogs.message". Each dialog answers from its
// "response" signal (no nested loop) and is destroyed on every exit.

#include "corvane_core/support/Value.h"

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace cv {

// The media category of a path by its extension, case-insensitively: "image", "video", "audio" or "file".
std::string mediaCategoryOf(const std::string& path);

// What a chooser or message box shows: {title, action, filters: [names], currentFilter, currentName,
// select} for a file chooser (select: multiple selection), {title, kind, text} for a message box.
Value describeDialog(GtkWidget* dialog);
// The first visible dialog among the toplevels, or none.
GtkWidget* findOpenDialog();

} // namespace cv
