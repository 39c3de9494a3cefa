#pragma once
// The framework controls: the behaviour a box or text gets beyond painting.
//
// - CVPressControl: the content runs an action when clicked, tapped or activated from the keyboard
//   (Enter, keypad Enter, Space: once per press), shows the focus ring and is announced as a button;
//   its view key is "cv-control:" + its label.
// - CVSubtreeLabel: names a subtree (its own label, else the texts of its view description, else the
//   texts found after the first frame) and shows the name as a tooltip while the subtree does not
//   show its text in full.
// - CVHoverRegion: rebuilds with the hovering flag and reports each change once.
// - CVRevealOnScroll: slides and fades the content in the first time it comes into view.

#include "corvane_ui/kit/core/Geometry.h"
#include "corvane_ui/kit/core/View.h"

#include "corvane_core/support/Scheduler.h"

#include <functional>
#include <optional>
#include <string>

namespace cv::ui {

struct CVPressControlFields {
    std::function<void()> action;
    ViewRef child;
    // The control's name (its focus node is "control:" + name).
    std::optional<std::string> name;
    std::optional<std::string> label;
    // What assistive technology reads after the name: what tells the control apart from others of
    // the same name (the profile of a tile's edit button).
    std::optional<std::string> description;
    // Announced as a button.
    bool button = true;
    // An on/off button (a segment of a layout toggle): announced as a toggle button, pressed while
    // true.
    std::optional<bool> checked;
    std::optional<CornerRadii> radius;
    // Key repeats of a held Enter or Space run the action again. Off everywhere: holding a key on
    // "Delete" must not delete thirty times a second.
    bool repeatWhileHeld = false;
};

class CVPressControl final : public StatefulView {
public:
    using Fields = CVPressControlFields;
    explicit CVPressControl(Fields fields, std::optional<ViewKey> key = std::nullopt);
    const Fields& fields() const { return m_fields; }
    std::unique_ptr<ViewStateBase> createState() const override;
    void visitChildViews(const std::function<void(const View&)>& visit) const override;

private:
    Fields m_fields;
};

class CVSubtreeLabel final : public StatefulView {
public:
    using Builder = std::function<ViewRef(ViewContext&, const std::optional<std::string>& label)>;
    CVSubtreeLabel(std::optional<std::string> label, ViewRef child, Builder builder = nullptr, std::optional<ViewKey> key = std::nullopt);
    const std::optional<std::string>& label() const { return m_label; }
    const ViewRef& child() const { return m_child; }
    const Builder& builder() const { return m_builder; }
    std::unique_ptr<ViewStateBase> createState() const override;
    void visitChildViews(const std::function<void(const View&)>& visit) const override;

private:
    std::optional<std::string> m_label;
    ViewRef m_child;
    Builder m_builder;
};

// When a tooltip may show: always, or only while its subtree does not show its text in full (it
// shows no text, as an icon-only button, or a text is cut off). A row or button that shows its
// whole text needs no bubble repeating it.
enum class TooltipWhen { always, textCutOff };

// A message shown over the window near its subtree: after the pointer rested on it 400 ms, for a
// while after a long press, and while the keyboard focus is inside it in the traditional highlight
// mode. A press inside hides it until the pointer leaves. The bubble is an overlay entry of the
// window's RootHost; it takes no pointer input and adds no semantics.
class CVTooltip final : public StatefulView {
public:
    CVTooltip(std::string message, ViewRef child, std::optional<ViewKey> key = std::nullopt, TooltipWhen when = TooltipWhen::always);
    const std::string& message() const { return m_message; }
    const ViewRef& child() const { return m_child; }
    TooltipWhen when() const { return m_when; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    std::string m_message;
    ViewRef m_child;
    TooltipWhen m_when;
};

// A tooltip for a row that shows `message` as its own text: only while that text is cut off.
ViewRef cutOffTooltip(std::string message, ViewRef child);

// Every tooltip shown now is hidden.
void dismissAllTooltips();
// The message of the tooltip shown now, if any (tests and tools).
std::optional<std::string> visibleTooltipMessage();

class CVHoverRegion final : public StatefulView {
public:
    using Builder = std::function<ViewRef(ViewContext&, bool hovering)>;
    CVHoverRegion(Builder builder, std::function<void(bool)> onHoverChanged = nullptr, std::optional<ViewKey> key = std::nullopt);
    const Builder& builder() const { return m_builder; }
    const std::function<void(bool)>& onHoverChanged() const { return m_onHoverChanged; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    Builder m_builder;
    std::function<void(bool)> m_onHoverChanged;
};

class CVRevealOnScroll final : public StatefulView {
public:
    explicit CVRevealOnScroll(ViewRef child, Duration delay = Duration::zero(), std::optional<ViewKey> key = std::nullopt);
    const ViewRef& child() const { return m_child; }
    Duration delay() const { return m_delay; }
    std::unique_ptr<ViewStateBase> createState() const override;
    void visitChildViews(const std::function<void(const View&)>& visit) const override;

private:
    ViewRef m_child;
    Duration m_delay;
};

// The label of a view description by the static walk: texts of text views, icon labels, a
// semantics label (which stops the walk), tooltip messages while nothing was found; composed views
// are not looked into. Joined by single spaces; none when nothing was found.
std::optional<std::string> staticSubtreeLabel(const View& view);
// The label of a CVSubtreeLabel before anything is gathered: the explicit label trimmed (blank
// counts as none), else the static walk of the child.
std::optional<std::string> resolvedSubtreeLabel(const std::optional<std::string>& explicitLabel, const View* child);
// The texts of the built elements below a context (text views, icon labels, then tooltips).
std::optional<std::string> gatheredSubtreeLabel(ViewContext& context);
// "cv-control:" + the label, else the name, else "null".
std::string pressControlKey(const std::optional<std::string>& label, const std::optional<std::string>& name);

} // namespace cv::ui
