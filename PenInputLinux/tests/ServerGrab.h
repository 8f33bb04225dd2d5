#pragma once

#include "PenInputLinux/X11Headers.h"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace vellox::probe {

// Another client of this user's holds the X server grabbed, as a screenshot tool does, from its
// making until it lets go (at once, or after a while on a thread of its own): meanwhile the server
// answers no other client.
class ServerGrab {
public:
    explicit ServerGrab(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {
        released = dpy == nullptr;
        if (!dpy) return;
        XGrabServer(dpy);
        XSync(dpy, x11::False);
    }
    ~ServerGrab() {
        if (later.valid()) later.wait();
        letGo();
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

    // Any thread.
    bool held() const { return !released; }
    void letGo() {
        if (!dpy) return;
        XUngrabServer(dpy);
        XSync(dpy, x11::False);
        released = true;
        XCloseDisplay(std::exchange(dpy, nullptr));
    }
    // Lets go `after` from now, whatever the caller waits on meanwhile.
    void letGoAfter(std::chrono::milliseconds after) {
        later = std::async(std::launch::async, [this, after] {
            std::this_thread::sleep_for(after);
            letGo();
        });
    }
    // Waits until it has let go.
    void waitLetGo() {
        if (later.valid()) later.wait();
    }

private:
    Display* dpy;
    std::atomic<bool> released{false};
    std::future<void> later;
};

}  // namespace vellox::probe
