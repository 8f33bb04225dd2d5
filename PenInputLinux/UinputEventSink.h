#pragma once

#include "PenInputLinux/DesktopEventSink.h"
#include "PenInputLinux/InputEventWriter.h"
#include "PenInputLinux/SystemInputState.h"
#include "PenInputLinux/UinputTranslator.h"
#include "PenInputCore/ProbeEventEncoder.h"

#include <memory>
#include <string>

namespace vellox::probe {

// Posts through three uinput devices (pen, pointer, keyboard), so drawing programs see a real
// tablet with pressure, tilt and proximity. Typed text has no key of its own on a virtual
// keyboard and fails with eventCreationFailed. The pointer and held modifiers are read from the
// X server when there is one. Lives on the receiver queue.
class UinputEventSink final : public DesktopEventSink {
public:
    struct Writers {
        std::unique_ptr<InputEventWriter> pen;
        std::unique_ptr<InputEventWriter> pointer;
        std::unique_ptr<InputEventWriter> keyboard;
    };

    UinputEventSink(ProbeEventEncoder encoder, std::span<const mapping::MacDisplay> displays,
                    Writers writers, std::unique_ptr<SystemInputState> state);

    // Creates the three devices through the uinput file. Throws std::system_error.
    static std::unique_ptr<UinputEventSink> open(ProbeEventEncoder encoder,
                                                 std::span<const mapping::MacDisplay> displays,
                                                 const std::string& uinputPath,
                                                 std::unique_ptr<SystemInputState> state);

    SinkResult post(const ProbeEvent& event) override;
    std::optional<ScreenPoint> pointerLocation() override;
    SinkResult post(const SyntheticInput& synthetic) override;
    protocol::KeyModifiers heldModifiers() override;
    SinkResult type(const TypingStroke& stroke) override;
    SinkResult scroll(const ScrollWheelInput& input) override;

    EventBackend backend() const override { return EventBackend::uinput; }
    // The position axes span the union of the displays.
    void displaysChanged(std::span<const mapping::MacDisplay> displays) override;

    const ProbeEventEncoder encoder;

private:
    SinkResult write(const std::vector<UinputFrame>& frames);

    UinputTranslator translator;
    Writers writers;
    std::unique_ptr<SystemInputState> state;
};

} // namespace vellox::probe
