#pragma once

#include "PenInputCore/HeldInput.h"
#include "PenInputCore/TabletEventSink.h"
#include "PenInputLinux/EventBackend.h"
#include "TabletMapping/MacDisplay.h"

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellox::probe {

// A sink that posts to the desktop through one backend. Besides posting it needs to know the
// display layout, which the receiver passes at start and whenever the displays change.
class DesktopEventSink : public TabletEventSink {
public:
    virtual EventBackend backend() const = 0;
    virtual void displaysChanged(std::span<const mapping::MacDisplay> displays) = 0;
    // This login session became inactive (another user's in front) or active again. Input
    // devices made for it are the session's own: a sink that made some lets them go while it is
    // inactive, so that nothing of this session can post into another's, and makes them again
    // when it is back.
    // Never throws.
    virtual void sessionActiveChanged(bool /*active*/) {}

    // Where the sink says, in one line, what happened to the desktop under it that its posts
    // alone would not tell (the X server it posts to went away, or one answers again), and
    // whether it is a problem. Called on the sink's queue.
    using Notices = std::function<void(bool problem, const std::string& line)>;
    virtual void setNotices(Notices) {}
    // Where the sink says that the desktop under it was replaced (a new X server taken up in
    // place of one that went away), so the owner reads the displays again. Called on the sink's
    // queue from inside a post: the owner reads them once that post has returned.
    using Replaced = std::function<void()>;
    virtual void setReplaced(Replaced) {}
    // Where the sink asks, as it takes up a new X server, whether the loss of the one before was
    // said already by another part (the posting check, for which input went off): the new one is
    // then good news, not a surprise. Called on the sink's queue.
    using LossSaid = std::function<bool()>;
    virtual void setLossSaid(LossSaid) {}
    // Waits, at most `bound`, until everything handed over has reached the desktop and it has
    // taken the release of everything the sink pressed; what may still be held then, in words
    // ("the left mouse button", "Shift"), or nothing. A program calls it as it ends, after the
    // receiver let go of everything: a stop may not say "released" of what was not. A sink that
    // posts before it returns has nothing left.
    virtual std::vector<std::string> finish(std::chrono::steady_clock::duration /*bound*/) {
        return {};
    }
    // Whether the sink reads what the desktop holds itself, in order with its posts
    // (heldInputBesidesOwn); otherwise its owner reads it apart.
    virtual bool readsHeldInput() const { return false; }
    // What the desktop reads as held (buttons and modifiers, whoever pressed them) less what this
    // sink pressed there and has not released, read once everything posted before reached the
    // desktop: what a release of the program's left behind is judged only once the desktop took
    // it, and a press of its own is never taken for one left over. Nothing when it cannot be read
    // now. Called on the sink's queue; it never waits longer than a post's answer.
    virtual std::optional<HeldInput> heldInputBesidesOwn() { return std::nullopt; }
};

}  // namespace vellox::probe
