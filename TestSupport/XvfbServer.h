#pragma once

#include <memory>
#include <string>

namespace vellox::testsupport {

// A private Xvfb for one test: it picks a free display number itself (-displayfd) and is stopped
// when this object goes.
class XvfbServer {
public:
    // Nothing when Xvfb is not installed or did not come up; `why` then says what happened.
    static std::unique_ptr<XvfbServer> start(std::string& why, int width = 1920, int height = 1080);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", for XOpenDisplay and $DISPLAY.
    const std::string& displayName() const { return name; }
    // The server's process, to watch what the programs on it make it do.
    int processID() const { return pid; }

    // Stops the server but keeps its display number taken until this object goes, so a test that
    // looks for the server again by its name finds nothing there rather than another test's Xvfb
    // (a new Xvfb takes the lowest number free). False when the number could not be kept.
    bool stopKeepingItsNumber();
    // How the next server on the number is started: the same screen size unless given, by this
    // process's user unless `asNobody` (through setpriv, which needs root), as another local user
    // would start one.
    struct Again {
        int width = 0;
        int height = 0;
        bool asNobody = false;
    };
    // After stopKeepingItsNumber(): a new server on the same display number, as a user starts the
    // X server again. False, saying why, when it did not come up.
    bool startAgain(std::string& why, const Again& again);
    bool startAgain(std::string& why) { return startAgain(why, Again{}); }

private:
    XvfbServer(int pid, std::string name, std::string screen)
        : pid(pid), name(std::move(name)), screen(std::move(screen)) {}
    int pid;
    std::string name;
    std::string screen;
    std::string heldLock;
};

}  // namespace vellox::testsupport
