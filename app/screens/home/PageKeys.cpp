/*
 * Lets a page answer key presses made anywhere in its window. Once a frame has been drawn, the
 * state finds the RootHost through its own widget and subscribes there. An event reaches the
 * page's handler only while the page is mounted, still shown and on top, with no pop-up menu open;
 * disposing the state cancels the subscription.
 */
#include "app/screens/home/PageKeys.h"

#include "app/screens/controls/PageFocus.h"
#include "app/screens/home/PopoverMenu.h"

#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/RootHost.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gdk/gdkkeysyms.h>

namespace kestrine {

using namespace cv::ui;

namespace {

bool isTopPage(ViewContext& context)
{
    CVRouter* navigator = navigatorOf(context);
    if (!navigator || navigator->pages().empty())
        return true;
    return navigator->pages().back().page.key == pageKeyOf(context);
}

class PageKeysState final : public ViewState<PageKeys> {
public:
    void initState() override
    {
        // The host is looked up from the render node's widget, so attaching waits until the frame
        // has made one.
        context().afterFrame([this] { attach(); });
    }
    void dispose() override { m_keys.cancel(); }
    ViewRef build(ViewContext&) override { return view().child(); }

private:
    void attach()
    {
        if (!mounted())
            return;
        auto* node = dynamic_cast<WidgetNode*>(context().renderNode());
        RootHost* root = node ? RootHost::of(node->widget()) : nullptr;
        if (!root)
            return;
        m_keys = root->addHardwareKeyHandler([this](const KeyEvent& event) {
            if (!mounted() || !stillShown(context()) || !isTopPage(context()) || shownPopoverMenu())
                return false;
            // The handler is read from the view at each event, so a rebuild with a new one needs
            // no new subscription.
            return view().handler()(context(), event);
        });
    }

    cv::Subscription m_keys;
};

} // namespace

bool isCommandKey(const KeyEvent& event, std::uint32_t key)
{
    if (event.kind != KeyEventKind::down || event.logicalKey != key)
        return false;
    const KeyModifiers& m = event.modifiers;
    // Exactly one of Control and Meta must be held: both together are refused, as is neither.
    return (m.control != m.meta) && !m.shift && !m.alt;
}

PageKeys::PageKeys(Handler handler, ViewRef child) : m_handler(std::move(handler)), m_child(std::move(child)) { }

std::unique_ptr<ViewStateBase> PageKeys::createState() const { return std::make_unique<PageKeysState>(); }

} // namespace kestrine
