#pragma once

#include "PenInputCore/ProbeEventEncoder.h"
#include "PenInputLinux/DesktopEventSink.h"
#include "PenInputLinux/PostingThread.h"
#include "PenInputLinux/SystemInputState.h"
#include "PenInputLinux/XConnection.h"
#include "PenInputLinux/XtestPoster.h"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellox::probe {

// Posts through the X server's XTest extension, for X11 desktops where uinput cannot be opened:
// pointer motion, the left and right buttons, keys, scroll buttons 4 to 7, and typed text through
// spare keycodes pointed at each character. XTest has no pen: pressure, tilt and proximity are
// not carried, and drawing programs see a mouse. Called on the receiver queue.
//
// The requests are made on a posting thread of its own (XtestPoster says what it does there), so
// an X server that stands still (another client holds it grabbed, the desktop swaps, the server
// is stopped) holds that thread and never the receiver's queue, which goes on answering the
// iPads. A post that presses, releases or types waits for the server's answer at most
// `answerWait`, and reads of the pointer and modifiers as long: while the server answers, a
// refusal fails its own post as ever. One that is not answered in time is posted once the server
// answers, by the poster's rules for what waited; meanwhile later posts are handed over without
// waiting and reads read nothing. Motions never wait. A failure no post waited for fails the next
// post that presses or moves, unless a server was taken up since. What was handed over is posted
// before the sink goes, as long as the server answers at once.
//
// When the X server goes away, or stays silent past the connection's bound, the poster says which
// once (the notices); the first post after a server answers under the same name again takes it up,
// says so, releases what was still pressed on a server that stood silent, and tells the owner to
// read the displays again (setReplaced), from inside a post on the receiver queue. When its
// monitors differ from the old server's, pen events and scroll steps are skipped until the owner
// has read them and called displaysChanged.
//
// Only a local server that runs as this user, or as root, is taken up: another local user could
// start one on a lost display's number to receive the pen and typed text. The server the sink is
// made with is the one its owner named, and is not asked.
class XtestEventSink final : public DesktopEventSink {
public:
    using Action = XtestPoster::Action;

    // How long a post that presses or releases, and a read, wait for the server's answer: less
    // than a stall the receiver would take for its own (its queue never stands still that long).
    static constexpr std::chrono::milliseconds answerWait{200};

    // The connection posts; the state reads the pointer and modifiers (its own connection).
    XtestEventSink(ProbeEventEncoder encoder, std::unique_ptr<XConnection> connection,
                   std::unique_ptr<SystemInputState> state);
    ~XtestEventSink() override;

    // Nothing when no X server with XTest answers under that name ($DISPLAY when empty).
    static std::unique_ptr<XtestEventSink> open(ProbeEventEncoder encoder,
                                                const std::string& xDisplay = {});

    SinkResult post(const ProbeEvent& event) override;
    std::optional<ScreenPoint> pointerLocation() override;
    SinkResult post(const SyntheticInput& synthetic) override;
    protocol::KeyModifiers heldModifiers() override;
    SinkResult type(const TypingStroke& stroke) override;
    SinkResult scroll(const ScrollWheelInput& input) override;

    EventBackend backend() const override { return EventBackend::xtest; }
    // Reads where the main display sits in the root window again, and ends the wait for the
    // owner's displays after a new server of another layout was taken up.
    void displaysChanged(std::span<const mapping::MacDisplay> displays) override;
    void setNotices(Notices notices) override;
    void setReplaced(Replaced replaced) override;
    void setLossSaid(LossSaid said) override;
    std::vector<std::string> finish(std::chrono::steady_clock::duration bound) override;

    // The requests for one encoded event, as the poster makes them (it waits for the poster).
    // Throws CoreGraphicsAdapterError::eventCreationFailed for what cannot be built.
    std::vector<Action> translate(const EncodedEvent& event);

    const ProbeEventEncoder encoder;

private:
    // Hands the events of one post over, and waits for its answer unless it only moves.
    SinkResult hand(std::vector<EncodedEvent> events, XtestPoster::Post kind, bool waits);
    // Whether the poster is still on a post no one waited for to its end.
    bool behind();
    void tellReplaced();
    void throwDeferred();

    std::shared_ptr<XtestPoster> poster;
    Replaced replaced;
    std::mutex failures;
    std::exception_ptr deferred;  // guarded by failures
    uint64_t deferredOn = 0;      // the poster's server count when it was met
    std::optional<std::shared_future<SinkResult>> unanswered;
    std::unique_ptr<PostingThread> thread;  // last: it ends before what it posts with
};

}  // namespace vellox::probe
