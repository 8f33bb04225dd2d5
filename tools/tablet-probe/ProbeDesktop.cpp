/*
 * Puts either the real Linux desktop or an in-memory one behind a single interface, which tells
 * the displays, whether input can be posted, and the sink to post through. The choice rests on one
 * environment variable, and a malformed value throws instead of falling back to the real desktop.
 * In the real one, the backend choice, the permission cache and the sink all work from the same
 * set of places. A desktop sink gets a callback into that cache, so the desktop object must
 * outlive the sinks it opens.
 */
#include "tools/tablet-probe/ProbeDesktop.h"

#include "PenInputCore/RecordingEventSink.h"
#include "PenInputLinux/DesktopEventSink.h"
#include "PenInputLinux/EventBackend.h"
#include "PenInputLinux/EventSinkChoice.h"
#include "PenInputLinux/MainDisplay.h"
#include "PenInputLinux/PostingPermissionCache.h"
#include "PenInputLinux/SystemInputState.h"
#include "PlatformLinux/LogindSessionWatch.h"
#include "tools/tablet-probe/ProbeCommandLine.h"

#include <cstdlib>
#include <stdexcept>

namespace vellox::probe::tool {

namespace {

class SystemDesktop final : public ProbeDesktop {
public:
    std::vector<mapping::MacDisplay> displays() override {
        // noDisplays is handed over to take the reason for an empty result, and whyNoDisplays
        // returns it afterwards, so displays() has to be asked first.
        return MainDisplay::allDisplays({}, noDisplays);
    }
    std::string whyNoDisplays() override { return noDisplays; }

    Posting posting() override {
        try {
            // The backend is chosen afresh at each call, while canPost goes through the cache.
            // Having no backend arrives as an exception, which becomes a refusal carrying its
            // text, so callers need not catch anything for it.
            switch (chooseEventBackend(places)) {
            case EventBackend::uinput:
                return {true, "event posting: allowed, through uinput (" + places.uinputPath +
                                  "): a virtual pen tablet with pressure, tilt and proximity"};
            case EventBackend::xtest:
                // The limited reach still counts as allowed: a run may go ahead, and only the text
                // tells the user which programs will see it.
                if (postingReach(places) == PostingReach::x11ProgramsOnly) {
                    return {true, "event posting: only into X11 programs, through XTest on this "
                                  "Wayland session, without pressure or tilt. For every program "
                                  "give your user write access to " +
                                      places.uinputPath + "."};
                }
                return {true, "event posting: allowed, through XTest: pressure and tilt are not "
                              "carried, so drawing programs see a mouse. For a real tablet give "
                              "your user write access to " +
                                  places.uinputPath + "."};
            }
        } catch (const NoEventBackend& error) {
            return {false, std::string("event posting: not allowed. ") + error.what()};
        }
        // Each case above returns, so only a backend value without a case gets here, and it is
        // refused.
        return {false, "event posting: not allowed"};
    }

    bool canPost() override { return permission.canPostNow(); }
    void uinputWatched(bool watched) override { permission.setUinputWatched(watched); }
    void uinputMayHaveChanged() override { permission.uinputMayHaveChanged(); }
    bool answersWatched() override { return permission.answersWatched(); }
    bool xServerGone() override { return permission.xServerGone(); }
    void setNotices(PostingPermissionCache::Notices notices) override {
        permission.setNotices(std::move(notices));
    }

    Sink openSink(const ProbeEventEncoder& encoder,
                  std::span<const mapping::MacDisplay> displays) override {
        // Only a DesktopEventSink takes the callback; the cast gives null for another kind of
        // sink, which is returned as it is. The callback holds a plain pointer to this object.
        EventSinkChoice choice = chooseEventSink(encoder, displays, places);
        // The check says the loss of the X server first when input is off meanwhile.
        if (auto* desktop = dynamic_cast<DesktopEventSink*>(choice.sink.get()))
            desktop->setLossSaid([this] { return permission.takeXServerLossAnswered(); });
        return {std::move(choice.sink), std::move(choice.note)};
    }

