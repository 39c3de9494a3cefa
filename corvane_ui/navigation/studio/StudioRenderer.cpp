/*
 * Turns a studio node tree into toolkit views. For a node, the overrides of the current breakpoint
 * are merged into its properties, its type and layout choose the element, and the same merged
 * properties are then read again through a table of style keys and laid over that element.
 * Containers recurse through a guard that replaces a failing child with a placeholder, while
 * component references become stateful views that expand later and render through the page view
 * again. A style value of the wrong kind or range leaves its key without effect instead of failing
 * the page. Lengths are held to what the window system can map, and a page whose widths could add
 * up to more gets a maximum width.
 */
#include "corvane_ui/navigation/studio/StudioRenderer.h"

#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/studio/StudioComponents.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/core/Images.h"
#include "corvane_ui/kit/core/LabelText.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/ImageView.h"
#include "corvane_ui/kit/gtk/Text.h"

#include "corvane_core/support/Errors.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace cv::ui {

namespace {

using StyleFields = CVBoxStyle::Fields;

// The longest length a document may give (padding, widths, radii, …).
constexpr double kMaxStudioLength = 100000;
// What a length, and a page's width, is held to: X and GDK map no window wider than 32767 pixels, and a
// window grows to the minimum width of its page plus its own frame.
constexpr double kMaxMappedLength = kMaxStudioMappedLength;
// Font sizes and letter spacing are held to ±1024 pixels and line heights to 16 times the font size, so
// no line of text is taller than can be mapped either (and Pango's integer sizes cannot overflow).
constexpr double kMaxFontPixels = 1024;
constexpr double kMaxLineHeight = 16;
// The cap is applied before maxLines becomes an int, so a document giving 1e12 yields 1000 and not
// an out-of-range conversion.
constexpr int kMaxStudioLines = 1000;

const Value* memberOf(const Value& properties, std::string_view key) { return findMember(properties, key); }

// Accepts JSON numbers and nothing else: the text "12" is not converted. NaN and infinities are
// refused here, so the range tests and clamps of the callers work on finite values.
std::optional<double> numberOf(const Value* value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    double number = value->get<double>();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

// A number from 0 to 100,000, held to what can be mapped; anything else leaves its key without effect.
std::optional<double> lengthOf(const Value* value)
{
    // Two limits apply in turn: a value outside 0 to 100,000 is refused, while one inside it is
    // lowered to the mapped limit. So 40000 becomes kMaxMappedLength, but 100001 or -1 counts as
    // absent and the caller's default takes over.
    auto number = numberOf(value);
    if (!number || *number < 0 || *number > kMaxStudioLength)
        return std::nullopt;
    return std::min(*number, kMaxMappedLength);
}

std::optional<double> lengthAt(const Value& properties, std::string_view key) { return lengthOf(memberOf(properties, key)); }

// A number held to ±limit (a text size, a stack offset).
std::optional<double> heldNumberOf(const Value* value, double limit)
{
    // Unlike a length, a number beyond the limit is pulled back and not refused: a font size of
    // 5000 becomes 1024.
    auto number = numberOf(value);
    if (!number)
        return std::nullopt;
    return std::clamp(*number, -limit, limit);
}

// An offset may point either way: a length bounded the same on both sides of 0.
std::optional<double> offsetAt(const Value& properties, std::string_view key)
{
    // Refusal comes before clamping, as for lengths: -100001 gives no offset, -40000 gives
    // -kMaxMappedLength.
    auto number = numberOf(memberOf(properties, key));
    if (!number || *number < -kMaxStudioLength || *number > kMaxStudioLength)
        return std::nullopt;
    return std::clamp(*number, -kMaxMappedLength, kMaxMappedLength);
}

// Strict on purpose of type: the number 1 and the text "true" both count as not set.
bool isTrue(const Value* value) { return value && value->is_boolean() && value->get<bool>(); }

// The text form of a property value (the empty text when absent or null).
std::string textOf(const Value* value) { return value ? studioTextForm(*value) : std::string(); }

// Strips ASCII white space from both ends; a text of nothing else comes back empty, which callers
// use as their test for blank.
std::string trimmed(const std::string& text)
{
    auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos)
        return "";
    auto last = text.find_last_not_of(" \t\n\r\f\v");
    return text.substr(first, last - first + 1);
}

// The four-side rules: sides from their own keys (else the all-sides key, else 0) when any side key
// holds a value; else the all-sides key on every side; else none.
struct SideKeys {
    // Supplies whichever sides have no usable key of their own.
    const char* all;
    // The four keys below are read in this order into the array sideRule returns, so a new key set
    // must keep it, whatever its third and fourth entries stand for.
    const char* left;
    const char* top;
    const char* right;
    const char* bottom;
};
constexpr SideKeys kPaddingKeys { "padding", "paddingLeft", "paddingTop", "paddingRight", "paddingBottom" };
constexpr SideKeys kMarginKeys { "margin", "marginLeft", "marginTop", "marginRight", "marginBottom" };
// Corner radii as left = top-left, top = top-right, right = bottom-left, bottom = bottom-right.
constexpr SideKeys kCornerKeys { "rounded", "roundedTopLeft", "roundedTopRight", "roundedBottomLeft", "roundedBottomRight" };

// With padding 8 and paddingLeft 20 the result is 20, 8, 8, 8; with paddingLeft 20 alone it is 20,
// 0, 0, 0. A side that lengthOf refuses counts as absent, so paddingLeft -5 with padding 8 gives 8
// on all sides. None is distinct from four zeros: it leaves the style field unset.
std::optional<std::array<double, 4>> sideRule(const Value& properties, const SideKeys& keys)
{
    auto left = lengthAt(properties, keys.left), top = lengthAt(properties, keys.top), right = lengthAt(properties, keys.right),
         bottom = lengthAt(properties, keys.bottom);
    auto all = lengthAt(properties, keys.all);
    if (left || top || right || bottom) {
        double fallback = all.value_or(0);
        return std::array<double, 4> { left.value_or(fallback), top.value_or(fallback), right.value_or(fallback), bottom.value_or(fallback) };
    }
    if (all)
        return std::array<double, 4> { *all, *all, *all, *all };
    return std::nullopt;
}

// Works out all four sides from the whole map and overwrites the field, so running it once per
// padding key ends in the same value as running it once.
bool applyPadding(StyleFields& f, const Value& properties)
{
    auto sides = sideRule(properties, kPaddingKeys);
    if (!sides)
        return false;
    f.padding = EdgeInsets { (*sides)[0], (*sides)[1], (*sides)[2], (*sides)[3] };
    return true;
}

bool applyMargin(StyleFields& f, const Value& properties)
{
    auto sides = sideRule(properties, kMarginKeys);
    if (!sides)
        return false;
    f.margin = EdgeInsets { (*sides)[0], (*sides)[1], (*sides)[2], (*sides)[3] };
    return true;
}

// The third array entry is the bottom-left corner and the fourth the bottom-right, so the radii
// are set by name and not passed on in array order.
bool applyCorners(StyleFields& f, const Value& properties)
{
    auto corners = sideRule(properties, kCornerKeys);
    if (!corners)
        return false;
    CornerRadii radii;
    radii.topLeft = (*corners)[0];
    radii.topRight = (*corners)[1];
    radii.bottomLeft = (*corners)[2];
    radii.bottomRight = (*corners)[3];
    f.borderRadius = radii;
    return true;
}

// A shadow exists only with a usable colour; offsets, blur and spread default to 0. The list is
// replaced and not appended to, so a node giving both shadowColor and shadowBlur, which runs this
// twice, still has one shadow.
bool applyShadow(StyleFields& f, const Value& properties)
{
    auto color = parseColor(memberOf(properties, "shadowColor") ? *memberOf(properties, "shadowColor") : Value());
    if (!color)
        return false;
    BoxShadow shadow;
    shadow.color = *color;
    shadow.offsetX = offsetAt(properties, "shadowX").value_or(0);
    shadow.offsetY = offsetAt(properties, "shadowY").value_or(0);
    shadow.blurRadius = lengthAt(properties, "shadowBlur").value_or(0);
    shadow.spreadRadius = lengthAt(properties, "shadowSpread").value_or(0);
    f.shadows = std::vector<BoxShadow> { shadow };
    return true;
}

std::optional<Color> colorAt(const Value& properties, std::string_view key)
{
    const Value* value = memberOf(properties, key);
    return value ? parseColor(*value) : std::nullopt;
}

// Both colours are required; the angle alone, or one colour, sets nothing.
bool applyGradient(StyleFields& f, const Value& properties)
{
    auto from = colorAt(properties, "gradientFrom");
    auto to = colorAt(properties, "gradientTo");
    if (!from || !to)
        return false;
    // The angle is in degrees and the line runs through the centre, from (-sin, -cos) to (sin,
    // cos). At 0 it goes from (0, -1) to (0, 1), top to bottom; at 90 from (-1, 0) to (1, 0), left
    // to right; at 180 from bottom to top.
    double theta = numberOf(memberOf(properties, "gradientAngle")).value_or(0) * std::numbers::pi / 180;
    double sx = std::sin(theta), cy = std::cos(theta);
    // Keep exact zeros (sin of π is not 0 in floating point, but the alignment is).
    auto tidy = [](double v) { return std::abs(v) < 1e-12 ? 0.0 : v; };
    f.gradient = LinearGradient { Alignment { tidy(-sx), tidy(-cy) }, Alignment { tidy(sx), tidy(cy) }, { *from, *to } };
    return true;
}

// Needs a colour, whatever widths are given. The colour alone draws a border of width 1 on all
// sides.
bool applyBorder(StyleFields& f, const Value& properties)
{
    auto color = colorAt(properties, "borderColor");
    if (!color)
        return false;
    // A width of 0 counts as no side, so a node whose side widths are all 0 falls through to the
    // borderWidth rule below.
    auto side = [&](const char* key) -> std::optional<BorderSide> {
        auto width = lengthAt(properties, key);
        if (!width || *width <= 0)
            return std::nullopt;
        return BorderSide { *color, *width };
    };
    // One positive side width is enough to keep this function from using borderWidth:
    // borderLeftWidth 2 alone gives a left border and leaves the other sides bare.
    BoxBorder border { side("borderLeftWidth"), side("borderTopWidth"), side("borderRightWidth"), side("borderBottomWidth") };
    if (!border.left && !border.top && !border.right && !border.bottom)
        border = BoxBorder::all(BorderSide { *color, lengthAt(properties, "borderWidth").value_or(1) });
    f.border = border;
    return true;
}

// The match is exact and case-sensitive and takes texts only, so "Bold" or the number 700 as a
// font weight has no effect.
template<typename E, std::size_t N>
std::optional<E> namedValue(const Value* value, const std::array<std::pair<std::string_view, E>, N>& names)
{
    if (!value || !value->is_string())
        return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    for (auto& [name, result] : names)
        if (name == text)
            return result;
    return std::nullopt;
}

// Two names share the weight 400; the lookup runs from name to value, so such synonyms are
// harmless here.
constexpr std::array<std::pair<std::string_view, int>, 8> kFontWeights { { { "thin", 100 }, { "light", 300 }, { "normal", 400 },
    { "regular", 400 }, { "medium", 500 }, { "semibold", 600 }, { "bold", 700 }, { "black", 900 } } };
// Coordinates run from -1 at the left or top to 1 at the right or bottom, the same system the
// gradient end points use.
constexpr std::array<std::pair<std::string_view, Alignment>, 9> kAlignments { { { "topLeft", { -1, -1 } }, { "topCenter", { 0, -1 } },
    { "topRight", { 1, -1 } }, { "centerLeft", { -1, 0 } }, { "center", { 0, 0 } }, { "centerRight", { 1, 0 } },
    { "bottomLeft", { -1, 1 } }, { "bottomCenter", { 0, 1 } }, { "bottomRight", { 1, 1 } } } };
constexpr std::array<std::pair<std::string_view, TextOverflow>, 4> kOverflows { { { "clip", TextOverflow::clip },
    { "ellipsis", TextOverflow::ellipsis }, { "fade", TextOverflow::fade }, { "visible", TextOverflow::visible } } };
constexpr std::array<std::pair<std::string_view, TextDecoration>, 3> kDecorations { { { "underline", TextDecoration::underline },
    { "lineThrough", TextDecoration::lineThrough }, { "none", TextDecoration::none } } };

// One style key: the current fields, the key's value (nullptr when absent) and the whole map;
// answers whether it set anything.
using StyleApplier = bool (*)(StyleFields&, const Value*, const Value&);

// A plain function pointer is enough because the lambdas in the table capture nothing; what an
// applier needs beyond its own value it reads from the whole map.
struct StyleKey {
    const char* key;
    StyleApplier apply;
};

// The wrappers from here to borderSideKey test their own key's value before setting the group it
// belongs to. An absent or unusable key therefore reports that it set nothing, and the group is
// still set when another of its keys is usable.
bool paddingKey(StyleFields& f, const Value* v, const Value& p) { return lengthOf(v) && applyPadding(f, p); }
bool marginKey(StyleFields& f, const Value* v, const Value& p) { return lengthOf(v) && applyMargin(f, p); }
bool cornerKey(StyleFields& f, const Value* v, const Value& p) { return lengthOf(v) && applyCorners(f, p); }
bool shadowKey(StyleFields& f, const Value* v, const Value& p) { return (v && parseColor(*v)) && applyShadow(f, p); }
bool shadowValueKey(StyleFields& f, const Value* v, const Value& p) { return lengthOf(v) && applyShadow(f, p); }
bool gradientColorKey(StyleFields& f, const Value* v, const Value& p) { return (v && parseColor(*v)) && applyGradient(f, p); }
// Tests for any finite number and not for a length, since an angle may be negative or above 360.
bool gradientAngleKey(StyleFields& f, const Value* v, const Value& p) { return numberOf(v) && applyGradient(f, p); }
bool borderColorKey(StyleFields& f, const Value* v, const Value& p) { return (v && parseColor(*v)) && applyBorder(f, p); }
bool borderSideKey(StyleFields& f, const Value* v, const Value& p) { return lengthOf(v) && applyBorder(f, p); }

// The table is walked front to back by studioNodeStyle, and its order is part of the behaviour.
// Where two entries write the same field the later one stands: a usable borderWidth with a colour
// puts its width on all four sides after the side widths were applied. "card" has to stay last
// because it fills in what earlier entries left unset. The array size must be changed along with
// the entries.
const std::array<StyleKey, 48>& styleKeys()
{
    static const std::array<StyleKey, 48> keys { {
        { "fontSize", [](StyleFields& f, const Value* v, const Value&) { auto n = heldNumberOf(v, kMaxFontPixels); if (n) f.fontSize = *n; return bool(n); } },
        { "letterSpacing",
            [](StyleFields& f, const Value* v, const Value&) { auto n = heldNumberOf(v, kMaxFontPixels); if (n) f.letterSpacing = *n; return bool(n); } },
        { "fontFamily",
            [](StyleFields& f, const Value* v, const Value&) {
                // An empty family name is treated like an absent one.
                if (!v || !v->is_string() || v->get_ref<const std::string&>().empty())
                    return false;
                f.fontFamily = v->get<std::string>();
                return true;
            } },
        { "lineHeight", [](StyleFields& f, const Value* v, const Value&) { auto n = heldNumberOf(v, kMaxLineHeight); if (n) f.lineHeight = *n; return bool(n); } },
        { "maxLines",
            [](StyleFields& f, const Value* v, const Value&) {
                auto n = numberOf(v);
                // Values below 1 are refused, 0.5 included, so the truncation below cannot produce
                // 0 lines; 2.9 becomes 2.
                if (!n || *n < 1)
                    return false;
                f.maxLines = int(std::min(*n, double(kMaxStudioLines)));
                return true;
            } },
        { "overflow", [](StyleFields& f, const Value* v, const Value&) { auto o = namedValue(v, kOverflows); if (o) f.overflow = *o; return bool(o); } },
        { "padding", paddingKey },
        { "paddingLeft", paddingKey },
        { "paddingTop", paddingKey },
        { "paddingRight", paddingKey },
        { "paddingBottom", paddingKey },
        { "margin", marginKey },
        { "marginLeft", marginKey },
        { "marginTop", marginKey },
        { "marginRight", marginKey },
        { "marginBottom", marginKey },
        { "width", [](StyleFields& f, const Value* v, const Value&) { auto n = lengthOf(v); if (n) f.width = *n; return bool(n); } },
        { "height", [](StyleFields& f, const Value* v, const Value&) { auto n = lengthOf(v); if (n) f.height = *n; return bool(n); } },
        { "rounded", cornerKey },
        { "roundedTopLeft", cornerKey },
        { "roundedTopRight", cornerKey },
        { "roundedBottomLeft", cornerKey },
        { "roundedBottomRight", cornerKey },
        { "shadowColor", shadowKey },
        { "shadowX", shadowValueKey },
        { "shadowY", shadowValueKey },
        { "shadowBlur", shadowValueKey },
        { "shadowSpread", shadowValueKey },
        { "gradientFrom", gradientColorKey },
        { "gradientTo", gradientColorKey },
        { "gradientAngle", gradientAngleKey },
        { "color", [](StyleFields& f, const Value* v, const Value&) { auto c = v ? parseColor(*v) : std::nullopt; if (c) f.color = *c; return bool(c); } },
        { "backgroundColor",
            [](StyleFields& f, const Value* v, const Value&) { auto c = v ? parseColor(*v) : std::nullopt; if (c) f.backgroundColor = *c; return bool(c); } },
        { "fontWeight", [](StyleFields& f, const Value* v, const Value&) { auto w = namedValue(v, kFontWeights); if (w) f.fontWeight = *w; return bool(w); } },
        { "align", [](StyleFields& f, const Value* v, const Value&) { auto a = namedValue(v, kAlignments); if (a) f.alignment = *a; return bool(a); } },
        { "borderColor", borderColorKey },
        { "borderTopWidth", borderSideKey },
        { "borderRightWidth", borderSideKey },
        { "borderBottomWidth", borderSideKey },
        { "borderLeftWidth", borderSideKey },
        { "borderWidth",
            [](StyleFields& f, const Value* v, const Value& p) {
                // Without a usable borderColor a width draws nothing, the same rule applyBorder
                // follows.
                auto width = lengthOf(v);
                auto color = colorAt(p, "borderColor");
                if (!width || !color)
                    return false;
                f.border = BoxBorder::all(BorderSide { *color, *width });
                return true;
            } },
        { "opacity",
            [](StyleFields& f, const Value* v, const Value&) {
                auto n = numberOf(v);
                // Out-of-range opacity is refused and not clamped: 1.5 leaves the field unset.
                if (!n || *n < 0 || *n > 1)
                    return false;
                f.opacity = *n;
                return true;
            } },
        { "rotation",
            [](StyleFields& f, const Value* v, const Value&) {
                auto n = numberOf(v);
                // Zero sets nothing, so a node whose only style key is a rotation of 0 stays
                // unstyled and gets no extra box around it.
                if (!n || *n == 0)
                    return false;
                f.rotation = *n;
                return true;
            } },
        { "clip", [](StyleFields& f, const Value* v, const Value&) { if (isTrue(v)) f.clip = true; return isTrue(v); } },
        { "blur",
            [](StyleFields& f, const Value* v, const Value&) {
                auto n = numberOf(v);
                // Only a positive blur counts, so 0 does not turn an otherwise plain node into a
                // styled one.
                if (!n || *n <= 0)
                    return false;
                f.blur = *n;
                return true;
            } },
        { "backdropBlur",
            [](StyleFields& f, const Value* v, const Value&) {
                auto n = numberOf(v);
                if (!n || *n <= 0)
                    return false;
                f.backdropBlur = *n;
                return true;
            } },
        { "decoration",
            [](StyleFields& f, const Value* v, const Value&) { auto d = namedValue(v, kDecorations); if (d) f.decoration = *d; return bool(d); } },
        { "card",
            [](StyleFields& f, const Value* v, const Value&) {
                // Fills gaps and overrides nothing: a card with padding 4 keeps its 4 and gains
                // the white background and the corner radius of 8. Since it tests the fields and
                // not the keys, a padding that was given but refused is also filled in.
                if (!isTrue(v))
                    return false;
                if (!f.backgroundColor)
                    f.backgroundColor = Color(0xFFFFFFFF);
                if (!f.padding)
                    f.padding = EdgeInsets::all(16);
                if (!f.borderRadius)
                    f.borderRadius = CornerRadii::all(8);
                return true;
            } },
    } };
    return keys;
}

// The keys whose presence keeps a button's defaults away.
constexpr std::array<const char*, 11> kButtonLookKeys { "backgroundColor", "gradientFrom", "borderColor", "borderWidth", "padding",
    "paddingTop", "paddingBottom", "paddingLeft", "paddingRight", "decoration", "card" };

// Written as document properties and not as style fields, so the defaults pass through the same
// table as the node's own values and can be overlaid key by key.
Value buttonDefaults()
{
    return Value { { "backgroundColor", "#111827" }, { "color", "#FFFFFF" }, { "fontWeight", "semibold" }, { "align", "center" },
        { "paddingTop", 12 }, { "paddingBottom", 12 }, { "paddingLeft", 20 }, { "paddingRight", 20 }, { "rounded", 8 } };
}

// Takes the first of the three texts that is not blank, trimmed. With none of them, an action
// leading to "/profiles" gives "Go to /profiles".
std::string buttonLabel(const Value& properties, const Value& action)
{
    for (const char* key : { "label", "text", "alt" }) {
        std::string text = trimmed(textOf(memberOf(properties, key)));
        if (!text.empty())
            return text;
    }
    return "Go to " + textOf(memberOf(action, "to"));
}

// An absent or unknown name means cover.
BoxFit fitOf(const Value* value)
{
    return kBoxFitNames.parseOr(textOf(value), BoxFit::cover);
}

// The image description of an "image" node.
Value imageDescription(const Value& properties)
{
    // An empty reference gets a fixed network description, which buildKind recognises by its empty
    // reference. Null members are left out of the description, so the image reader sees them as
    // absent.
    std::string reference = textOf(memberOf(properties, "src"));
    if (reference.empty())
        return Value { { "source", "network" }, { "reference", "" } };
    Value description { { "reference", reference } };
    for (const char* key : { "source", "alt" })
        if (const Value* value = memberOf(properties, key); value && !value->is_null())
            description[key] = *value;
    return description;
}

// Answers nullptr for a type it does not build. The types handled here must match the list in
// isNodeKind, which renderComponent asks first; a type listed there but not here would pass a null
// element on to styling.
ViewRef buildKind(const StudioNode& node, const Value& properties)
{
    const std::string& type = node.type;
    // A button is a text at this point; its minimum size, look and press handler are added by
    // studioNodeStyle.
    if (type == "text" || type == "button")
        return makeView<CVText>(breakableStudioText(textOf(memberOf(properties, "text"))));
    if (type == "image") {
        Value description = imageDescription(properties);
        CVImage image;
        // The empty image is made directly, so a node without a source does not go through the
        // JSON reader.
        if (description["reference"] == "")
            image = CVImage { .source = CVImageSource::network };
        else
            image = CVImage::fromJson(description);
        return makeView<CVImageView>(std::move(image), fitOf(memberOf(properties, "fit")));
    }
    if (type == "spacer") {
        double size = lengthAt(properties, "size").value_or(16);
        return makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle({ .height = size }) });
    }
    if (type == "divider") {
        double thickness = lengthAt(properties, "thickness").value_or(1);
        return makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle({ .backgroundColor = Color(0x33000000), .height = thickness }) });
    }
    return nullptr;
}

