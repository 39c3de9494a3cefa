/*
 * Checks the text helpers and row types that forms are built from. A raw value goes into a
 * SummaryRow, and toValueRow() turns it into a ValueRow whose detail is an entry count for lists
 * or a shortened text otherwise. The counts are compared in English, so the fixture sets the
 * locale before each test and resets it afterwards.
 */
#include "app/model/FormViews.h"
#include "app/model/Localization.h"

#include <gtest/gtest.h>

using namespace kestrine;

namespace {

class FormViewsTest : public ::testing::Test {
protected:
    FormViewsTest() { resolveAppLocale({ "en_US.UTF-8" }); }
    ~FormViewsTest() override { resetLocalizationForTesting(); }
};

} // namespace

TEST_F(FormViewsTest, ShortenMiddleCountsUtf16Units)
{
    EXPECT_EQ(shortenMiddle("abcdefghijklmnopqrstuvwx"), "abcdefghijklmnopqrstuvwx");
    // 25 units are one over the limit of 24, so the first 11 and the last 11 are kept around the
    // ellipsis.
    EXPECT_EQ(shortenMiddle("abcdefghijklmnopqrstuvwxy"), "abcdefghijk\u2026opqrstuvwxy");
    EXPECT_EQ(shortenMiddle(""), "");
    // Two-byte characters count one unit each.
    std::string greek;
    for (int i = 0; i < 25; ++i)
        greek += "\u03b1";
    // Each letter takes two bytes, so 22 bytes are the 11 characters kept at either end.
    EXPECT_EQ(shortenMiddle(greek), greek.substr(0, 22) + "\u2026" + greek.substr(greek.size() - 22));
    // A character outside the BMP is two units and never split.
    EXPECT_EQ(shortenMiddle("\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600bcdefghijklmn"),
        "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\u2026defghijklmn");
}

TEST_F(FormViewsTest, ListSummaries)
{
    EXPECT_EQ(entriesCountText(0), std::nullopt);
    EXPECT_EQ(entriesCountText(1), "1 Entry");
    EXPECT_EQ(entriesCountText(12), "12 Entries");
    // The empty item between the two commas counts as an entry; only a wholly blank text gives no
    // summary.
    EXPECT_EQ(listEntriesSummary("a,b,,c"), "4 Entries");
    EXPECT_EQ(listEntriesSummary(" single "), "1 Entry");
    EXPECT_EQ(listEntriesSummary("   "), std::nullopt);
    EXPECT_EQ(emptyTextClosure(), "");
}

TEST_F(FormViewsTest, SummaryRowBecomesAValueRow)
{
    int taps = 0;
    SummaryRow list { .label = "Domains", .value = "a.com, b.com,,c.com", .onTap = [&] { ++taps; }, .listEditor = true };
    ValueRow row = list.toValueRow();
    EXPECT_EQ(row.label, "Domains");
    EXPECT_EQ(row.detail, "4 Entries");
    EXPECT_TRUE(row.chevron);
    EXPECT_FALSE(row.monospace);
    EXPECT_FALSE(row.subtitle);
    row.onTap();
    EXPECT_EQ(taps, 1);

    SummaryRow text { .label = "Key", .value = "0123456789abcdefghijklmnopqrstuvwxyz", .error = "Invalid key" };
    row = text.toValueRow();
    EXPECT_EQ(row.detail, "0123456789a\u2026pqrstuvwxyz");
    EXPECT_TRUE(row.monospace);
    EXPECT_EQ(row.subtitle, "Invalid key");
    EXPECT_TRUE(row.subtitleIsError);

    EXPECT_FALSE((SummaryRow { .label = "Empty", .value = "" }).toValueRow().detail);
    EXPECT_FALSE((SummaryRow { .label = "Blank list", .value = "  ", .listEditor = true }).toValueRow().detail);
}

TEST_F(FormViewsTest, ViewsNestAndCopy)
{
    InlineRow row { { EditableListItem { .key = "onDemand/ssids/4", .text = "Home" },
        SwitchRow { .key = "onDemand/ssids/4/on", .label = "Home", .value = true } } };
    FormSection section { .title = "Wi-Fi", .rows = { row, ValueRow { .label = "Add", .leadingIcon = std::string(kAddIcon) } } };
    FormSection copy = section;
    const auto* inlineRow = copy.rows[0].as<InlineRow>();
    // as() gives null for a row of another type, so this must hold before the items are read.
    ASSERT_TRUE(inlineRow);
    ASSERT_EQ(inlineRow->items.size(), 2u);
    EXPECT_EQ(inlineRow->items[1].as<SwitchRow>()->key, "onDemand/ssids/4/on");
    EXPECT_FALSE(inlineRow->items[1].as<SwitchRow>()->onChanged); // shown disabled
    EXPECT_FALSE(copy.rows[1].as<SwitchRow>());
}
