/*
 * Derives new box styles from existing ones while leaving the originals untouched. Each deriving
 * method goes through with(), which copies the record, lets a callback edit the copy and wraps the
 * result in a new shared const record, so other holders of the old record see no change. copyWith
 * applies a set of optional parameters, merge lays one whole style over another, and the short
 * helpers set a single field.
 */
#include "corvane_ui/kit/core/BoxStyle.h"

namespace cv::ui {

namespace {

// Built on the first call and kept for the life of the program, so any two default-constructed
// styles hold the same record and pass sameRecord.
const std::shared_ptr<const CVBoxStyle::Fields>& defaultFields()
{
    static const auto fields = std::make_shared<const CVBoxStyle::Fields>();
    return fields;
}

// For plain fields such as centered or clip. A given false is still a value, so copyWith can
// switch a flag off.
template<typename T>
void keepUnlessGiven(T& field, const std::optional<T>& given)
{
    if (given)
        field = *given;
}

// For optional fields. The contained value is assigned, so this can replace a value but never
// return the field to none.
template<typename T>
void keepUnlessGiven(std::optional<T>& field, const std::optional<T>& given)
{
    if (given)
        field = *given;
}

// An empty function counts as not given, so passing nullptr keeps the current callback.
template<typename F>
void keepUnlessGiven(std::function<F>& field, const std::function<F>& given)
{
    if (given)
        field = given;
}

} // namespace

CVBoxStyle::CVBoxStyle() : m_fields(defaultFields()) { }

// Makes a separate record even when all the fields are at their defaults, so sameRecord against a
// default-constructed style is false.
CVBoxStyle::CVBoxStyle(Fields fields) : m_fields(std::make_shared<const Fields>(std::move(fields))) { }

// Runs the change once, before returning, which is why callers may capture their parameters by
// reference. The result is a new record even if the change does nothing.
CVBoxStyle CVBoxStyle::with(const std::function<void(Fields&)>& change) const
{
    Fields fields = *m_fields;
    change(fields);
    return CVBoxStyle(std::make_shared<const Fields>(std::move(fields)));
}

CVBoxStyle CVBoxStyle::copyWith(const CVBoxStyleCopy& c) const
{
    return with([&c](Fields& f) {
        keepUnlessGiven(f.padding, c.padding);
        keepUnlessGiven(f.margin, c.margin);
        keepUnlessGiven(f.borderRadius, c.borderRadius);
        keepUnlessGiven(f.border, c.border);
        keepUnlessGiven(f.color, c.color);
        keepUnlessGiven(f.fontSize, c.fontSize);
        keepUnlessGiven(f.fontWeight, c.fontWeight);
        keepUnlessGiven(f.letterSpacing, c.letterSpacing);
        keepUnlessGiven(f.fontFamily, c.fontFamily);
        keepUnlessGiven(f.maxLines, c.maxLines);
        keepUnlessGiven(f.overflow, c.overflow);
        keepUnlessGiven(f.decoration, c.decoration);
        keepUnlessGiven(f.lineHeight, c.lineHeight);
        keepUnlessGiven(f.backgroundColor, c.backgroundColor);
        keepUnlessGiven(f.gradient, c.gradient);
        keepUnlessGiven(f.constraints, c.constraints);
        keepUnlessGiven(f.opacity, c.opacity);
        keepUnlessGiven(f.rotation, c.rotation);
        keepUnlessGiven(f.blur, c.blur);
        keepUnlessGiven(f.backdropBlur, c.backdropBlur);
        keepUnlessGiven(f.centered, c.centered);
        keepUnlessGiven(f.clip, c.clip);
        keepUnlessGiven(f.width, c.width);
        keepUnlessGiven(f.height, c.height);
        keepUnlessGiven(f.alignment, c.alignment);
        keepUnlessGiven(f.shadows, c.shadows);
        keepUnlessGiven(f.onPressed, c.onPressed);
        keepUnlessGiven(f.label, c.label);
        keepUnlessGiven(f.semanticButton, c.semanticButton);
        keepUnlessGiven(f.headingLevel, c.headingLevel);
        keepUnlessGiven(f.minSize, c.minSize);
        keepUnlessGiven(f.editable, c.editable);
        keepUnlessGiven(f.fieldLabel, c.fieldLabel);
        keepUnlessGiven(f.hintText, c.hintText);
        keepUnlessGiven(f.helperText, c.helperText);
        keepUnlessGiven(f.obscured, c.obscured);
        keepUnlessGiven(f.revealControl, c.revealControl);
        keepUnlessGiven(f.multiline, c.multiline);
        keepUnlessGiven(f.onSubmitted, c.onSubmitted);
        // Given as none, fieldError removes the error text.
        if (c.fieldError)
            f.fieldError = *c.fieldError;
        keepUnlessGiven(f.onChanged, c.onChanged);
        // Applied last, so it wins over an onPressed, label, semanticButton or headingLevel given
        // in the same call. onHoverChanged, onChanged and onSubmitted stay.
        if (c.clearInteraction) {
            f.onPressed = nullptr;
            f.semanticLabel.reset();
            f.label.reset();
            f.semanticHint.reset();
            f.semanticButton.reset();
            f.headingLevel.reset();
            f.semanticIdentifier.reset();
        }
    });
}

// Starts from a copy of this style and applies the overlay field by field; where the overlay has
// no value, this style's value usually stays. The flags, the animation pair and the last group of
// fields follow rules of their own.
CVBoxStyle CVBoxStyle::merge(const CVBoxStyle& overlay) const
{
    const Fields& o = overlay.fields();
    return with([&o](Fields& f) {
        // Tests whether a value is present, not what it is: an overlay opacity of 0 replaces 1, a
        // semanticButton holding false replaces true, and an empty shadow list replaces a filled
        // one.
        auto take = [](auto& field, const auto& value) {
            if (value)
                field = value;
        };
        take(f.padding, o.padding);
        take(f.margin, o.margin);
        take(f.borderRadius, o.borderRadius);
        take(f.border, o.border);
        take(f.color, o.color);
        take(f.fontSize, o.fontSize);
        take(f.fontWeight, o.fontWeight);
        take(f.letterSpacing, o.letterSpacing);
        take(f.fontFamily, o.fontFamily);
        take(f.maxLines, o.maxLines);
        take(f.overflow, o.overflow);
        take(f.decoration, o.decoration);
        take(f.lineHeight, o.lineHeight);
        take(f.backgroundColor, o.backgroundColor);
        take(f.gradient, o.gradient);
        take(f.constraints, o.constraints);
        // The curve goes with the overlay's duration only.
        if (o.animationDuration) {
            f.animationDuration = o.animationDuration;
            f.animationCurve = o.animationCurve;
        }
        take(f.opacity, o.opacity);
        take(f.rotation, o.rotation);
        take(f.blur, o.blur);
        take(f.backdropBlur, o.backdropBlur);
        // A plain bool cannot say "not given", so the flags are combined with or: an overlay can
        // turn one on but not off. Turning one off takes copyWith.
        f.centered = f.centered || o.centered;
        f.clip = f.clip || o.clip;
        take(f.onHoverChanged, o.onHoverChanged);
        take(f.width, o.width);
        take(f.height, o.height);
        take(f.alignment, o.alignment);
        take(f.shadows, o.shadows);
        take(f.onPressed, o.onPressed);
        take(f.backgroundImage, o.backgroundImage);
        take(f.semanticLabel, o.semanticLabel);
        take(f.label, o.label);
        take(f.semanticHint, o.semanticHint);
        take(f.semanticButton, o.semanticButton);
        take(f.headingLevel, o.headingLevel);
        take(f.semanticIdentifier, o.semanticIdentifier);
        take(f.minSize, o.minSize);
        f.editable = f.editable || o.editable;
        take(f.fieldLabel, o.fieldLabel);
        take(f.hintText, o.hintText);
        take(f.helperText, o.helperText);
        f.obscured = f.obscured || o.obscured;
        take(f.onChanged, o.onChanged);
        // Dropped, or back to their defaults.
        f.hoverStyle = nullptr;
        // Neither side's value survives for this group. After a merge, copyWith can set
        // onSubmitted, fieldError, revealControl and multiline again; the others need the
        // constructor.
        f.backgroundVideo.reset();
        f.onSubmitted = nullptr;
        f.fieldError.reset();
        f.revealOnScroll = false;
        f.revealDelay = {};
        f.revealControl.reset();
        f.multiline = false;
    });
}

// Text settings, callbacks, semantics and the field settings do not count, so a style with only a
// font size and onPressed gives false.
bool CVBoxStyle::affectsBox() const
{
    const Fields& f = *m_fields;
    // Optionals count by presence, so an opacity of 1 or a padding of zero still gives true.
    if (f.padding || f.margin || f.backgroundColor || f.gradient || f.borderRadius || f.border || f.shadows || f.backgroundImage || f.backgroundVideo
        || f.width || f.height || f.alignment || f.constraints || f.animationDuration || f.opacity || f.rotation || f.blur || f.backdropBlur
        || f.minSize || f.revealOnScroll || f.clip)
        return true;
    return f.centered;
}

// Replaces the whole padding instead of adding to it.
CVBoxStyle CVBoxStyle::padAll(double value) const
{
    return with([value](Fields& f) { f.padding = EdgeInsets::all(value); });
}

// Sides not given become 0 and do not keep their earlier value: padAll(16).padOnly(8) leaves 8 on
// the left and 0 on the other three sides.
CVBoxStyle CVBoxStyle::padOnly(std::optional<double> left, std::optional<double> top, std::optional<double> right, std::optional<double> bottom) const
{
    return with([&](Fields& f) { f.padding = EdgeInsets { left.value_or(0), top.value_or(0), right.value_or(0), bottom.value_or(0) }; });
}

CVBoxStyle CVBoxStyle::marginAll(double value) const
{
    return with([value](Fields& f) { f.margin = EdgeInsets::all(value); });
}

// As with padOnly, a side left out is reset to 0.
CVBoxStyle CVBoxStyle::marginOnly(std::optional<double> left, std::optional<double> top, std::optional<double> right, std::optional<double> bottom) const
{
    return with([&](Fields& f) { f.margin = EdgeInsets { left.value_or(0), top.value_or(0), right.value_or(0), bottom.value_or(0) }; });
}

CVBoxStyle CVBoxStyle::roundedAll(double radius) const
{
    return with([radius](Fields& f) { f.borderRadius = CornerRadii::all(radius); });
}

// Unlike copyWith, an empty callback here does remove the current onPressed.
CVBoxStyle CVBoxStyle::onTap(std::function<void()> callback) const
{
    return with([&callback](Fields& f) { f.onPressed = std::move(callback); });
}

// Overwrites a larger minSize too: 60 × 60 becomes 48 × 48.
CVBoxStyle CVBoxStyle::minTapTarget() const
{
    return with([](Fields& f) { f.minSize = Size { 48, 48 }; });
}

// Sets only the semantic flag; the press callback has to come from onTap or copyWith.
CVBoxStyle CVBoxStyle::asButton() const
{
    return with([](Fields& f) { f.semanticButton = true; });
}

} // namespace cv::ui
