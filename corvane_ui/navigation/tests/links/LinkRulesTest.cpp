// The link rules and the link's timers on the virtual clock, without a display.

#include "corvane_ui/navigation/core/LinkRules.h"

#include <gtest/gtest.h>

using namespace cv;
using namespace cv::ui;
using namespace std::chrono_literals;

// A link counts as visible only when it shares some area with the view and, if it has one, with
// its scroll view. Touching edges do not count, and neither does a link of zero width.
TEST(LinkRules, VisibilityIsAStrictOverlapWithPositiveArea)
{
    Size view { 800, 600 };
    // Covers y from 100 to 300 inside the 600 high view, so a link can be inside the view and
    // still be scrolled out of sight.
    Rect scroll = Rect::fromLTWH(0, 100, 800, 200);
    struct Case {
        const char* name;
        // No value means the link has not been laid out. For the scroll view, no value means there
        // is none and the view alone decides.
        std::optional<Rect> link;
        std::optional<Rect> scrollView;
        bool visible;
    };
    // A link at y 600 starts where the view ends and shares nothing with it; at 599 it shares one
    // row. With the scroll view, a link from 80 to 100 only touches its top, while one from 290 to
    // 310 is cut off at 300 and still visible.
    const Case cases[] = {
        { "not laid out", std::nullopt, std::nullopt, false },
        { "inside the view", Rect::fromLTWH(10, 10, 50, 20), std::nullopt, true },
        { "touching the view's bottom edge", Rect::fromLTWH(10, 600, 50, 20), std::nullopt, false },
        { "one pixel inside", Rect::fromLTWH(10, 599, 50, 20), std::nullopt, true },
        { "left of the view", Rect::fromLTWH(-50, 10, 50, 20), std::nullopt, false },
        { "no area", Rect::fromLTWH(10, 10, 0, 20), std::nullopt, false },
        { "inside the view, above the scroll view", Rect::fromLTWH(10, 10, 50, 20), scroll, false },
        { "ending on the scroll view's top", Rect::fromLTWH(10, 80, 50, 20), scroll, false },
        { "inside the scroll view", Rect::fromLTWH(10, 290, 50, 20), scroll, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(linkIsVisible(c.link, c.scrollView, view), c.visible) << c.name;
}

TEST(LinkRules, TheCurrentPageComparison)
{
    // One trailing slash is ignored on either side, but a second one makes the paths differ. The
    // query takes part in the comparison, so a link with ?tab=a is not the current page, and
    // without a current location nothing is.
    const std::tuple<const char*, std::optional<std::string>, bool> cases[] = {
        { "/profiles/42", std::string("/profiles/42"), true },
        { "/profiles/42/", std::string("/profiles/42"), true },
        { "/profiles/42", std::string("/profiles/42/"), true },
        { "/profiles/42//", std::string("/profiles/42"), false },
        { "/", std::string("/"), true },
        { "/profiles/42?tab=a", std::string("/profiles/42"), false },
        { "/profiles/4", std::string("/profiles/42"), false },
        { "/profiles/42", std::nullopt, false },
    };
    for (const auto& [link, current, expected] : cases)
        EXPECT_EQ(isCurrentLinkLocation(link, current), expected) << link << " against " << current.value_or("(no router)");
}

TEST(LinkRules, ActivationAndPressRouting)
{
    // A location with a scheme goes outside whatever the flag says. The flag matters for an in-app
    // path only, where it picks a new tab over navigation.
    EXPECT_EQ(linkActivationTarget("https://x.test/a", false), LinkActivationTarget::outside);
    EXPECT_EQ(linkActivationTarget("mailto:a@x.test", true), LinkActivationTarget::outside);
    EXPECT_EQ(linkActivationTarget("/profiles/42", true), LinkActivationTarget::outsideNewTab);
    EXPECT_EQ(linkActivationTarget("/profiles/42", false), LinkActivationTarget::navigate);

    struct Case {
        unsigned buttons;
        bool mouse, control;
        LinkPressAction action;
    };
    // The buttons are a bit mask compared as a whole, so two held together match no rule. Control
    // counts with a primary mouse press, a primary press by touch gives none, and the secondary
    // button opens the menu from either device.
    const Case cases[] = {
        { kMiddleButton, true, false, LinkPressAction::openOutside },
        { kSecondaryButton, true, false, LinkPressAction::contextMenu },
        { kSecondaryButton, false, false, LinkPressAction::contextMenu },
        { kPrimaryButton, true, false, LinkPressAction::activate },
        { kPrimaryButton, true, true, LinkPressAction::openOutside },
        { kPrimaryButton, false, false, LinkPressAction::none },
        { kPrimaryButton | kSecondaryButton, true, false, LinkPressAction::none },
        { kMiddleButton | kPrimaryButton, true, false, LinkPressAction::none },
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyLinkPress(c.buttons, c.mouse, c.control), c.action) << c.buttons << (c.mouse ? " mouse" : " touch") << (c.control ? " ctrl" : "");
}

TEST(LinkRules, ThePreviewCardsPlace)
{
    Size view { 1000, 800 };
    // Top is 100 + 20 + 10 = 130, and the left edge follows the link.
    EXPECT_EQ(linkPreviewCardRect(Rect::fromLTWH(100, 100, 80, 20), view), Rect::fromLTWH(100, 130, 340, 240)) << "10 below the link";
    // Below the link the card would reach 730 + 240 = 970, past the view's 800, so it goes above:
    // 700 - 10 - 240 = 450.
    EXPECT_EQ(linkPreviewCardRect(Rect::fromLTWH(100, 700, 80, 20), view), Rect::fromLTWH(100, 450, 340, 240)) << "near the bottom it flips above";
    EXPECT_EQ(linkPreviewCardRect(Rect::fromLTWH(900, 100, 80, 20), view).left, 1000 - 8 - 340) << "kept inside the right limit";
    EXPECT_EQ(linkPreviewCardRect(Rect::fromLTWH(2, 100, 80, 20), view).left, 8);
    // The side insets of 10 and the margins of 8 leave 300 - 20 - 16 = 264, less than 340, and the
    // left limit is 10 + 8 = 18.
    Rect narrow = linkPreviewCardRect(Rect::fromLTWH(20, 10, 80, 20), Size { 300, 800 }, EdgeInsets { 10, 0, 10, 0 });
    EXPECT_EQ(narrow.width(), 300 - 20 - 16) << "as wide as the space between the limits";
    EXPECT_EQ(narrow.left, 18);
    // The margins alone exceed a view of 10 by 10, so the size has to stop at zero rather than
    // turn negative.
    Rect tiny = linkPreviewCardRect(Rect::fromLTWH(0, 0, 10, 10), Size { 10, 10 });
    EXPECT_EQ(tiny.width(), 0);
    EXPECT_EQ(tiny.height(), 0);
    // The 500 taken from the bottom leaves 300, and a card from 130 to 370 does not fit. Above the
    // link it would start at 100 - 10 - 240 = -150, which is raised to 8.
    EXPECT_EQ(linkPreviewCardRect(Rect::fromLTWH(100, 100, 80, 20), view, {}, 500).top, 8) << "no room above the keyboard: above the link, kept under the top limit";
}

namespace {

struct Harness {
    // Declared before the timers, so the virtual clock is in place when they are built and is
    // destroyed after them.
    ScopedVirtualScheduler clock;
    bool mounted = true;
    bool visible = false;
    int preloads = 0;
    int shown = 0;
    int hidden = 0;
    std::vector<std::function<void()>> afterFrame;
    NavLinkTimers timers { NavLinkTimers::Hooks {
        .mounted = [this] { return mounted; },
        .visible = [this] { return visible; },
        .preload = [this] { ++preloads; },
        .showPreview = [this] { ++shown; },
        .hidePreview = [this] { ++hidden; },
        .track = nullptr,
        .afterNextFrame = [this](std::function<void()> fn) { afterFrame.push_back(std::move(fn)); },
    } };
    void frame()
    {
        // The callbacks are moved out first, so one that asks for another frame adds to the next
        // round and does not change the vector being walked.
        auto callbacks = std::move(afterFrame);
        afterFrame.clear();
        for (auto& fn : callbacks)
            fn();
    }
};

} // namespace

TEST(LinkTimers, VisibilityPreloadsOnceAfter300Ms)
{
    Harness h;
    h.visible = true;
    h.timers.firstFrame();
    h.clock->advance(200ms);
    // Changing the flag alone does nothing. The timers look again only after scrolled() and the
    // frame that follows it.
    h.visible = false;
    h.timers.scrolled();
    h.timers.scrolled();
    EXPECT_EQ(h.afterFrame.size(), 1u) << "one check per frame";
    h.frame();
    h.clock->advance(500ms);
    EXPECT_EQ(h.preloads, 0) << "visible for less than 300 ms";

    // The earlier 200 ms do not count: becoming visible again needs a full 300 ms, so there is
    // nothing at 299 and one preload at 300.
    h.visible = true;
    h.timers.scrolled();
    h.frame();
    h.clock->advance(299ms);
    EXPECT_EQ(h.preloads, 0);
    h.clock->advance(1ms);
    EXPECT_EQ(h.preloads, 1);
    EXPECT_FALSE(h.timers.tracking()) << "tracking stops for good";
    h.timers.scrolled();
    h.frame();
    h.clock->advance(1s);
    // Hovering would normally preload at once, but the visibility preload has already used up the
    // single one.
    h.timers.pointerEntered();
    EXPECT_EQ(h.preloads, 1) << "nothing later";
}

TEST(LinkTimers, HoverPreloadsAtOnceAndShowsThePreviewAfter900MsAndAnIdleTask)
{
    Harness h;
    h.timers.pointerEntered();
    EXPECT_EQ(h.preloads, 1) << "hovering preloads at once";
    h.clock->advance(899ms);
    EXPECT_EQ(h.shown, 0);
    h.clock->advance(1ms);
    EXPECT_EQ(h.shown, 1) << "the timer, then the idle task";
    EXPECT_FALSE(h.timers.previewPending());

    // Leaving before the timer fires shows nothing; re-entering restarts it.
    h.timers.pointerExited();
    // The second enter comes 500 ms after the first without an exit between them. After another
    // 500 ms the first timer would have passed 900 ms, but the restarted one stands at 500, so the
    // count stays at 1.
    h.timers.pointerEntered();
    h.clock->advance(500ms);
    h.timers.pointerEntered();
    h.clock->advance(500ms);
    EXPECT_EQ(h.shown, 1) << "restarted";
    h.timers.pointerExited();
    h.clock->advance(2s);
    EXPECT_EQ(h.shown, 1);
    EXPECT_EQ(h.preloads, 1);

    // Disposal cancels everything.
    h.timers.pointerEntered();
    h.timers.dispose();
    h.clock->advance(2s);
    EXPECT_EQ(h.shown, 1);
    EXPECT_EQ(h.clock->pendingTimers(), 0u);
}
