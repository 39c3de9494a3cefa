// The real kestrine's tray as a desktop panel sees it: the item registers with the watcher, its
// tooltip and menu follow the tunnel, a profile's entry connects it, About opens the about page, and
// Quit stops the helper and ends the program with code 0.

#include "app/screens/tests/support/AppDriver.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

// The profile's id also names its file, and the module's id appears twice in the JSON: in the
// module itself and in the list of active ones.
constexpr const char* kProfileId = "3C9D7E2A-1B4F-4C6D-8E0A-5F2B9C1D7E01";
constexpr const char* kModuleId = "3C9D7E2A-1B4F-4C6D-8E0A-5F2B9C1D7E02";

// A stored profile with one active WireGuard module the stand-in helper brings up.
void writeWireGuardProfile(AppProcess& app, const std::string& name)
{
    // Has to run before the app starts, so that the profile is on disk when the stored profiles
    // are loaded. Both folders are then narrowed to access by their owner alone, whatever the
    // umask gave them.
    std::string folder = app.appDataDir() + "/profiles";
    std::filesystem::create_directories(folder);
    ::chmod(app.appDataDir().c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
    // The name goes into the JSON as it is, without escaping, so it must not contain quotes or
    // backslashes.
    std::string text = std::string("{\"version\":1,\"id\":\"") + kProfileId + "\",\"name\":\"" + name
        + "\",\"modules\":[{\"type\":\"WireGuard\",\"value\":{\"id\":\"" + kModuleId
        + "\",\"configuration\":{\"interface\":{\"privateKey\":\"yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\","
          "\"addresses\":[\"10.0.0.2/32\"]},\"peers\":[{\"publicKey\":\"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\","
          "\"endpoint\":\"192.0.2.1:51820\",\"allowedIPs\":[\"10.0.0.0/24\"]}]}}}],\"activeModulesIds\":[\""
        + kModuleId + "\"]}";
    std::string path = folder + "/" + kProfileId + ".json";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A fatal gtest assertion returns without a value, which is why this helper has to return
    // void.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
}

// Lists a menu for failure messages, one entry per line. A negative toggle state means no check
// mark and is left out: an entry without a type, labelled "Berlin" and unchecked, reads
// "Berlin=0".
std::string labelsOf(const std::vector<TrayMenuEntry>& entries)
{
    std::string text;
    for (const auto& entry : entries)
        text += (entry.type.empty() ? "" : entry.type + ":") + entry.label + (entry.toggleState >= 0 ? "=" + std::to_string(entry.toggleState) : "")
            + "\n";
    return text;
}

// A clipboard manager of the X display, as a desktop session runs one: it owns CLIPBOARD_MANAGER
// and, asked to SAVE_TARGETS, fetches the clipboard's text from its owner before answering.
class ClipboardManagerStandin {
public:
    // Without a display nothing is owned and no thread starts; owned() then stays false and the
    // destructor has nothing to join or close.
    ClipboardManagerStandin()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        // Never mapped, so it is not seen. It only serves as the selection's owner and as the
        // place where the converted text is delivered.
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        m_manager = XInternAtom(m_display, "CLIPBOARD_MANAGER", False);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_saveTargets = XInternAtom(m_display, "SAVE_TARGETS", False);
        m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        m_property = XInternAtom(m_display, "CV_STANDIN_SAVED", False);
        XSetSelectionOwner(m_display, m_manager, m_window, CurrentTime);
        // XSetSelectionOwner reports no result, so the server is asked who the owner is now.
        m_owned = XGetSelectionOwner(m_display, m_manager) == m_window;
        XSync(m_display, False);
        // Started last, when the atoms and the window are ready. From here on only this thread
        // uses the connection, until the destructor has joined it.
        m_thread = std::thread([this] { serve(); });
    }
    ~ClipboardManagerStandin()
    {
        // The thread must have ended before the display is closed, because it polls and reads that
        // connection until it sees the flag.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
    }
    // Set before the thread starts and not changed afterwards, so it needs no lock.
    bool owned() const { return m_owned; }
    int saveRequests() const { return m_saveRequests; }
    std::string saved() const
    {
        std::lock_guard lock(m_mutex);
        return m_saved;
    }

private:
    // A save takes two events. The manager's request starts a conversion of the clipboard, and the
    // notification that the conversion is done leads to the reply. In between the loop keeps
    // running, and the asking program is free to hand out its text.
    void serve()
    {
        // A copy of the request that is still to be answered, since the event it came in is gone
        // by the next turn of the loop.
        std::optional<XSelectionRequestEvent> pending;
        while (!m_stop) {
            // XNextEvent blocks while the queue is empty, and the destructor would then wait for
            // the thread without end. Polling for at most 50 ms lets the loop look at the stop
            // flag regularly.
            if (!XPending(m_display)) {
                pollfd fd { ConnectionNumber(m_display), POLLIN, 0 };
                ::poll(&fd, 1, 50);
                continue;
            }
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == SelectionRequest && event.xselectionrequest.selection == m_manager) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                if (request.target != m_saveTargets) {
                    // A reply with property None tells the requestor that this target is refused.
                    answer(request, None);
                    continue;
                }
                ++m_saveRequests;
                pending = request;
                XConvertSelection(m_display, m_clipboard, m_utf8, m_property, m_window, request.time);
                XFlush(m_display);
            } else if (event.type == SelectionNotify && event.xselection.selection == m_clipboard && pending) {
                // None means that the clipboard's owner delivered no text, and the saved text then
                // stays as it was.
                if (event.xselection.property != None)
                    readSaved();
                // Sent only after the text is stored, so a program that waits for this reply
                // before it exits is still there to deliver the text.
                answer(*pending, pending->property);
                pending.reset();
            }
        }
    }

    void readSaved()
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Reads up to 65536 units of four bytes, which is 262144 bytes, and deletes the property
        // once it has been read completely.
        if (XGetWindowProperty(m_display, m_window, m_property, 0, 1 << 16, True, AnyPropertyType, &type, &format, &items, &after, &data)
                == Success
            && data) {
            std::lock_guard lock(m_mutex);
            // The format is the number of bits per item. Text arrives with 8, so the 15 characters
            // of "kept after quit" are 15 * (8 / 8) = 15 bytes.
            m_saved.assign(reinterpret_cast<char*>(data), items * (format / 8));
        }
        if (data)
            XFree(data);
    }

    // Echoes the request's fields back so that the requestor can match the reply to its question.
    // With an empty event mask the event goes to the client that created the requestor window.
    void answer(const XSelectionRequestEvent& request, Atom property)
    {
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = request.display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = property;
        reply.xselection.time = request.time;
        XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
        XFlush(m_display);
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    Atom m_manager = None, m_clipboard = None, m_saveTargets = None, m_utf8 = None, m_property = None;
    bool m_owned = false;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_saveRequests { 0 };
    // Guards m_saved, which the thread writes and the test reads; mutable so that the const getter
    // can lock it.
    mutable std::mutex m_mutex;
    std::string m_saved;
    std::thread m_thread;
};

