/*
 * Makes a child view behave as a link on GTK and shows a small live preview of the page the link
 * leads to. NavLinkState::build turns taps, presses, keys and hover into calls on one state
 * object, which navigates, opens the link outside, shows a menu or passes hover to NavLinkTimers;
 * the timers call back through hooks to preload or preview. The preview is an overlay on the
 * window's root host, paired with an outside-press handler and a local history entry in the
 * router, and hidePreview takes down all three. The link button wraps its label in such a link and
 * shares its focus node with it. Callbacks that may run late hold a weak token that dispose
 * expires.
 */
#include "corvane_ui/navigation/gtk/Links.h"

#include "corvane_ui/navigation/core/LinkRules.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/core/PageShellScope.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include "corvane_ui/kit/core/Actions.h"
#include "corvane_ui/kit/core/Images.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Demo.h"
#include "corvane_ui/kit/gtk/BoxWidget.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/ImageLoading.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/RootHost.h"
#include "corvane_ui/kit/gtk/Text.h"

#include <gtk/gtk.h>

namespace cv::ui {

// The key that build gives the link's proxy view. It depends on the location alone, so two links
// to "/a" both get "cv-link:/a".
std::string linkWidgetKey(const std::string& location) { return "cv-link:" + location; }

namespace {

// Turns a theme text style into a box style with the given colour. A text height of 0 or less sets
// no line height, so the box style's own default applies instead of a collapsed line.
CVBoxStyle linkTextStyle(const TextStyle& text, Color color)
{
    return CVBoxStyle({ .color = color, .fontSize = text.fontSize, .fontWeight = text.fontWeight, .letterSpacing = text.letterSpacing,
        .fontFamily = pangoFontFamily(text.fontFamily), .lineHeight = text.height > 0 ? std::optional<double>(text.height) : std::nullopt });
}

// The sign-in placeholder -----------------------------------------------------------------------

class SignInPlaceholderView final : public StatelessView {
public:
    explicit SignInPlaceholderView(std::optional<std::string> title) : m_title(std::move(title)) { }
    ViewRef build(ViewContext& context) const override
    {
        // A missing title and an empty one look the same: the title text is left out, while the
        // 4-unit gap and the lock row stay.
        const auto& theme = themeOf(context);
        const auto& scheme = theme.colorScheme;
        std::vector<ViewRef> column;
        if (m_title && !m_title->empty())
            column.push_back(makeView<CVText>(*m_title, linkTextStyle(theme.textTheme.titleMedium, scheme.onSurface)));
        column.push_back(makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle({ .height = 4.0 }) }));
        // The icon takes the hint colour from the text colour of its box.
        ViewRef lock = makeView<IconView>(CVIcon::lockOutline, 16);
        column.push_back(makeView<CVBox>(CVBox::Fields {
            .children = { lock, makeView<CVText>("Sign in to view this page.", linkTextStyle(theme.textTheme.bodySmall, scheme.onSurface.withOpacity(0.6))) },
            .layout = CVBoxLayout::row,
            .crossAlign = CVCrossAlign::center,
            .spacing = 6 }));
        return makeView<CVBox>(CVBox::Fields {
            .children = std::move(column), .style = CVBoxStyle({ .padding = EdgeInsets::all(16) }), .crossAlign = CVCrossAlign::start });
    }

private:
    std::optional<std::string> m_title;
};

// The preview card ------------------------------------------------------------------------------

constexpr double kCaptionHeight = 48;
// The size the previewed page is told it has and is laid out at, whatever the size of the card it
// is then scaled into.
constexpr Size kPreviewLayout { 1200, 850 };

// Puts off calling a page builder until this view is built itself. The builder then gets a context
// below the surrounding scopes, which is how the preview's display settings reach the page.
class Builder final : public StatelessView {
public:
    explicit Builder(PageViewBuilder build) : m_build(std::move(build)) { }
    // An empty builder yields no view; calling an empty std::function would throw
    // std::bad_function_call.
    ViewRef build(ViewContext& context) const override { return m_build ? m_build(context) : nullptr; }

private:
    PageViewBuilder m_build;
};