// Any type outside this list, an unknown one included, is rendered as a container by its layout.
// "component" is not listed either, because renderComponent handles it before asking here.
bool isNodeKind(const std::string& type)
{
    static constexpr std::array<std::string_view, 5> kKinds { "text", "image", "button", "spacer", "divider" };
    return std::find(kKinds.begin(), kKinds.end(), type) != kKinds.end();
}

// Renders one child; a failure shows the placeholder for that child alone.
ViewRef renderChild(const StudioNode& child, CVBreakpoint breakpoint)
{
    try {
        // Nested containers come through here for their own children, so a failure is caught at
        // the nearest enclosing child and its siblings still render. The root of a page is
        // rendered without this guard, and a component view expands in its own build, after this
        // call has returned.
        return renderComponent(child, breakpoint);
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        reportToolkitError(error, "rendering the studio node " + child.id);
        return makeView<ErrorPlaceholderView>(errorText(error));
    }
}

// U+200B, the zero-width space, allows a line break but is not white space to GLib, so it is
// tested separately.
bool isBreakSpace(gunichar c) { return g_unichar_isspace(c) || c == 0x200B; }

// The most code points in a row without a break opportunity.
std::size_t longestRun(const std::string& text)
{
    // The byte count is never below the number of characters, so it stays a valid upper bound, and
    // the walk below needs well-formed UTF-8 to step by.
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr))
        return text.size();
    std::size_t longest = 0, run = 0;
    // For "ab cde" the run goes 1, 2, 0, 1, 2, 3 and the answer is 3.
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        run = isBreakSpace(g_utf8_get_char(p)) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// A generous bound of the minimum width a node's subtree asks for: its widths, paddings, margins,
// borders and spacings as its layout combines them, and for a text its longest unbroken stretch at one
// em per character. A component counts nothing here; its own page view bounds itself.
double minimumWidthBound(const StudioNode& node, CVBreakpoint breakpoint, int depth = 0)
{
    // Uses the same merge as rendering, so the bound is for the properties shown at this
    // breakpoint and has to be worked out again for another one.
    Value p = mergeBreakpointOverrides(node, breakpoint);
    auto length = [&](const char* key) { return lengthAt(p, key).value_or(0); };
    // Mirrors sideRule: the side's own key, else the all-sides key, else 0.
    auto side = [&](const char* all, const char* one) { return lengthAt(p, one).value_or(length(all)); };
    double inner = 0;
    if (node.type == "text" || node.type == "button") {
        // Absolute values keep a negative size or spacing from lowering the bound. With fontSize
        // 20, letterSpacing 2 and a longest run of 10 characters, the text counts (20 + 2) * 10 =
        // 220, and a button with the same text 268.
        double em = std::abs(heldNumberOf(memberOf(p, "fontSize"), kMaxFontPixels).value_or(16))
            + std::abs(heldNumberOf(memberOf(p, "letterSpacing"), kMaxFontPixels).value_or(0));
        inner = em * double(longestRun(breakableStudioText(textOf(memberOf(p, "text"))))) + (node.type == "button" ? 48 : 0);
    } else if (node.type != "component" && !isNodeKind(node.type) && depth < 64) {
        double widest = 0, total = 0;
        for (const StudioNode& child : node.children) {
            double w = minimumWidthBound(child, breakpoint, depth + 1);
            widest = std::max(widest, w);
            total += w;
        }
        // The empty case is split off because size() - 1 is unsigned and would wrap to a huge
        // number.
        double gaps = length("spacing") * double(node.children.empty() ? 0 : node.children.size() - 1);
        // Take children of 100, 50 and 30 with spacing 10. A row counts 180 + 20 = 200; a grid of
        // 3 columns sizes each column for the widest child and counts 300 + 20 = 320; other
        // layouts count the widest child, 100.
        if (node.layout == "row")
            inner = total + gaps;
        else if (node.layout == "grid") {
            auto n = numberOf(memberOf(p, "columns"));
            double columns = n ? std::clamp(std::floor(*n), 1.0, double(kMaxBoxColumns)) : 2;
            inner = widest * columns + length("spacing") * (columns - 1);
        }
        else
            inner = widest;
    }
    // A width given by the node stands in for its content and padding together, so wide children
    // inside a box of fixed width do not raise the bound.
    double box = lengthAt(p, "width").value_or(inner + side("padding", "paddingLeft") + side("padding", "paddingRight"));
    // Doubles the widest of the three widths in place of adding up sides, which is at least as
    // much as the left and right borders together.
    double borders = 2 * std::max({ length("borderWidth"), length("borderLeftWidth"), length("borderRightWidth") });
    // Counted without asking whether the parent is a stack, since that is not known here; the
    // bound may come out too large but not too small because of it.
    double offsets = std::abs(heldNumberOf(memberOf(p, "left"), kMaxMappedLength).value_or(0))
        + std::abs(heldNumberOf(memberOf(p, "right"), kMaxMappedLength).value_or(0));
    return box + borders + side("margin", "marginLeft") + side("margin", "marginRight") + offsets;
}

} // namespace

