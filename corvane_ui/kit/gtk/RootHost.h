#pragma once
// The root of a window's views: a GtkOverlay ("cv-root") in the window whose main child holds the
// page content and whose overlay entries (modal barriers, dialogs, snack bar, tooltips) lie above
// it. Every tree of the window is wrapped in the window's display settings and theme; a change of
// the window size, the animation setting, the brightness or the scale factor rebuilds dependants.
//
// The window's key presses go first to the hardware-key handlers, then GTK carries them from the
// focus widget up through the proxies around it.

#include "corvane_ui/kit/core/BuildOwner.h"
#include "corvane_ui/kit/core/KeyEvent.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/GtkHost.h"

#include "corvane_core/support/Broadcast.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace cv::ui {

class RootHost {
public:
    RootHost(GtkWindow* window, BuildOwner& owner);
    ~RootHost();
    RootHost(const RootHost&) = delete;
    RootHost& operator=(const RootHost&) = delete;

    // The page content; built in the next frame.
    void setView(ViewRef content);
    // The theme of every tree of the window; installs its stylesheet for the window's screen.
    void setTheme(std::shared_ptr<const ThemeData> theme);
    // The app-level switch that disables animations.
    void setDisableAnimations(bool disable);
    const DisplaySettings& displaySettings() const { return m_settings; }
    const std::shared_ptr<const ThemeData>& theme() const { return m_theme; }

    using OverlayId = std::uint64_t;
    // An entry above the content and the entries before it; a pass-through entry lets the pointer
    // reach what lies below it.
    OverlayId insertOverlay(ViewRef view, bool passThrough = false);
    void removeOverlay(OverlayId id);

    // Runs before GTK's own key handling; a handler answering true stops the event.
    Subscription addHardwareKeyHandler(std::function<bool(const KeyEvent&)> handler);
    // Told of every pointer press (and, with scroll true, every scroll) in the window, in the
    // capture phase: before any widget sees the event. The position is in the window's coordinates.
    Subscription addPointerDownHandler(std::function<void(Offset position, bool scroll)> handler);

    GtkWindow* window() const { return m_window; }
    GtkWidget* rootWidget() const { return m_overlay; }
    GtkRenderHost& renderHost() { return m_host; }
    BuildOwner& owner() const { return m_owner; }
    ViewContext* contentContext() const { return m_content->rootContext(); }

    // The host of a widget inside it, else of the widget's window: its direct child, or a child of a
    // container that wraps the root there (the menu bar's box).
    static RootHost* of(GtkWidget* widget);

private:
    // Unmounts the views and lets go of the window: from the destructor, or when the window is
    // destroyed first (its widgets are still there while its "destroy" handlers run).
    void tearDown();
    static void onWindowDestroy(GtkWidget* window, gpointer self);
    struct Overlay {
        std::unique_ptr<WidgetNode> container;
        std::unique_ptr<ViewRoot> root;
        ViewRef view;
    };

    ViewRef wrap(const ViewRef& view) const;
    void refresh();
    void updateSettings(DisplaySettings next);
    DisplaySettings readPlatformSettings() const;
    static void onAllocate(GtkWidget* widget, GdkRectangle* allocation, gpointer self);
    static void onSettingChanged(GObject* object, GParamSpec* spec, gpointer self);
    static gboolean onConfigure(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void onRealize(GtkWidget* widget, gpointer self);
    static gboolean onKey(GtkWidget* widget, GdkEventKey* event, gpointer self);

    GtkWindow* m_window;
    BuildOwner& m_owner;
    GtkRenderHost m_host;
    GtkWidget* m_overlay;
    std::unique_ptr<WidgetNode> m_contentNode;
    std::unique_ptr<ViewRoot> m_content;
    ViewRef m_contentView;
    std::map<OverlayId, Overlay> m_overlays;
    OverlayId m_nextOverlay = 0;
    std::shared_ptr<const ThemeData> m_theme;
    DisplaySettings m_settings;
    bool m_disableAnimations = false;
    // Whether the content has been given a size: before, the window's own (its default) stands in.
    bool m_allocated = false;
    std::map<std::uint64_t, std::function<bool(const KeyEvent&)>> m_keyHandlers;
    std::map<std::uint64_t, std::function<void(Offset, bool)>> m_pointerHandlers;
    GtkGesture* m_pressCapture = nullptr;
    GtkEventController* m_scrollCapture = nullptr;
    void notifyPointerDown(bool scroll);
    std::uint64_t m_nextKeyHandler = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::vector<std::pair<GObject*, gulong>> m_handlers;
    bool m_tornDown = false;
    bool m_stylesheetInstalled = false;
    void ensureStylesheet();
};

} // namespace cv::ui
