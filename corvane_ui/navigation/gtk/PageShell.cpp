/*
 * Wraps a page in the layers it shares with other pages: text selection with its menu, snack bars,
 * keyboard scrolling, shortcuts and Escape. While mounted, a shell is in a global list, and the
 * find blocks and heading anchors come from the first current shell there. The router drives it in
 * two ways: a new location makes it scroll to the URL's fragment, and a change of pages makes it
 * rebuild and work out anew whether its page is on top. Callbacks that may outlive the shell hold
 * a weak pointer to m_alive, which dispose resets.
 */
#include "corvane_ui/navigation/gtk/PageShell.h"
#include "corvane_ui/navigation/shortcuts/ShortcutScope.h"

#include "corvane_ui/kit/core/BoxPainter.h"
#include "corvane_ui/kit/core/RenderNode.h"
#include "corvane_ui/kit/core/ScrollPosition.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Clipboard.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/KeyboardScroll.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/RootHost.h"
#include "corvane_ui/kit/gtk/SelectionRegion.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/core/Router.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/gtk/PageStates.h"

#include <algorithm>

namespace cv::ui {

namespace {

// The mounted shells in the order they were mounted. The pointers don't own anything: initState
// adds one and dispose has to take it out before the state goes away.
std::vector<PageShellState*>& shellList()
{
    static std::vector<PageShellState*> shells;
    return shells;
}

// Gives out a reference, so setPageShellShortcutLayer can replace the function in place. An empty
// function is allowed, and build then adds no layer. A replacement shows in a shell at its next
// build.
PageShellLayer& shortcutLayer()
{
    // The studio shortcut layer unless another one is installed.
    static PageShellLayer layer = [](ViewRef content) -> ViewRef { return makeView<StudioShortcutLayer>(std::move(content)); };
    return layer;
}

// The page content under the shell's content key.
class ContentSlot final : public StatelessView {
public:
    // The key lets the shell find the content's context later, for Escape, for the find blocks and
    // for telling whether the content is mounted.
    ContentSlot(ViewRef child, GlobalKey key) : StatelessView(ViewKey(std::move(key))), m_child(std::move(child)) { }
    ViewRef build(ViewContext&) const override { return m_child; }

private:
    ViewRef m_child;
};

// The scaffold's widget: a box whose children take all the space, bearing the style class the
// stylesheet's page shell scrollbar rules select, painting the page background.
class ShellFrameView final : public RenderView {
public:
    ShellFrameView(Color background, std::vector<ViewRef> children) : m_background(background), m_children(std::move(children)) { }

    struct Node final : public WidgetNode {
        Node() : WidgetNode(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))
        {
            setExpandChildren(true);
            gtk_style_context_add_class(gtk_widget_get_style_context(widget()), "cv-page-shell");
            gtk_widget_set_app_paintable(widget(), TRUE);
            g_signal_connect(widget(), "draw", G_CALLBACK(&Node::onDraw), this);
        }
        // The first child (the 0 × 0 top overlay placeholder) keeps its size; the content takes the rest.
        void insertChild(RenderNode& child, std::size_t index) override
        {
            // The expand flags of the children are set again after each insert, because an insert
            // at index 0 changes which child is the first.
            WidgetNode::insertChild(child, index);
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget()));
            bool first = true;
            for (GList* l = children; l; l = l->next, first = false)
                gtk_container_child_set(GTK_CONTAINER(widget()), GTK_WIDGET(l->data), "expand", first ? FALSE : TRUE, nullptr);
            g_list_free(children);
        }
        static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data)
        {
            auto* self = static_cast<Node*>(data);
            guardToolkitCallback("painting the page background", [&] {
                Rect box { 0, 0, double(gtk_widget_get_allocated_width(widget)), double(gtk_widget_get_allocated_height(widget)) };
                paintDecoration(cr, box, BoxDecoration { .color = self->background });
            });
            // FALSE lets the children be drawn over the background.
            return FALSE;
        }
        Color background;
    };

    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override
    {
        auto node = std::make_unique<Node>();
        node->background = m_background;
        return node;
    }
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override
    {
        auto& frame = static_cast<Node&>(node);
        // Redraws just when the colour differs, as a rebuild with the same theme needs no new
        // painting.
        if (!(frame.background == m_background)) {
            frame.background = m_background;
            gtk_widget_queue_draw(frame.widget());
        }
    }
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    Color m_background;
    std::vector<ViewRef> m_children;
};