// Adds nothing to the driver's fixture and only gives these tests their suite name.
class Tray : public AppDriverTest { };

} // namespace

TEST_F(Tray, TheMenuConnectsAProfileAndQuitStopsTheHelperAndExitsCleanly)
{
    // The watcher must own its name before the app starts, so that the item finds somewhere to
    // register.
    FakeTrayWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    writeWireGuardProfile(app(), "Berlin");
    app().recordHelperInput();
    app().startApp();

    auto item = watcher.waitForItem(30s);
    ASSERT_TRUE(item) << "the item never registered\n" << app().output();
    std::optional<std::string> tooltip;
    // The poll stores what it read, so a timeout reports the last tooltip seen.
    EXPECT_TRUE(waitFor([&] { return (tooltip = watcher.tooltip(*item)) == "Corvane VPN: Inactive"; }, 20s)) << tooltip.value_or("(none)");
    EXPECT_EQ(watcher.itemProperty(*item, "IconName"), std::optional<std::string>("'menu_inactive_light'"));

    // The profile entry appears once the stored profiles are loaded.
    std::optional<TrayMenuEntry> berlin;
    // The assignment keeps the entry found by the successful poll; its id is needed for the click
    // below.
    ASSERT_TRUE(waitFor([&] { return bool(berlin = watcher.menuEntry(*item, "Berlin")); }, 20s)) << labelsOf(watcher.menuLayout(*item));
    auto layout = watcher.menuLayout(*item);
    // Searches the layout fetched above, not the live menu, so these checks all look at the same
    // state.
    auto entry = [&](const std::string& label) {
        for (const auto& e : layout)
            if (e.label == label)
                return std::optional<TrayMenuEntry>(e);
        return std::optional<TrayMenuEntry>();
    };
    ASSERT_TRUE(entry("Corvane VPN 0.0.1")) << labelsOf(layout);
    EXPECT_FALSE(entry("Corvane VPN 0.0.1")->enabled);
    ASSERT_TRUE(entry("Keep in menu bar")) << labelsOf(layout);
    EXPECT_EQ(entry("Keep in menu bar")->toggleState, 1);
    ASSERT_TRUE(entry("Quit Corvane VPN")) << labelsOf(layout);
    EXPECT_EQ(berlin->toggleState, 0);

    ASSERT_TRUE(watcher.sendMenuEvent(*item, berlin->id));
    EXPECT_TRUE(waitFor([&] { return (tooltip = watcher.tooltip(*item)) == "Corvane VPN: Berlin, Active"; }, 30s))
        << tooltip.value_or("(none)") << "\n"
        << app().output();
    EXPECT_NE(app().pkexecLog().find("--stdin"), std::string::npos) << app().pkexecLog();
    EXPECT_EQ(watcher.itemProperty(*item, "IconName"), std::optional<std::string>("'menu_active_light'"));
    // Fetched again, because the earlier entry still holds the toggle state from before the
    // connection.
    EXPECT_EQ(watcher.menuEntry(*item, "Berlin")->toggleState, 1);

    // About shows the window on the about page ("/settings/about", titled Links).
    auto about = watcher.menuEntry(*item, "About");
    ASSERT_TRUE(about);
    ASSERT_TRUE(watcher.sendMenuEvent(*item, about->id));
    EXPECT_TRUE(app().findByName("Links", ATSPI_ROLE_HEADING, 20s)) << app().output();

    auto quit = watcher.menuEntry(*item, "Quit Corvane VPN");
    ASSERT_TRUE(quit);
    ASSERT_TRUE(watcher.sendMenuEvent(*item, quit->id));
    EXPECT_EQ(app().waitForExit(30s), std::optional<int>(0)) << app().output();
    // The helper's input has been recorded since before the start, so the stop sent during the
    // exit is in it.
    EXPECT_NE(app().helperInput().find("stop"), std::string::npos) << "the helper was told to stop: " << app().helperInput();
    EXPECT_FALSE(std::filesystem::exists(app().appDataDir() + "/needs-restore"));
}