    HeldInput heldInput() override {
        // Opened at the first question and kept. When opening fails, input stays null: the answer
        // is then a default HeldInput, and the next call tries to open again.
        if (!input) input = SystemInputState::open();
        return input ? input->heldInput() : HeldInput{};
    }

    std::shared_ptr<platform::LoginSession> loginSession() override {
        // One watch is made at the first call and shared by later callers; shared ownership lets
        // it live on after this object.
        if (!session) session = std::make_shared<platform::LogindSessionWatch>();
        return session;
    }

private:
    EventBackendPlaces places;
    std::string noDisplays;
    // Built from places, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    PostingPermissionCache permission{places};
    std::unique_ptr<SystemInputState> input;
    std::shared_ptr<platform::LogindSessionWatch> session;
};

// One main display and a recording sink: the tool runs end to end and nothing reaches any
// desktop. Only the tool's own tests set it up.
class TestDesktop final : public ProbeDesktop {
public:
    explicit TestDesktop(mapping::MapRect frame) : frame(frame) {}

    std::vector<mapping::MacDisplay> displays() override {
        mapping::MacDisplay main;
        main.id = 1;
        main.frame = frame;
        main.isMain = true;
        return {main};
    }

    Posting posting() override {
        return {true, "event posting: allowed, into the test desktop's recording sink"};
    }

    bool canPost() override { return true; }

    Sink openSink(const ProbeEventEncoder& encoder, std::span<const mapping::MacDisplay>) override {
        // With the frame 100,50,1920,1080 the pointer starts at 1060,590: the frame's origin is
        // added because the point is in global coordinates, not relative to the display.
        auto sink = std::make_unique<RecordingEventSink>(encoder);
        // The pointer rests in the middle of the main display.
        sink->setPointerLocation(
            ScreenPoint{frame.x + frame.width / 2, frame.y + frame.height / 2});
        return {std::move(sink),
                "Posting into the test desktop's recording sink: nothing reaches a desktop."};
    }

    HeldInput heldInput() override { return {}; }
    // Makes a new session at each call, where the real desktop hands out one shared watch.
    std::shared_ptr<platform::LoginSession> loginSession() override {
        return std::make_shared<platform::MemoryLoginSession>(
            platform::LoginSessionState{false, true});
    }

private:
    mapping::MapRect frame;
};

std::optional<mapping::MapRect> frameFromText(std::string_view text) {
    double parts[4];
    std::size_t start = 0;
    for (int index = 0; index < 4; ++index) {
        const std::size_t comma = text.find(',', start);
        // The first three parts need a comma after them and the fourth must have none; this one
        // comparison catches both faults. "1,2,3" fails at index 2, where no comma is left, and
        // "1,2,3,4,5" at index 3, where one too many is found.
        if ((index < 3) == (comma == std::string_view::npos)) return std::nullopt;
        const auto number = ProbeCommandLine::decimalNumber(
            text.substr(start, index < 3 ? comma - start : std::string_view::npos));
        if (!number) return std::nullopt;
        parts[index] = *number;
        // On the last pass comma is npos, so this wraps round to 0; the loop ends there and
        // nothing reads it.
        start = comma + 1;
    }
    return mapping::MapRect::checked(parts[0], parts[1], parts[2], parts[3]);
}

}  // namespace

std::unique_ptr<ProbeDesktop> desktopFromEnvironment() {
    // A variable that is set but blank still counts as set: the parser finds no comma at index 0
    // and the call throws. Only an unset variable leads to the real desktop.
    if (const char* test = std::getenv("VELLOX_PROBE_TEST_DESKTOP")) {
        const auto frame = frameFromText(test);
        if (!frame) {
            throw std::invalid_argument(
                "VELLOX_PROBE_TEST_DESKTOP must be a display frame x,y,width,height");
        }
        return std::make_unique<TestDesktop>(*frame);
    }
    return std::make_unique<SystemDesktop>();
}

}  // namespace vellox::probe::tool