// Fills the overlay and places the card in it: the scaled page on top, the caption below. The
// card's rectangle is worked out anew at each build from the anchor and the current display size.
class LinkPreviewCardView final : public StatelessView {
public:
    LinkPreviewCardView(Rect anchor, std::string caption, PageViewBuilder page, std::optional<ViewKey> key)
        : m_anchor(anchor)
        , m_caption(std::move(caption))
        , m_page(std::move(page))
        , m_key(std::move(key))
    {
    }
    ViewRef build(ViewContext& context) const override
    {
        const auto& settings = displaySettingsOf(context);
        const auto& theme = themeOf(context);
        Rect card = linkPreviewCardRect(m_anchor, settings.size);
        // Page area and caption together fill the card exactly, even a very low one. A card 300
        // high gives 252 to the page and 48 to the caption; a card 30 high gives 0 and 30, because
        // the caption's height below is capped by the card's.
        double pageHeight = std::max(0.0, card.height() - kCaptionHeight);

        // A changed copy, so the page reads 1200 by 850 as its display size and arranges itself
        // for that, while all other settings stay those of the real window.
        DisplaySettings previewSettings = settings;
        previewSettings.size = kPreviewLayout;
        ViewRef page = makeView<DisplaySettingsScope>(previewSettings, makeView<Builder>(m_page));
        ViewRef scaled = BoxLayoutView::filling(page, BoxEffects { .scaledLayout = kPreviewLayout });
        ViewRef pageArea = makeView<CVBox>(CVBox::Fields { .child = scaled, .style = CVBoxStyle({ .width = card.width(), .height = pageHeight }) });
        CVBoxStyle captionText = linkTextStyle(theme.textTheme.bodySmall, theme.colorScheme.onSurface);
        // A long location is cut with an ellipsis after two lines, since the caption's height is
        // fixed and cannot grow with its text.
        captionText = captionText.copyWith({ .maxLines = 2, .overflow = TextOverflow::ellipsis });
        ViewRef caption = makeView<CVBox>(CVBox::Fields { .child = makeView<CVText>(m_caption, captionText),
            .style = CVBoxStyle({ .padding = EdgeInsets { 12, 8, 12, 8 }, .backgroundColor = theme.colorScheme.surfaceContainerHighest,
                .width = card.width(), .height = std::min(kCaptionHeight, card.height()) }) });
        ViewRef surface = makeView<CVBox>(CVBox::Fields { .children = { pageArea, caption },
            .style = CVBoxStyle({ .borderRadius = CornerRadii::all(12),
                .backgroundColor = theme.pageBackground,
                .animationDuration = Duration(std::chrono::milliseconds(200)),
                .clip = true,
                .width = card.width(),
                .height = card.height(),
                .shadows = std::vector<BoxShadow> { BoxShadow { Color(0x33000000), 0, 6, 18, 2 }, BoxShadow { Color(0x1F000000), 0, 12, 17, 2 } } }),
            .crossAlign = CVCrossAlign::start,
            .spacing = 0 });
        // Keyed by the render view of the surface for tests.
        ViewRef keyed = makeView<ProxyView>(ProxyBehaviour {}, surface, m_key);
        // The outer box moves the card to its place by padding: with the content aligned top left,
        // the left and top padding are the card's own coordinates.
        return makeView<CVBox>(CVBox::Fields { .child = keyed,
            .style = CVBoxStyle({ .padding = EdgeInsets { card.left, card.top, 0, 0 }, .alignment = Alignment::topLeft() }) });
    }

private:
    Rect m_anchor;
    std::string m_caption;
    PageViewBuilder m_page;
    std::optional<ViewKey> m_key;
};

// The link's own context menu -------------------------------------------------------------------

void onMenuItemActivate(GtkMenuItem*, gpointer data)
{
    auto* action = static_cast<std::function<void()>*>(data);
    // The action runs under a guard because a C++ exception must not unwind through GTK's C
    // frames, which call this handler.
    guardToolkitCallback("choosing a link menu item", [&] { (*action)(); });
}

