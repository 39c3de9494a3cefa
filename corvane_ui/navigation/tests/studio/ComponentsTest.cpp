// Studio components: templates, the values of an expansion, nesting and the node cap, over a page
// lookup fed with test documents.

#include "corvane_ui/navigation/studio/StudioComponents.h"

#include "corvane_core/logging/Logger.h"
#include "corvane_core/logging/LogSink.h"

#include <gtest/gtest.h>

#include <map>

namespace cv::ui {
namespace {

// Checks how component references expand into node trees, without rendering anything. A test
// stores component documents in an in-memory library, builds a reference node from a component
// name and raw JSON props, and passes it to expandComponent with a starting depth and a lookup
// over that library. Results are mostly compared as dumped JSON, so the order of members counts as
// well as their values. The fan-out test also replaces the root logger with a recording sink and
// clears it again at its end.
class ComponentLogSink : public CVLogSink {
public:
    void add(const CVLogRecordPtr& record) override { records.push_back(record); }
    std::vector<CVLogRecordPtr> records;
};

// Component documents by name, served as "/_corvane/components/<name>".
class ComponentLibrary {
public:
    void add(const std::string& name, const std::string& rootJson)
    {
        // The name is pasted into the JSON without escaping, so it must not hold quotes or
        // backslashes.
        StudioPage page = parseStudioPage(parseValue(R"({"route":"/_corvane/components/)" + name + R"(","root":)" + rootJson + "}"));
        // Copied out first: in an assignment the right side is evaluated before the left, so
        // m_pages[page.route] would read the route after the page had been moved from.
        std::string route = page.route;
        m_pages[route] = std::make_shared<const StudioPage>(std::move(page));
    }
    StudioPageLookup lookup() const
    {
        // The lookup holds the library's address, so the library must outlive it. It reads the map
        // at call time and therefore also finds components added after it was made.
        return [this](const std::string& route) -> StudioPageRef {
            auto found = m_pages.find(route);
            return found == m_pages.end() ? nullptr : found->second;
        };
    }

private:
    std::map<std::string, StudioPageRef> m_pages;
};

StudioNode reference(const std::string& component, const std::string& props = "")
{
    // props is JSON text inserted as it stands, which lets a test pass a form that is not a map,
    // such as a bare string. When it is empty the "props" key is left out altogether.
    std::string json = R"({"id":"ref","type":"component","properties":{"component":")" + component + "\"" + (props.empty() ? "" : R"(,"props":)" + props)
        + "}}";
    return parseStudioNode(parseValue(json));
}

// Counts levels, not edges: a node without children has depth 1.
int depthOf(const StudioNode& node)
{
    int deepest = 0;
    for (auto& child : node.children)
        deepest = std::max(deepest, depthOf(child));
    return deepest + 1;
}

TEST(StudioTemplates, FillTemplate)
{
    StudioValues values { { "name", "Ada" }, { "count", 3 }, { "flag", true }, { "none", nullptr }, { "list", Value::array({ 1, "a" }) } };
    struct Case {
        Value input;
        Value output;
    };
    // A text that is nothing but one placeholder gives the value with its own type, so "{{count}}"
    // is the number 3 and a missing name is null. Mixed with other text, values are written into
    // the string and null or missing ones leave nothing. Names with a space inside, empty braces
    // and unclosed braces stay as written, and input that is not a string passes through unfilled.
    const Case cases[] = {
        { "Hello, {{name}}!", "Hello, Ada!" },
        { "Hello, {{missing}}!", "Hello, !" },
        { "{{count}}", 3 },
        { "{{ count }}", 3 },
        { "{{missing}}", nullptr },
        { "{{name}}{{count}}", "Ada3" },
        { "n={{count}}, f={{flag}}, z={{none}}, l={{list}}", "n=3, f=true, z=, l=[1,\"a\"]" },
        { "{{{name}}}", "{Ada}" },
        { "{{na me}} {{}} {{name", "{{na me}} {{}} {{name" },
        { "{{\tname\n}}", "Ada" },
        { "plain", "plain" },
        { 42, 42 },
        { Value::array({ "{{name}}" }), Value::array({ "{{name}}" }) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(fillTemplate(c.input, values), c.output) << c.input.dump();
}

TEST(StudioComponents, ValuesComeFromDeclaredPropsOnly)
{
    ComponentLibrary library;
    // The declarations cover a default, a prop without one and of an unknown kind, and a default
    // that an explicit null must beat. The entries 7 and {"name":3} declare nothing but must not
    // spoil their neighbours.
    library.add("card", R"json({"type":"box","properties":{"componentProps":[
            {"name":"title","kind":"text","value":"Untitled"},
            {"name":"count","kind":"nonsense"},
            {"name":"nullable","value":"default"},
            7, {"name":3}],
        "text":"{{title}} ({{count}})","n":"{{count}}","z":"{{nullable}}","u":"{{extra}}"},
        "breakpoints":{"mobile":{"label":"{{title}}!"}},
        "children":[{"type":"text","properties":{"text":"{{title}}","deep":{"keep":"{{title}}"}}}]})json");
    auto expanded = expandComponent(reference("card", R"({"count":2,"nullable":null,"extra":"ignored"})"), 0, library.lookup());
    ASSERT_TRUE(expanded);
    // title is not passed and takes its default, while count keeps its number type when it stands
    // alone. The null passed for nullable wins over "default", and extra is passed but not
    // declared, so it fills as missing.
    EXPECT_EQ(dumpValue(expanded->properties), R"json({"text":"Untitled (2)","n":2,"z":null,"u":null})json");
    EXPECT_EQ(dumpValue(expanded->breakpoints), R"({"mobile":{"label":"Untitled!"}})");
    ASSERT_EQ(expanded->children.size(), 1u);
    // Filling reaches the texts directly in a child's properties, but not those inside the nested
    // "deep" map.
    EXPECT_EQ(dumpValue(expanded->children[0].properties), R"({"text":"Untitled","deep":{"keep":"{{title}}"}})");

