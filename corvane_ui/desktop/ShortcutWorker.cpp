// The global-shortcut worker: a thread of its own with its own XCB connection to DISPLAY. It waits with
// poll() on the connection and on an eventfd that signals queued requests, so it never blocks inside X,
// and posts copied replies to the loop through the scheduler.

#include "corvane_core/support/RuntimeLibrary.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/WorkerErrors.h"
#include "corvane_ui/desktop/Accelerators.h"
#include "corvane_ui/desktop/ShortcutProtocol.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace cv {

namespace shortcut_worker_detail {

// libxcb-keysyms, opened by the worker thread when it starts.
#define CV_XCB_KEYSYMS_FUNCTIONS(X) X(xcb_key_symbols_alloc) X(xcb_key_symbols_free) X(xcb_key_symbols_get_keycode) X(xcb_refresh_keyboard_mapping)
// The same function list expands here and in the loader below, so a function added to the list
// gets both its field and its binding.
struct KeySymbolsLibrary {
    CV_XCB_KEYSYMS_FUNCTIONS(CV_RUNTIME_FIELD)
};

// The table is loaded on the first call and kept. If loading throws, the static stays
// uninitialised and a later call tries again; run makes the first call inside a try block, so grab
// can rely on a loaded table.
const KeySymbolsLibrary& keySymbols()
{
    static const KeySymbolsLibrary table = loadRuntimeLibrary<KeySymbolsLibrary>(CV_XCB_KEYSYMS_SONAME,
        [](KeySymbolsLibrary& table, const RuntimeLibrary& library) { CV_XCB_KEYSYMS_FUNCTIONS(CV_RUNTIME_BIND) });
    return table;
}

constexpr std::uint8_t kBadAccess = 10;

// The main thread uses send and stop; everything that touches the X connection runs on the worker
// thread inside run, so the connection needs no lock. The two sides share just the queue and the
// eventfd.
class XcbShortcutWorker : public ShortcutWorkerLink {
public:
    explicit XcbShortcutWorker(ShortcutReplySink sink)
        : m_sink(std::move(sink))
        , m_loop(scheduler())
        , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        // Started in the body, when the sink, the eventfd, the mutex and the queue that run uses
        // are all constructed.
        m_thread = std::thread([this] { guardWorkerBody(m_loop, [this] { run(); }); });
    }
    ~XcbShortcutWorker() override { stop(); }

    void send(ShortcutRequest request) override
    {
        {
            // The request is queued before the eventfd is written, so a worker woken by the write
            // finds it. The lock is dropped first, so the worker does not wake into a held mutex.
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(request));
        }
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
    }

    void stop() override
    {
        // A second call, such as the destructor's after an explicit stop, finds the thread already
        // joined and returns. The eventfd is closed after the join because the worker polls it
        // until it ends.
        if (!m_thread.joinable())
            return;
        send(ShortcutStopRequest {});
        m_thread.join();
        ::close(m_wake);
    }