// Builds a GTK menu from the link's menu items and pops it up at the position, taken in the
// coordinates of the window. The menu outlives this call; the window owns it through its object
// data.
void showOwnLinkMenu(GtkWidget* anchorWidget, const std::string& link, Offset position)
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(anchorWidget);
    // gtk_widget_get_toplevel answers the topmost ancestor even when that is no window, as for a
    // widget outside any window. There is nothing to attach a menu to then.
    if (!gtk_widget_is_toplevel(toplevel))
        return;
    GtkWidget* menu = gtk_menu_new();
    gtk_widget_set_name(menu, "cv-link-menu");
    for (auto& item : linkContextMenuItems(link, nullptr)) {
        // Linux opens nothing outside while the empty hook is installed: no item that does nothing.
        if (item.label == "Open in a new tab" && !openLinkOutsideInstalled())
            continue;
        GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
        // The handler is copied to the heap because the item list is gone once the loop ends,
        // while the menu entry may be chosen later. The signal connection owns the copy and its
        // destroy notify deletes it, whether or not the entry was ever activated.
        auto* action = new std::function<void()>(item.onPressed);
        g_signal_connect_data(entry, "activate", G_CALLBACK(onMenuItemActivate), action,
            +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), toplevel, nullptr);
    // The window keeps the menu shown last, so a new press replaces it.
    g_object_set_data_full(G_OBJECT(toplevel), "cv-link-menu", g_object_ref_sink(menu), +[](gpointer m) {
        // Runs when the data is replaced by the next menu or the window is finalized. Destroying
        // takes the menu apart and detaches it; the unref then gives back the reference that
        // g_object_ref_sink took.
        gtk_widget_destroy(GTK_WIDGET(m));
        g_object_unref(m);
    });
    // An anchor of one unit at the press, with the fractions cut off: 10.7 becomes 10. Both
    // gravities are north-west, so the menu's top left corner meets that point.
    GdkRectangle rect { int(position.dx), int(position.dy), 1, 1 };
    gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(toplevel), &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

// CVNavLink ------------------------------------------------------------------------------------

Task<void> prefetchLinkDocument(std::string location, ViewContext* context, LifetimeToken alive)
{
    // A location with a URI scheme is skipped; the lister is asked just for locations without one.
    if (hasUriScheme(location))
        co_return;
    try {
        // The lister is held in a local, as is the precacher below, so the callable stays alive
        // while its task is suspended.
        auto lister = documentImageLister();
        auto references = co_await lister(location);
        // The link may have been disposed during the wait. The context is a plain pointer, so the
        // token has to be checked after each suspension before the pointer is used again.
        if (alive.expired())
            co_return;
        for (const auto& reference : references) {
            if (alive.expired())
                co_return;
            auto precacher = imagePrecacher();
            // Images are fetched one after another, not at once. The first failure leaves the
            // loop, so the images after it are not fetched.
            co_await precacher(*context, reference);
        }
    } catch (...) {
        // The failure is reported and goes no further: prefetching is a head start, and the link
        // works without it.
        reportToolkitError(std::current_exception(), "prefetching the document for " + location);
    }
}

Task<void> preloadLinkPage(std::string location, ViewContext* context, LifetimeToken alive)
{
    // Started as a task of its own, so the images are fetched even when no page loader is
    // registered and this coroutine returns early, and neither waits for the other.
    spawn(prefetchLinkDocument(location, context, alive));
    const PageLoader* loader = PageLoaderRegistry::instance().find(location);
    if (!loader)
        co_return;
    // A copy, because the pointer leads into the registry and should not be relied on across the
    // suspension below.
    PageLoader load = *loader;
    try {
        co_await load();
    } catch (...) {
        reportToolkitError(std::current_exception(), "preloading " + location);
    }
}

