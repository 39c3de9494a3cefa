#pragma once
// Studio components: reusable node trees stored as studio pages under "/_corvane/components/<name>",
// referenced by nodes of type "component" and expanded with the values they pass. Expansion is
// pure: it builds new trees and never changes a stored document. No GTK include.

#include "corvane_ui/navigation/studio/StudioPages.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace cv::ui {

inline constexpr const char* kStudioComponentPrefix = "/_corvane/components/";

enum class CVStudioPropKind { text, image, colour, action };
inline constexpr EnumTable<CVStudioPropKind, 4> kStudioPropKindNames { "CVStudioPropKind",
    { { { CVStudioPropKind::text, "text" }, { CVStudioPropKind::image, "image" }, { CVStudioPropKind::colour, "colour" },
        { CVStudioPropKind::action, "action" } } } };

// A declared property of a component: a name, a kind (carried, not used by expansion) and a default.
struct ComponentProp {
    std::string name;
    CVStudioPropKind kind = CVStudioPropKind::text;
    std::optional<Value> value;
};
// An entry that is not a map or whose "name" is not text is none.
std::optional<ComponentProp> parseComponentProp(const Value& json);
Value componentPropToJson(const ComponentProp& prop);
// The root's "componentProps" (a value that is not a list declares none).
std::vector<ComponentProp> declaredComponentProps(const StudioNode& root);

// Declared name → value; a name without an entry has no value.
using StudioValues = std::map<std::string, Value>;

// A text that is one placeholder gives the named value itself (null without one); other texts get
// every placeholder replaced by the value's text form (empty without one); other values stay.
Value fillTemplate(const Value& value, const StudioValues& values);
// The text form of a value inside a larger text: texts as they are, null empty, others compact JSON.
std::string studioTextForm(const Value& value);

using StudioPageLookup = std::function<StudioPageRef(const std::string& route)>;

// One expansion builds at most this many nodes; beyond it the component shows as an empty box.
inline constexpr int kMaxExpandedStudioNodes = 5000;
// Nesting depths 0 to 7 expand.
inline constexpr int kMaxStudioComponentDepth = 8;

// The expanded tree of a referencing node, or none (not a reference, too deep, no such component,
// or the node cap reached, which also logs one warning). Without a lookup, lookupStudioPage.
std::optional<StudioNode> expandComponent(const StudioNode& node, int depth = 0, StudioPageLookup lookup = {});

} // namespace cv::ui
