// The JSON form of CVImage.

#include "corvane_ui/kit/core/Images.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"

#include <cmath>

namespace cv::ui {

namespace {

// Also keeps the conversion to int in imageExtent within range.
constexpr double kMaxImageExtent = 100000;

// Treats an explicit null like a missing member, so callers test for one case.
const Value* presentMember(const Value& json, const char* key)
{
    const Value* member = findMember(json, key);
    return member && !member->is_null() ? member : nullptr;
}

// A wrong type throws, but a number out of range just counts as unset: 640.9 gives 640, -1 gives
// nullopt, and "640" as text throws.
std::optional<int> imageExtent(const Value& json, const char* key)
{
    const Value* value = presentMember(json, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        throw TypeError(std::string("The image \"") + key + "\" must be a number, not " + valueTypeName(*value) + ".");
    double number = value->get<double>();
    if (!std::isfinite(number) || number < 0 || number > kMaxImageExtent)
        return std::nullopt;
    return int(number);
}

} // namespace

// The first of the three names that is present and not null decides. An empty "reference"
// therefore throws even when "url" holds an address.
CVImage CVImage::fromJson(const Value& json)
{
    const Value* reference = presentMember(json, "reference");
    if (!reference)
        reference = presentMember(json, "url");
    if (!reference)
        reference = presentMember(json, "src");
    if (!reference || !reference->is_string() || reference->get_ref<const std::string&>().empty())
        throw ArgumentError("A CVImage needs a non-empty \"reference\", \"url\" or \"src\".", "json", dumpValue(json));
    CVImage image;
    image.reference = reference->get<std::string>();
    image.source = CVImageSource::network;
    // A missing, non-text or unknown source falls back to network instead of failing.
    if (const Value* source = findMember(json, "source"); source && source->is_string())
        image.source = kImageSourceNames.parseOr(source->get_ref<const std::string&>(), CVImageSource::network);
    if (const Value* alt = presentMember(json, "alt")) {
        if (!alt->is_string())
            throw TypeError("The image \"alt\" must be text, not " + valueTypeName(*alt) + ".");
        image.alt = alt->get<std::string>();
    }
    image.width = imageExtent(json, "width");
    image.height = imageExtent(json, "height");
    return image;
}

// Writes the address under "reference" whichever name it was read from, and leaves out unset
// optional members, so fromJson reads them back as unset.
Value CVImage::toJson() const
{
    Value json = Value::object();
    json["source"] = std::string(kImageSourceNames.name(source));
    json["reference"] = reference;
    if (alt)
        json["alt"] = *alt;
    if (width)
        json["width"] = *width;
    if (height)
        json["height"] = *height;
    return json;
}

} // namespace cv::ui
