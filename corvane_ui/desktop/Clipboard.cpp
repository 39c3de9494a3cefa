/*
 * Serves copy and paste for two GTK selections with one writer and one reader, each parameterised
 * by the selection atom. Writes answer at once; a read hands GTK a heap-allocated completer, and
 * onText completes it when the text arrives. Without a display, writes answer false and reads
 * answer null.
 */
#include "corvane_ui/desktop/Clipboard.h"

#include "corvane_core/support/Firewall.h"
#include "corvane_ui/desktop/Args.h"
#include "corvane_ui/desktop/BindingTable.h"

#include <gtk/gtk.h>

#include <memory>

namespace cv {

namespace {

int& storeCount()
{
    static int count = 0;
    return count;
}

GtkClipboard* clipboardFor(GdkAtom selection)
{
    GdkDisplay* display = gdk_display_get_default();
    return display ? gtk_clipboard_get_for_display(display, selection) : nullptr;
}

NativeBindingSyncHandler writer(GdkAtom selection)
{
    return [selection](Value argument) -> Value {
        GtkClipboard* clipboard = clipboardFor(selection);
        if (!clipboard)
            return false;
        std::string text = sanitizeUtf8(textOr(argMap(argument), "text"));
        // The byte length goes along, so GTK does not have to look for a terminator.
        gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
        return true;
    };
}

using TextReply = Completer<Value>;

void onText(GtkClipboard*, const gchar* text, gpointer data)
{
    // Takes back the ownership that readText released, so the completer is freed when this
    // callback ends.
    std::unique_ptr<TextReply> reply(static_cast<TextReply*>(data));
    // Null is the answer for a selection without text, and completing outside the guarded block
    // covers that case too.
    Value answer = nullptr;
    guardCallback([&] {
        if (text)
            answer = sanitizeUtf8(text);
    });
    reply->complete(std::move(answer));
}

Task<Value> readText(GdkAtom selection)
{
    GtkClipboard* clipboard = clipboardFor(selection);
    if (!clipboard)
        co_return nullptr;
    auto reply = std::make_unique<TextReply>();
    // onText deletes the heap completer, so the coroutine awaits a copy in its own frame; this
    // relies on both copies sharing one result.
    TextReply waiter = *reply;
    gtk_clipboard_request_text(clipboard, onText, reply.release());
    Value text = co_await waiter;
    co_return text;
}

void storeClipboard()
{
    if (GtkClipboard* clipboard = clipboardFor(GDK_SELECTION_CLIPBOARD)) {
        ++storeCount();
        gtk_clipboard_store(clipboard);
    }
}

} // namespace

int clipboardStoreCount() { return storeCount(); }

// Row 4 of the table.
void registerClipboardBindings(DesktopContext& context)
{
    context.registerMethodSync("clipboard.copy", writer(GDK_SELECTION_CLIPBOARD));
    context.registerMethod("clipboard.paste", [](Value) { return readText(GDK_SELECTION_CLIPBOARD); });
    context.registerMethodSync("clipboard.writeSelection", writer(GDK_SELECTION_PRIMARY));
    context.registerMethod("clipboard.readSelection", [](Value) { return readText(GDK_SELECTION_PRIMARY); });
    // Every registration appends a step, so registering twice on one context would store twice at
    // shutdown.
    context.shutdownSteps.push_back(storeClipboard);
}

} // namespace cv
