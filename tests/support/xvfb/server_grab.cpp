/*
 * Keeps one xcb connection to a display, used both to count the root window's children and to grab
 * the server. The constructor records the starting count, and GrabWhenAWindowAppears polls against
 * it before calling Grab. A failed connection leaves connection_ null, which makes both grab calls
 * return false.
 */
#include "xvfb/server_grab.h"

#include <cstdlib>
#include <thread>

#include <xcb/xcb.h>

namespace ks::test {

ServerGrab::ServerGrab(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        // xcb_connect returns an object even on failure, and it still has to be released.
        xcb_disconnect(connection);
        return;
    }
    connection_ = connection;
    windows_at_start_ = TopLevelWindows();
}

ServerGrab::~ServerGrab() {
    if (connection_ != nullptr) {
        // Closing the connection also ends a grab it holds, so there is no separate ungrab.
        xcb_disconnect(connection_);
    }
}

int ServerGrab::TopLevelWindows() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_query_tree_reply_t* reply =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen->root), nullptr);
    if (reply == nullptr) {
        return -1;
    }
    const int count = reply->children_len;
    std::free(reply);
    return count;
}

bool ServerGrab::Grab() {
    if (connection_ == nullptr) {
        return false;
    }
    xcb_grab_server(connection_);
    // A request with an answer: once it comes, the grab is in force.
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    std::free(reply);
    return reply != nullptr;
}

bool ServerGrab::GrabWhenAWindowAppears(std::chrono::milliseconds limit) {
    if (connection_ == nullptr) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const int windows = TopLevelWindows();
        if (windows < 0) {
            return false;
        }
        // With 2 windows at the start, the first poll that counts 3 grabs.
        if (windows > windows_at_start_) {
            return Grab();
        }
        std::this_thread::sleep_for(std::chrono::microseconds{500});
    }
    return false;
}

} // namespace ks::test
