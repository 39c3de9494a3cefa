// An alert as assistive technology reads it from outside the process: a dialog named by its title
// holding one button, "OK".

#include "app/screens/tests/support/AppDriver.h"

#include <gtest/gtest.h>

using namespace kestrine::e2e;

namespace {

int countButtons(AtspiAccessible* node, std::vector<std::string>& names, int depth = 0)
{
    if (!node || depth > 40)
        return 0;
    int count = 0;
    if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON) {
        gchar* name = atspi_accessible_get_name(node, nullptr);
        names.push_back(name ? name : "");
        g_free(name);
        ++count;
    }
    gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children; ++i) {
        Node child(atspi_accessible_get_child_at_index(node, i, nullptr));
        count += countButtons(child.get(), names, depth + 1);
    }
    return count;
}

class Alert : public AppDriverTest { };

} // namespace

TEST_F(Alert, IsADialogNamedByItsTitleWithOneOkButton)
{
    app().startGallery({ "--view", "alert", "--stay" });
    Node dialog = app().find([](const Node& node) { return node.role() == ATSPI_ROLE_DIALOG; });
    ASSERT_TRUE(dialog) << app().output();
    EXPECT_EQ(dialog.name(), "Export");
    std::vector<std::string> names;
    EXPECT_EQ(countButtons(dialog.get(), names), 1);
    EXPECT_EQ(names, std::vector<std::string> { "OK" });
    EXPECT_TRUE(app().findByName("No profile has a WireGuard or OpenVPN connection to export."));
}