// Measures the root alone because the recursion already covers its subtree. A bound exactly at the
// limit still fits.
bool studioPageNeedsWidthLimit(const StudioPage& page, CVBreakpoint breakpoint)
{
    return minimumWidthBound(page.root, breakpoint) > kMaxMappedLength;
}

// Both the text view and the width bound take their text from here. If one of them used the raw
// text, the run being measured would not be the run being drawn.
std::string breakableStudioText(const std::string& text)
{
    return withBreakOpportunities(text);
}

// Overrides build up in the order of the breakpoint table, from its first entry to the current
// one, and later values win. If an earlier breakpoint sets width 100 and the current one sets
// width 300, the result is 300; keys the current one does not mention keep the earlier override. A
// key's value is replaced whole, so nested maps are not merged. The node itself stays unchanged.
Value mergeBreakpointOverrides(const StudioNode& node, CVBreakpoint breakpoint)
{
    if (node.breakpoints.empty())
        return node.properties;
    Value merged = node.properties;
    for (CVBreakpoint step : kBreakpointNames.values()) {
        if (const Value* overrides = findMember(node.breakpoints, kBreakpointNames.name(step)); overrides && overrides->is_object())
            for (auto& [key, value] : overrides->items())
                merged[key] = value;
        // Stops after applying the current breakpoint, so overrides for later ones do not leak in.
        if (step == breakpoint)
            break;
    }
    return merged;
}

