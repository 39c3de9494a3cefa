// The real kestrine's profile editor driven with real X pointer events: the third module's handle
// dragged to the top, then Save, and the stored file lists the modules in the new order.

#include "app/screens/tests/support/AppDriver.h"
#include "app/screens/tests/support/E2eHelpers.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

// Starts the app on a stored profile with three modules, moves a module by pointer and reads the
// result back, first from the rows on screen and then from the file on disk. The file has to be
// written before startApp, because the app opens directly on that profile's route. Extents of the
// found nodes supply the pointer positions for xdotool. The app works in its own time, so both
// results are polled with waitFor, and the app's output is added to the failure messages.
constexpr const char* kEditedProfileId = "3C5D7E9F-1A2B-4C3D-8E4F-5A6B7C8D9E0F";
constexpr const char* kFirst = "A0000000-0000-4000-8000-00000000000A";
constexpr const char* kSecond = "A0000000-0000-4000-8000-00000000000B";
constexpr const char* kThird = "A0000000-0000-4000-8000-00000000000C";

class Editor : public AppDriverTest { };

} // namespace

TEST_F(Editor, DraggingTheThirdHandleToTheTopAndSavingStoresTheNewOrder)
{
    std::string path = std::string("profiles/") + kEditedProfileId + ".json";
    auto module = [](const char* type, const char* id) { return std::string("{\"type\": \"") + type + "\", \"value\": {\"id\": \"" + id + "\"}}"; };
    // Each id stands in the file twice, once in its module and once in activeModulesIds, and the
    // final check looks at both places.
    app().writeDataFile(path,
        std::string("{\"version\": 1, \"id\": \"") + kEditedProfileId + "\", \"name\": \"Work\", \"modules\": [" + module("IP", kFirst) + ", " + module("HTTPProxy", kSecond)
            + ", " + module("OnDemand", kThird) + "], \"activeModulesIds\": [\"" + kFirst + "\", \"" + kSecond + "\", \"" + kThird + "\"]}");
    app().startApp({ std::string("/profiles/") + kEditedProfileId });
    Node handle = app().findById(std::string("module/") + kThird + "/handle");
    Node top = app().findById(std::string("module/") + kFirst);
    ASSERT_TRUE(handle && top) << app().output();
    auto from = handle.extents();
    auto to = top.extents();
    ASSERT_TRUE(from && to);
    // Extents are x, y, width and height, so this is the handle's centre: x 100 with width 20
    // gives 110.
    int x = (*from)[0] + (*from)[2] / 2;
    int y = (*from)[1] + (*from)[3] / 2;
    // Four pixels below the first row's top edge, so the drop lands in its upper part.
    int targetY = (*to)[1] + 4;
    xdotool({ "mousemove", "--sync", std::to_string(x), std::to_string(y) });
    xdotool({ "mousedown", "1" });
    // Multiplying before the integer division makes the last step land exactly on targetY: from
    // 300 to 100 the pointer goes 275, 250 and so on to 100.
    for (int step = 1; step <= 8; ++step)
        xdotool({ "mousemove", "--sync", std::to_string(x), std::to_string(y + (targetY - y) * step / 8) });
    xdotool({ "mouseup", "1" });

    // The first row is now the third module.
    EXPECT_TRUE(waitFor([&] {
        // Both rows are looked up afresh on each poll, since their extents change with the move; a
        // missing node counts as not there yet.
        Node first = app().findById(std::string("module/") + kThird, 1s);
        Node old = app().findById(std::string("module/") + kFirst, 1s);
        auto a = first ? first.extents() : std::nullopt;
        auto b = old ? old.extents() : std::nullopt;
        return a && b && (*a)[1] < (*b)[1];
    }, 10s)) << app().output();

    Node save = app().findById("profile/save");
    ASSERT_TRUE(save);
    auto button = save.extents();
    ASSERT_TRUE(button);
    xdotool({ "mousemove", "--sync", std::to_string((*button)[0] + (*button)[2] / 2), std::to_string((*button)[1] + (*button)[3] / 2) });
    xdotool({ "click", "1" });
    std::string file = app().appDataDir() + "/" + path;
    bool reordered = waitFor([&] {
        std::string text = readText(file);
        auto a = text.find(kThird), b = text.find(kFirst), c = text.find(kSecond);
        auto active = text.find("activeModulesIds");
        // Searching again from the position of activeModulesIds skips the ids before it, so the
        // active list's order is checked as well as the modules'.
        return a != std::string::npos && a < b && b < c && active != std::string::npos && text.find(kThird, active) < text.find(kFirst, active);
    }, 10s);
    std::string names;
    for (const auto& name : app().names())
        names += "[" + name + "] ";
    EXPECT_TRUE(reordered) << readText(file) << "\n" << names << "\n" << app().output();
}