// Holds what outlives a single build of a link: focus node, timers, highlight and the open
// preview. Input handlers capture this object directly; the first-frame and history callbacks also
// check the m_alive token, as they can be called after dispose.
class NavLinkState final : public ViewState<CVNavLink> {
public:
    void initState() override
    {
        // A node given by the caller is used but stays the caller's. Without one the state makes
        // its own in m_ownFocus and has to dispose of it.
        m_focus = view().fields().focusNode;
        if (!m_focus) {
            m_ownFocus = std::make_shared<FocusNode>("CVNavLink");
            m_focus = m_ownFocus;
        }
        listenToFocus();
        // The timers decide when something happens and these hooks do it. They read the view and
        // context at the time of the call, so a rebuild with another location needs no new timers.
        m_timers = std::make_unique<NavLinkTimers>(NavLinkTimers::Hooks {
            .mounted = [this] { return mounted(); },
            .visible = [this] { return visibleNow(); },
            .preload = [this] { spawn(preloadLinkPage(text(), &context(), context().lifetime())); },
            .showPreview = [this] { showPreview(); },
            .hidePreview = [this] { hidePreview(); },
            .track = [this](bool on) { track(on); },
            .afterNextFrame = [this](std::function<void()> fn) {
                context().afterFrame(std::move(fn));
                // A callback for after the frame would wait indefinitely in an idle window, so a
                // frame is asked for as well.
                context().owner().requestFrame();
            },
        });
        // The callback may run after dispose, which resets m_alive. The weak pointer is then
        // expired and m_timers is left alone.
        std::weak_ptr<bool> alive = m_alive;
        context().afterFrame([this, alive] {
            if (!alive.expired())
                m_timers->firstFrame();
        });
    }
    void didUpdate(const View& previous) override
    {
        // Runs when the caller's node was swapped, added or taken away. If both views carry none,
        // nothing changes, so the link keeps its own node and with it the focus.
        if (static_cast<const CVNavLink&>(previous).fields().focusNode != view().fields().focusNode) {
            if (m_ownFocus)
                m_ownFocus->dispose();
            m_ownFocus.reset();
            m_focus = view().fields().focusNode;
            if (!m_focus) {
                m_ownFocus = std::make_shared<FocusNode>("CVNavLink");
                m_focus = m_ownFocus;
            }
            listenToFocus();
        }
    }
    void dispose() override
    {
        // The token goes first, so any callback that fires during or after the teardown finds it
        // expired. hidePreview then removes the overlay and the history entry, which would
        // otherwise stay behind in the root host and the router.
        m_alive.reset();
        m_timers->dispose();
        hidePreview();
        m_scroll.cancel();
        m_focusChanges.cancel();
        if (m_ownFocus)
            m_ownFocus->dispose();
    }

    ViewRef build(ViewContext& context) override
    {
        const auto& f = view().fields();
        const auto& theme = themeOf(context);
        // 1: the child inside the insets, on the focus colour while the highlight shows.
        CVBoxStyle highlight({ .padding = f.insets, .borderRadius = CornerRadii::all(4),
            .backgroundColor = m_highlight ? theme.colorScheme.onSurface.withOpacity(0.12) : Color(0x00000000) });
        ViewRef content = makeView<CVBox>(CVBox::Fields { .child = f.child, .style = highlight });

        ProxyBehaviour behaviour;
        // 2: taps and long presses of touch, stylus, touchpad and unknown pointers (mouse presses
        // act on the down event below, and the accessible's click action lands here too).
        behaviour.onTap = [this] { activate(false); };
        behaviour.onLongPress = [this] { showPreview(); };
        // 3: every press, by its buttons.
        behaviour.onPointerDown = [this](const PointerPress& press) { return pointerDown(press); };
        // 4: the focusable action layer; Enter and Space activate on the down event.
        behaviour.focusNode = m_focus;
        // Holding Enter activates once: the down event activates, repeats are answered as handled
        // without acting, and the release is answered as not handled. Control or Meta is passed
        // on, so the link may open in a new tab.
        behaviour.onKey = [this](const KeyEvent& key) {
            if (key.logicalKey != Keys::enter && key.logicalKey != Keys::numpadEnter && key.logicalKey != Keys::space)
                return false;
            if (key.kind == KeyEventKind::down)
                activate(key.modifiers.control || key.modifiers.meta);
            return key.kind != KeyEventKind::up;
        };
        // 5: the mouse region.
        behaviour.onHover = [this](bool inside) {
            if (inside)
                m_timers->pointerEntered();
            else
                m_timers->pointerExited();
        };
        behaviour.cursor = "pointer";
        // 6: announced as a link, named by its content.
        behaviour.semantics.role = SemanticsRole::link;
        behaviour.semantics.mergeChildren = true;
        // The activate intent at the focused link (the hardware keys' select and game-pad A) activates
        // it, also inside a pressable region with an action of its own.
        if (!m_activateAction)
            m_activateAction = std::make_shared<CallbackAction>([this](ViewContext&) { activate(false); });
        // The action scope lies outside the proxy view that carries the focus node, so an activate
        // intent looked up from the focused link meets this action before those of views further
        // out.
        return makeView<ActionsScope>(ActionMap { { Intent::activate, m_activateAction } },
            makeView<ProxyView>(std::move(behaviour), std::move(content), ViewKey(linkWidgetKey(text()))));
    }

private:
    std::string text() const { return view().fields().location.text(); }