class SnackScope final : public InheritedScope<std::shared_ptr<CVSnackMessenger>, NotifyIfDifferentObject> {
public:
    using InheritedScope::InheritedScope;
};

// The snack bar: the message on the inverse surface at the bottom of the window, a notification
// that assistive technology reads politely.
class SnackBar final : public StatelessView {
public:
    explicit SnackBar(std::string text) : m_text(std::move(text)) { }
    ViewRef build(ViewContext& context) const override
    {
        const ColorScheme& c = themeOf(context).colorScheme;
        // The semantics sit on a proxy around the bar, so the role and the polite live region
        // belong to the message and not to the box that places it at the end.
        ProxyBehaviour behaviour;
        behaviour.semantics.role = SemanticsRole::notification;
        behaviour.semantics.live = LiveRegion::polite;
        ViewRef bar = makeView<CVBox>(CVBox::Fields {
            .child = makeView<CVText>(m_text, CVBoxStyle(CVBoxStyle::Fields { .color = c.onInverseSurface })),
            .style = CVBoxStyle(CVBoxStyle::Fields {
                .padding = EdgeInsets { 16, 14, 16, 14 }, .margin = EdgeInsets::all(16), .borderRadius = CornerRadii::all(4), .backgroundColor = c.inverseSurface }),
        });
        return makeView<CVBox>(CVBox::Fields { .children = { makeView<ProxyView>(behaviour, bar, ViewKey("cv-snack")) }, .align = CVAlign::end });
    }

private:
    std::string m_text;
};

void activateCallback(GtkMenuItem*, gpointer data)
{
    // The function was allocated in menuItem and belongs to the signal connection; this callback
    // just borrows it.
    auto* fn = static_cast<std::function<void()>*>(data);
    guardToolkitCallback("choosing a menu item", [&] { (*fn)(); });
}

GtkWidget* menuItem(const std::string& label, std::function<void()> onActivate)
{
    // An underscore in the label marks the next letter as the mnemonic, so \"_Copy\" shows as Copy
    // with C as its key. A label that needs a real underscore has to double it.
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label.c_str());
    // GLib calls the deleter when the connection goes away, at the latest with the item, so the
    // function lives as long as it can be called.
    g_signal_connect_data(item, "activate", G_CALLBACK(activateCallback), new std::function<void()>(std::move(onActivate)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    gtk_widget_show(item);
    return item;
}

// The pointer position of the click that opened the menu, in the coordinates of the toplevel (those
// of the recorded link press); the label's origin for a menu opened from the keyboard.
Offset menuAnchor(GtkLabel* label)
{
    // GTK hands out a copy of the event, which has to be freed, so the position is read before
    // that. Events other than button ones fall through to the label's origin, and if that can't be
    // translated the result is 0, 0.
    if (GdkEvent* event = gtk_get_current_event()) {
        bool pointer = event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE;
        Offset position = pointer ? toplevelPosition(event) : Offset {};
        gdk_event_free(event);
        if (pointer)
            return position;
    }
    GtkWidget* widget = GTK_WIDGET(label);
    int x = 0, y = 0;
    if (gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y))
        return { double(x), double(y) };
    return {};
}

// Tells the find block walk what a view means: a label is a paragraph with its text, a proxy may
// carry a heading level or exclude its subtree, and other views have no role. A level of zero or
// below counts as no heading.
FindBlockRole classifyBlock(const View& view)
{
    if (auto* label = dynamic_cast<const LabelView*>(&view))
        return { .paragraph = label->text() };
    if (auto* proxy = dynamic_cast<const ProxyView*>(&view)) {
        const Semantics& s = proxy->behaviour().semantics;
        return { .headingLevel = s.headingLevel > 0 ? s.headingLevel : 0, .excludesSubtree = s.excludeChildren };
    }
    return {};
}

// Joins the coroutine to the follower's callback style. The parameters are taken by value because
// the coroutine's frame has to own them after the caller has returned.
Task<void> runAnchorAttempt(std::string fragment, std::function<void(bool)> done)
{
    bool found = co_await scrollToAnchor(fragment);
    done(found);
}

} // namespace

// CVSnackMessenger ------------------------------------------------------------------------------

CVSnackMessenger::CVSnackMessenger(std::function<GtkWidget*()> anchor) : m_anchor(std::move(anchor)) { }

CVSnackMessenger::~CVSnackMessenger()
{
    // Also cancels the timer, whose callback holds a plain pointer to this messenger.
    hide();
}

