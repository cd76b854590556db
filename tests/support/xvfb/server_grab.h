// Another client's hold on an X server (a server grab): while it holds the
// server, the server serves no other client, so a program that talks to it
// waits at its next request that needs an answer, or at its connection's
// set-up. A test holds a program at a chosen point of its work this way,
// then kills the server under it.
//
//   ks::test::ServerGrab grab{server.Name()};
//   ... start the program, wait for its window's line ...
//   ASSERT_TRUE(grab.Grab());
//   ... wait until the program's thread waits for the server; kill the server ...
//
// Built on xcb, which reports a server that has gone where Xlib's default
// handler would end the test program.
#pragma once

#include <chrono>
#include <string>

struct xcb_connection_t;

namespace ks::test {

class ServerGrab {
public:
    /// Connects to the display (":<number>"); grabs nothing yet.
    explicit ServerGrab(const std::string& display);
    ~ServerGrab();
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

    bool Connected() const {
        return connection_ != nullptr;
    }
    /// Grabs the server; true once the server has done so.
    bool Grab();
    /// Watches the server's top-level windows (every half millisecond) and
    /// grabs it as soon as there are more than when this connected; false
    /// when none came within `limit` or the grab failed.
    bool GrabWhenAWindowAppears(std::chrono::milliseconds limit);

private:
    /// The root window's children now; -1 when the server does not answer.
    int TopLevelWindows();

    xcb_connection_t* connection_ = nullptr;
    int windows_at_start_ = 0;
};

} // namespace ks::test
