#pragma once
// The framework's page states and the pieces around a page: the loading bar and loading page,
// the error view, the message page with the not-found and offline pages, the host integration and
// page visibility wrappers and the top overlay placeholder. The rules without views are in
// core/PageStates.h and core/PageData.h.

#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/navigation/core/PageData.h"
#include "corvane_ui/navigation/core/PageStates.h"

#include <optional>
#include <string>

namespace cv::ui {

// Full width, 3 high: an indeterminate bar on the frame clock (track the primary colour at 0.15,
// indicator the primary colour), a progress bar named "Loading"; under reduced motion a still bar
// of the primary colour at 0.6 in an accessibility container named "Loading".
class CVLoadingBar final : public StatefulView {
public:
    explicit CVLoadingBar(std::optional<ViewKey> key = std::nullopt) : StatefulView(std::move(key)) { }
    std::unique_ptr<ViewStateBase> createState() const override;
};

// The page background of the theme holding the loading view, a polite live region.
ViewRef loadingPage();

// A flat surface with the title (a level-2 heading), the lines and the actions as link buttons,
// centred and scrolling inside padding 24.
class CVPageMessage final : public StatelessView {
public:
    explicit CVPageMessage(CVPageMessageContent content, std::optional<ViewKey> key = std::nullopt);
    const CVPageMessageContent& content() const { return m_content; }
    ViewRef build(ViewContext& context) const override;

private:
    CVPageMessageContent m_content;
};

std::shared_ptr<const CVPageMessage> notFoundPage(const std::string& location);
std::shared_ptr<const CVPageMessage> offlinePage(const std::string& from);
// The names the route table uses for the same two pages.
inline std::shared_ptr<const CVPageMessage> NotFoundPageState(const std::string& location)
{
    return notFoundPage(location);
}
inline std::shared_ptr<const CVPageMessage> OfflinePageState(const std::string& from)
{
    return offlinePage(from);
}

// Marks the subtree with the kind of a host integration (none is active on Linux).
class HostIntegrationScope final : public InheritedScope<std::string> {
public:
    using InheritedScope::InheritedScope;
};
// The view wrapped by each active host integration in order; unchanged when none is active.
ViewRef hostIntegrationWrapper(ViewRef view);

// Whether the page below is the visible one.
class PageVisibilityScope final : public InheritedScope<bool> {
public:
    using InheritedScope::InheritedScope;
};
// Without an enclosing PageVisibilityScope the content unchanged (always so here); else a scope
// with the enclosing value while current, an inactive one once current before, a plain wrapper
// when never current.
ViewRef pageVisibilityWrapper(bool current, bool everCurrent, ViewRef content);

// An empty 0 × 0 box that rebuilds whenever topOverlayNotifier notifies.
ViewRef topOverlayPlaceholder();

} // namespace cv::ui
