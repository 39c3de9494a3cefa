/*
 * Expands a component reference into a new node tree by copying the component's page root and
 * filling its placeholders. expandComponent starts one Expansion, which looks the page up, gathers
 * values for the declared properties and copies the tree node by node. The values passed by a
 * nested reference are filled from the surrounding ones first, so values flow inwards one
 * component at a time. The depth limit ends references that lead back to themselves, and a node
 * count shared by the whole expansion bounds wide trees.
 */
#include "corvane_ui/navigation/studio/StudioComponents.h"

#include "corvane_core/logging/Logger.h"

#include <string_view>

namespace cv::ui {

namespace {

bool isPlaceholderSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Matches "{{", optional white space, word characters, optional white space, "}}" at `at`; answers
// the name and the length of the match.
std::optional<std::pair<std::string, std::size_t>> placeholderAt(std::string_view text, std::size_t at)
{
    // substr clips at the end of the text, so a lone "{" as the last character simply fails to
    // match; `at` itself must not lie beyond the end, or substr throws.
    if (text.substr(at, 2) != "{{")
        return std::nullopt;
    std::size_t i = at + 2;
    while (i < text.size() && isPlaceholderSpace(text[i]))
        ++i;
    std::size_t nameStart = i;
    while (i < text.size() && isWordChar(text[i]))
        ++i;
    if (i == nameStart)
        return std::nullopt;
    std::string name(text.substr(nameStart, i - nameStart));
    while (i < text.size() && isPlaceholderSpace(text[i]))
        ++i;
    if (text.substr(i, 2) != "}}")
        return std::nullopt;
    // The length counts from the opening braces: for "{{ a }}" at 0, i stops at 5 and the length
    // is 7.
    return std::make_pair(std::move(name), i + 2 - at);
}

// Thrown out through the whole recursion, so that expandComponent drops the tree instead of
// answering a partly built one.
struct ExpansionLimitReached { };

// Holds the lookup and the node count of one expansion. The count is never set back, so a new
// object is needed for each expansion.
class Expansion {
public:
    explicit Expansion(StudioPageLookup lookup) : m_lookup(std::move(lookup)) { }

    std::optional<StudioNode> expandReference(const StudioNode& node, int depth)
    {
        const Value* name = node.type == "component" ? findMember(node.properties, "component") : nullptr;
        if (!name || !name->is_string())
            return std::nullopt;
        if (depth >= kMaxStudioComponentDepth)
            return std::nullopt;
        StudioPageRef page = m_lookup(kStudioComponentPrefix + name->get<std::string>());
        if (!page)
            return std::nullopt;
        StudioValues values;
        const Value* passed = findMember(node.properties, "props");
        // Only declared names get a value: a passed one wins over the default, a name with neither
        // stays without an entry, and passed names that are not declared are dropped.
        for (const ComponentProp& prop : declaredComponentProps(page->root)) {
            const Value* given = passed && passed->is_object() ? findMember(*passed, prop.name) : nullptr;
            if (given)
                values[prop.name] = *given;
            else if (prop.value)
                values[prop.name] = *prop.value;
        }
        return expandNode(page->root, depth, values);
    }

private:
    void count()
    {
        // The count goes up before the check, so the 5000th node still passes and the 5001st
        // throws.
        if (++m_count > kMaxExpandedStudioNodes)
            throw ExpansionLimitReached {};
    }