void CVSnackMessenger::show(const std::string& text, Duration duration)
{
    // A new message replaces the one on screen instead of waiting for it. The old one goes even if
    // no window is found for the new one.
    hide();
    GtkWidget* widget = m_anchor ? m_anchor() : nullptr;
    RootHost* host = widget ? RootHost::of(widget) : nullptr;
    if (!host)
        return;
    // Remembers which window the overlay id belongs to; hide compares it before using the id.
    m_root = host->rootWidget();
    m_overlay = host->insertOverlay(makeView<SnackBar>(text), true);
    m_timer = scheduler().schedule(duration, [this] {
        // The id is cleared before hide runs, so hide doesn't try to cancel the timer that is just
        // firing.
        m_timer.reset();
        hide();
    });
}

void CVSnackMessenger::hide()
{
    if (m_timer)
        scheduler().cancel(*std::exchange(m_timer, std::nullopt));
    if (!m_overlay)
        return;
    // The id is taken out first, so a repeated call has nothing left to remove.
    std::uint64_t id = *std::exchange(m_overlay, std::nullopt);
    GtkWidget* widget = m_anchor ? m_anchor() : nullptr;
    // The id has a meaning in the host that gave it out. If the shell now sits under another root,
    // the same number could name some other overlay there, so it isn't used.
    if (RootHost* host = widget ? RootHost::of(widget) : nullptr; host && host->rootWidget() == m_root)
        host->removeOverlay(id);
}

// Null outside a page shell. The pointer is borrowed from the shared one in the scope, so it
// shouldn't be kept beyond the shell's life.
CVSnackMessenger* snackMessengerOf(ViewContext& context)
{
    auto* scope = context.lookup<SnackScope>();
    return scope ? scope->value().get() : nullptr;
}

void setPageShellShortcutLayer(PageShellLayer layer)
{
    shortcutLayer() = std::move(layer);
}

// CVPageShell -----------------------------------------------------------------------------------

CVPageShell::CVPageShell(ViewRef child, CVPageShellOptions options, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , child(std::move(child))
    , options(std::move(options))
{
}

std::unique_ptr<ViewStateBase> CVPageShell::createState() const
{
    return std::make_unique<PageShellState>();
}

void CVPageShell::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (child)
        visit(*child);
}

PageShellState::PageShellState()
    : m_follower(FragmentFollower::Hooks {
          .scrollToAnchor = [](const std::string& fragment, std::function<void(bool)> done) { spawn(runAnchorAttempt(fragment, std::move(done))); },
          .afterNextFrame =
              [this](std::function<void()> fn) {
                  // While unmounted the callback is dropped and not called later.
                  if (!mounted())
                      return;
                  context().afterFrame(std::move(fn));
                  // A callback after the frame needs a frame to come. Without this request it
                  // would wait until something else caused one.
                  context().owner().requestFrame();
              },
          .mounted = [this] { return mounted(); } })
{
}

PageShellState::~PageShellState() = default;

void PageShellState::initState()
{
    shellList().push_back(this);
    m_selectionNode = std::make_shared<FocusNode>("CVPageShell selection", true);
    m_region = std::make_shared<SelectionRegion>();
    // The region is shared and may outlive this state, so the callback checks the weak pointer
    // before it uses the shell.
    m_region->populateMenu = [this, alive = std::weak_ptr<int>(m_alive)](GtkLabel* label, GtkMenu* menu) {
        if (!alive.expired())
            populateMenu(label, menu);
    };
    // The messenger asks for the shell's widget each time it needs the window, instead of storing
    // it. Null means there is nowhere to show a message.
    m_snack = std::make_shared<CVSnackMessenger>([this, alive = std::weak_ptr<int>(m_alive)]() -> GtkWidget* {
        if (alive.expired() || !mounted())
            return nullptr;
        RenderNode* node = context().renderNode();
        auto* widgetNode = dynamic_cast<WidgetNode*>(node);
        return widgetNode ? widgetNode->widget() : nullptr;
    });
    // The first look at the fragment waits for the frame, as build has to set m_current and the
    // headings need a layout before they can be scrolled to.
    context().afterFrame([this, alive = std::weak_ptr<int>(m_alive)] {
        if (!alive.expired())
            followUrlFragment();
    });
}

