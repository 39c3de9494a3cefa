/*
 * Reads the desktop's colour scheme over the session bus and keeps following it. start() asks for
 * the bus; onBus subscribes to changes and sends one read; the read's reply and later signals both
 * end in receive(), which stores the brightness and emits when it differs. Pending calls carry
 * weak pointers to Impl and the signal a raw one, so destroying Impl has to cancel the calls and
 * end the subscription. themeBrightness() weighs the portal's value against the app's mode and the
 * toolkit's brightness.
 */
#include "app/screens/routes/DesktopAppearance.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"

#include <gio/gio.h>

namespace kestrine {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";

// The uint32 inside a variant, through any number of variant wrappers.
std::optional<unsigned> colorSchemeOf(GVariant* value)
{
    // Takes a reference of its own so the loop can release whichever layer it holds, leaving the
    // caller's reference alone. A uint32 1 inside two wrappers goes round the loop twice and gives
    // 1; a string gives none.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<unsigned> scheme;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
        scheme = g_variant_get_uint32(inner);
    g_variant_unref(inner);
    return scheme;
}

} // namespace

struct DesktopAppearance::Impl {
    DesktopAppearance* owner = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    // The read alone, abandoned after the time-out.
    GCancellable* reading = g_cancellable_new();
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    std::optional<cv::TimerId> timer;
    bool answered = false;

    ~Impl()
    {
        // Cancelled calls still get their callbacks later; by then their weak pointers no longer
        // lock, so they release what they were given and leave.
        g_cancellable_cancel(cancellable);
        g_cancellable_cancel(reading);
        if (timer)
            cv::scheduler().cancel(*timer);
        if (bus && subscription)
            g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (bus)
            g_object_unref(bus);
        g_object_unref(cancellable);
        g_object_unref(reading);
    }

    static void onBus(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* weak = static_cast<std::weak_ptr<Impl>*>(data);
        std::shared_ptr<Impl> self = weak->lock();
        delete weak;
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        // The finish call hands over a reference, which must be dropped here when no Impl is left
        // to own it.
        if (!self) {
            if (bus)
                g_object_unref(bus);
            return;
        }
        if (!bus)
            return;
        self->bus = bus;
        // Subscribing before the read leaves no gap in which a change could go unnoticed; if a
        // signal overtakes the reply, answered makes onRead ignore the older value.
        self->subscription = g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath,
            kAppearanceNamespace, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onSettingChanged, self.get(), nullptr);
        g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "ReadOne",
            g_variant_new("(ss)", kAppearanceNamespace, kColorSchemeKey), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
            self->reading, &Impl::onRead, new std::weak_ptr<Impl>(self));
    }

    static void onRead(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* weak = static_cast<std::weak_ptr<Impl>*>(data);
        std::shared_ptr<Impl> self = weak->lock();
        delete weak;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        // An error or a cancellation ends here and leaves the brightness as it was, which is none
        // unless a signal has already come.
        if (!reply)
            return;
        if (self && !self->answered) {
            self->answered = true;
            if (self->timer)
                cv::scheduler().cancel(*std::exchange(self->timer, std::nullopt));
            GVariant* value = g_variant_get_child_value(reply, 0);
            std::optional<unsigned> scheme = colorSchemeOf(value);
            g_variant_unref(value);
            if (scheme) {
                DesktopAppearance* owner = self->owner;
                unsigned received = *scheme;
                cv::ui::guardToolkitCallback("reading the desktop's colour scheme", [&] { owner->receive(received); });
            }
        }
        g_variant_unref(reply);
    }

    static void onSettingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        const gchar* space = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
            return;
        // The two strings point into parameters and need no freeing; value is a new reference and
        // is released below.
        g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
        std::optional<unsigned> scheme;
        if (g_strcmp0(space, kAppearanceNamespace) == 0 && g_strcmp0(key, kColorSchemeKey) == 0)
            scheme = colorSchemeOf(value);
        g_variant_unref(value);
        if (!scheme)
            return;
        self->answered = true;
        // Copied to locals because a listener reached through receive() may reset the reader and
        // free this Impl.
        DesktopAppearance* owner = self->owner;
        unsigned received = *scheme;
        cv::ui::guardToolkitCallback("following the desktop's colour scheme", [&] { owner->receive(received); });
    }
};

cv::ui::Brightness themeBrightness(SystemAppearance mode, std::optional<cv::ui::Brightness> portal, cv::ui::Brightness platform)
{
    switch (mode) {
    case SystemAppearance::light:
        return cv::ui::Brightness::light;
    case SystemAppearance::dark:
        return cv::ui::Brightness::dark;
    case SystemAppearance::system:
        break;
    }
    // In system mode the portal wins: portal light with platform dark gives light, while no portal
    // answer gives dark.
    return portal.value_or(platform);
}

cv::ui::Brightness brightnessOfColorScheme(unsigned value) { return value == 1 ? cv::ui::Brightness::dark : cv::ui::Brightness::light; }

DesktopAppearance& DesktopAppearance::instance()
{
    static DesktopAppearance appearance;
    return appearance;
}

void DesktopAppearance::start(cv::Duration timeout)
{
    if (m_impl)
        return;
    m_impl = std::make_shared<Impl>();
    m_impl->owner = this;
    std::weak_ptr<Impl> weak = m_impl;
    // Until the portal answers, or past the time-out, it counts as absent and the toolkit's brightness
    // holds. A late answer still applies: on a loaded desktop the portal can take longer than the time-out,
    // and abandoning the read would leave the wrong theme until the scheme next changes.
    m_impl->timer = cv::scheduler().schedule(timeout, [weak] {
        if (auto self = weak.lock())
            self->timer.reset();
    });
    // The callback deletes this heap-allocated weak pointer; a strong one would keep a reset Impl
    // alive until the bus answered.
    g_bus_get(G_BUS_TYPE_SESSION, m_impl->cancellable, &Impl::onBus, new std::weak_ptr<Impl>(weak));
}

void DesktopAppearance::receive(unsigned colorScheme)
{
    cv::ui::Brightness next = brightnessOfColorScheme(colorScheme);
    // An unset brightness differs from both values, so the first answer emits even when it is
    // light. Going from 0 to 2 emits nothing, as both mean light.
    if (m_brightness == next)
        return;
    m_brightness = next;
    m_changes.emit(0);
}

void DesktopAppearance::resetForTesting()
{
    // With the Impl gone, start() works again; listeners of changes() stay subscribed and are not
    // told of the reset.
    m_impl.reset();
    m_brightness.reset();
}

} // namespace kestrine
