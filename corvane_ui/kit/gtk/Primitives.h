#pragma once
// The render views of the kit: behaviour proxies, labels, text entries, scroll views, icons and a
// plain box container. Each owns one GTK widget; rebuilding updates the widget in place.

#include "corvane_ui/kit/core/BoxStyle.h"
#include "corvane_ui/kit/core/Color.h"
#include "corvane_ui/kit/core/Icons.h"
#include "corvane_ui/kit/core/ScrollPosition.h"
#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/kit/gtk/ProxyWidget.h"

#include "corvane_core/support/Broadcast.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::ui {

class FocusNode;

// One child with the behaviour of a CvProxyWidget.
class ProxyView final : public RenderView {
public:
    ProxyView(ProxyBehaviour behaviour, ViewRef child, std::optional<ViewKey> key = std::nullopt);
    const ProxyBehaviour& behaviour() const { return m_behaviour; }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override;
    void updateRenderNode(RenderNode& node, const RenderView& previous, RenderHost& host) const override;
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    ProxyBehaviour m_behaviour;
    std::vector<ViewRef> m_children;
};

struct SelectionRegion;

struct LabelStyle {
    // Pango family; empty for the theme's.
    std::string fontFamily;
    double fontSize = 0;
    int fontWeight = 0;
    std::optional<Color> color;
    double letterSpacing = 0;
    // 0 for no limit; with a limit (and the ellipsis overflow) the text ends in an ellipsis.
    int maxLines = 0;
    bool wrap = true;
    bool selectable = false;
    // 0 start, 0.5 centre, 1 end.
    double xalign = 0;
    // A multiple of the font size; 0 for the font's own.
    double lineHeight = 0;
    TextDecoration decoration = TextDecoration::none;
    TextOverflow overflow = TextOverflow::ellipsis;
    // Page text: selectable, its context menu built by the region.
    std::shared_ptr<SelectionRegion> selectionRegion;
};

// Text from data: always set as plain text, never parsed as markup.
class LabelView final : public RenderView {
public:
    LabelView(std::string text, LabelStyle style = {}, std::optional<ViewKey> key = std::nullopt);
    const std::string& text() const { return m_text; }
    const LabelStyle& style() const { return m_style; }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override;
    void updateRenderNode(RenderNode& node, const RenderView& previous, RenderHost& host) const override;

private:
    std::string m_text;
    LabelStyle m_style;
};

// Selections of selectable labels: a label selects only its own text, and at most one label of a
// window holds a selection (selecting in, or pressing on, another label clears it). The stream tells
// the selected plain text of the label that holds one, and "" when it ends.
Broadcast<std::string>& selectionChanges();
// Opens the text menu of the page text inside a widget for the secondary press being handled: the
// pressed label's own (it opens it itself), else the first page text's. False when there is none.
bool openTextMenuWithin(GtkWidget* within);
// The selected text of the window's label that holds a selection, else "".
std::string selectedText(GtkWindow* window);

// A label view's own text (what was given, which is what it copies), and the part of it behind the
// laid-out characters [from, to): long unbroken runs are laid out with break opportunities and the
// longest shortened around an ellipsis (LabelText).
std::string labelText(GtkLabel* label);
std::string labelSourceText(GtkLabel* label, int from, int to);

// Whether a shown label lacks room for its whole text at its allocation: ellipsized, past its line
// cap, or given less than it needs.
bool labelTextCutOff(GtkLabel* label);
// Whether the widget shows text and all of it: at least one shown label with text below it (the
// widget included), none of them cut off.
bool showsWholeText(GtkWidget* widget);

struct EntryProps {
    std::string text;
    std::string placeholder;
    bool obscured = false;
    bool editable = true;
    std::function<void(const std::string&)> onChanged;
    std::function<void(const std::string&)> onSubmitted;
    // The accessible name.
    std::string label;
    // The accessible description: what tells the field apart from others of the same name.
    std::string description;
    // What the input method is told of the text (entries only).
    GtkInputPurpose inputPurpose = GTK_INPUT_PURPOSE_FREE_FORM;
    GtkInputHints inputHints = GTK_INPUT_HINT_NONE;
    // The least height of a multi-line area, in lines (0: none).
    int minLines = 0;
    // The focus node that follows the widget's focus (see setWidgetFocusNode).
    std::shared_ptr<FocusNode> focusNode;
    // Without a frame the entry draws no border or fill of its own: it reads as the text of the row
    // it stands in.
    bool frame = true;
    // The text's size in pixels; 0 for the theme's.
    double fontSize = 0;
    // Pango family; empty for the theme's ("monospace" is the one a multi-line area knows).
    std::string fontFamily;
};

