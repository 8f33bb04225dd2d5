#pragma once

#include "PenInputCore/HeldInput.h"
#include "PenInputCore/ProbeEventEncoder.h"
#include "PenInputCore/TabletEventSink.h"
#include "Platform/LoginSession.h"
#include "TabletMapping/MacDisplay.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vellox::probe::tool {

// What the tool needs of the desktop it runs on: the displays, whether input can be posted, and
// a sink to post through. The real one asks the X server and uinput; the test desktop is in
// memory and posts nothing anywhere.
class ProbeDesktop {
public:
    struct Sink {
        std::unique_ptr<TabletEventSink> sink;
        std::string note;  // one line on what posting through it means
    };

    // How the program would post, and whether it may.
    struct Posting {
        bool allowed = false;
        std::string text;  // one line (or the reason it cannot post, with what to do)
    };

    virtual ~ProbeDesktop() = default;

    // Main display first, in global display points; empty when none is known.
    virtual std::vector<mapping::MacDisplay> displays() = 0;
    // Why the last displays() found none, as a clause ("the X server on display :1 does not
    // answer").
    virtual std::string whyNoDisplays() { return "no X server answered"; }
    // Posts nothing and creates no device.
    virtual Posting posting() = 0;
    // Asked again during a run (on the receiver's queue among others), so it must be cheap,
    // never prompt and, but for its first answer, never wait on an X server.
    virtual bool canPost() = 0;
    // From a watch of the uinput node's folder: whether it watches, and each change it sees, so
    // canPost may keep its answer in between.
    virtual void uinputWatched(bool) {}
    virtual void uinputMayHaveChanged() {}
    // Whether canPost's last answer changes only when that watch says so; otherwise (an answer
    // from XTest, which goes with the X server) it must be asked again now and then.
    virtual bool answersWatched() { return false; }
    // Whether canPost's last no came because the X server XTest posts to went away (and none of
    // this user's answers under its name), not for want of access.
    virtual bool xServerGone() { return false; }
    // Where canPost says a new X server it does not answer for (another user's), on its caller's
    // thread.
    virtual void setNotices(std::function<void(bool problem, const std::string& line)>) {}
    // Throws with a text for the user when nothing can post.
    virtual Sink openSink(const ProbeEventEncoder& encoder,
                          std::span<const mapping::MacDisplay> displays) = 0;
    // The buttons and modifiers the desktop reads as held, whoever pressed them.
    virtual HeldInput heldInput() = 0;
    // Whether the screen is locked and the session is the one in front, followed from now on:
    // its observe() answers at once, so the receiver may ask at every typing step.
    virtual std::shared_ptr<platform::LoginSession> loginSession() = 0;
};

// The in-memory test desktop when VELLOX_PROBE_TEST_DESKTOP holds a main display frame
// ("x,y,width,height"; tests only), else the real one.
std::unique_ptr<ProbeDesktop> desktopFromEnvironment();

}  // namespace vellox::probe::tool
