// What a label lays out for long unbroken runs, and the text a selection of it copies.

#include "corvane_ui/kit/core/LabelText.h"

#include <glib.h>
#include <gtest/gtest.h>

using namespace cv::ui;

namespace {

// The three UTF-8 bytes of U+200B. The last test below steps over exactly these three bytes to
// reach the character after a break.
constexpr const char* kZeroWidthSpace = "\xE2\x80\x8B";

// Selection bounds given to sourceOf count code points, not bytes: "ü" is one position although it
// takes two bytes.
long codePoints(const std::string& text) { return g_utf8_strlen(text.c_str(), gssize(text.size())); }

// The longest stretch of the text without white space or a zero-width space, in code points.
std::size_t longestRun(const std::string& text)
{
    std::size_t longest = 0, run = 0;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        // U+200B has to be named on its own, as GLib does not class it as white space. Without
        // that, the breaks a label adds would not end a run.
        run = g_unichar_isspace(c) || c == 0x200B ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST(LabelText, ShortTextsAndProseStayAsTheyAre)
{
    // Sixty-four letters in a row is the longest run kept here; the next test starts at 65. The
    // text that is not UTF-8 stays as it is despite its run of 500.
    for (std::string text : { std::string("Nothing is at /settings/about"), std::string(""), std::string(64, 'a'),
             std::string("Zür ok äöü é ł 東京 ") + std::string(60, 'w') + " end", std::string("\xFF\xFE not UTF-8 ") + std::string(500, 'b') }) {
        LabelText label(text);
        EXPECT_FALSE(label.changed()) << text;
        EXPECT_EQ(label.shown(), text);
        EXPECT_EQ(label.sourceOf(0, int(codePoints(text) + 5)), g_utf8_validate(text.c_str(), -1, nullptr) ? text : text);
    }
}

TEST(LabelText, LongRunsGetBreaksAndTheLongestAreShortenedButEverySelectionMapsBack)
{
    struct Case {
        std::size_t runLength;
        bool shortened;
    };
    // The slash in front joins the run, so the unbroken stretch is one longer than runLength. A
    // run of 1000 gets breaks but keeps all its characters; one of 1025 also loses some from view.
    for (Case c : { Case { 65, false }, Case { 1000, false }, Case { 1025, true }, Case { 20000, true }, Case { 100000, true } }) {
        SCOPED_TRACE(c.runLength);
        std::string run;
        for (std::size_t i = 0; i < c.runLength; ++i)
            run += char('a' + i % 26);
        std::string text = "Nothing is at /" + run + " could not be opened.";
        LabelText label(text);
        ASSERT_TRUE(label.changed());
        EXPECT_LE(longestRun(label.shown()), LabelText::kBreakEvery + 1);
        // These bytes are U+2026, the ellipsis that stands for the part left out.
        EXPECT_EQ(label.shown().find("\xE2\x80\xA6") != std::string::npos, c.shortened);
        if (c.shortened)
            EXPECT_LT(codePoints(label.shown()), 1200);
        long shown = codePoints(label.shown());
        EXPECT_EQ(label.sourceOf(0, int(shown)), text) << "all of it copies the text itself";
        EXPECT_EQ(label.sourceOf(int(shown), 0), text) << "bounds in either order";
        EXPECT_EQ(label.sourceOf(0, 14), "Nothing is at ");
        // The end of the text, as shown.
        std::string tail = " could not be opened.";
        // Added breaks and left-out text shift what follows them, so the tail is found by counting
        // 21 code points back from the shown end.
        EXPECT_EQ(label.sourceOf(int(shown - codePoints(tail)), int(shown)), tail);
        // No part of a selection carries an added character.
        std::string part = label.sourceOf(10, 200);
        EXPECT_EQ(part.find(kZeroWidthSpace), std::string::npos);
        // Finding the part at 10 shows that it is one unbroken piece of the source, beginning
        // where the selection does.
        EXPECT_EQ(text.find(part), 10u);
    }
}

TEST(LabelText, BreaksNeverSplitAMarkOrAJoinedSequence)
{
    // "e" with a combining acute accent, and a family emoji joined by zero-width joiners, repeated.
    std::string unit = "e\xCC\x81" "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";
    // Each unit has five code points and no white space, so 200 of them make one run of 1000.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += unit;
    LabelText label(text);
    ASSERT_TRUE(label.changed());
    const std::string& shown = label.shown();
    for (std::size_t at = shown.find(kZeroWidthSpace); at != std::string::npos; at = shown.find(kZeroWidthSpace, at + 1)) {
        const char* next = shown.c_str() + at + 3;
        gunichar after = g_utf8_get_char(next);
        // Steps back one whole code point from the break, since a joiner on either side of it
        // would mean a split sequence.
        const char* before = g_utf8_prev_char(shown.c_str() + at);
        EXPECT_NE(g_unichar_type(after), G_UNICODE_NON_SPACING_MARK);
        EXPECT_NE(after, gunichar(0x200D));
        EXPECT_NE(g_utf8_get_char(before), gunichar(0x200D));
    }
    EXPECT_EQ(label.sourceOf(0, int(codePoints(shown))), text);
    // A run of 1000 code points is below the lengths that get shortened, so breaks are the only
    // change.
    EXPECT_EQ(withBreakOpportunities(text).find("\xE2\x80\xA6"), std::string::npos);
}

} // namespace
