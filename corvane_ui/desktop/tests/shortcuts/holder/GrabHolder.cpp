// A second X client for the grab tests: takes a grab and keeps it until its standard input closes.
//
//   cv-grab-holder key KEYSYM MASK   grabs the key with the modifier mask on the root window
//   cv-grab-holder pointer           grabs the pointer
//
// Prints "held" once the grab is taken, or "refused <status or error code>", flushed at once.

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::printf("refused no display\n");
        return 1;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    std::string outcome = "refused usage";
    if (argc == 4 && std::strcmp(argv[1], "key") == 0) {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, xkb_keysym_from_name(argv[2], XKB_KEYSYM_NO_FLAGS));
        xcb_keycode_t keycode = codes ? codes[0] : 0;
        std::free(codes);
        auto mask = static_cast<std::uint16_t>(std::atoi(argv[3]));
        auto cookie = xcb_grab_key_checked(connection, 1, root, mask, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            outcome = "refused " + std::to_string(error->error_code);
            std::free(error);
        } else {
            outcome = keycode ? "held" : "refused no keycode";
        }
        xcb_key_symbols_free(symbols);
    } else if (argc == 2 && std::strcmp(argv[1], "pointer") == 0) {
        auto cookie = xcb_grab_pointer(connection, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
        xcb_grab_pointer_reply_t* reply = xcb_grab_pointer_reply(connection, cookie, nullptr);
        outcome = reply && reply->status == XCB_GRAB_STATUS_SUCCESS ? "held" : "refused " + std::to_string(reply ? reply->status : -1);
        std::free(reply);
    }
    std::printf("%s\n", outcome.c_str());
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) { }
    xcb_disconnect(connection);
    return 0;
}
