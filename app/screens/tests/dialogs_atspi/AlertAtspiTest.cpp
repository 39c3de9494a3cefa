// An alert and a snack message as assistive technology reads them from outside the process: a
// dialog named by its title holding one button, "OK"; a notification holding its text. (One fixture:
// the reader is set up once per executable.)

#include "app/screens/tests/support/AppDriver.h"

#include <gtest/gtest.h>

using namespace kestrine::e2e;

namespace {

// Starts the gallery with one view chosen and checks the accessibility tree it exposes through
// AT-SPI. Each test first gets the alert's or the snack's node from the driver and stops with the
// gallery's output if there is none. The two recursive helpers then search from that node down,
// and both give up on a null node or below depth 40, so a looping tree cannot keep them running.
int countButtons(AtspiAccessible* node, std::vector<std::string>& names, int depth = 0)
{
    if (!node || depth > 40)
        return 0;
    int count = 0;
    if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON) {
        gchar* name = atspi_accessible_get_name(node, nullptr);
        names.push_back(name ? name : "");
        // The name is the caller's to free, and g_free accepts null, so a nameless button is still
        // counted and listed as an empty text.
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

bool holdsName(AtspiAccessible* node, const std::string& wanted, int depth = 0)
{
    if (!node || depth > 40)
        return false;
    gchar* name = atspi_accessible_get_name(node, nullptr);
    bool found = name && wanted == name;
    g_free(name);
    gint children = atspi_accessible_get_child_count(node, nullptr);
    // The first match ends the loop here and in the callers above, so siblings after it are not
    // read.
    for (gint i = 0; i < children && !found; ++i) {
        Node child(atspi_accessible_get_child_at_index(node, i, nullptr));
        found = holdsName(child.get(), wanted, depth + 1);
    }
    return found;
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
    // The names are gathered by the count above, so this must come after it.
    EXPECT_EQ(names, std::vector<std::string> { "OK" });
    EXPECT_TRUE(app().findByName("No profile has a WireGuard or OpenVPN connection to export."));
}

TEST_F(Alert, ASnackIsANotificationHoldingItsText)
{
    app().startGallery({ "--view", "snack", "--stay" });
    Node snack = app().findById("cv-snack");
    ASSERT_TRUE(snack) << app().output();
    EXPECT_EQ(snack.role(), ATSPI_ROLE_NOTIFICATION);
    EXPECT_TRUE(holdsName(snack.get(), "Copied"));
}
