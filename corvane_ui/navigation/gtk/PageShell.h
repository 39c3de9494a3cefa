#pragma once
// CVPageShell: the frame of every framework page. From the outside in: the page shell theme (the
// framework scrollbars), the material scaffold (the page background and the snack messages), the
// top overlay placeholder, the selectable page text with its context menu, the page visibility
// wrapper, the dismiss action, CVPageShellScope, the hardware keys and switch control, the
// shortcut layer slot, the keyboard scroll and the content key around the page. The shell also
// turns headings into anchors and scrolls to the anchor of the URL fragment.

#include "corvane_ui/kit/core/Actions.h"
#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/kit/core/ViewKey.h"
#include "corvane_ui/navigation/core/PageShellRules.h"

#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::ui {

class CVRouter;
class FocusNode;
class PageShellState;
struct SelectionRegion;

// The snack message slot of the page scaffold: a bar at the bottom of the window, announced
// politely, gone after its duration on cv::scheduler(); a new message replaces the one shown.
class CVSnackMessenger {
public:
    explicit CVSnackMessenger(std::function<GtkWidget*()> anchor);
    ~CVSnackMessenger();
    void show(const std::string& text, Duration duration = std::chrono::seconds(4));
    void hide();
    bool showing() const { return m_overlay.has_value(); }

private:
    std::function<GtkWidget*()> m_anchor;
    std::optional<std::uint64_t> m_overlay;
    GtkWidget* m_root = nullptr;
    std::optional<TimerId> m_timer;
};

class CVPageShell final : public StatefulView {
public:
    explicit CVPageShell(ViewRef child, CVPageShellOptions options = {}, std::optional<ViewKey> key = std::nullopt);
    std::unique_ptr<ViewStateBase> createState() const override;
    void visitChildViews(const std::function<void(const View&)>& visit) const override;

    ViewRef child;
    CVPageShellOptions options;
};

class PageShellState final : public ViewState<CVPageShell> {
public:
    PageShellState();
    ~PageShellState() override;
    void initState() override;
    void didChangeDependencies() override;
    void dispose() override;
    ViewRef build(ViewContext& context) override;

    const GlobalKey& contentKey() const { return m_contentKey; }
    const std::shared_ptr<FocusNode>& selectionNode() const { return m_selectionNode; }
    bool current() const { return m_current; }
    bool everCurrent() const { return m_everCurrent; }
    const std::string& lastSelection() const { return m_lastSelection; }
    // The label whose context menu is showing, else null.
    GtkWidget* toolbarOwner() const;
    GtkWidget* toolbarMenu() const { return m_menu; }
    const std::shared_ptr<Action>& dismissAction();
    const std::optional<std::string>& lastFragment() const { return m_follower.lastFragment(); }

    void followUrlFragment();

private:
    void populateMenu(GtkLabel* label, GtkMenu* menu);
    void setToolbarOwner(GtkWidget* label, GtkWidget* menu);
    void clearToolbarOwner(GtkWidget* menu);
    static void onMenuHide(GtkWidget* menu, gpointer self);

    GlobalKey m_contentKey { "CVPageShell content" };
    std::shared_ptr<FocusNode> m_selectionNode;
    std::shared_ptr<SelectionRegion> m_region;
    bool m_current = true;
    bool m_everCurrent = false;
    CVRouter* m_router = nullptr;
    Subscription m_routerListener;
    Subscription m_pagesListener;
    FragmentFollower m_follower;
    std::string m_lastSelection;
    GtkWidget* m_owner = nullptr;
    GtkWidget* m_menu = nullptr;
    gulong m_menuHandler = 0;
    std::shared_ptr<Action> m_dismissAction;
    std::shared_ptr<CVSnackMessenger> m_snack;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// Page shell states in the order they were initialised; a state leaves when disposed.
const std::vector<PageShellState*>& mountedPageShells();
// The first mounted shell whose content is mounted and whose page is current; null when none.
PageShellState* activePageShell();

// The text blocks of the active page shell in document order: LabelView texts, under the level of
// the nearest ProxyView heading, without subtrees that are excluded from semantics.
std::vector<std::pair<ViewContext*, CVFindBlock>> collectFindBlocks();
// Scrolls every scroll view around the anchor's heading so that the heading's top meets the
// viewport's (300 ms ease-in-out, at once under reduced motion); true once scrolled, false when no
// heading has that id.
Task<bool> scrollToAnchor(std::string id);

// The messenger of the scaffold above the context; null outside a page shell.
CVSnackMessenger* snackMessengerOf(ViewContext& context);

// The slot where the shortcuts layer wraps the keyboard scroll; passes the view through until one
// is installed.
using PageShellLayer = std::function<ViewRef(ViewRef)>;
void setPageShellShortcutLayer(PageShellLayer layer);

} // namespace cv::ui
