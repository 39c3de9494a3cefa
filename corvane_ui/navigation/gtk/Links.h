#pragma once
// Links: CVNavLink (navigates on a tap, a primary mouse press or Enter and Space; preloads the
// target's page after 300 ms on screen or at once on hover; shows a preview card after 900 ms of
// hovering; records secondary presses for the page shell's menu and shows its own menu outside a
// page shell) and CVLinkButton (the filled button that is a link). Also the two views a preview
// shows: signInPlaceholder and linkPreviewCard.

#include "corvane_ui/kit/core/Geometry.h"
#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/navigation/core/CVLocation.h"
#include "corvane_ui/navigation/core/PageRegistry.h"

#include <memory>
#include <optional>
#include <string>

namespace cv::ui {

class FocusNode;

enum class CVLinkPreload { visible };

class CVNavLink final : public StatefulView {
public:
    struct Fields {
        CVLocation location;
        ViewRef child;
        CVLinkPreload preload = CVLinkPreload::visible;
        // Between the focus highlight's edge and the child.
        EdgeInsets insets;
        // Without one the link makes its own, labelled "CVNavLink".
        std::shared_ptr<FocusNode> focusNode;
        std::optional<ViewKey> key;
    };
    explicit CVNavLink(Fields fields);
    const Fields& fields() const { return m_fields; }
    std::unique_ptr<ViewStateBase> createState() const override;
    void visitChildViews(const std::function<void(const View&)>& visit) const override;

private:
    Fields m_fields;
};

// The theme's filled text button around a label, as a link to the location; focus node "CVLinkButton".
class CVLinkButton final : public StatefulView {
public:
    CVLinkButton(CVLocation location, std::string label, std::optional<ViewKey> key = std::nullopt);
    const CVLocation& location() const { return m_location; }
    const std::string& label() const { return m_label; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    CVLocation m_location;
    std::string m_label;
};

// The title (when not empty), then the outlined lock and "Sign in to view this page.".
ViewRef signInPlaceholder(std::optional<std::string> title);

// The hover preview: a card near the anchor (the link's rectangle in the window) with the page laid
// out at 1200 × 850 and scaled to cover, and the caption under it. It takes no pointer input.
ViewRef linkPreviewCard(Rect anchor, std::string caption, PageViewBuilder page, std::optional<ViewKey> key = std::nullopt);

// The view a preview shows for a location: the sign-in placeholder or the page, or none.
std::optional<PageViewBuilder> previewPageBuilder(const std::string& location);

// Adds "link-preview" (a link to /profiles/42 with its preview card open) to cv-ui-demo's views.
void registerLinkDemoViews();

// View keys of the card and of a link's widget ("cv-link:" + location).
inline constexpr const char* kLinkPreviewCardKey = "cv-link-preview";
std::string linkWidgetKey(const std::string& location);

} // namespace cv::ui