// A single-line GtkEntry. A rebuild with the text the entry already shows touches nothing, so
// focus, caret and selection stay; another text replaces it and keeps the caret where it can.
class EntryView final : public RenderView {
public:
    explicit EntryView(EntryProps props, std::optional<ViewKey> key = std::nullopt);
    const EntryProps& props() const { return m_props; }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override;
    void updateRenderNode(RenderNode& node, const RenderView& previous, RenderHost& host) const override;

private:
    EntryProps m_props;
};

// A multi-line GtkTextView with the same rules.
class TextAreaView final : public RenderView {
public:
    explicit TextAreaView(EntryProps props, std::optional<ViewKey> key = std::nullopt);
    const EntryProps& props() const { return m_props; }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override;
    void updateRenderNode(RenderNode& node, const RenderView& previous, RenderHost& host) const override;

private:
    EntryProps m_props;
};

// The position of one scroll view: read it, jump it, hear its changes.
class ScrollController {
public:
    ScrollController() = default;
    ScrollController(const ScrollController&) = delete;
    ScrollController& operator=(const ScrollController&) = delete;
    ~ScrollController();

    double offset() const;
    double maxOffset() const;
    double viewportExtent() const;
    bool attached() const { return m_adjustment != nullptr; }
    // Clamped to 0..maxOffset; before the view is attached it becomes the initial offset.
    void jumpTo(double offset);
    Broadcast<double>& changes() { return m_changes; }

    void attach(GtkAdjustment* adjustment);
    void detach(GtkAdjustment* adjustment);

private:
    static void onChanged(GtkAdjustment* adjustment, gpointer self);
    GtkAdjustment* m_adjustment = nullptr;
    gulong m_handler = 0;
    double m_initial = 0;
    Broadcast<double> m_changes;
};

class ScrollView final : public RenderView {
public:
    // With fitsCrossAxis the child takes the view's width (vertical; the height when horizontal)
    // whatever it requests: a wrapping text view, whose request follows its last layout, then wraps
    // at the view's width instead of widening it.
    ScrollView(ViewRef child, ScrollAxis axis = ScrollAxis::vertical, std::shared_ptr<ScrollController> controller = nullptr,
        std::optional<ViewKey> key = std::nullopt, bool fitsCrossAxis = false);
    ScrollAxis axis() const { return m_axis; }
    bool fitsCrossAxis() const { return m_fitsCrossAxis; }
    const std::shared_ptr<ScrollController>& controller() const { return m_controller; }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override;
    void updateRenderNode(RenderNode& node, const RenderView& previous, RenderHost& host) const override;
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    std::vector<ViewRef> m_children;
    ScrollAxis m_axis;
    std::shared_ptr<ScrollController> m_controller;
    bool m_fitsCrossAxis = false;
};

// A symbolic icon of the Adwaita set at a pixel size.
class IconView final : public RenderView {
public:
    // A colour tints the symbolic icon; without one it takes the text colour.
    IconView(CVIcon icon, int size = 24, std::optional<std::string> semanticLabel = std::nullopt, std::optional<ViewKey> key = std::nullopt,
        std::optional<Color> color = std::nullopt);
    CVIcon icon() const { return m_icon; }
    int size() const { return m_size; }
    const std::optional<std::string>& semanticLabel() const { return m_semanticLabel; }
    const std::optional<Color>& color() const { return m_color; }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override;
    void updateRenderNode(RenderNode& node, const RenderView& previous, RenderHost& host) const override;

private:
    CVIcon m_icon;
    int m_size;
    std::optional<std::string> m_semanticLabel;
    std::optional<Color> m_color;
};

// Children side by side or under each other in a GtkBox. (The CVBox layouts bring a container of
// their own; this one serves the primitives and tools.)
class LinearView final : public RenderView {
public:
    LinearView(std::vector<ViewRef> children, GtkOrientation orientation = GTK_ORIENTATION_VERTICAL, int spacing = 8,
        std::optional<ViewKey> key = std::nullopt);
    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override;
    void updateRenderNode(RenderNode& node, const RenderView& previous, RenderHost& host) const override;
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    std::vector<ViewRef> m_children;
    GtkOrientation m_orientation;
    int m_spacing;
};

// Puts the kit's own icons (assets/icons: what the icon theme has no picture of) on the default icon
// theme's search path, once; icon views do it before their first icon.
void addKitIconsToTheme();

// The pixel size a theme icon is drawn at in a box of `size`: a raster picture the theme holds up to
// 2 px smaller is taken as it is, crisp, over its scalable one scaled (which also loads the SVG
// renderer into the process); otherwise `size`.
int themeIconPixelSize(const std::string& name, int size);
// Shows the theme icon `name` in the GtkImage at `size` (see themeIconPixelSize), named for
// assistive technology by the label (none leaves it out).
void applyThemeIcon(GtkWidget* image, const std::string& name, int size, const std::optional<std::string>& label);
// Tints the symbolic icon of the GtkImage; none gives it the text colour back.
void applyIconColor(GtkWidget* image, const std::optional<Color>& color);

} // namespace cv::ui