void PageShellState::didChangeDependencies()
{
    CVRouter* router = navigatorOf(context());
    // Runs again whenever dependencies change; with the same router the listeners stay as they
    // are.
    if (router == m_router)
        return;
    m_routerListener.cancel();
    m_pagesListener.cancel();
    m_router = router;
    if (!router)
        return;
    std::weak_ptr<int> alive = m_alive;
    m_routerListener = router->routeInformation().listen([this, alive](const CVLocation&) {
        if (!alive.expired())
            followUrlFragment();
    });
    // Another page on top changes whether this shell is current, which build works out, so a
    // rebuild is asked for.
    m_pagesListener = router->pagesChanged().listen([this, alive](const int&) {
        if (!alive.expired() && mounted())
            context().markNeedsBuild();
    });
}

void PageShellState::dispose()
{
    std::erase(shellList(), this);
    m_routerListener.cancel();
    m_pagesListener.cancel();
    clearToolbarOwner(m_menu);
    m_selectionNode->dispose();
    // Has to come before m_alive is reset: the messenger finds the window through an anchor that
    // returns null from then on, and the bar would stay on screen.
    m_snack->hide();
    m_alive.reset();
}

const std::shared_ptr<Action>& PageShellState::dismissAction()
{
    // Made once and reused by later builds. With a text menu open, the first Escape closes the
    // menu and the next one goes to the enclosing dismiss action.
    if (!m_dismissAction) {
        // Looked up at the time of use, from the shell's own context. That lies above the
        // ActionsScope made in build, so the search starts outside this action and doesn't end up
        // calling itself.
        auto enclosing = [this]() -> std::shared_ptr<Action> { return mounted() ? findAction(context(), Intent::dismiss) : nullptr; };
        m_dismissAction = std::make_shared<CallbackAction>(
            [this, enclosing](ViewContext&) {
                if (toolbarOwner()) {
                    // Closes the menu; the label keeps its selection.
                    gtk_menu_shell_deactivate(GTK_MENU_SHELL(m_menu));
                    return;
                }
                if (auto action = enclosing(); action && action->enabled())
                    action->invoke(context());
            },
            [this, enclosing] {
                // Must agree with the branches above: the action is enabled for an open menu even
                // when nothing encloses the shell.
                if (toolbarOwner())
                    return true;
                auto action = enclosing();
                return action && action->enabled();
            });
    }
    return m_dismissAction;
}

// Gives the label while its menu is visible and the label still has its window, else null. The two
// pointers alone don't say that, since they can be set while the menu isn't showing.
GtkWidget* PageShellState::toolbarOwner() const
{
    if (!m_owner || !m_menu || !gtk_widget_get_visible(m_menu) || !gtk_widget_get_realized(m_owner))
        return nullptr;
    return m_owner;
}

void PageShellState::setToolbarOwner(GtkWidget* label, GtkWidget* menu)
{
    clearToolbarOwner(m_menu);
    m_owner = label;
    m_menu = menu;
    // GObject sets a weak pointer to null when its object is destroyed, so the fields don't dangle
    // if the label or the menu goes first.
    g_object_add_weak_pointer(G_OBJECT(m_owner), reinterpret_cast<gpointer*>(&m_owner));
    g_object_add_weak_pointer(G_OBJECT(m_menu), reinterpret_cast<gpointer*>(&m_menu));
    m_menuHandler = g_signal_connect(menu, "hide", G_CALLBACK(&PageShellState::onMenuHide), this);
}

void PageShellState::clearToolbarOwner(GtkWidget* menu)
{
    // A menu that isn't the current one is ignored, so an older menu that hides late doesn't clear
    // the newer one's state. Null is ignored as well.
    if (!menu || menu != m_menu)
        return;
    if (m_menu) {
        g_signal_handler_disconnect(m_menu, m_menuHandler);
        // The registration has to be removed while the field still names the object; otherwise
        // GObject would later write null into a field that may hold another widget.
        g_object_remove_weak_pointer(G_OBJECT(m_menu), reinterpret_cast<gpointer*>(&m_menu));
        m_menu = nullptr;
    }
    if (m_owner) {
        g_object_remove_weak_pointer(G_OBJECT(m_owner), reinterpret_cast<gpointer*>(&m_owner));
        m_owner = nullptr;
    }
    m_menuHandler = 0;
}

void PageShellState::onMenuHide(GtkWidget* menu, gpointer self)
{
    guardToolkitCallback("closing a text menu", [&] { static_cast<PageShellState*>(self)->clearToolbarOwner(menu); });
}