    // "props" of the wrong form passes nothing and "componentProps" of the wrong form declares nothing.
    auto defaults = expandComponent(reference("card", R"("count")"), 0, library.lookup());
    // With no props taken from the string, title falls back to its default and count, having none,
    // fills as nothing.
    EXPECT_EQ(defaults->properties["text"], "Untitled ()");
    library.add("loose", R"({"type":"text","properties":{"componentProps":{"name":"a"},"text":"[{{a}}]"}})");
    EXPECT_EQ(expandComponent(reference("loose", R"({"a":1})"), 0, library.lookup())->properties["text"], "[]");

    // Prop kinds are carried back unchanged.
    auto prop = parseComponentProp(parseValue(R"({"value":1,"kind":"colour","name":"tint"})"));
    ASSERT_TRUE(prop);
    // The members come back in a fixed order, name before kind before value, whatever order they
    // were read in.
    EXPECT_EQ(dumpValue(componentPropToJson(*prop)), R"({"name":"tint","kind":"colour","value":1})");
}

TEST(StudioComponents, PropActions)
{
    ComponentLibrary library;
    library.add("link", R"({"type":"button","properties":{"componentProps":[{"name":"go","kind":"action"}]},
        "action":{"type":"prop","name":"go"}})");
    auto navigating = expandComponent(reference("link", R"({"go":{"type":"navigate","to":"/settings"}})"), 0, library.lookup());
    ASSERT_TRUE(navigating && navigating->action);
    EXPECT_EQ(dumpValue(*navigating->action), R"({"type":"navigate","to":"/settings"})");
    // A string, an absent prop and a null are no action maps: the component still expands, but its
    // node ends up without an action.
    for (const char* props : { R"({"go":"/settings"})", R"({})", R"({"go":null})" }) {
        auto plain = expandComponent(reference("link", props), 0, library.lookup());
        ASSERT_TRUE(plain);
        EXPECT_FALSE(plain->action) << props;
    }
}

