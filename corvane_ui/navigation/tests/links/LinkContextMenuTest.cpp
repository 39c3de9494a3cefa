/*
 * Checks the items offered in a link's own context menu and what choosing each one does, without a
 * window. The fixture replaces the outside opener and the clipboard writer with functions that
 * append to one event list, so effects and their order can be compared as plain strings. The
 * caller's before-action must run while the link press is still recorded, and the press must be
 * gone once the item has run.
 */
#include "corvane_ui/kit/gtk/Clipboard.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/core/PageShellScope.h"

#include <gtest/gtest.h>

namespace cv::ui {
namespace {

class LinkContextMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        setOpenLinkOutside([this](const std::string& location, bool newTab) {
            events.push_back("outside " + location + (newTab ? " new-tab" : ""));
        });
        setClipboardWriter([this](const std::string& text) { events.push_back("clipboard " + text); });
        lastLinkPress = CVLinkPress { "/profiles/42", { 10, 20 } };
    }
    void TearDown() override
    {
        // Both functions capture the fixture, so they must be removed before it is destroyed.
        setOpenLinkOutside(nullptr);
        setClipboardWriter(nullptr);
        lastLinkPress.reset();
    }
    std::vector<std::string> events;
};

TEST_F(LinkContextMenu, ItemsRunTheBeforeActionClearTheRecordedPressThenAct)
{
    struct Case {
        std::size_t index;
        const char* label;
        const char* effect;
    };
    // The location passed in has a query and a fragment that the recorded press lacks, so the
    // expected effects show that items act on the passed location.
    const Case cases[] = {
        { 0, "Open in a new tab", "outside /profiles/42?tab=a#x new-tab" },
        { 1, "Copy link address", "clipboard /profiles/42?tab=a#x" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        events.clear();
        lastLinkPress = CVLinkPress { "/profiles/42", { 10, 20 } };
        auto items = linkContextMenuItems("/profiles/42?tab=a#x", [this] {
            events.push_back(lastLinkPress ? "before (press recorded)" : "before (press cleared)");
        });
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[c.index].label, c.label);
        items[c.index].onPressed();
        EXPECT_EQ(events, (std::vector<std::string> { "before (press recorded)", c.effect }));
        EXPECT_FALSE(lastLinkPress.has_value());
    }
}

TEST_F(LinkContextMenu, AnEmptyBeforeActionIsAllowedAndItemsCanBeChosenTwice)
{
    auto items = linkContextMenuItems("/a", nullptr);
    items[1].onPressed();
    items[1].onPressed();
    EXPECT_EQ(events, (std::vector<std::string> { "clipboard /a", "clipboard /a" }));
    EXPECT_FALSE(lastLinkPress.has_value());
}

} // namespace
} // namespace cv::ui