// Reads a colour as 32 bits with alpha in the top byte, from an integer or from hexadecimal text.
// A fractional number, or a text that does not fit the form, gives none.
std::optional<Color> parseColor(const Value& value)
{
    // Tested before the signed form and read in its own type, so a value above the signed 64-bit
    // range is compared as it is and refused.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        return n <= 0xFFFFFFFFull ? std::optional<Color>(Color(std::uint32_t(n))) : std::nullopt;
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        return n >= 0 && n <= 0xFFFFFFFFll ? std::optional<Color>(Color(std::uint32_t(n))) : std::nullopt;
    }
    if (!value.is_string())
        return std::nullopt;
    std::string text = trimmed(value.get<std::string>());
    if (!text.empty() && text[0] == '#')
        text.erase(0, 1);
    // The prefix has to go before the length test: "0x112233" has 8 characters and would otherwise
    // be taken for a colour with alpha, then fail on the "x".
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.erase(0, 2);
    if (text.size() != 6 && text.size() != 8)
        return std::nullopt;
    // With 6 or 8 hexadecimal digits ensured, the conversion below cannot throw, stop early or
    // exceed 32 bits.
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return std::nullopt;
    std::uint32_t argb = std::uint32_t(std::stoul(text, nullptr, 16));
    // Six digits carry no alpha and are made opaque: "#112233" becomes 0xFF112233, while
    // "#80112233" keeps its alpha of 0x80.
    if (text.size() == 6)
        argb |= 0xFF000000u;
    return Color(argb);
}

