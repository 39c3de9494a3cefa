// Reading "tray.show" menus into numbered entries, and the menu's method answers built from them, in
// GVariant text form; and cv-call's --tray-layout, with neither a display nor a bus.

#include "corvane_ui/desktop/TrayMenu.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"
#include "corvane_ui/desktop/tests/support/TrayMenus.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace cv {
namespace {

using testing::kProfilesMenu;

// GetLayout(0, -1) of kProfilesMenu after the first read.
constexpr const char* kProfilesLayout
    = "(uint32 2, (0, {'children-display': <'submenu'>}, "
      "[<(1, {'type': <'separator'>, 'enabled': <false>, 'visible': <true>}, @av [])>, "
      "<(2, {'label': <'Profiles'>, 'enabled': <false>, 'visible': <true>}, @av [])>, "
      "<(3, {'label': <'A'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
      "<(4, {'label': <'B'>, 'enabled': <true>, 'visible': <true>, 'toggle-type': <'radio'>, 'toggle-state': <1>}, @av [])>]))";

// The state is returned after exactly one read, so its revision is 2: the constructor starts at 1
// and readMenu adds one. That is where the "uint32 2" in the expected layouts below comes from.
CVTrayItemState readState(const char* json)
{
    CVTrayItemState state("corvane-1");
    state.readMenu(parseValue(json));
    return state;
}

// Takes over a floating value: the sink turns the floating reference into an owned one, and the
// unref at the end releases it. Callers can therefore pass a freshly built GVariant straight in
// and must not use it afterwards. Type annotations are on, so a revision prints as "uint32 2" and
// an empty child list as "@av []".
std::string printed(GVariant* floating)
{
    GVariant* value = g_variant_ref_sink(floating);
    gchar* text = g_variant_print(value, TRUE);
    std::string out = text;
    g_free(text);
    g_variant_unref(value);
    return out;
}

// One line per entry, depth first: "id type nodeId enabled checked radio".
std::string describe(const CVTrayItemState& state)
{
    std::string out;
    // The expected texts list entries by rising number, which is also depth-first order because a
    // parent is numbered before its children.
    for (auto& [id, entry] : state.entriesById) {
        // checked has three states: "-" when the menu gave no usable value, otherwise "checked" or
        // "unchecked". An entry with "checked": false thus differs from one without the key.
        out += std::to_string(id) + " " + std::string(kTrayEntryTypeNames.name(entry->type)) + " '" + entry->nodeId + "' "
            + (entry->enabled ? "on" : "off") + " " + (entry->checked ? (*entry->checked ? "checked" : "unchecked") : "-")
            + (entry->radio ? " radio" : "") + "\n";
    }
    return out;
}

// Compares whole listings rather than single fields, so a shifted number, a wrong type or a stray
// flag shows up in the same text.
TEST(TrayMenuReading, NumbersDepthFirstAndReadsEachKey)
{
    EXPECT_EQ(describe(readState(kProfilesMenu)),
        "1 separator '' off -\n"
        "2 header '' off -\n"
        "3 item 'a' on -\n"
        "4 item 'b' on checked radio\n");

    // Parents before children; non-maps take no number; "type" submenu alone does not make one.
    auto nested = readState(R"([{"id":"p","label":"Profiles","children":[{"id":"p1"},7,{"id":"p2","children":[{"id":"deep"}]}]},
        "stray", {"id":"s","type":"submenu"}, {"id":"e","children":[]}])");
    // The walk gives p 1, p1 2, p2 3 and deep 4, passing over the bare 7, then s 5 and e 6,
    // passing over "stray". Both s and e stay items, because only children that are really there
    // make a submenu.
    EXPECT_EQ(describe(nested),
        "1 submenu 'p' on -\n"
        "2 item 'p1' on -\n"
        "3 submenu 'p2' on -\n"
        "4 item 'deep' on -\n"
        "5 item 's' on -\n"
        "6 item 'e' on -\n");
    // The string between the maps leaves no gap and no placeholder: the top level holds p, s and
    // e, and below p only p1 and p2 remain.
    ASSERT_EQ(nested.entries.size(), 3u);
    EXPECT_EQ(nested.entries[0].children.size(), 2u);

    // enabled, checked and radio only from exact values; headers and separators never enabled.
    auto flags = readState(R"([{"id":"plain"}, {"id":"off","enabled":false}, {"id":"text","enabled":"false"},
        {"type":"header","id":"h","enabled":true}, {"type":"separator","enabled":true}, {"id":"yes","checked":"yes","radio":true},
        {"id":"mark","checked":false}, {"id":"r","checked":true,"radio":"true"}, {"id":5,"label":2.5}])");
    // The text "false" does not disable entry 3, the text "yes" leaves entry 6 without a check
    // state, and the text "true" does not make entry 8 a radio entry. Entries 4 and 5 ask to be
    // enabled and are refused because of their type. The numeric id 5 is read as the text '5'.
    EXPECT_EQ(describe(flags),
        "1 item 'plain' on -\n"
        "2 item 'off' off -\n"
        "3 item 'text' on -\n"
        "4 header 'h' off -\n"
        "5 separator '' off -\n"
        "6 item 'yes' on - radio\n"
        "7 item 'mark' on unchecked\n"
        "8 item 'r' on checked\n"
        "9 item '5' on -\n");
    // Labels are turned into text like ids, so the number 2.5 is kept as "2.5".
    EXPECT_EQ(flags.entry(9)->label, "2.5");
}

