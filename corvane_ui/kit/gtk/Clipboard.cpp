/*
 * Text goes out through one process-wide writer function, which starts as the GTK one and can be
 * swapped at run time.
 */
#include "corvane_ui/kit/gtk/Clipboard.h"

#include <gtk/gtk.h>

namespace cv::ui {

namespace {

void writeGtkClipboard(const std::string& text)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
}

ClipboardWriter& clipboardWriter()
{
    static ClipboardWriter writer = writeGtkClipboard;
    return writer;
}

} // namespace

void setClipboardText(const std::string& text) { clipboardWriter()(text); }

void setClipboardWriter(ClipboardWriter writer)
{
    // Calling an empty std::function throws, so the stored writer is kept callable.
    clipboardWriter() = writer ? std::move(writer) : ClipboardWriter(writeGtkClipboard);
}

} // namespace cv::ui