    // The GTK widget behind the link, or null while the state is unmounted or has no render node.
    // Callers must check, since timers and focus changes can ask at such moments.
    GtkWidget* linkWidget() const
    {
        if (!mounted())
            return nullptr;
        RenderNode* node = context().renderNode();
        return node ? WidgetNode::of(*node).widget() : nullptr;
    }

    // The link's rectangle in its window, or none while it is not laid out.
    std::optional<Rect> linkRect() const
    {
        GtkWidget* widget = linkWidget();
        if (!widget || !gtk_widget_get_mapped(widget))
            return std::nullopt;
        GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
        int x = 0, y = 0;
        if (!gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y))
            return std::nullopt;
        // In window coordinates: a link 140 by 24 whose corner lies at 40, 40 in the window gives
        // left 40, top 40, right 180 and bottom 64.
        return Rect::fromLTWH(x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    }

    bool visibleNow() const
    {
        GtkWidget* widget = linkWidget();
        if (!widget)
            return false;
        GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
        std::optional<Rect> scroll;
        // Walks up to the nearest scrolled window and stops there; outer ones are not considered.
        // If that one is not mapped, the scroll rectangle stays empty and the link is judged
        // without it.
        for (GtkWidget* w = gtk_widget_get_parent(widget); w; w = gtk_widget_get_parent(w))
            if (GTK_IS_SCROLLED_WINDOW(w)) {
                int x = 0, y = 0;
                if (gtk_widget_get_mapped(w) && gtk_widget_translate_coordinates(w, toplevel, 0, 0, &x, &y))
                    scroll = Rect::fromLTWH(x, y, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
                break;
            }
        Size view { double(gtk_widget_get_allocated_width(toplevel)), double(gtk_widget_get_allocated_height(toplevel)) };
        return linkIsVisible(linkRect(), scroll, view);
    }

    void track(bool on)
    {
        // The old subscription is dropped first, so repeated calls with true leave one listener at
        // most, and a call with false or on an unmounted link just stops listening.
        m_scroll.cancel();
        if (!on || !mounted())
            return;
        if (auto info = scrollViewOf(context()); info && info->controller)
            m_scroll = info->controller->changes().listen([this](const double&) { m_timers->scrolled(); });
    }

    // Must be called again whenever m_focus changes; it leaves the previous node before listening
    // to the new one.
    void listenToFocus()
    {
        m_focusChanges.cancel();
        if (!m_focus)
            return;
        m_focusChanges = m_focus->focusChanges().listen([this](const bool& focused) {
            GtkWidget* widget = linkWidget();
            GtkWidget* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
            // Focus alone does not show the highlight: the link must also sit in a real GTK window
            // for which focusHighlightTraditional answers true. A rebuild follows just when the
            // result differs from the current state.
            bool highlight = focused && toplevel && GTK_IS_WINDOW(toplevel) && focusHighlightTraditional(GTK_WINDOW(toplevel));
            if (highlight != m_highlight)
                change([this, highlight] { m_highlight = highlight; });
        });
    }

    void openOutside(bool newTab)
    {
        m_timers->cancelHover();
        openLinkOutside(text(), newTab);
    }

    // The common end of taps, keys, handled presses and the activate intent. The hover is
    // cancelled first, then the location and the modifier decide between navigating inside the
    // router and opening outside, in a new tab or not.
    void activate(bool controlOrMeta)
    {
        m_timers->cancelHover();
        switch (linkActivationTarget(text(), controlOrMeta)) {
        case LinkActivationTarget::outside:
            openLinkOutside(text(), false);
            break;
        case LinkActivationTarget::outsideNewTab:
            openLinkOutside(text(), true);
            break;
        case LinkActivationTarget::navigate:
            navigateTo(view().fields().location);
            break;
        }
    }

    // Answers true when the press was dealt with here and false when it is left to the other
    // handlers, such as the tap and long press recognisers.
    bool pointerDown(const PointerPress& press)
    {
        switch (classifyLinkPress(press.buttons, press.kind == PointerKind::mouse, press.control || press.meta)) {
        case LinkPressAction::openOutside:
            openOutside(true);
            return true;
        case LinkPressAction::contextMenu:
            // Recorded before either menu opens, because openTextMenuWithin is given the widget
            // alone and nothing about which link was pressed or where.
            lastLinkPress = CVLinkPress { text(), press.position };
            m_timers->cancelHover();
            if (GtkWidget* widget = linkWidget()) {
                // Inside a page shell the page's text menu offers the link's items.
                if (!CVPageShellScope::encloses(context()))
                    showOwnLinkMenu(widget, text(), press.position);
                else
                    openTextMenuWithin(widget);
            }
            return true;
        case LinkPressAction::activate:
            activate(false);
            return true;
        case LinkPressAction::none:
            break;
        }
        return false;
    }

    // Opens the preview if there is something to show and a place for it. It checks everything
    // before changing any state, so an early return leaves nothing half open. A call while a
    // preview is open does nothing, which lets hover and long press both end here.
    void showPreview()
    {
        if (!mounted() || m_overlay)
            return;
        auto page = previewPageBuilder(text());
        if (!page)
            return;
        auto router = CVNavigation::attachedRouter();
        std::optional<std::string> current;
        if (router)
            current = router->currentLocation().path();
        // No preview for the page already shown. Without an attached router the current path is
        // none.
        if (isCurrentLinkLocation(text(), current))
            return;
        auto rect = linkRect();
        GtkWidget* widget = linkWidget();
        RootHost* root = widget ? RootHost::of(widget) : nullptr;
        if (!rect || !root)
            return;
        m_root = root;
        m_overlay = root->insertOverlay(linkPreviewCard(*rect, text(), *page, ViewKey(kLinkPreviewCardKey)), true);
        // Any press outside the link closes the preview, and so does one made while the link is
        // not laid out. Just the link's rectangle counts, so a press on the card beside it closes
        // it too. Right and bottom edges are outside: for a link from 40 to 180, x = 40 is inside
        // and 180 is not.
        m_pointer = root->addPointerDownHandler([this](Offset position, bool) {
            auto now = linkRect();
            if (!now || position.dx < now->left || position.dx >= now->right || position.dy < now->top || position.dy >= now->bottom)
                hidePreview();
        });
        if (router) {
            m_router = router;
            std::string pageKey = pageKeyOf(context());
            if (!pageKey.empty()) {
                std::weak_ptr<bool> alive = m_alive;
                // With this entry a pop closes the preview first and leaves the page in place; the
                // next pop acts on whatever is then newest. An unknown page key answers 0, which
                // reads as no entry.
                m_history = router->addLocalHistoryEntry(pageKey, [this, alive] {
                    if (alive.expired())
                        return;
                    // The router calls this while removing the entry itself. Clearing the id first
                    // keeps hidePreview from asking for the removal a second time.
                    m_history = 0;
                    hidePreview();
                });
            }
        }
    }

    // May be called at any time, also with no preview open, since each part is checked and then
    // cleared. Resetting m_overlay is what allows the next showPreview to open one.
    void hidePreview()
    {
        m_pointer.cancel();
        if (m_overlay && m_root)
            m_root->removeOverlay(*m_overlay);
        m_overlay.reset();
        if (m_history)
            if (auto router = m_router.lock())
                router->removeLocalHistoryEntry(m_history);
        m_history = 0;
    }

    std::shared_ptr<FocusNode> m_focus;
    // Set just while the caller supplies no node; m_focus then points to the same node.
    std::shared_ptr<FocusNode> m_ownFocus;
    // Made in the first build and kept, so later rebuilds hand the same action object to the
    // scope.
    std::shared_ptr<Action> m_activateAction;
    Subscription m_focusChanges;
    bool m_highlight = false;
    std::unique_ptr<NavLinkTimers> m_timers;
    Subscription m_scroll;
    // Not owned, and read just while m_overlay holds an id.
    RootHost* m_root = nullptr;
    std::optional<RootHost::OverlayId> m_overlay;
    Subscription m_pointer;
    // Weak, so an open preview does not keep a router alive that has been replaced or dropped; its
    // history entry then needs no removal.
    std::weak_ptr<CVRouter> m_router;
    std::uint64_t m_history = 0;
    // Its value is not read; what counts is whether it still exists. Callbacks keep weak pointers
    // to it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// CVLinkButton ---------------------------------------------------------------------------------

class LinkButtonState final : public ViewState<CVLinkButton> {
public:
    void initState() override
    {
        // The button owns this node and hands it to the inner link, which therefore does not
        // dispose of it. Both listen to it: the button for its border and tint, the link for its
        // highlight.
        m_focus = std::make_shared<FocusNode>("CVLinkButton");
        m_focusChanges = m_focus->focusChanges().listen([this](const bool& focused) {
            if (focused != m_focused)
                change([this, focused] { m_focused = focused; });
        });
    }
    void dispose() override
    {
        m_focusChanges.cancel();
        m_focus->dispose();
    }
    ViewRef build(ViewContext& context) override
    {
        const auto& theme = themeOf(context);
        const auto& scheme = theme.colorScheme;
        Color foreground = scheme.onPrimary;
        // The states are ranked, not added up: a pressed button is tinted by 0.1 even while
        // hovered, hover gives 0.08 even with focus, and focus alone gives 0.1.
        double overlay = m_pressed ? 0.1 : m_hovered ? 0.08 : m_focused ? 0.1 : 0;
        Color background = alphaBlend(foreground.withOpacity(overlay), scheme.primary);
        CVBoxStyle box({ .padding = EdgeInsets { 24, 12, 24, 12 },
            .borderRadius = CornerRadii::all(999),
            .border = m_focused ? std::optional<BoxBorder>(BoxBorder::all(BorderSide { foreground, 2 })) : std::nullopt,
            .backgroundColor = background,
            .animationDuration = Duration(std::chrono::milliseconds(200)),
            .centered = true,
            .minSize = Size { 64, 48 } });
        ViewRef label = makeView<CVText>(view().label(), linkTextStyle(theme.textTheme.labelLarge, foreground));
        ProxyBehaviour states;
        states.onHover = [this](bool inside) {
            change([this, inside] {
                m_hovered = inside;
                // Leaving clears the press as well, so a button released elsewhere does not stay
                // drawn as pressed.
                if (!inside)
                    m_pressed = false;
            });
        };
        states.onPointerDown = [this](const PointerPress&) {
            change([this] { m_pressed = true; });
            // The press is merely noted for drawing and answered as not handled, so the
            // surrounding link can still act on it.
            return false;
        };
        states.onPointerUp = [this] { change([this] { m_pressed = false; }); };
        ViewRef button = makeView<ProxyView>(std::move(states), makeView<CVBox>(CVBox::Fields { .child = label, .style = box }));
        return makeView<CVNavLink>(CVNavLink::Fields { .location = view().location(), .child = button, .focusNode = m_focus });
    }

private:
    // Lays the top colour over the bottom one by the top's opacity and keeps the bottom's alpha.
    // With an opacity of 0.1, a channel of 200 over 100 gives 20 + 90 = 110.
    static Color alphaBlend(Color top, Color bottom)
    {
        double a = top.opacity();
        auto mix = [a](int t, int b) { return int(std::lround(t * a + b * (1 - a))); };
        return Color::fromRgb(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()), bottom.alpha());
    }

    std::shared_ptr<FocusNode> m_focus;
    Subscription m_focusChanges;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_focused = false;
};

} // namespace

