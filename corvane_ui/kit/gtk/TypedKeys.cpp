#include "corvane_ui/kit/gtk/TypedKeys.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace cv::ui {

namespace {

struct Binding {
    guint32 time = 0;
    KeySym plain = NoSymbol;
    KeySym shifted = NoSymbol;
};

// What each keycode was bound to, oldest first. A key may wait in the queue while a whole word is
// typed through one spare keycode, so the list reaches back a few hundred bindings.
constexpr std::size_t kBindingsKept = 512;

std::mutex& bindingsMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct KeycodeBindings {
    // Bound to nothing at some moment: a keycode tools borrow, not one of the layout's keys.
    bool spare = false;
    std::deque<Binding> list;
};

std::map<unsigned, KeycodeBindings>& bindings()
{
    static auto* map = new std::map<unsigned, KeycodeBindings>();
    return *map;
}

template<typename Sym>
void store(int first, int count, int perKeycode, const Sym* syms, guint32 time)
{
    std::lock_guard lock(bindingsMutex());
    for (int i = 0; i < count; ++i) {
        Binding binding { time, perKeycode > 0 ? KeySym(syms[i * perKeycode]) : NoSymbol, perKeycode > 1 ? KeySym(syms[i * perKeycode + 1]) : NoSymbol };
        auto& keycode = bindings()[unsigned(first + i)];
        keycode.spare = keycode.spare || binding.plain == NoSymbol;
        auto& list = keycode.list;
        // The server reports one change once for each keyboard device.
        if (!list.empty() && list.back().time == time && list.back().plain == binding.plain && list.back().shifted == binding.shifted)
            continue;
        list.push_back(binding);
        if (list.size() > kBindingsKept)
            list.pop_front();
    }
}

void record(Display* display, int first, int count, guint32 time)
{
    if (count <= 0)
        return;
    int perKeycode = 0;
    KeySym* syms = XGetKeyboardMapping(display, KeyCode(first), count, &perKeycode);
    if (!syms)
        return;
    store(first, count, perKeycode, syms, time);
    XFree(syms);
}

// Each client's keyboard map request as the server takes it, keysyms included: nothing can bind the
// keycode back before it is read.
void onRecordedRequest(XPointer, XRecordInterceptData* data)
{
    if (data->category == XRecordFromClient && !data->client_swapped && data->data_len * 4 >= sz_xChangeKeyboardMappingReq) {
        const auto* request = reinterpret_cast<const xChangeKeyboardMappingReq*>(data->data);
        std::size_t syms = std::size_t(request->keyCodes) * request->keySymsPerKeyCode;
        if (request->reqType == X_ChangeKeyboardMapping && sz_xChangeKeyboardMappingReq + syms * 4 <= std::size_t(data->data_len) * 4)
            store(request->firstKeyCode, request->keyCodes, request->keySymsPerKeyCode,
                reinterpret_cast<const CARD32*>(data->data + sz_xChangeKeyboardMappingReq), guint32(data->server_time));
    }
    XRecordFreeData(data);
}

// Records the keyboard map requests of every client; false when the server has no RECORD.
bool recordRequests(Display* control, Display* data)
{
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control, &major, &minor))
        return false;
    XRecordRange* range = XRecordAllocRange();
    if (!range)
        return false;
    range->core_requests.first = X_ChangeKeyboardMapping;
    range->core_requests.last = X_ChangeKeyboardMapping;
    XRecordClientSpec clients = XRecordAllClients;
    XRecordContext context = XRecordCreateContext(control, XRecordFromServerTime, &clients, 1, &range, 1);
    XFree(range);
    XSync(control, False);
    if (!context)
        return false;
    // Blocks for the life of the process, calling back for each request.
    return XRecordEnableContext(data, context, onRecordedRequest, nullptr);
}

// Runs on a thread of its own for the life of the process; its connections to the server are opened
// here, not on the loop that is about to draw the first frame.
void watch(std::string name)
{
    Display* display = XOpenDisplay(name.c_str());
    if (!display)
        return;
    int opcode = 0, xkbEvent = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &xkbEvent, &error, &major, &minor)) {
        XCloseDisplay(display);
        return;
    }
    // The map as it stands tells the spare keycodes.
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    record(display, minKeycode, maxKeycode - minKeycode + 1, 0);
    if (Display* data = XOpenDisplay(name.c_str())) {
        if (recordRequests(display, data))
            return;
        XCloseDisplay(data);
    }
    // Without RECORD, each change is read when the server announces it: a binding undone within the
    // round trip is missed.
    XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != xkbEvent)
            continue;
        auto* xkb = reinterpret_cast<XkbEvent*>(&event);
        if (xkb->any.xkb_type != XkbMapNotify)
            continue;
        const XkbMapNotifyEvent& map = xkb->map;
        if (map.changed & XkbKeySymsMask)
            record(display, map.first_key_sym, map.num_key_syms, guint32(map.time));
    }
}

gboolean onKeyEmission(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count < 2)
        return TRUE;
    auto* event = static_cast<GdkEventKey*>(g_value_get_boxed(&values[1]));
    if (!event || (event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE))
        return TRUE;
    // GDK translated the key with the map as it stood when it got to it: bound back to nothing, or
    // already bound to the next letter.
    guint keyval = typedKeyvalAt(event->hardware_keycode, event->time, event->state & GDK_SHIFT_MASK);
    if (!keyval || keyval == event->keyval)
        return TRUE;
    event->keyval = keyval;
    gunichar letter = gdk_keyval_to_unicode(keyval);
    if (event->type == GDK_KEY_PRESS && letter && !g_unichar_iscntrl(letter)) {
        char utf8[8] = {};
        int length = g_unichar_to_utf8(letter, utf8);
        g_free(event->string);
        event->string = g_strndup(utf8, length);
        event->length = length;
    }
    return TRUE;
}

} // namespace

guint typedKeyvalAt(guint keycode, guint32 time, bool shifted)
{
    std::lock_guard lock(bindingsMutex());
    auto found = bindings().find(keycode);
    if (found == bindings().end() || !found->second.spare)
        return 0;
    // The binding in force when the key was pressed: the newest one made no later than the key. A
    // binding back to nothing in the same millisecond as the key may have followed it, so it does
    // not count; any other binding to nothing means the letter was not seen, and none is made up.
    const auto& list = found->second.list;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->time > time || (it->plain == NoSymbol && it->time == time))
            continue;
        if (it->plain == NoSymbol)
            return 0;
        KeySym sym = it->plain;
        if (shifted && it->shifted != NoSymbol) {
            sym = it->shifted;
        } else if (shifted) {
            KeySym lower = NoSymbol, upper = NoSymbol;
            XConvertCase(it->plain, &lower, &upper);
            sym = upper;
        }
        return guint(sym);
    }
    return 0;
}

void mendTypedKeys(GdkDisplay* display)
{
    static bool started = false;
    if (started || !display || !GDK_IS_X11_DISPLAY(display))
        return;
    started = true;
    // Until the watcher has read the map, keys keep GDK's translation (no binding is known).
    std::thread(watch, std::string(gdk_display_get_name(display))).detach();

    gpointer widgetClass = g_type_class_ref(GTK_TYPE_WIDGET);
    g_signal_add_emission_hook(g_signal_lookup("key-press-event", GTK_TYPE_WIDGET), 0, onKeyEmission, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("key-release-event", GTK_TYPE_WIDGET), 0, onKeyEmission, nullptr, nullptr);
    g_type_class_unref(widgetClass);
}

} // namespace cv::ui
