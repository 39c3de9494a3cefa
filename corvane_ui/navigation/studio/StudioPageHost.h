#pragma once
// The studio page host (also StudioPageHost) and the page lifecycle scope (also PageLifecycleScope).
//
// The host shows the studio page of a route when one exists for the current deploy target and the
// route is not a framework route under "/_corvane/"; otherwise its fallback, else the not-found page.
// The lifecycle scope offers a page's CVPageLifecycle to its subtree.

#include "corvane_ui/navigation/studio/StudioPages.h"

#include "corvane_ui/kit/core/View.h"

#include "corvane_core/support/Broadcast.h"

#include <memory>
#include <optional>
#include <string>

namespace cv::ui {

inline constexpr const char* kFrameworkRoutePrefix = "/_corvane/";

class CVStudioPageHost final : public StatefulView {
public:
    // pageShell: a found page is shown inside a page shell with default options.
    CVStudioPageHost(std::string route, ViewRef fallback = nullptr, bool pageShell = false, std::optional<ViewKey> key = std::nullopt);
    const std::string& route() const { return m_route; }
    const ViewRef& fallback() const { return m_fallback; }
    bool pageShell() const { return m_pageShell; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    std::string m_route;
    ViewRef m_fallback;
    bool m_pageShell;
};
using StudioPageHost = CVStudioPageHost;

enum class CVPageLifecycle { created, ready, active, disposing, disposed };
inline constexpr EnumTable<CVPageLifecycle, 5> kPageLifecycleNames { "CVPageLifecycle",
    { { { CVPageLifecycle::created, "created" }, { CVPageLifecycle::ready, "ready" }, { CVPageLifecycle::active, "active" },
        { CVPageLifecycle::disposing, "disposing" }, { CVPageLifecycle::disposed, "disposed" } } } };

using PageLifecycleValue = std::shared_ptr<ObservableValue<CVPageLifecycle>>;

// What the lifecycle scope offers; dependants rebuild when it offers another value object.
class PageLifecycleValueScope final : public InheritedScope<PageLifecycleValue, NotifyIfDifferentObject> {
public:
    using InheritedScope::InheritedScope;
};

// created → ready on its first build → active after that frame (if still shown) → disposing →
// disposed on disposal, when the value's stream is closed. It raises the page activity count while
// it lives.
class CVPageLifecycleScope final : public StatefulView {
public:
    explicit CVPageLifecycleScope(ViewRef child, std::optional<ViewKey> key = std::nullopt);
    const ViewRef& child() const { return m_child; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    ViewRef m_child;
};
using PageLifecycleScope = CVPageLifecycleScope;

// The lifecycle value of the nearest scope above (with a dependency), or nullptr.
PageLifecycleValue pageLifecycleOf(ViewContext& context);

} // namespace cv::ui