TEST_F(Tray, QuitFromTheTrayHandsTheClipboardToTheClipboardManager)
{
    // In place before the app runs, so that a manager exists when the app hands over its clipboard
    // on exit.
    ClipboardManagerStandin manager;
    ASSERT_TRUE(manager.owned());
    FakeTrayWatcher watcher;
    ASSERT_TRUE(watcher.owned());
    writeWireGuardProfile(app(), "Berlin");
    app().startApp();
    auto item = watcher.waitForItem(30s);
    ASSERT_TRUE(item) << "the item never registered\n" << app().output();
    // The keys below need the window, so the test first waits for its profile page to appear.
    ASSERT_TRUE(app().findByName("MY PROFILES", ATSPI_ROLE_HEADING)) << app().output();

    // Text copied from the search field, as a person copies it.
    app().sendKeys({ "ctrl+k" });
    app().typeText("kept after quit");
    app().sendKeys({ "ctrl+a", "ctrl+c" });

    // "Keep in menu bar" is on: the window stays while the tray's Quit ends the program.
    std::optional<TrayMenuEntry> quit;
    ASSERT_TRUE(waitFor([&] { return bool(quit = watcher.menuEntry(*item, "Quit Corvane VPN")); }, 20s));
    ASSERT_TRUE(watcher.sendMenuEvent(*item, quit->id));
    EXPECT_EQ(app().waitForExit(30s), std::optional<int>(0)) << app().output();
    // Read after the exit: the app asked exactly once, and the text was fetched while it was still
    // running to supply it.
    EXPECT_EQ(manager.saveRequests(), 1);
    EXPECT_EQ(manager.saved(), "kept after quit");
}