// None means the child has no edge at all and is placed as an ordinary stack child. An edge of 0
// counts as given and pins the child to that side.
std::optional<ChildPosition> positionInStack(const Value& properties)
{
    auto edge = [&](const char* key) { return heldNumberOf(memberOf(properties, key), kMaxMappedLength); };
    ChildPosition position { edge("left"), edge("top"), edge("right"), edge("bottom") };
    if (!position.left && !position.top && !position.right && !position.bottom)
        return std::nullopt;
    return position;
}

// Maps a layout name and its properties to a box. Styling is not done here: renderComponent passes
// the result on to applyNodeStyle.
std::shared_ptr<const CVBox> boxFromNode(const std::string& layout, const Value& properties, std::vector<ViewRef> children)
{
    double spacing = lengthAt(properties, "spacing").value_or(8);
    std::string main = textOf(memberOf(properties, "mainAxis"));
    // The loop looks for the other values only, so an absent or unknown name leaves start in
    // place. The cross axis below works the same way, with stretch as its default.
    CVAlign align = CVAlign::start;
    for (CVAlign candidate : { CVAlign::center, CVAlign::end, CVAlign::spaceBetween, CVAlign::spaceAround, CVAlign::spaceEvenly })
        if (main == kAlignNames.name(candidate))
            align = candidate;
    std::string cross = textOf(memberOf(properties, "crossAxis"));
    CVCrossAlign crossAlign = CVCrossAlign::stretch;
    for (CVCrossAlign candidate : { CVCrossAlign::start, CVCrossAlign::center, CVCrossAlign::end })
        if (cross == kCrossAlignNames.name(candidate))
            crossAlign = candidate;
    bool scroll = isTrue(memberOf(properties, "scroll"));

    CVBox::Fields fields;
    // Has to be tested before the plain row. A scrolling row takes its spacing but not the
    // alignments, which are read above and not passed on.
    if (layout == "row" && scroll) {
        fields = { .children = std::move(children), .layout = CVBoxLayout::horizontalScrollable, .spacing = spacing };
    } else if (layout == "row") {
        fields = { .children = std::move(children), .layout = CVBoxLayout::row, .align = align, .crossAlign = crossAlign, .spacing = spacing };
    } else if (layout == "wrap") {
        fields = { .children = std::move(children), .layout = CVBoxLayout::wrap, .align = align, .crossAlign = crossAlign, .spacing = spacing };
    } else if (layout == "grid") {
        long long columns = 2;
        if (const Value* value = memberOf(properties, "columns")) {
            // Here a wrong kind fails the node where style keys are merely ignored. Inside a page
            // the error ends in renderChild, which shows the placeholder for this grid alone.
            if (!value->is_number())
                throw TypeError("The studio property \"columns\" must be a number, not " + valueTypeName(*value) + ".");
            double number = value->get<double>();
            // Held to 1–64 before it is truncated, so no huge or odd value reaches the integer.
            number = std::isnan(number) ? 1 : std::clamp(number, 1.0, double(kMaxBoxColumns));
            // Truncates after the clamp: 2.7 gives 2 columns, 0 gives 1 and 500 gives 64.
            columns = static_cast<long long>(number);
        }
        fields = { .children = std::move(children), .layout = CVBoxLayout::grid, .columns = columns };
    } else if (layout == "stack") {
        fields = { .children = std::move(children), .layout = CVBoxLayout::stack };
    } else if (layout == "single") {
        // Shows the first child and drops the rest; without children a box of no size stands in.
        ViewRef child = children.empty() ? makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle({ .width = 0, .height = 0 }) }) : children.front();
        fields = { .child = std::move(child) };
    } else {
        // Reached by "list" and by any layout name not matched above.
        fields = { .children = std::move(children), .align = align, .crossAlign = crossAlign, .spacing = spacing, .scrollable = scroll };
    }
    return std::make_shared<const CVBox>(std::move(fields));
}