void PageShellState::populateMenu(GtkLabel* label, GtkMenu* menu)
{
    // Taken as the menu opens, so the copy item works with the text that was selected then.
    m_lastSelection = labelSelectedText(label);
    GtkWidget* menuWidget = GTK_WIDGET(menu);
    auto hide = [menuWidget] {
        if (GTK_IS_MENU_SHELL(menuWidget))
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(menuWidget));
    };

    // The copy item copies exactly the selected plain text while there is a selection.
    if (!m_lastSelection.empty()) {
        // GTK's own copy item is swapped for one at the same place. In a menu of cut, copy and
        // paste the copy item has position 1; destroying it closes the gap, and the insert at 1
        // puts the new one between the other two.
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        int position = 0;
        for (GList* l = children; l; l = l->next, ++position) {
            if (!GTK_IS_MENU_ITEM(l->data))
                continue;
            const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
            if (text && std::string(text) == "_Copy") {
                // The item keeps its own copy, because m_lastSelection is overwritten when another
                // menu opens.
                std::string selected = m_lastSelection;
                GtkWidget* copy = menuItem("_Copy", [selected, hide] {
                    setClipboardText(selected);
                    hide();
                });
                gtk_widget_set_name(copy, "cv-copy-selection");
                gtk_widget_destroy(GTK_WIDGET(l->data));
                gtk_menu_shell_insert(GTK_MENU_SHELL(menu), copy, position);
                // The loop has to end here, as the list still holds the widget that was just
                // destroyed.
                break;
            }
        }
        g_list_free(children);
    }

    // Link items first when the menu opened on the last secondary press of a link.
    if (auto link = linkAtMenuAnchor(lastLinkPress, menuAnchor(label))) {
        auto items = pageShellLinkItems(*link, hide);
        GtkWidget* separator = gtk_separator_menu_item_new();
        gtk_widget_show(separator);
        // Prepending turns the order round, so the separator goes in first and the items follow
        // from last to first. Items A and B end up as A, B, separator, and then the label's own
        // entries.
        gtk_menu_shell_prepend(GTK_MENU_SHELL(menu), separator);
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            gtk_menu_shell_prepend(GTK_MENU_SHELL(menu), menuItem(it->label, it->onPressed));
    }
    setToolbarOwner(GTK_WIDGET(label), menuWidget);
}

void PageShellState::followUrlFragment()
{
    // Covered pages stay mounted and hear about new locations too. This test keeps them from
    // scrolling to a fragment meant for the page on top.
    if (!mounted() || !m_current)
        return;
    // Without a router the base URI carries no fragment here.
    std::string uri = m_router ? m_router->currentLocation().text() : std::string();
    m_follower.follow(uriFragment(uri));
}

ViewRef PageShellState::build(ViewContext& context)
{
    std::string pageKey = pageKeyOf(context);
    // A shell outside a navigator's page, or without a router, counts as current. Inside one it is
    // current if its page is the last on the stack, so an open dialog makes the page under it not
    // current.
    m_current = true;
    if (!pageKey.empty() && m_router && !m_router->pages().empty())
        m_current = m_router->pages().back().page.key == pageKey;
    // Stays true once set, so the visibility wrapper can tell a page that is covered now from one
    // that hasn't been on top yet.
    if (m_current)
        m_everCurrent = true;

    const ThemeData& theme = themeOf(context);
    // The layers are built from the inside out: what wraps later lies outside and is an ancestor
    // of what came before.
    ViewRef content = makeView<ContentSlot>(view().child, m_contentKey);
    content = makeView<CVKeyboardScroll>(std::move(content), m_selectionNode);
    if (shortcutLayer())
        content = shortcutLayer()(std::move(content));
    content = makeView<CVHardwareKeys>(makeView<CVSwitchControl>(std::move(content)));
    content = makeView<CVPageShellScope>(std::move(content));
    // Escape goes to the dismiss intent from inside the actions scope below.
    ProxyBehaviour escape;
    escape.onKey = [this, alive = std::weak_ptr<int>(m_alive)](const KeyEvent& event) {
        if (alive.expired() || !mounted() || event.kind != KeyEventKind::down || event.logicalKey != Keys::escape)
            return false;
        // The intent starts at the content, which is inside the ActionsScope, so it can reach the
        // dismiss action of this shell. With no mounted content the key is left to others.
        ViewContext* inside = m_contentKey.currentContext();
        return inside && invokeIntent(*inside, Intent::dismiss);
    };
    content = makeView<ProxyView>(std::move(escape), std::move(content));
    content = makeView<ActionsScope>(ActionMap { { Intent::dismiss, dismissAction() } }, std::move(content));
    content = pageVisibilityWrapper(m_current, m_everCurrent, std::move(content));
    // The focus node here is the one given to CVKeyboardScroll above, so both work with the same
    // focus.
    ProxyBehaviour selection;
    selection.focusNode = m_selectionNode;
    content = makeView<SelectionRegionScope>(m_region, makeView<ProxyView>(std::move(selection), std::move(content)));
    // The placeholder has to be the first child, since the frame gives its space to the children
    // after the first.
    ViewRef frame = makeView<ShellFrameView>(theme.pageBackground, std::vector<ViewRef> { topOverlayPlaceholder(), std::move(content) });
    // The frame is painted with the incoming theme's background, while the views inside it find
    // the theme that pageShellTheme derives.
    return makeView<ThemeScope>(std::make_shared<const ThemeData>(pageShellTheme(theme)), makeView<SnackScope>(m_snack, std::move(frame)));
}

