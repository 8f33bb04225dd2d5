#pragma once

#include "PenInputCore/ProbeEventEncoder.h"
#include "PenInputLinux/DesktopEventSink.h"
#include "PenInputLinux/PostingThread.h"
#include "PenInputLinux/XConnection.h"
#include "PenInputLinux/XtestPoster.h"

#include <atomic>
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
// Every exchange with the X server goes on one road (XtestPoster says what it does there): one
// connection, in order, on a posting thread of its own, "vellox.posting", at the pen's priority,
// so an X server that stands still (another client holds it grabbed, the desktop swaps, the
// server is stopped) holds that thread and never the receiver's queue, which goes on answering the
// iPads. While the road is free and the server answers, a pen motion or release is made on the
// caller's thread at once, without waiting (no hop between threads for each sample); everything
// else is handed over. The pen's samples and scroll steps are never waited for: while the poster
// sees the server standing still they are left out here and counted (what would wait behind the
// stall is not kept), and while no server takes posts they go nowhere, but for one at a time that
// lets the poster ask for a server again; the loss fails the next one that presses, once.
//
// A key, a click or a typed stroke waits for its answer at most `answerWait`, and a read of the
// pointer, the modifiers or what is held as long, unless the posting thread runs below the caller
// (the receiver's queue never waits on a thread a busy desktop starves) or an earlier one is still
// unanswered: a refusal then fails its own post. A read not answered in time reads nothing, never
// a remembered place. A click's press not answered in time is left out, answered `skipped` and
// said with the stall's line (its release with it); a key or typed stroke not answered in time is
// made in order once the server answers, or fails and is said: a typed stroke's failure fails the
// next stroke of its text (the typer abandons the text as a whole), and is said in a line of its
// own once its text ended (textEnded), as another's is. A typed stroke is answered `posted` only
// once it was typed; until it is, no more is handed over (typingInFlight). What the answers said
// is made right in postedCorrection.
//
// When the X server goes away, or stays silent past the connection's bound, the poster says which
// once (the notices); a post after a server answers under the same name again takes it up, says
// so, releases what was still pressed on a server that stood silent, and tells the owner to read
// the displays again (setReplaced), from inside a post on the receiver queue. When its monitors
// differ from the old server's, pen events and scroll steps are skipped until the owner has read
// them and called displaysChanged.
//
// Only a local server that runs as this user, or as root, is taken up: another local user could
// start one on a lost display's number to receive the pen and typed text. The server the sink is
// made with is the one its owner named, and is not asked.
class XtestEventSink final : public DesktopEventSink {
public:
    using Action = XtestPoster::Action;

    // How long a key, a click, a typed stroke or a read waits for the server's answer: a server
    // that answers does within it, and it is well within what the Wi-Fi pen's samples may wait
    // before they are too late to draw, so a server that stands still costs the pen nothing.
    static constexpr std::chrono::milliseconds answerWait{20};

    // The connection posts and reads. A test may wait longer for answers, to tell a wait from
    // none.
    XtestEventSink(ProbeEventEncoder encoder, std::unique_ptr<XConnection> connection,
                   std::chrono::milliseconds answerWait = XtestEventSink::answerWait);
    ~XtestEventSink() override;

    // Nothing when no X server with XTest answers under that name ($DISPLAY when empty).
    static std::unique_ptr<XtestEventSink>
    open(ProbeEventEncoder encoder, const std::string& xDisplay = {},
         std::chrono::milliseconds answerWait = XtestEventSink::answerWait);

    SinkResult post(const ProbeEvent& event) override;
    std::optional<ScreenPoint> pointerLocation() override;
    SinkResult post(const SyntheticInput& synthetic) override;
    std::optional<protocol::KeyModifiers> heldModifiers() override;
    SinkResult type(const TypingStroke& stroke) override;
    SinkResult scroll(const ScrollWheelInput& input) override;
    bool typingInFlight() override;
    void textEnded() override;
    int64_t postedCorrection() const override;
    bool readsHeldInput() const override { return true; }
    bool readsPointer() const override { return true; }
    std::optional<HeldInput> heldInputBesidesOwn() override;

    EventBackend backend() const override { return EventBackend::xtest; }
    // Reads where the main display sits in the root window again, and ends the wait for the
    // owner's displays after a new server of another layout was taken up.
    void displaysChanged(std::span<const mapping::MacDisplay> displays) override;
    void setNotices(Notices notices) override;
    void setReplaced(Replaced replaced) override;
    void setLossSaid(LossSaid said) override;
    std::vector<std::string> finish(std::chrono::steady_clock::duration bound) override;

    // The requests for one encoded event, as the poster makes them (it waits for the poster:
    // everything handed over before has been posted once it returns).
    // Throws CoreGraphicsAdapterError::eventCreationFailed for what cannot be built.
    std::vector<Action> translate(const EncodedEvent& event);
    // Whether everything handed over before has reached the server, waiting at most `bound`.
    bool settled(std::chrono::steady_clock::duration bound);
    // The posting thread's kernel id.
    uint64_t postingThreadId() const { return thread->threadId(); }

    const ProbeEventEncoder encoder;

private:
    using Item = XtestPoster::Item;
    // What a stream post does to the server's buttons.
    enum class Touch : uint8_t { moves, presses, releases };
    // The text the typed strokes handed over belong to, until it ends.
    struct TypedText {
        bool ended = false;  // guarded by failures
    };
    // Makes a pen sample here, or hands it or a scroll step over, without waiting.
    SinkResult stream(EncodedEvent event, XtestPoster::Post kind, Touch touch);
    // Hands a key, click or typed stroke over and waits for its answer where it may.
    SinkResult single(std::vector<EncodedEvent> events, std::string name, Item item,
                      bool releasesOnly);
    // Reads the server on the road, waiting at most `waitsFor`: nothing when not read in time.
    template <typename T>
    std::optional<T> read(std::function<std::optional<T>(XtestPoster&)> reading);
    // Whether the poster is still on a post no one waited for to its end.
    bool behind();
    // Whether this thread may wait on the posting thread now.
    bool mayWait();
    // The same, of a posting thread known not to run below this one.
    bool mayWaitAbove();
    void tellReplaced();
    void throwTypingFailure();

    const std::chrono::milliseconds waitsFor;
    std::shared_ptr<XtestPoster> poster;
    Replaced replaced;
    std::shared_ptr<std::mutex> failures = std::make_shared<std::mutex>();
    // A typed stroke's failure no one waited for, and the text it belongs to (guarded by
    // failures); thrown at that text's next stroke.
    std::shared_ptr<std::exception_ptr> typingFailure = std::make_shared<std::exception_ptr>();
    std::shared_ptr<TypedText> text = std::make_shared<TypedText>();
    std::optional<std::shared_future<SinkResult>> unanswered;
    // A read no one waited for to its end: no other waits behind it.
    std::shared_ptr<std::atomic<bool>> readUnfinished;
    // A click's press was left out: its release has nothing to let go.
    bool clickLeftOut = false;
    // The stroke is down, as the pen's samples handed over tell.
    bool penDown = false;
    // A post handed over while no server took posts waits to be taken: one is enough to ask for
    // the server again.
    std::shared_ptr<std::atomic<bool>> asking = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<PostingThread> thread;  // last: it ends before what it posts with
};

}  // namespace vellox::probe