// None tells applyNodeStyle to leave the element as it is, so an unstyled node adds no box to the
// view tree.
std::optional<CVBoxStyle> studioNodeStyle(const StudioNode& node, const Value& nodeProperties)
{
    bool button = node.type == "button";
    Value properties = nodeProperties;
    // The defaults come as a whole or not at all. A button giving only color "#FF0000" keeps the
    // dark background and padding with red text, while one giving only padding 4 gets none of the
    // defaults. Presence decides, so even an unusable value under one of these keys keeps them
    // away.
    if (button
        && std::none_of(kButtonLookKeys.begin(), kButtonLookKeys.end(), [&](const char* key) { return memberOf(nodeProperties, key) != nullptr; })) {
        properties = buttonDefaults();
        for (auto& [key, value] : nodeProperties.items())
            properties[key] = value;
    }
    StyleFields fields;
    bool styled = false;
    // Applies with or without the default look, so a button with its own colours keeps its role
    // and its 48 by 48 minimum.
    if (button) {
        fields.semanticButton = true;
        fields.minSize = Size { 48, 48 };
        styled = true;
    }
    // The whole table runs, with nullptr for keys the node lacks, so an applier must accept
    // nullptr. The loop must not stop at the first success, since the later keys still have fields
    // to set.
    for (const StyleKey& key : styleKeys())
        if (key.apply(fields, memberOf(properties, key.key), properties))
            styled = true;
    // Any node type can navigate, not just a button. Actions of another type add nothing to the
    // style.
    if (node.action && node.action->is_object()) {
        const Value& action = *node.action;
        if (const Value* type = memberOf(action, "type"); type && *type == "navigate") {
            // A label is set only where the node has no visible text of its own, as with an image
            // that navigates.
            if (trimmed(textOf(memberOf(properties, "text"))).empty())
                fields.label = buttonLabel(properties, action);
            // Copied into the handler by value, because a press comes long after this call and the
            // node reference may be gone by then.
            std::string to = textOf(memberOf(action, "to"));
            fields.onPressed = [to] { navigateTo(CVLocation(to)); };
            styled = true;
        }
    }
    if (!styled)
        return std::nullopt;
    return CVBoxStyle(std::move(fields));
}