// Reuses one state across reads, unlike readState, to show that the entries are replaced while the
// revision keeps growing.
TEST(TrayMenuReading, EveryReadRenumbersAndCountsTheRevision)
{
    CVTrayItemState state("corvane-1");
    EXPECT_EQ(state.revision, 1u);
    state.readMenu(parseValue(kProfilesMenu));
    EXPECT_EQ(state.revision, 2u);
    state.readMenu(parseValue(R"([{"id":"only"}])"));
    EXPECT_EQ(state.revision, 3u);
    // The four entries of the first menu are gone. Number 1 now means "only", and number 2, valid
    // a moment ago, finds nothing, so an id is good only for the menu it was read from.
    EXPECT_EQ(state.entriesById.size(), 1u);
    EXPECT_EQ(state.entry(1)->nodeId, "only");
    EXPECT_EQ(state.entry(2), nullptr);
    // Anything but a list reads as an empty menu.
    state.readMenu(parseValue(R"({"id":"x"})"));
    EXPECT_TRUE(state.entries.empty());
    // Even a menu that could not be read as a list counts as a read and moves the revision from 3
    // to 4.
    EXPECT_EQ(state.revision, 4u);
}

// The dictionaries are compared as printed text, which keeps the order of insertion, so a changed
// key order fails here although the content would be equal.
TEST(TrayMenuProperties, FollowTheTableOrderForEachKind)
{
    auto state = readState(R"([{"id":"m","label":"m","checked":false}, {"id":"sub","label":"Sub","enabled":false,"children":[{"id":"c"}]}])");
    // "checked": false still yields a toggle: the type falls back to 'checkmark' without "radio",
    // and the state is 0. Leaving the key out yields no toggle keys at all, as in the submenu that
    // follows.
    EXPECT_EQ(printed(trayEntryProperties(*state.entry(1))),
        "{'label': <'m'>, 'enabled': <true>, 'visible': <true>, 'toggle-type': <'checkmark'>, 'toggle-state': <0>}");
    EXPECT_EQ(printed(trayEntryProperties(*state.entry(2))),
        "{'label': <'Sub'>, 'enabled': <false>, 'visible': <true>, 'children-display': <'submenu'>}");
    EXPECT_EQ(printed(trayRootProperties()), "{'children-display': <'submenu'>}");
}

TEST(TrayMenuLayout, TheDepthCutsTheTree)
{
    // Depth -1 sets no limit, so the root comes with all four entries.
    EXPECT_EQ(trayGetLayout(readState(kProfilesMenu), 0, -1).printed(), kProfilesLayout);

    auto nested = readState(R"([{"id":"p","children":[{"id":"p1","children":[{"id":"deep"}]}]}])");
    // Each row is parent, depth and answer, with p, p1 and deep numbered 1, 2 and 3. Depth 0 gives
    // the node alone, depth 1 adds its direct children, and -5 is as unlimited as -1. A submenu
    // that is cut off keeps 'children-display', which tells a panel that there is more to ask for.
    // Unknown parents, 7 and -1, give an error instead of an empty layout.
    const std::vector<std::tuple<std::int32_t, std::int32_t, std::string>> cases = {
        { 0, 0, "(uint32 2, (0, {'children-display': <'submenu'>}, @av []))" },
        { 0, 1,
            "(uint32 2, (0, {'children-display': <'submenu'>}, [<(1, {'label': <''>, 'enabled': <true>, 'visible': <true>, "
            "'children-display': <'submenu'>}, @av [])>]))" },
        { 2, -5,
            "(uint32 2, (2, {'label': <''>, 'enabled': <true>, 'visible': <true>, 'children-display': <'submenu'>}, "
            "[<(3, {'label': <''>, 'enabled': <true>, 'visible': <true>}, @av [])>]))" },
        { 3, 4, "(uint32 2, (3, {'label': <''>, 'enabled': <true>, 'visible': <true>}, @av []))" },
        { 7, -1, "InvalidArgs: no menu item 7" },
        { -1, -1, "InvalidArgs: no menu item -1" },
    };
    for (auto& [parent, depth, expected] : cases)
        EXPECT_EQ(trayGetLayout(nested, parent, depth).printed(), expected) << parent << " " << depth;
    // Depth 1 from the root lists the submenu but not its children; -1 lists all three levels.
    EXPECT_NE(trayGetLayout(nested, 0, -1).printed().find("(3, "), std::string::npos);
}