// The base is initialised before m_fields, so it reads the key while the fields are still whole;
// the move comes after.
CVNavLink::CVNavLink(Fields fields) : StatefulView(fields.key), m_fields(std::move(fields)) { }

std::unique_ptr<ViewStateBase> CVNavLink::createState() const
{
    return std::make_unique<NavLinkState>();
}

void CVNavLink::visitChildViews(const std::function<void(const View&)>& visit) const
{
    // A link may have no child, and the visitor takes a reference, so a null child is skipped.
    if (m_fields.child)
        visit(*m_fields.child);
}

CVLinkButton::CVLinkButton(CVLocation location, std::string label, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_location(std::move(location))
    , m_label(std::move(label))
{
}

std::unique_ptr<ViewStateBase> CVLinkButton::createState() const
{
    return std::make_unique<LinkButtonState>();
}

ViewRef signInPlaceholder(std::optional<std::string> title)
{
    return makeView<SignInPlaceholderView>(std::move(title));
}

ViewRef linkPreviewCard(Rect anchor, std::string caption, PageViewBuilder page, std::optional<ViewKey> key)
{
    return makeView<LinkPreviewCardView>(anchor, std::move(caption), std::move(page), std::move(key));
}

void registerLinkDemoViews()
{
    registerDemoViews({ "link-preview" }, [](const std::string& name) -> ViewRef {
        if (name != "link-preview")
            return nullptr;
        // Used for both the placed link and the card's anchor, so the demo shows the card where a
        // real link of this size and place would have it.
        Rect anchor = Rect::fromLTWH(40, 40, 140, 24);
        ViewRef link = makeView<CVNavLink>(CVNavLink::Fields { .location = CVLocation("/profiles/42"),
            .child = makeView<CVText>("Open the profile", CVBoxStyle({ .color = Color(0xFF1D4ED8), .fontSize = 16.0, .decoration = TextDecoration::underline })) });
        ViewRef placed = makeView<CVPositioned>(makeView<CVBox>(CVBox::Fields { .child = link, .style = CVBoxStyle({ .width = anchor.width(), .height = anchor.height() }) }),
            ChildPosition { anchor.left, anchor.top, std::nullopt, std::nullopt });
        ViewRef card = linkPreviewCard(anchor, "/profiles/42", [](ViewContext&) { return signInPlaceholder(std::string("Profile")); }, ViewKey(kLinkPreviewCardKey));
        return makeView<CVBox>(CVBox::Fields { .children = { card, placed }, .layout = CVBoxLayout::stack });
    });
}

// Answers a builder for the page to preview, or none when the location resolves to no preview, in
// which case showPreview opens nothing.
std::optional<PageViewBuilder> previewPageBuilder(const std::string& location)
{
    auto preview = resolvePreviewPage(location);
    if (!preview)
        return std::nullopt;
    if (preview->kind == PreviewPage::Kind::signInPlaceholder) {
        auto title = preview->title;
        // The title is captured by value because the builder is called later, when the resolved
        // preview is gone.
        return PageViewBuilder([title](ViewContext&) { return signInPlaceholder(title); });
    }
    return preview->build;
}

} // namespace cv::ui
