#pragma once
// CVBoxStyle: the immutable style record of CVBox and CVText — box, text, effect, animation,
// interaction, accessibility and editable-field settings. A style is a cheap value: copies share
// one immutable record, and the record with every field at its default is one shared constant.
//
//     CVBoxStyle style({ .backgroundColor = Color(0xFFFFFFFF), .onPressed = save });
//     auto card = style.padAll(16).roundedAll(12);
//
// Styles holding callbacks compare by identity: nothing may skip an update by comparing styles.

#include "corvane_ui/kit/core/Animation.h"
#include "corvane_ui/kit/core/Color.h"
#include "corvane_ui/kit/core/Geometry.h"
#include "corvane_ui/kit/core/Picture.h"

#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/TextForms.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::ui {

struct BorderSide {
    Color color;
    double width = 1;
    bool operator==(const BorderSide&) const = default;
};

// Four sides; an absent side draws nothing.
struct BoxBorder {
    std::optional<BorderSide> left, top, right, bottom;
    static BoxBorder all(BorderSide side) { return { side, side, side, side }; }
    bool operator==(const BoxBorder&) const = default;
};

// Colours spread evenly from begin to end; the end colours hold beyond the ends.
struct LinearGradient {
    Alignment begin = Alignment { -1, 0 };
    Alignment end = Alignment { 1, 0 };
    std::vector<Color> colors;
    bool operator==(const LinearGradient&) const = default;
};

struct BoxShadow {
    Color color = Color(0x33000000);
    double offsetX = 0, offsetY = 0;
    double blurRadius = 0;
    double spreadRadius = 0;
    bool operator==(const BoxShadow&) const = default;
};

struct DecorationImage {
    PictureImageRef image;
    BoxFit fit = BoxFit::cover;
    bool operator==(const DecorationImage&) const = default;
};

enum class TextOverflow { clip, ellipsis, fade, visible };
inline constexpr EnumTable<TextOverflow, 4> kTextOverflowNames { "TextOverflow",
    { { { TextOverflow::clip, "clip" }, { TextOverflow::ellipsis, "ellipsis" }, { TextOverflow::fade, "fade" }, { TextOverflow::visible, "visible" } } } };

enum class TextDecoration { none, underline, lineThrough };
inline constexpr EnumTable<TextDecoration, 3> kTextDecorationNames { "TextDecoration",
    { { { TextDecoration::none, "none" }, { TextDecoration::underline, "underline" }, { TextDecoration::lineThrough, "lineThrough" } } } };

// Whether an obscured field offers its eye toggle.
enum class RevealControl { none, toggle };

// An opaque handle of a media target the media services play behind a box.
struct CVMediaTarget {
    std::shared_ptr<const void> handle;
    bool operator==(const CVMediaTarget&) const = default;
};

class CVBoxStyle;

// The 52 fields, in order, with their defaults. Optional fields are none unless given.
struct CVBoxStyleFields {
    std::optional<EdgeInsets> padding;                    // 1
    std::optional<EdgeInsets> margin;                     // 2
    std::optional<CornerRadii> borderRadius;              // 3
    std::optional<BoxBorder> border;                      // 4
    std::optional<Color> color;                           // 5
    std::optional<double> fontSize;                       // 6
    std::optional<int> fontWeight;                        // 7
    std::optional<double> letterSpacing;                  // 8
    std::optional<std::string> fontFamily;                // 9
    std::optional<int> maxLines;                          // 10
    std::optional<TextOverflow> overflow;                 // 11
    std::optional<TextDecoration> decoration;             // 12
    std::optional<double> lineHeight;                     // 13
    std::optional<Color> backgroundColor;                 // 14
    std::optional<LinearGradient> gradient;               // 15
    std::optional<BoxConstraints> constraints;            // 16
    std::optional<Duration> animationDuration;            // 17
    Curve animationCurve = Curves::easeOut;               // 18
    std::optional<double> opacity;                        // 19
    std::optional<double> rotation;                       // 20
    std::optional<double> blur;                           // 21
    std::optional<double> backdropBlur;                   // 22
    bool centered = false;                                // 23
    bool clip = false;                                    // 24
    std::function<void(bool)> onHoverChanged;             // 25
    std::shared_ptr<const CVBoxStyle> hoverStyle;         // 26
    bool revealOnScroll = false;                          // 27
    Duration revealDelay {};                              // 28
    std::optional<double> width;                          // 29
    std::optional<double> height;                         // 30
    std::optional<Alignment> alignment;                   // 31
    std::optional<std::vector<BoxShadow>> shadows;        // 32
    std::function<void()> onPressed;                      // 33
    std::optional<DecorationImage> backgroundImage;       // 34
    std::optional<CVMediaTarget> backgroundVideo;         // 35
    std::optional<std::string> semanticLabel;             // 36
    std::optional<std::string> label;                     // 37
    std::optional<std::string> semanticHint;              // 38
    std::optional<bool> semanticButton;                   // 39
    std::optional<int> headingLevel;                      // 40
    std::optional<std::string> semanticIdentifier;        // 41
    std::optional<Size> minSize;                          // 42
    bool editable = false;                                // 43
    std::optional<std::string> fieldLabel;                // 44
    std::optional<std::string> hintText;                  // 45
    std::optional<std::string> helperText;                // 46
    bool obscured = false;                                // 47
    std::optional<RevealControl> revealControl;           // 48
    bool multiline = false;                               // 49
    std::function<void(const std::string&)> onSubmitted;  // 50
    std::optional<std::string> fieldError;                // 51
    std::function<void(const std::string&)> onChanged;    // 52
};