private:
    void post(ShortcutReply reply)
    {
        // The closure holds its own copy of the sink, because the loop may run it after this
        // object is gone.
        auto sink = m_sink;
        m_loop.postFromThread([sink, reply = std::move(reply)]() mutable { sink(std::move(reply)); });
    }

    void run()
    {
        // Linux allows 15 characters in a thread name and refuses longer ones, so the 17 of
        // "corvane-shortcuts" are cut to "corvane-shortcu".
        pthread_setname_np(pthread_self(), std::string("corvane-shortcuts").substr(0, 15).c_str());
        const char* display = std::getenv("DISPLAY");
        xcb_connection_t* connection = display && *display ? xcb_connect(nullptr, nullptr) : nullptr;
        // xcb_connect reports failure through a connection object in an error state, which still
        // has to be disconnected.
        if (!connection || xcb_connection_has_error(connection)) {
            if (connection)
                xcb_disconnect(connection);
            post(ShortcutWorkerDead { "no X display" });
            drainUntilStop();
            return;
        }
        const KeySymbolsLibrary* keys = nullptr;
        try {
            keys = &keySymbols();
        } catch (const std::exception& error) {
            xcb_disconnect(connection);
            // The reason alone: the answer wraps it in its own error kind.
            auto* ours = dynamic_cast<const Error*>(&error);
            post(ShortcutWorkerDead { ours ? ours->message() : std::string(error.what()) });
            drainUntilStop();
            return;
        }
        // Grabs are placed on the root window of the first screen in the server's list.
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_key_symbols_t* symbols = keys->xcb_key_symbols_alloc(connection);
        bool running = true;
        while (running) {
            pollfd fds[2] = { { xcb_get_file_descriptor(connection), POLLIN, 0 }, { m_wake, POLLIN, 0 } };
            ::poll(fds, 2, -1);
            // Reads until nothing is left: xcb may take several events off the socket at once, and
            // poll does not report those already in its own queue.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                // The mask removes the top bit, which marks events sent by another client: 0x82
                // becomes 2, a key press.
                if ((event->response_type & 0x7F) == XCB_KEY_PRESS) {
                    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                    post(ShortcutKeyPressed { press->detail, press->state });
                } else if ((event->response_type & 0x7F) == XCB_MAPPING_NOTIFY) {
                    // Later grabs then look up keycodes in the changed layout; grabs already made
                    // stay on their old keycodes.
                    keys->xcb_refresh_keyboard_mapping(symbols, reinterpret_cast<xcb_mapping_notify_event_t*>(event));
                }
                std::free(event);
            }
            // Checked after the events, so key presses received before the loss are still posted.
            // Leaving by break keeps running true, which tells a lost connection from a requested
            // stop below.
            if (xcb_connection_has_error(connection)) {
                post(ShortcutWorkerDead { "the X connection was lost" });
                break;
            }
            std::uint64_t count = 0;
            // Resets the wake counter before the queue is taken. A request queued after that
            // raises it again and wakes the next poll; in the opposite order its wake could be
            // swallowed and the request left waiting.
            [[maybe_unused]] auto read = ::read(m_wake, &count, sizeof count);
            for (auto& request : takeRequests()) {
                // Requests queued behind a stop are dropped without a reply.
                if (std::holds_alternative<ShortcutStopRequest>(request)) {
                    running = false;
                    break;
                }
                if (auto* grab = std::get_if<ShortcutGrabRequest>(&request))
                    post(this->grab(connection, symbols, root, *grab));
                else if (auto* ungrab = std::get_if<ShortcutUngrabRequest>(&request))
                    post(this->ungrab(connection, root, *ungrab));
            }
        }
        keys->xcb_key_symbols_free(symbols);
        xcb_disconnect(connection);
        if (running)
            drainUntilStop();
    }

    // After the worker died it only waits for "stop", so the orderly shutdown can still join it.
    void drainUntilStop()
    {
        while (true) {
            pollfd fd { m_wake, POLLIN, 0 };
            ::poll(&fd, 1, -1);
            std::uint64_t count = 0;
            [[maybe_unused]] auto read = ::read(m_wake, &count, sizeof count);
            // Other requests are discarded unanswered; the ShortcutWorkerDead reply has already
            // told the main thread.
            for (auto& request : takeRequests())
                if (std::holds_alternative<ShortcutStopRequest>(request))
                    return;
        }
    }

    std::deque<ShortcutRequest> takeRequests()
    {
        std::lock_guard lock(m_mutex);
        // Takes the whole queue in one step, so send does not wait while the worker talks to the X
        // server.
        return std::exchange(m_queue, {});
    }

    static void ungrabVariants(xcb_connection_t* connection, xcb_window_t root, std::uint8_t keycode, std::uint32_t mask)
    {
        for (auto variant : lockVariants(mask)) {
            auto cookie = xcb_ungrab_key_checked(connection, keycode, root, static_cast<std::uint16_t>(variant));
            // Waits for the server's verdict and discards it, since a variant that was not grabbed
            // needs no report; free accepts the null of a success.
            std::free(xcb_request_check(connection, cookie));
        }
    }

    // Resolves the key name to a keysym and then to a keycode, and grabs that keycode with every
    // lock variant of the mask. The result is all or nothing.
    ShortcutGrabbed grab(xcb_connection_t* connection, xcb_key_symbols_t* symbols, xcb_window_t root, const ShortcutGrabRequest& request)
    {
        ShortcutGrabbed reply { .request = request.request, .id = request.id, .mask = request.mask };
        xkb_keysym_t keysym = xkb_keysym_from_name(request.keysym.c_str(), XKB_KEYSYM_NO_FLAGS);
        if (keysym == XKB_KEY_NoSymbol) {
            reply.error = "\"" + request.keysym + "\" is not a key this X server knows.";
            return reply;
        }
        // The list is allocated by the library and is null when the layout lacks the key, so
        // keycode 0 stands for not found. With several keycodes the first is used.
        xcb_keycode_t* codes = keySymbols().xcb_key_symbols_get_keycode(symbols, keysym);
        std::uint8_t keycode = codes ? codes[0] : 0;
        std::free(codes);
        if (keycode == 0) {
            reply.error = "\"" + request.keysym + "\" is not on this keyboard layout.";
            return reply;
        }
        std::uint8_t error = 0;
        // X matches modifiers exactly, so each mask from lockVariants needs a grab of its own. The
        // loop goes on after a refusal and keeps the first error code.
        for (auto variant : lockVariants(request.mask)) {
            auto cookie = xcb_grab_key_checked(connection, 1, root, static_cast<std::uint16_t>(variant), keycode, XCB_GRAB_MODE_ASYNC,
                XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* failure = xcb_request_check(connection, cookie)) {
                if (!error)
                    error = failure->error_code;
                std::free(failure);
            }
        }
        if (error) {
            // Releases the variants that did succeed, so a refused shortcut does not stay half
            // grabbed.
            ungrabVariants(connection, root, keycode, request.mask);
            reply.error = "The X server refused the grab (error " + std::to_string(error)
                + "); another application probably holds that shortcut.";
            return reply;
        }
        reply.ok = true;
        reply.keycode = keycode;
        return reply;
    }

    // Uses the keycode reported by the grab instead of resolving the name again, as the layout may
    // have changed since.
    ShortcutUngrabbed ungrab(xcb_connection_t* connection, xcb_window_t root, const ShortcutUngrabRequest& request)
    {
        ungrabVariants(connection, root, static_cast<std::uint8_t>(request.keycode), request.mask);
        return { .request = request.request, .id = request.id };
    }

    ShortcutReplySink m_sink;
    Scheduler& m_loop;
    int m_wake;
    // Guards m_queue, which both threads use.
    std::mutex m_mutex;
    std::deque<ShortcutRequest> m_queue;
    std::thread m_thread;
};

} // namespace shortcut_worker_detail

std::unique_ptr<ShortcutWorkerLink> startShortcutGrabWorker(ShortcutReplySink sink)
{
    return std::make_unique<shortcut_worker_detail::XcbShortcutWorker>(std::move(sink));
}

} // namespace cv
