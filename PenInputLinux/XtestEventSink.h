#pragma once

#include "PenInputCore/ProbeEventEncoder.h"
#include "PenInputLinux/DesktopEventSink.h"
#include "PenInputLinux/SystemInputState.h"
#include "PenInputLinux/WheelDetents.h"
#include "PenInputLinux/XConnection.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vellox::probe {

// Posts through the X server's XTest extension, for X11 desktops where uinput cannot be opened:
// pointer motion, the left and right buttons, keys, scroll buttons 4 to 7, and typed text through
// spare keycodes pointed at each character. XTest has no pen: pressure, tilt and proximity are
// not carried, and drawing programs see a mouse. A post that presses or releases something waits
// for the server's answer; one that only moves the pointer does not (see perform). Lives on the
// receiver queue.
//
// A server that stalls for seconds (another client holds it grabbed, the desktop swaps) is waited
// out: the post that waits on it is posted once it answers, and nothing is said. When the X
// server goes away, or stays silent past the connection's bound and is given up, the sink says
// which once (its notices) and the post that found it throws; xcb is not called on that
// connection again. Until a server answers under the same name, pen events and scroll steps are
// skipped (many come each second, and the loss was said), so are releases (nothing is held on a
// server that went away), and presses and typed text throw, so no key or text is taken as done.
// The first post that finds a server there again takes it up, says so and tells the owner to read
// the displays again (setReplaced). When its monitors differ from the old server's, pen events and
// scroll steps are skipped until the owner has read them and called displaysChanged: until then
// they are mapped on the old server's displays. A program that stops asks no server again.
//
// Only a local server that runs as this user, or as root, is taken up: another local user could
// start one on a lost display's number to receive the pen and typed text. Its user is read from
// the peer credentials of its socket before anything is sent to it; one over TCP is not connected
// to. Such a server is said once until one of this user's is taken up, and is treated as no
// server at all. The server the sink is made with is the one its owner named, and is not asked.
class XtestEventSink final : public DesktopEventSink {
public:
    // One request to the X server, in root-window pixels and X keycodes.
    struct Action {
        enum class Kind : uint8_t { motion, button, key, text };
        Kind kind = Kind::motion;
        int x = 0;
        int y = 0;
        unsigned code = 0;  // button number or keycode
        bool press = false;
        std::vector<unsigned long> keysyms;  // for text

        bool operator==(const Action&) const = default;
    };

    // The connection posts; the state reads the pointer and modifiers (its own connection).
    XtestEventSink(ProbeEventEncoder encoder, std::unique_ptr<XConnection> connection,
                   std::unique_ptr<SystemInputState> state);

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
    void setNotices(Notices notices) override { this->notices = std::move(notices); }
    void setReplaced(Replaced replaced) override { this->replaced = std::move(replaced); }
    void setLossSaid(LossSaid said) override { lossSaidElsewhere = std::move(said); }

    // The requests for one encoded event; none when it has nothing to say to XTest (proximity,
    // the function key, a key up that closes typed text, a scroll short of a whole detent).
    // Throws CoreGraphicsAdapterError::eventCreationFailed for what cannot be built.
    std::vector<Action> translate(const EncodedEvent& event);

    const ProbeEventEncoder encoder;

private:
    // Pen events and scroll steps stream; keys and typed text come one by one.
    enum class Flow : uint8_t { stream, single };

    // Whether a server takes posts now: the one connected to, or a new one under the same name
    // in place of one that went away. Says the loss, and the new server, once; never throws.
    bool serverTakesPosts();
    // What a post with these actions does while no server takes posts.
    SinkResult whileLost(const std::vector<Action>& actions, Flow flow);
    void sayLost();
    std::runtime_error lostError() const;
    SinkResult perform(const std::vector<Action>& actions);
    // Waits for the motions posted since the last answer, so a read sees where they went.
    void settle();

    std::unique_ptr<XConnection> connection;
    std::unique_ptr<SystemInputState> state;
    std::pair<int, int> origin{0, 0};
    std::vector<XMonitor> monitors;
    int minKeycode = 8;
    int maxKeycode = 255;
    WheelDetents verticalDetents;
    WheelDetents horizontalDetents;
    // Motions went out that the server has not answered yet.
    bool unconfirmed = false;
    // Waiting for them found a refusal that no post has reported yet.
    bool refusedUnseen = false;
    Notices notices;
    // The server's loss was said; no post has thrown for it yet.
    bool lossSaid = false;
    bool lossUnthrown = false;
    Replaced replaced;
    LossSaid lossSaidElsewhere;
    // A server answers under the name but is not taken up: the user it runs as, once said.
    std::optional<uint32_t> refused;
    // A server with other monitors was taken up; the owner has not read its displays yet.
    bool awaitingDisplays = false;
};

}  // namespace vellox::probe