TEST(StudioComponents, MissingComponentsAndNonReferencesGiveNone)
{
    ComponentLibrary library;
    EXPECT_FALSE(expandComponent(reference("absent"), 0, library.lookup()));
    EXPECT_FALSE(expandComponent(parseStudioNode(parseValue(R"({"type":"box","properties":{"component":"x"}})")), 0, library.lookup()));
    EXPECT_FALSE(expandComponent(parseStudioNode(parseValue(R"({"type":"component","properties":{"component":5}})")), 0, library.lookup()));
    library.add("leaf", R"({"type":"text"})");
    // The depth argument counts the expansions already around this one: 7 allows the eighth, 8 is
    // refused even though the component exists.
    EXPECT_TRUE(expandComponent(reference("leaf"), 7, library.lookup()));
    EXPECT_FALSE(expandComponent(reference("leaf"), 8, library.lookup()));
}

TEST(StudioComponents, ASelfContainingComponentExpandsEightLevelsThenAnEmptyBox)
{
    ComponentLibrary library;
    // Each level hands its own label plus "+" to the next, so the text tells how deep a node is:
    // "a" at level 0, "a++" at level 2.
    library.add("self", R"({"type":"box","properties":{"componentProps":[{"name":"label","value":"x"}],"text":"{{label}}"},
        "children":[{"id":"again","type":"component","properties":{"component":"self","props":{"label":"{{label}}+"}}}]})");
    auto expanded = expandComponent(reference("self", R"({"label":"a"})"), 0, library.lookup());
    ASSERT_TRUE(expanded);
    const StudioNode* node = &*expanded;
    std::string label = "a";
    for (int level = 0; level < 8; ++level) {
        EXPECT_EQ(node->type, "box");
        EXPECT_EQ(node->properties["text"], label);
        EXPECT_FALSE(node->properties.contains("componentProps"));
        ASSERT_EQ(node->children.size(), 1u);
        node = &node->children[0];
        label += "+";
    }
    // The ninth level is an empty box that keeps only its id.
    EXPECT_EQ(dumpValue(studioNodeToJson(*node)), R"({"id":"again","type":"box","layout":"list"})");
    // Eight expanded boxes and the empty one that ends the chain.
    EXPECT_EQ(depthOf(*expanded), 9);
}

TEST(StudioComponents, FanOutStopsAtTheNodeCapWithOneWarning)
{
    auto sink = std::make_shared<ComponentLogSink>();
    setRootLogger(std::make_shared<CVLogger>(std::vector<std::shared_ptr<CVLogSink>> { sink }, CVLogLevel::trace));
    ComponentLibrary library;
    std::string children;
    // Ten references to itself per level would give over eleven million boxes within the
    // eight-level limit, so the depth limit alone cannot stop this tree.
    for (int i = 0; i < 10; ++i)
        children += std::string(i ? "," : "") + R"({"type":"component","properties":{"component":"fan"}})";
    library.add("fan", R"({"type":"box","children":[)" + children + "]}");
    // Passing the cap discards the whole expansion instead of returning a part of the tree.
    EXPECT_FALSE(expandComponent(reference("fan"), 0, library.lookup()));
    ASSERT_EQ(sink->records.size(), 1u);
    EXPECT_EQ(sink->records[0]->level, CVLogLevel::warn);
    EXPECT_NE(sink->records[0]->message.find("\"fan\""), std::string::npos);

    // A wide tree under the cap still expands in full.
    sink->records.clear();
    // Doubling over eight levels gives 1 + 2 + ... + 128 = 255 boxes, and 256 empty ones on the
    // ninth level: 511 nodes in all.
    library.add("two", R"({"type":"box","children":[{"type":"component","properties":{"component":"two"}},{"type":"component","properties":{"component":"two"}}]})");
    auto wide = expandComponent(reference("two"), 0, library.lookup());
    EXPECT_TRUE(wide);
    EXPECT_TRUE(sink->records.empty());
    setRootLogger(nullptr);
}

} // namespace
} // namespace cv::ui