// The parameters of CVBoxStyle::copyWith: none (or not given) keeps a value, except fieldError,
// where an inner none removes the error text. Fields 17, 18, 25 to 28, 34, 35, 36, 38 and 41 are
// not here: only the constructor sets them (clearInteraction clears 36, 38 and 41).
struct CVBoxStyleCopy {
    std::optional<EdgeInsets> padding;
    std::optional<EdgeInsets> margin;
    std::optional<CornerRadii> borderRadius;
    std::optional<BoxBorder> border;
    std::optional<Color> color;
    std::optional<double> fontSize;
    std::optional<int> fontWeight;
    std::optional<double> letterSpacing;
    std::optional<std::string> fontFamily;
    std::optional<int> maxLines;
    std::optional<TextOverflow> overflow;
    std::optional<TextDecoration> decoration;
    std::optional<double> lineHeight;
    std::optional<Color> backgroundColor;
    std::optional<LinearGradient> gradient;
    std::optional<BoxConstraints> constraints;
    std::optional<double> opacity;
    std::optional<double> rotation;
    std::optional<double> blur;
    std::optional<double> backdropBlur;
    std::optional<bool> centered;
    std::optional<bool> clip;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<Alignment> alignment;
    std::optional<std::vector<BoxShadow>> shadows;
    std::function<void()> onPressed;
    std::optional<std::string> label;
    std::optional<bool> semanticButton;
    std::optional<int> headingLevel;
    std::optional<Size> minSize;
    std::optional<bool> editable;
    std::optional<std::string> fieldLabel;
    std::optional<std::string> hintText;
    std::optional<std::string> helperText;
    std::optional<bool> obscured;
    std::optional<RevealControl> revealControl;
    std::optional<bool> multiline;
    std::function<void(const std::string&)> onSubmitted;
    std::optional<std::optional<std::string>> fieldError;
    std::function<void(const std::string&)> onChanged;
    bool clearInteraction = false;
};

class CVBoxStyle {
public:
    using Fields = CVBoxStyleFields;
    // Every field at its default (the shared constant).
    CVBoxStyle();
    explicit CVBoxStyle(Fields fields);

    const Fields& fields() const { return *m_fields; }
    const Fields* operator->() const { return m_fields.get(); }
    // The same record object (styles are never compared by value).
    bool sameRecord(const CVBoxStyle& other) const { return m_fields == other.m_fields; }

    CVBoxStyle copyWith(const CVBoxStyleCopy& copy) const;
    // Every field of the overlay where it has one; see the rules in BoxStyle.cpp.
    CVBoxStyle merge(const CVBoxStyle& overlay) const;
    // Whether the style adds anything around a box's content (decoration, geometry or effects).
    bool affectsBox() const;

    CVBoxStyle padAll(double value) const;
    CVBoxStyle padOnly(std::optional<double> left = {}, std::optional<double> top = {}, std::optional<double> right = {},
        std::optional<double> bottom = {}) const;
    CVBoxStyle marginAll(double value) const;
    CVBoxStyle marginOnly(std::optional<double> left = {}, std::optional<double> top = {}, std::optional<double> right = {},
        std::optional<double> bottom = {}) const;
    CVBoxStyle roundedAll(double radius) const;
    CVBoxStyle onTap(std::function<void()> callback) const;
    // minSize 48 × 48.
    CVBoxStyle minTapTarget() const;
    CVBoxStyle asButton() const;

private:
    explicit CVBoxStyle(std::shared_ptr<const Fields> fields) : m_fields(std::move(fields)) { }
    CVBoxStyle with(const std::function<void(Fields&)>& change) const;
    std::shared_ptr<const Fields> m_fields;
};

} // namespace cv::ui
