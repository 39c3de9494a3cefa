/*
 * Connects shortcut bindings to key events and focus in a GTK window. ShortcutScopeState resolves
 * its definitions on each build, publishes the merged bindings to its subtree and receives keys
 * through a ProxyView with its own focus node. dispatchShortcut then decides between running an
 * action, opening the help dialog and leaving the event unhandled. StudioShortcutLayerState builds
 * such a scope from the studio document's navigation shortcuts and rebuilds when that document
 * changes. Deferred work holds a weak pointer to the state, because it may finish after dispose.
 */
#include "corvane_ui/navigation/shortcuts/ShortcutScope.h"

#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/core/Router.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/KeyboardScroll.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"

namespace cv::ui {

namespace {

GtkWindow* windowOf(GtkWidget* widget)
{
    // For a widget not yet placed in a window, GTK returns its topmost ancestor or the widget
    // itself, so the result has to be tested before the cast.
    GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Keeps two sets from the last build: m_own is what key events are matched against, m_offered is
// what the help dialog lists. A key bound just by an enclosing scope is therefore listed here but
// reported as unhandled.
class ShortcutScopeState final : public ViewState<ShortcutScope> {
public:
    void initState() override
    {
        m_focus = std::make_shared<FocusNode>(kShortcutFocusLabel);
        m_focus->setKeyRegion(true);
    }
    void dispose() override
    {
        // This is the one lasting strong reference, so after the reset the weak copies no longer
        // lock, and pending frame callbacks and help tasks leave the disposed state alone.
        m_alive.reset();
        m_focus->dispose();
    }
    ViewRef build(ViewContext& context) override
    {
        TargetPlatform platform = themeOf(context).platform;
        // Resolving throws on a conflict or a missing action. It runs before the members below are
        // assigned, so a failed build leaves the previous bindings in place.
        auto own = std::make_shared<const ShortcutBindings>(resolveShortcutBindings(view().definitions(), view().actions(), platform));
        auto* enclosing = context.dependOn<ShortcutBindingsScope>();
        auto offered = std::make_shared<const ShortcutBindings>(
            offeredShortcutBindings(enclosing && enclosing->value() ? *enclosing->value() : ShortcutBindings {}, *own));
        m_own = own;
        m_offered = offered;
        m_platform = platform;
        // Done once per state, so later rebuilds do not pull the focus back from where the user
        // moved it. It waits for the end of the frame because the focus node's widget has to be
        // inside a window.
        if (!m_focusChecked) {
            m_focusChecked = true;
            std::weak_ptr<ShortcutScopeState*> alive = m_alive;
            context.afterFrame([alive] {
                if (auto state = alive.lock(); state && (*state)->mounted())
                    (*state)->takeFocusWhenFree();
            });
        }
        ProxyBehaviour behaviour;
        behaviour.focusNode = m_focus;
        behaviour.onKey = [this](const KeyEvent& event) { return handleKey(event); };
        return makeView<ProxyView>(std::move(behaviour), makeView<ShortcutBindingsScope>(offered, view().child()));
    }

private:
    // No focus in the window, or the focus on an ancestor of the scope: the scope takes it.
    void takeFocusWhenFree()
    {
        GtkWidget* own = m_focus->widget();
        GtkWindow* window = windowOf(own);
        if (!window)
            return;
        GtkWidget* focused = gtk_window_get_focus(window);
        // The first argument of gtk_widget_is_ancestor is the inner widget, so this asks whether
        // the scope lies inside the focused widget. Focus within the scope or elsewhere in the
        // window is left as it is.
        if (!focused || (focused != own && gtk_widget_is_ancestor(own, focused)))
            m_focus->requestFocus();
    }

    bool handleKey(const KeyEvent& event)
    {
        // There are no bindings until the first build has resolved them.
        if (!m_own)
            return false;
        GtkWindow* window = windowOf(m_focus->widget());
        bool textField = window && editableTextHasFocus(window);
        ShortcutDispatch dispatch = dispatchShortcut(event, *m_own, textField, view().help());
        switch (dispatch.kind) {
        case ShortcutDispatchKind::ignored:
            return false;
        case ShortcutDispatchKind::run: {
            // Copied because the binding lives in m_own, and an action that causes a rebuild may
            // replace that vector while it is still running.
            auto action = dispatch.binding->action;
            guardToolkitCallback("running a keyboard shortcut", [&] { action(); });
            return true;
        }
        case ShortcutDispatchKind::help:
            openHelp();
            return true;
        }
        return false;
    }

    void openHelp()
    {
        // While a help page is open, pressing the help key again adds no second one.
        if (m_helpOpen || !mounted())
            return;
        CVRouter* router = navigatorOf(context());
        if (!router)
            return;
        // Set before the task is started, so that the reset at the end of showHelp cannot come
        // first and be overwritten.
        m_helpOpen = true;
        spawn(showHelp(m_alive, router, shortcutHelpRows(*m_offered, m_platform)));
    }

    // Static, with a weak pointer to the state, because the coroutine stays suspended while the
    // dialog is open and the scope may be disposed in that time. The rows are passed by value and
    // so show the bindings as they were when help was opened.
    static Task<void> showHelp(std::weak_ptr<ShortcutScopeState*> alive, CVRouter* router, std::vector<ShortcutHelpRow> rows)
    {
        Task<std::optional<std::any>> shown = router->pushPage([rows, router](const RouteState& state) {
            return RoutePage { state.pageKey, shortcutHelpDialog(rows, router), PageTransition::none(), true };
        });
        // Waits for the pushed page to complete and ignores its result; then help may be opened
        // again.
        co_await shown;
        if (auto state = alive.lock())
            (*state)->m_helpOpen = false;
    }

    std::shared_ptr<FocusNode> m_focus;
    std::shared_ptr<const ShortcutBindings> m_own;
    std::shared_ptr<const ShortcutBindings> m_offered;
    TargetPlatform m_platform = TargetPlatform::linux;
    bool m_helpOpen = false;
    bool m_focusChecked = false;
    // The shared pointer owns a small cell holding this, not the state itself. It serves purely to
    // tell deferred work whether the state still exists.
    std::shared_ptr<ShortcutScopeState*> m_alive = std::make_shared<ShortcutScopeState*>(this);
};

class StudioShortcutLayerState final : public ViewState<StudioShortcutLayer> {
public:
    void initState() override
    {
        m_changes = studioPageChanges().listen([this](const std::string& route) {
            // The empty change just asks for a rebuild, as build looks the document up afresh and
            // nothing of it is stored here. Changes to other routes are ignored.
            if (route == kShortcutsRoute && mounted())
                change([] { });
        });
        // A build made before the pages are loaded can miss the document, so a task triggers
        // another one once they are there.
        if (!studioPagesLoaded())
            spawn(rebuildWhenStudioPagesLoaded(std::weak_ptr<StudioShortcutLayerState*>(m_alive)));
    }
    void dispose() override
    {
        m_changes.cancel();
        m_alive.reset();
    }
    ViewRef build(ViewContext&) override
    {
        auto definitions = studioNavigationShortcuts(readShortcutDefinitions(lookupStudioPage(kShortcutsRoute)));
        // Without navigation shortcuts the child is returned bare, so this layer adds no focus
        // node and no help key.
        if (definitions.empty())
            return view().child();
        ShortcutActions actions;
        for (const ShortcutDefinition& definition : definitions) {
            // Cuts off "go:", so "go:/settings" leads to "/settings". The filter above guarantees
            // that something follows the prefix. Definitions sharing a command also share one map
            // entry, which does no harm because their target is the same.
            std::string target = definition.command.substr(3);
            actions[definition.command] = [target] { navigateTo(CVLocation(target)); };
        }
        return makeView<ShortcutScope>(std::move(actions), std::move(definitions), true, view().child());
    }

private:
    Subscription m_changes;
    std::shared_ptr<StudioShortcutLayerState*> m_alive = std::make_shared<StudioShortcutLayerState*>(this);
};

} // namespace

ShortcutScope::ShortcutScope(ShortcutActions actions, std::vector<ShortcutDefinition> definitions, bool help, ViewRef child,
    std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_actions(std::move(actions))
    , m_definitions(std::move(definitions))
    , m_help(help)
    , m_child(std::move(child))
{
}

std::unique_ptr<ViewStateBase> ShortcutScope::createState() const { return std::make_unique<ShortcutScopeState>(); }

std::shared_ptr<const ShortcutBindings> offeredShortcutBindingsOf(const ViewContext& context)
{
    // The result is null when no scope encloses the context, so callers have to test it.
    auto* scope = context.lookup<ShortcutBindingsScope>();
    return scope ? scope->value() : nullptr;
}

ViewRef shortcutHelpDialog(std::vector<ShortcutHelpRow> rows, CVRouter* router)
{
    std::vector<ViewRef> items;
    for (const ShortcutHelpRow& row : rows) {
        items.push_back(makeView<CVBox>(CVBox::Fields {
            .children = { makeView<CVText>(row.label, CVBoxStyle({ .color = Color(0xFF111827), .fontWeight = 500 })),
                makeView<CVText>(row.keys, CVBoxStyle({ .color = Color(0xFF6B7280), .fontSize = 13 })) },
            .spacing = 2 }));
    }
    // The list scrolls inside a body of at most 360 logical pixels.
    constexpr double kRowHeight = 64, kMaxBodyHeight = 360;
    // Counts 64 pixels a row: three rows give 192, while six would need 384 and are held at 360.
    // The row count has to be read here, before items is moved into the body.
    double bodyHeight = std::min(kMaxBodyHeight, kRowHeight * double(items.size()));
    auto body = makeView<CVBox>(CVBox::Fields { .children = std::move(items),
        .style = CVBoxStyle({ .width = 420, .height = bodyHeight }),
        .spacing = 12,
        .scrollable = true });
    auto title = makeView<CVText>("Keyboard shortcuts",
        CVBoxStyle({ .color = Color(0xFF111827), .fontSize = 20, .fontWeight = 600, .headingLevel = 2 }));
    auto close = makeView<CVText>("Close",
        CVBoxStyle({ .color = Color(0xFF2F6BFF),
            .onPressed =
                [router] {
                    // Without a router, or with no page that can be popped, pressing Close does
                    // nothing.
                    if (router && router->canPop())
                        router->pop();
                } }));
    // Stretched: an end-aligned text gets only its minimum width from the box and breaks inside the word.
    auto actions = makeView<CVBox>(CVBox::Fields { .children = { close } });
    return makeView<CVBox>(CVBox::Fields { .children = { title, body, actions },
        .style = CVBoxStyle({ .padding = EdgeInsets::all(24), .borderRadius = CornerRadii::all(12), .backgroundColor = Color(0xFFFFFFFF),
            .shadows = std::vector<BoxShadow> { BoxShadow { Color(0x33000000), 0, 8, 24, 0 } } }),
        .spacing = 16,
        .key = ViewKey(kShortcutHelpKey) });
}

StudioShortcutLayer::StudioShortcutLayer(ViewRef child, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_child(std::move(child))
{
}

std::unique_ptr<ViewStateBase> StudioShortcutLayer::createState() const { return std::make_unique<StudioShortcutLayerState>(); }

} // namespace cv::ui
