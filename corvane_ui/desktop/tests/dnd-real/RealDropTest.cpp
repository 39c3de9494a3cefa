// One real drop over XDND: a drag-source helper window, the pointer driven with xdotool from the helper
// onto the main window. Timing-sensitive, so it has its own label.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/DragDrop.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace cv {
namespace {

using namespace cv::testing;

// Drags a file list from a helper process onto a real window and checks what the drop listener
// receives. SetUp loads the bindings, places the window and subscribes to drop events. Each test
// then calls dragDrop.accept, startSource and dragToWindow in that order, and turns the main loop
// until an event or a helper line arrives. The coroutine gathers the helper's stdout in a shared
// vector, which is how the tests learn that the helper is ready, has ended or has failed.
Task<void> collectLines(std::shared_ptr<ChildProcess> child, std::shared_ptr<std::vector<std::string>> lines)
{
    // Both parameters are shared pointers taken by value, so the coroutine frame keeps the child
    // and the vector alive while it is suspended. The first empty answer ends the loop.
    for (;;) {
        Task<std::optional<std::string>> next = child->readStdoutLine();
        auto line = co_await next;
        if (!line)
            co_return;
        lines->push_back(*line);
    }
}

class RealDrop : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(loadTableOnDisplay());
        window = std::make_unique<MainWindowFixture>("drop target");
        gtk_window_move(window->window(), kTargetX, kTargetY);
        // A move takes effect only once the server has handled it, and the pointer later goes to
        // absolute screen positions. The -1 start values keep the condition false while there is
        // no GdkWindow.
        ASSERT_TRUE(runLoopUntil([&] {
            int x = -1, y = -1;
            GdkWindow* native = gtk_widget_get_window(window->widget());
            if (native)
                gdk_window_get_origin(native, &x, &y);
            return x == kTargetX && y == kTargetY;
        })) << "the window did not move";
        subscription = dropEvents().listen([this](const CVDropEvent& event) { events.push_back(event); });
    }
    void TearDown() override
    {
        // The helper is asked to end only if it still runs, and its exit is awaited so that it
        // does not reach into the next test.
        if (source && !source->hasExited()) {
            source->sendSignal(SIGTERM);
            auto status = source->exitStatus();
            runUntilDone(status);
        }
        auto stopped = callNativeBinding<Value>("dragDrop.stop", Value::object());
        runUntilDone(stopped);
        window.reset();
        DesktopTest::TearDown();
    }

    // Starts the helper at the top left and waits until it is mapped.
    void startSource(std::vector<std::string> offer)
    {
        const char* helper = std::getenv("CV_DRAG_SOURCE");
        ASSERT_NE(helper, nullptr);
        ChildProcessOptions options;
        options.argv = { helper };
        options.argv.insert(options.argv.end(), offer.begin(), offer.end());
        // The press in dragToWindow at 140,140 counts on this position: it lands 100 pixels right
        // of and below 40,40.
        options.argv.insert(options.argv.end(), { "--at", "40", "40" });
        options.stdinPipe = false;
        options.stderrMode = ChildOutput::silence;
        source = ChildProcess::start(std::move(options));
        // Held in a member because lines such as "end" arrive long after this method has returned.
        reading = std::make_unique<Task<void>>(collectLines(source, sourceLines));
        ASSERT_TRUE(runLoopUntil([&] { return hasLine("ready"); })) << "the drag source did not show";
        // Let both windows settle on the server.
        runLoopFor(std::chrono::milliseconds(200));
    }

    bool hasLine(const std::string& prefix) const
    {
        return std::any_of(sourceLines->begin(), sourceLines->end(), [&](auto& line) { return line.rfind(prefix, 0) == 0; });
    }

    // Presses over the helper, moves in steps onto the main window and releases there.
    void dragToWindow()
    {
        auto at = [](int x, int y) { return std::vector<std::string> { "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.15" }; };
        std::vector<std::string> argv = { "xdotool" };
        auto add = [&](std::vector<std::string> part) { argv.insert(argv.end(), part.begin(), part.end()); };
        add(at(140, 140));
        add({ "mousedown", "1", "sleep", "0.2" });
        // Six small moves with the button held, from 160,145 to 260,170, show the source a drag
        // before the pointer jumps to the window.
        for (int step = 1; step <= 6; ++step)
            add(at(140 + step * 20, 140 + step * 5));
        add(at(kTargetX + 100, kTargetY + 100));
        add(at(kTargetX + 140, kTargetY + 120));
        add(at(kTargetX + 150, kTargetY + 120));
        // The pause before the release leaves the target time to answer the last position, since
        // an XDND source learns from that answer whether a drop is accepted.
        add({ "sleep", "0.3", "mouseup", "1" });
        auto result = runProgram(argv);
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // Window origin on the screen. The press point at x 140 lies left of it, so the press does not
    // land on the target.
    static constexpr int kTargetX = 600;
    static constexpr int kTargetY = 100;
    std::unique_ptr<MainWindowFixture> window;
    std::shared_ptr<ChildProcess> source;
    std::shared_ptr<std::vector<std::string>> sourceLines = std::make_shared<std::vector<std::string>>();
    std::unique_ptr<Task<void>> reading;
    std::vector<CVDropEvent> events;
    Subscription subscription;
};

TEST_F(RealDrop, AFileDropReachesTheListenerWithItsPaths)
{
    ASSERT_TRUE(callNativeBinding<Value>("dragDrop.accept", Value::object()).result().get<bool>());
    ASSERT_NO_FATAL_FAILURE(startSource({ "--uris", "file:///tmp/dropped%20report.pdf\r\nfile://localhost/tmp/notes.md\r\n" }));
    ASSERT_NO_FATAL_FAILURE(dragToWindow());
    ASSERT_TRUE(runLoopUntil([&] { return !events.empty(); }, std::chrono::seconds(5))) << "no drop arrived";
    EXPECT_EQ(events[0].paths, (std::vector<std::string> { "/tmp/dropped report.pdf", "/tmp/notes.md" }));
    EXPECT_EQ(events[0].files()[0].mimeType, "application/pdf");
    EXPECT_GT(events[0].x, 0);
    // The helper may report the end after the event has arrived, so "failed" is looked for only
    // once "end" is there.
    EXPECT_TRUE(runLoopUntil([&] { return hasLine("end"); }, std::chrono::seconds(5)));
    EXPECT_FALSE(hasLine("failed"));
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(RealDrop, AFileDropOnAWindowThatTakesTextOnlyFails)
{
    ASSERT_TRUE(callNativeBinding<Value>("dragDrop.accept", parseValue(R"({"types": ["text"]})")).result().get<bool>());
    ASSERT_NO_FATAL_FAILURE(startSource({ "--uris", "file:///tmp/refused.txt\r\n" }));
    ASSERT_NO_FATAL_FAILURE(dragToWindow());
    EXPECT_TRUE(runLoopUntil([&] { return hasLine("end"); }, std::chrono::seconds(5)));
    EXPECT_TRUE(hasLine("failed"));
    // A late event would still be delivered in these 200 ms, so the empty list means more than
    // that nothing has come yet.
    runLoopFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(events.empty());
}

} // namespace
} // namespace cv