// Page shells and anchors --------------------------------------------------------------------------

const std::vector<PageShellState*>& mountedPageShells()
{
    return shellList();
}

PageShellState* activePageShell()
{
    // Takes the first shell in mount order that is current and has mounted content. A null result
    // means there is no page to search or scroll.
    for (PageShellState* shell : shellList())
        if (shell->contentKey().currentContext() && shell->current())
            return shell;
    return nullptr;
}

std::vector<std::pair<ViewContext*, CVFindBlock>> collectFindBlocks()
{
    PageShellState* shell = activePageShell();
    if (!shell)
        return {};
    // activePageShell has already checked that the content has a context, so it can be
    // dereferenced. The result holds plain pointers to contexts, good until the views change.
    return collectFindBlocksBelow(*shell->contentKey().currentContext(), classifyBlock);
}

Task<bool> scrollToAnchor(std::string id)
{
    auto blocks = collectFindBlocks();
    std::vector<CVFindBlock> plain;
    // Keeps the order of the blocks, because the index found among the ids is used below to get
    // the context from the full list.
    for (auto& [element, block] : blocks)
        plain.push_back(block);
    auto ids = headingAnchorIds(plain);
    auto found = std::find(ids.begin(), ids.end(), std::optional<std::string>(id));
    if (found == ids.end())
        co_return false;
    ViewContext* element = blocks[std::size_t(found - ids.begin())].first;
    // A heading without bounds has no position to scroll to, so the attempt reports false, just as
    // for an unknown id.
    std::optional<Rect> target = element->renderNode() ? element->renderNode()->bounds() : std::nullopt;
    if (!target)
        co_return false;
    bool still = false;
    if (auto* settings = element->lookup<DisplaySettingsScope>())
        still = settings->value().disableAnimations || settings->value().platformDisableAnimations;
    Duration duration = still ? Duration::zero() : std::chrono::duration_cast<Duration>(std::chrono::milliseconds(300));

    Completer<void> scrolled;
    // Starts at 1, a count held by the loop itself. If a scroll ends at once, as it may with a
    // zero duration, the count can't reach 0 before the other scrolls have started. Two scrollable
    // ancestors raise it to 3, their ends bring it to 1, and the call after the loop or the last
    // scroll makes it 0.
    auto pending = std::make_shared<int>(1);
    auto finishOne = [pending, scrolled]() mutable {
        if (--*pending == 0)
            scrolled.complete();
    };
    // Goes through the scrollable ancestors and not just the nearest, as a heading can lie in one
    // scroll area inside another.
    for (ViewContext* c = element->parentContext(); c; c = c->parentContext()) {
        if (!dynamic_cast<const RenderView*>(&c->view()))
            continue;
        RenderNode* node = c->renderNode();
        ScrollPosition* position = node ? node->scrollPosition() : nullptr;
        std::optional<Rect> viewport = node ? node->bounds() : std::nullopt;
        if (!position || !viewport)
            continue;
        // The distance from the viewport's leading edge to the heading, added to the present
        // offset. With the heading at 620, the viewport's top at 100 and an offset of 50, the new
        // offset is 570, which puts the heading at the top.
        double delta = position->axis() == ScrollAxis::vertical ? target->top - viewport->top : target->left - viewport->left;
        ++*pending;
        position->animateTo(position->offset() + delta, duration, Curves::easeInOut, finishOne);
    }
    // Gives up the loop's own count. When no ancestor scrolls, this completes the wait at once and
    // the result is still true, as the heading was found.
    finishOne();
    co_await scrolled;
    co_return true;
}

} // namespace cv::ui
