#pragma once
// CvBoxWidget: the one GTK container of CVBox layouts. It runs one layout node of
// corvane_ui/kit/core/BoxLayout.h over its children (height-for-width), allocates them their
// rectangles and paints them with its effects (opacity through a group, a slide by a fraction of its
// own size, a clip). It is windowless and keeps no GdkWindow or realize-time state, so it survives
// being reparented with the window's content.
//
// A box placed straight inside another box (a render child, not behind a composed view) gets no
// widget: it is a group of the enclosing box widget, which lays out, paints and holds the group's
// children as its own. The page keeps its layout and painting with fewer widgets to style, realize
// and measure. Widgets that are box widgets with something of their own (the proxy, the list item,
// the input box) derive from CvBoxWidget and make their nodes as BoxWidgetNode, so that a box
// inside them is a group of theirs too.

#include "corvane_ui/kit/core/BoxLayout.h"
#include "corvane_ui/kit/core/BoxPainter.h"
#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/kit/gtk/GtkHost.h"

#include <gtk/gtk.h>

#include <optional>
#include <span>
#include <vector>

struct CvBoxPrivate;
struct CvBoxWidget {
    GtkContainer parent;
    CvBoxPrivate* priv;
};
struct CvBoxWidgetClass {
    GtkContainerClass parentClass;
};
GType cv_box_widget_get_type();

namespace cv::ui {

// Painting of a box's content.
struct BoxEffects {
    // 1 paints the content as it is; below 1 through a group. The content stays accessible at 0.
    double opacity = 1;
    // A slide of the painting by fractions of the box's own width and height.
    double slideX = 0;
    double slideY = 0;
    // What a decorated box paints behind its content (in its rectangle inside the margin), and how
    // the content is clipped to it.
    std::shared_ptr<const BoxDecoration> decoration;
    ContentClip clip = ContentClip::none;
    // Degrees clockwise about the centre; painted only (input follows the unrotated allocation).
    double rotation = 0;
    // Sigma of a blur of the box's own painting (three box passes).
    double blur = 0;
    // Sigma of a blur of what was painted behind the box, clipped to the radii.
    double backdropBlur = 0;
    std::optional<CornerRadii> backdropRadii;
    // The children laid out at this size from the box's top-left corner and painted scaled to cover
    // the box (paint only: input and the accessibility tree see the unscaled layout). Such a box
    // asks for no size of its own.
    std::optional<Size> scaledLayout;
    bool operator==(const BoxEffects& other) const
    {
        return opacity == other.opacity && slideX == other.slideX && slideY == other.slideY && decoration == other.decoration && clip == other.clip
            && rotation == other.rotation && blur == other.blur && backdropBlur == other.backdropBlur && backdropRadii == other.backdropRadii
            && scaledLayout == other.scaledLayout;
    }
};

GtkWidget* cvBoxWidgetNew();
void cvBoxWidgetSetLayout(GtkWidget* box, LayoutSpec spec, std::vector<LayoutChildData> data);
void cvBoxWidgetSetEffects(GtkWidget* box, BoxEffects effects);
// The layout of one child filling the box (that of BoxLayoutView::filling).
void cvBoxWidgetSetFilling(GtkWidget* box);
const LayoutSpec& cvBoxWidgetLayout(GtkWidget* box);
const BoxEffects& cvBoxWidgetEffects(GtkWidget* box);
// A widget of the box type itself, not of one derived from it (a proxy, a list item, an input box).
bool cvIsBoxWidget(GtkWidget* widget);

// The node of a box widget (a CvBoxWidget or a type derived from it): its children are the box's
// entries, a nested box among them as a group.
class BoxWidgetNode : public WidgetNode {
public:
    explicit BoxWidgetNode(GtkWidget* box);
    void insertChild(RenderNode& child, std::size_t index) override;
    void moveChild(RenderNode& child, std::size_t index) override;
    void removeChild(RenderNode& child) override;
};

// One layout node over its children, as a render view.
class BoxLayoutView final : public RenderView {
public:
    struct Child {
        ViewRef view;
        LayoutChildData data;
    };
    BoxLayoutView(LayoutSpec spec, std::vector<Child> children, BoxEffects effects = {}, std::optional<ViewKey> key = std::nullopt);

    // One child filling the box (a wrapper that only paints).
    static ViewRef filling(ViewRef child, BoxEffects effects, std::optional<ViewKey> key = std::nullopt);

    const LayoutSpec& spec() const { return m_spec; }
    const BoxEffects& effects() const { return m_effects; }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override;
    // Inside another box, a group laid out and painted by the box widget it sits in.
    std::unique_ptr<RenderNode> createNestedRenderNode(RenderHost& host, RenderNode& parent) const override;
    void updateRenderNode(RenderNode& node, const RenderView& previous, RenderHost& host) const override;
    std::span<const ViewRef> renderChildren() const override { return m_views; }

private:
    LayoutSpec m_spec;
    std::vector<ViewRef> m_views;
    std::vector<LayoutChildData> m_data;
    BoxEffects m_effects;
};

} // namespace cv::ui