// Texts and boxes take the style into a copy of themselves, which avoids a wrapper. Images and
// component views have no such path and are put inside a styled box.
ViewRef applyNodeStyle(const StudioNode& node, const Value& properties, ViewRef element)
{
    auto style = studioNodeStyle(node, properties);
    if (!style)
        return element;
    if (auto* text = dynamic_cast<const CVText*>(element.get()))
        return text->withStyle(*style);
    if (auto* box = dynamic_cast<const CVBox*>(element.get()))
        return box->copyWith(*style);
    return makeView<CVBox>(CVBox::Fields { .child = std::move(element), .style = *style });
}

// Merges once and uses the same properties for building and for styling, so both agree on the
// breakpoint.
ViewRef renderComponent(const StudioNode& node, CVBreakpoint breakpoint)
{
    Value properties = mergeBreakpointOverrides(node, breakpoint);
    ViewRef element;
    if (node.type == "component") {
        // The copy carries the merged properties and no breakpoints, so the expansion starts from
        // values in which the overrides are already applied.
        StudioNode reference = node;
        reference.properties = properties;
        reference.breakpoints = Value::object();
        element = makeView<StudioComponentView>(std::move(reference));
    } else if (isNodeKind(node.type)) {
        element = buildKind(node, properties);
    } else {
        bool stack = node.layout == "stack";
        std::vector<ViewRef> children;
        children.reserve(node.children.size());
        for (const StudioNode& child : node.children) {
            ViewRef rendered = renderChild(child, breakpoint);
            // The edges come from the child's own merged properties, so a child can move between
            // breakpoints. The wrapping happens out here because only the parent knows that it is
            // a stack; a placeholder for a failed child is positioned as well.
            if (stack)
                if (auto position = positionInStack(mergeBreakpointOverrides(child, breakpoint)))
                    rendered = makeView<CVPositioned>(std::move(rendered), *position);
            children.push_back(std::move(rendered));
        }
        element = boxFromNode(node.layout, properties, std::move(children));
    }
    return applyNodeStyle(node, properties, std::move(element));
}

