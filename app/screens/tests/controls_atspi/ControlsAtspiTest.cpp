// The controls gallery as assistive technology reads it from outside the process: the page title
// as a heading of level 1, section titles of level 2, and editable-list rows by their ids.

#include "app/screens/tests/support/AppDriver.h"

#include <gtest/gtest.h>

using namespace kestrine::e2e;

namespace {

std::string headingLevel(const Node& node)
{
    GHashTable* attributes = atspi_accessible_get_attributes(node.get(), nullptr);
    if (!attributes)
        return "";
    auto* level = static_cast<const char*>(g_hash_table_lookup(attributes, "level"));
    std::string text = level ? level : "";
    g_hash_table_unref(attributes);
    return text;
}

class ControlsGallery : public AppDriverTest { };

} // namespace

TEST_F(ControlsGallery, HasHeadingsOfBothLevelsAndListRowsByTheirIds)
{
    app().startGallery({ "--view", "controls", "--stay" });
    Node title = app().find([](const Node& node) { return node.role() == ATSPI_ROLE_HEADING && node.name() == "Controls"; });
    ASSERT_TRUE(title) << app().output();
    EXPECT_EQ(headingLevel(title), "1");
    Node section = app().find([](const Node& node) { return node.role() == ATSPI_ROLE_HEADING && node.name() == "INPUTS"; });
    ASSERT_TRUE(section);
    EXPECT_EQ(headingLevel(section), "2");
    for (const char* id : { "Bypass/item/1", "Bypass/item/2" })
        EXPECT_TRUE(app().findById(id)) << id;
}