    StudioNode expandNode(const StudioNode& n, int depth, const StudioValues& values)
    {
        count();
        // Only the id and the properties of a nested reference are carried on; its layout, action,
        // breakpoints and children play no part in the result. Its passed values may hold
        // placeholders of the surrounding component, so they are filled here, while those values
        // are at hand.
        if (n.type == "component") {
            StudioNode reference;
            reference.id = n.id;
            reference.type = "component";
            reference.properties = n.properties;
            if (const Value* props = findMember(n.properties, "props"); props && props->is_object()) {
                Value filled = Value::object();
                for (auto& [key, value] : props->items())
                    filled[key] = fillTemplate(value, values);
                reference.properties["props"] = std::move(filled);
            }
            // A component that refers to itself, started at depth 0, expands at depths 0 to 7; the
            // reference reached at depth 8 gets the empty box below, and its siblings are still
            // expanded.
            if (auto expanded = expandReference(reference, depth + 1))
                return std::move(*expanded);
            StudioNode empty;
            empty.id = n.id;
            empty.type = "box";
            return empty;
        }
        StudioNode out;
        out.id = n.id;
        out.type = n.type;
        out.layout = n.layout;
        // The declarations are left out of the expanded tree. Filling reaches text directly under
        // a property; text inside a list or map value is copied as it is.
        for (auto& [key, value] : n.properties.items())
            if (key != "componentProps")
                out.properties[key] = fillTemplate(value, values);
        if (n.action) {
            const Value* type = findMember(*n.action, "type");
            // An action of type "prop" is replaced by the map given for its "name"; when there is
            // no such map, the node ends up without an action. Other actions are copied without
            // filling.
            if (type && *type == "prop") {
                const Value* name = findMember(*n.action, "name");
                auto found = name && name->is_string() ? values.find(name->get<std::string>()) : values.end();
                if (found != values.end() && found->second.is_object())
                    out.action = found->second;
            } else {
                out.action = n.action;
            }
        }
        for (auto& [name, overrides] : n.breakpoints.items()) {
            Value filled = Value::object();
            for (auto& [key, value] : overrides.items())
                filled[key] = fillTemplate(value, values);
            out.breakpoints[name] = std::move(filled);
        }
        out.children.reserve(n.children.size());
        for (const StudioNode& child : n.children)
            out.children.push_back(expandNode(child, depth, values));
        return out;
    }

    StudioPageLookup m_lookup;
    int m_count = 0;
};

} // namespace

std::optional<ComponentProp> parseComponentProp(const Value& json)
{
    if (!json.is_object())
        return std::nullopt;
    const Value* name = findMember(json, "name");
    if (!name || !name->is_string())
        return std::nullopt;
    ComponentProp prop;
    prop.name = name->get<std::string>();
    // An unknown kind name becomes text, so the property is kept with its name and default.
    if (const Value* kind = findMember(json, "kind"); kind && kind->is_string())
        prop.kind = kStudioPropKindNames.parseOr(kind->get_ref<const std::string&>(), CVStudioPropKind::text);
    if (const Value* value = findMember(json, "value"))
        prop.value = *value;
    return prop;
}

Value componentPropToJson(const ComponentProp& prop)
{
    Value json = Value::object();
    json["name"] = prop.name;
    json["kind"] = std::string(kStudioPropKindNames.name(prop.kind));
    if (prop.value)
        json["value"] = *prop.value;
    return json;
}

std::vector<ComponentProp> declaredComponentProps(const StudioNode& root)
{
    std::vector<ComponentProp> props;
    const Value* list = findMember(root.properties, "componentProps");
    if (!list || !list->is_array())
        return props;
    for (const Value& entry : *list)
        if (auto prop = parseComponentProp(entry))
            props.push_back(std::move(*prop));
    return props;
}

std::string studioTextForm(const Value& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return "";
    return dumpValue(value);
}

Value fillTemplate(const Value& value, const StudioValues& values)
{
    if (!value.is_string())
        return value;
    std::string_view text = value.get_ref<const std::string&>();
    if (text.find("{{") == std::string_view::npos)
        return value;
    // A placeholder that spans the whole text keeps the value's type: with count = 3, "{{count}}"
    // gives the number 3, while "{{count}} items" goes on to the loop and gives the text "3
    // items".
    if (auto whole = placeholderAt(text, 0); whole && whole->second == text.size()) {
        auto found = values.find(whole->first);
        return found != values.end() ? found->second : Value();
    }
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Inserted text is not scanned again, so braces inside a value stay as they are. Braces
        // that form no placeholder, such as "{{ }}", are copied one character at a time.
        if (auto placeholder = placeholderAt(text, i)) {
            auto found = values.find(placeholder->first);
            if (found != values.end())
                out += studioTextForm(found->second);
            i += placeholder->second;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::optional<StudioNode> expandComponent(const StudioNode& node, int depth, StudioPageLookup lookup)
{
    // Calling an empty std::function would throw, so the default lookup takes its place here.
    Expansion expansion(lookup ? std::move(lookup) : StudioPageLookup(lookupStudioPage));
    try {
        return expansion.expandReference(node, depth);
    } catch (const ExpansionLimitReached&) {
        const Value* name = findMember(node.properties, "component");
        std::string component = name ? studioTextForm(*name) : "";
        logMessage("The studio component \"" + component + "\" expands to more than " + std::to_string(kMaxExpandedStudioNodes)
                + " nodes; it is shown as an empty box.",
            { .level = CVLogLevel::warn, .tag = "corvane.studio", .context = { { "component", component } } });
        return std::nullopt;
    }
}

} // namespace cv::ui