// The page view and the scroll frame ----------------------------------------------------------------

StudioPageView::StudioPageView(StudioPageRef page, std::optional<ViewKey> key)
    : StatelessView(std::move(key))
    , m_page(std::move(page))
{
}

// The breakpoint follows the width of the viewport, not the width this view is given, so an
// expanded component switches together with the page around it.
ViewRef StudioPageView::build(ViewContext& context) const
{
    CVBreakpoint breakpoint = breakpointOf(viewportInfoOf(context).size.width);
    ViewRef root = renderComponent(m_page->root, breakpoint);
    if (!studioPageNeedsWidthLimit(*m_page, breakpoint))
        return root;
    // A page whose lengths could add up to more than can be mapped is held to that width (and, as any
    // box with a maximum, shrink-wrapped at the top start).
    BoxConstraints mappable;
    mappable.maxWidth = kMaxMappedLength;
    return makeView<CVBox>(CVBox::Fields { .child = std::move(root), .style = CVBoxStyle({ .constraints = mappable }) });
}

StudioScrollFrame::StudioScrollFrame(bool rootScrolls, ViewRef pageView, std::optional<ViewKey> key)
    : StatelessView(std::move(key))
    , m_rootScrolls(rootScrolls)
    , m_pageView(std::move(pageView))
{
}

// Adds a vertical scroll area only when nothing else scrolls the page: a root that scrolls keeps
// its own, and an enclosing scroll view with unbounded height already moves the whole page.
ViewRef StudioScrollFrame::build(ViewContext& context) const
{
    if (m_rootScrolls)
        return m_pageView;
    auto enclosing = scrollViewOf(context);
    if (enclosing && enclosing->unboundedHeight())
        return m_pageView;
    // The scroll view clips to its bounds and gives the page at least its own height.
    return makeView<CVScrollArea>(m_pageView, ScrollAxis::vertical);
}

// The component view ---------------------------------------------------------------------------------

namespace {

// Expands its component anew in each build and keeps no result, so a rebuild is all it takes to
// pick up changed or newly loaded documents.
class StudioComponentState final : public ViewState<StudioComponentView> {
public:
    void initState() override
    {
        // A prefix test: a change to any component route rebuilds this view, not just a change to
        // its own. The callback captures this, so the subscription must end before the state does.
        m_changes = studioPageChanges().listen([this](const std::string& route) {
            if (route.rfind(kStudioComponentPrefix, 0) == 0 && mounted())
                change([] { });
        });
        // The wait is detached and may outlast this state, so it gets a weak pointer and not this.
        // When the pages are loaded already, the first build finds them and no wait is needed.
        if (!studioPagesLoaded())
            spawn(rebuildWhenStudioPagesLoaded(std::weak_ptr<StudioComponentState*>(m_alive)));
    }
    void dispose() override
    {
        // Cancelling stops further change callbacks, and dropping the pointer makes the lock in a
        // pending wait fail, so neither path touches a disposed state.
        m_changes.cancel();
        m_alive.reset();
    }
    ViewRef build(ViewContext&) override
    {
        auto expanded = expandComponent(view().node());
        // A component that cannot be expanded takes up no space; a later rebuild tries again.
        if (!expanded)
            return makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle({ .width = 0, .height = 0 }) });
        // The page exists to carry the tree, so its route and title stay empty. Going through
        // StudioPageView gives the expansion its own breakpoint merge and width limit.
        auto page = std::make_shared<StudioPage>();
        page->root = std::move(*expanded);
        return makeView<StudioPageView>(std::move(page));
    }

private:
    Subscription m_changes;
    // Holds the address of this state behind a shared pointer owned here, so weak copies expire
    // once dispose resets it.
    std::shared_ptr<StudioComponentState*> m_alive = std::make_shared<StudioComponentState*>(this);
};

} // namespace

StudioComponentView::StudioComponentView(StudioNode node, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_node(std::move(node))
{
}

std::unique_ptr<ViewStateBase> StudioComponentView::createState() const { return std::make_unique<StudioComponentState>(); }

} // namespace cv::ui