TEST(TrayMenuLayout, GroupPropertiesAndSinglePropertiesAnswerByTheTable)
{
    auto state = readState(kProfilesMenu);
    // An empty id list asks for every entry, here 1 to 4. The root is not among them and has to be
    // named as 0.
    auto everything = trayGetGroupProperties(state, {}).printed();
    EXPECT_EQ(everything,
        "([(1, {'type': <'separator'>, 'enabled': <false>, 'visible': <true>}), "
        "(2, {'label': <'Profiles'>, 'enabled': <false>, 'visible': <true>}), "
        "(3, {'label': <'A'>, 'enabled': <true>, 'visible': <true>}), "
        "(4, {'label': <'B'>, 'enabled': <true>, 'visible': <true>, 'toggle-type': <'radio'>, 'toggle-state': <1>})],)");
    // The answer follows the order of the request. The unknown 9 is left out without an error, and
    // 0 gives the root's properties.
    EXPECT_EQ(trayGetGroupProperties(state, { 3, 9, 0 }).printed(),
        "([(3, {'label': <'A'>, 'enabled': <true>, 'visible': <true>}), (0, {'children-display': <'submenu'>})],)");

    // A property that the entry lacks and an entry that does not exist give the same kind of
    // error: item 1 is a separator without a label, and item 9 is not in the menu.
    const std::vector<std::tuple<std::int32_t, std::string, std::string>> cases = {
        { 1, "type", "(<'separator'>,)" },
        { 2, "label", "(<'Profiles'>,)" },
        { 4, "toggle-state", "(<1>,)" },
        { 1, "label", "InvalidArgs: no property label on item 1" },
        { 3, "toggle-type", "InvalidArgs: no property toggle-type on item 3" },
        { 9, "label", "InvalidArgs: no property label on item 9" },
    };
    for (auto& [id, name, expected] : cases)
        EXPECT_EQ(trayGetProperty(state, id, name).printed(), expected) << id << " " << name;
}

TEST(TrayMenuEvents, OnlyAClickOnAChoosableEntryIsReported)
{
    // The numbers come out as separator 1, header 2, a 3, off 4, the entry after it 5, sub 6 and
    // child 7.
    auto state = readState(R"([{"type":"separator"}, {"type":"header","id":"h","label":"Profiles"}, {"id":"a"},
        {"id":"off","enabled":false}, {"id":""}, {"id":"sub","children":[{"id":"child"}]}])");
    // A selection needs the event "clicked" and an enabled plain item. The hover on 3, the
    // separator, the header, the disabled entry 4 and the submenu 6 report nothing, and neither do
    // the root 0 and the unknown 99.
    const std::vector<std::tuple<std::int32_t, std::string, std::optional<std::string>>> cases = {
        { 3, "clicked", "a" },
        { 7, "clicked", "child" },
        { 3, "hovered", std::nullopt },
        { 1, "clicked", std::nullopt },
        { 2, "clicked", std::nullopt },
        { 4, "clicked", std::nullopt },
        { 5, "clicked", std::nullopt },
        { 6, "clicked", std::nullopt },
        { 0, "clicked", std::nullopt },
        { 99, "clicked", std::nullopt },
    };
    for (auto& [id, event, expected] : cases)
        EXPECT_EQ(trayEventSelection(state, id, event), expected) << id << " " << event;

    // idErrors lists ids that name no entry, in request order, and the root 0 counts as one of
    // them. Entry 4 exists but is disabled, and 7 is only "opened", so both are passed over
    // without an error or a selection.
    auto outcome = trayEventGroup(state, { { 99, "clicked" }, { 3, "clicked" }, { 0, "clicked" }, { 4, "clicked" }, { 7, "opened" } });
    EXPECT_EQ(outcome.idErrors, (std::vector<std::int32_t> { 99, 0 }));
    EXPECT_EQ(outcome.selections, std::vector<std::string> { "a" });
}

TEST(TrayLayoutTool, PrintsTheFirstLayoutWithoutDisplayOrBus)
{
    std::vector<std::pair<std::string, std::string>> bare = { { "DISPLAY", "" }, { "DBUS_SESSION_BUS_ADDRESS", "" } };
    auto run = testing::runProgram({ testing::cvCallPath(), "--tray-layout", kProfilesMenu }, bare);
    EXPECT_EQ(run.status, 0) << run.err;
    // The tool prints the same text as trayGetLayout after a first read, revision 2 included,
    // followed by a line break.
    EXPECT_EQ(run.out, std::string(kProfilesLayout) + "\n");

    auto bad = testing::runProgram({ testing::cvCallPath(), "--tray-layout", "[{" }, bare);
    EXPECT_EQ(bad.status, 1);
    // A find from the end limited to position 0 tests for a prefix. The parser's own detail after
    // the prefix is left open.
    EXPECT_EQ(bad.err.rfind("error: the tray menu is no JSON: Format error:", 0), 0u) << bad.err;
    EXPECT_TRUE(bad.out.empty());
}

} // namespace
} // namespace cv
