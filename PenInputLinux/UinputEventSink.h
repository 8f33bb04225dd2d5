#pragma once

#include "PenInputCore/ProbeEventEncoder.h"
#include "PenInputLinux/BoundedReader.h"
#include "PenInputLinux/DesktopEventSink.h"
#include "PenInputLinux/InputEventWriter.h"
#include "PenInputLinux/LayoutTextTranslator.h"
#include "PenInputLinux/SystemInputState.h"
#include "PenInputLinux/UinputTranslator.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vellox::probe {

// Posts through three uinput devices (pen, pointer, keyboard), so drawing programs see a real
// tablet with pressure, tilt and proximity. A virtual keyboard sends keys, not characters: typed
// text is pressed key by key on the session's keyboard layout, or handed whole to another sink
// that can type any character. Lives on the receiver queue.
//
// The pointer, the held modifiers and the keyboard layout in use are read from the X server when
// there is one, on a thread of its own ("vellox.sinkread", at the pen's priority; BoundedReader),
// waited for at most `answerWait`: an X server that stands still (grabbed by another client, or
// stopped) holds that thread and never the receiver's queue. A read not answered in time answers
// nothing (an unknown pointer, modifiers that may be held, a text refused), never a value read
// before. A session without an X server has nothing to read: nothing is held.
class UinputEventSink final : public DesktopEventSink {
public:
    struct Writers {
        std::unique_ptr<InputEventWriter> pen;
        std::unique_ptr<InputEventWriter> pointer;
        std::unique_ptr<InputEventWriter> keyboard;
    };

    // How typing strokes are typed. With `through`, every stroke (text, Return and Tab, so they
    // keep their order) goes to that sink. Otherwise text is pressed through the keyboard device
    // with the keys of `layout`; without a layout, text fails with LayoutTypingError saying
    // `unavailable`.
    struct TextTyping {
        std::shared_ptr<const LayoutTextTranslator> layout;
        // The layout (group) of the keymap in use now, asked before each text; nothing when it
        // can no longer be read, which refuses the text. Unset: the layout's own stays.
        std::function<std::optional<uint32_t>()> currentLayout;
        std::unique_ptr<TabletEventSink> through;
        std::string unavailable;
    };

    // Well within what the Wi-Fi pen's samples may wait on the receiver's queue before they are
    // too late to draw.
    static constexpr std::chrono::milliseconds answerWait{20};

    // A test may wait longer for answers, to tell a wait from none on a busy machine.
    UinputEventSink(ProbeEventEncoder encoder, std::span<const mapping::MacDisplay> displays,
                    Writers writers, std::unique_ptr<SystemInputState> state,
                    TextTyping typing = {},
                    std::chrono::milliseconds answerWait = UinputEventSink::answerWait);

    // Creates the three devices through the uinput file. Throws std::system_error.
    static std::unique_ptr<UinputEventSink> open(ProbeEventEncoder encoder,
                                                 std::span<const mapping::MacDisplay> displays,
                                                 const std::string& uinputPath,
                                                 std::unique_ptr<SystemInputState> state,
                                                 TextTyping typing = {});

    SinkResult post(const ProbeEvent& event) override;
    std::optional<ScreenPoint> pointerLocation() override;
    SinkResult post(const SyntheticInput& synthetic) override;
    std::optional<protocol::KeyModifiers> heldModifiers() override;
    bool readsPointer() const override { return state && state->readsSomething(); }
    // A text stroke whose characters the layout cannot all type throws LayoutTypingError before
    // anything is pressed.
    SinkResult type(const TypingStroke& stroke) override;
    SinkResult scroll(const ScrollWheelInput& input) override;

    EventBackend backend() const override { return EventBackend::uinput; }
    // The position axes span the union of the displays.
    void displaysChanged(std::span<const mapping::MacDisplay> displays) override;
    // Destroys the three devices while the session is inactive (posting then throws
    // std::system_error) and makes them again, through `reopen`, once it is active; when that
    // fails (the seat's access not moved back yet), the next post tries again. Never throws.
    void sessionActiveChanged(bool active) override;
    // What the sink that types the text says goes to the same place.
    void setNotices(Notices notices) override;
    void setLossSaid(LossSaid said) override;
    // How the devices are made again; open() sets it. Without it they stay closed.
    void setReopen(std::function<Writers()> reopen) { this->reopen = std::move(reopen); }

    const ProbeEventEncoder encoder;

private:
    SinkResult write(const std::vector<UinputFrame>& frames);
    void reopenIfClosed();
    std::vector<UinputFrame> textFrames(const std::vector<uint16_t>& units);

    UinputTranslator translator;
    Writers writers;
    std::unique_ptr<SystemInputState> state;
    TextTyping typing;
    // Caps Lock as the desktop last set the keyboard's LED.
    bool capsLock = false;
    std::function<Writers()> reopen;
    bool sessionActive = true;
    // Reads the state and the layout in use; none without either.
    std::unique_ptr<BoundedReader> reader;  // last: it ends before what it reads with
};

}  // namespace vellox::probe
