// Window and application events into platform lifecycle notifications (the GTK 3 mapping).

#include "corvane_core/run/WindowLifecycleTracker.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

using E = CVWindowEvent;
using P = CVPlatformLifecycleState;

struct Step {
    std::uintptr_t window;
    E event;
};

TEST(WindowLifecycle, EventsGiveTheNotificationsOfTheMapping)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<P> expected;
        bool shutdownAtEnd = false;
    };
    std::vector<Case> cases {
        { "shown", { { 1, E::mapped } }, { P::resumed } },
        { "shown then focused says nothing new", { { 1, E::mapped }, { 1, E::focusIn } }, { P::resumed } },
        { "focus lost and back", { { 1, E::mapped }, { 1, E::focusIn }, { 1, E::focusOut }, { 1, E::focusIn } },
            { P::resumed, P::inactive, P::resumed } },
        { "iconified and restored", { { 1, E::mapped }, { 1, E::iconified }, { 1, E::deiconified } },
            { P::resumed, P::hidden, P::resumed } },
        { "hidden", { { 1, E::mapped }, { 1, E::unmapped } }, { P::resumed, P::hidden } },
        { "one of two windows hidden", { { 1, E::mapped }, { 2, E::mapped }, { 1, E::unmapped } }, { P::resumed } },
        { "the last of two windows iconified", { { 1, E::mapped }, { 2, E::mapped }, { 1, E::unmapped }, { 2, E::iconified } },
            { P::resumed, P::hidden } },
        { "the root replaced: new shown before old destroyed", { { 1, E::mapped }, { 2, E::mapped }, { 1, E::destroyed } },
            { P::resumed } },
        { "focus moves between our windows", { { 1, E::mapped }, { 2, E::mapped }, { 1, E::focusIn }, { 1, E::focusOut }, { 2, E::focusIn } },
            { P::resumed, P::inactive, P::resumed } },
        { "focus lost by a hidden window", { { 1, E::mapped }, { 1, E::focusIn }, { 1, E::unmapped }, { 1, E::focusOut } },
            { P::resumed, P::hidden } },
        { "focus of an iconified window", { { 1, E::mapped }, { 1, E::iconified }, { 1, E::focusIn } }, { P::resumed, P::hidden } },
        { "shutdown is the last word", { { 1, E::mapped } }, { P::resumed, P::detached }, true },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<P> seen;
        WindowLifecycleTracker tracker([&seen](P state) { seen.push_back(state); });
        for (auto& step : c.steps)
            tracker.windowEvent(step.window, step.event);
        if (c.shutdownAtEnd) {
            tracker.applicationShutdown();
            tracker.windowEvent(1, E::unmapped);
            tracker.windowEvent(1, E::mapped);
            tracker.applicationShutdown();
        }
        EXPECT_EQ(seen, c.expected);
    }
}

} // namespace
} // namespace cv
