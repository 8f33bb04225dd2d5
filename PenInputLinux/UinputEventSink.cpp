/*
 * Turns pen, pointer, scroll and key input into evdev frames and writes them to the virtual
 * devices. Most input takes one path: the encoder, then the translator, which tags each frame with
 * its device, then write(), which picks the writer and first reopens devices that a session switch
 * closed. Text takes its own path through textFrames(), or goes whole to another sink. Questions
 * to the X server run on the reader's thread, so a late answer costs the caller a bounded wait.
 */
#include "PenInputLinux/UinputEventSink.h"

#include "PenInputCore/CoreGraphicsAdapterError.h"
#include "PenInputLinux/UinputDevice.h"
#include "Platform/Unicode.h"

#include <linux/input-event-codes.h>

#include <cerrno>
#include <system_error>

namespace vellox::probe {

namespace {

mapping::MapRect screenArea(std::span<const mapping::MacDisplay> displays) {
    // Without a union of displays the unit rectangle stands in, so the translator has an area to
    // map from in any case.
    return mapping::MacDisplay::unionBounds(displays).value_or(mapping::MapRect::unit);
}

}  // namespace

UinputEventSink::UinputEventSink(ProbeEventEncoder encoder,
                                 std::span<const mapping::MacDisplay> displays, Writers writers,
                                 std::unique_ptr<SystemInputState> state, TextTyping typing,
                                 std::chrono::milliseconds answerWait)
    : encoder(encoder), translator(screenArea(displays)), writers(std::move(writers)),
      state(std::move(state)), typing(std::move(typing)) {
    // The parameters of the same names have been moved from by now, so the members are tested. The
    // methods that use the reader check for the same state or layout function first, since without
    // either it stays null.
    if ((this->state && this->state->readsSomething()) || this->typing.currentLayout)
        reader = std::make_unique<BoundedReader>("vellox.sinkread", answerWait);
}

std::unique_ptr<UinputEventSink>
UinputEventSink::open(ProbeEventEncoder encoder, std::span<const mapping::MacDisplay> displays,
                      const std::string& uinputPath, std::unique_ptr<SystemInputState> state,
                      TextTyping typing) {
    // Kept as the reopen function beyond this call, so it holds its own copy of the path. If a
    // later device fails, the local writers destroy the earlier ones as the exception leaves: the
    // result is three devices or none.
    auto create = [uinputPath] {
        Writers writers;
        writers.pen =
            UinputDevice::create(VirtualDeviceDescription::of(VirtualDevice::pen), uinputPath);
        writers.pointer =
            UinputDevice::create(VirtualDeviceDescription::of(VirtualDevice::pointer), uinputPath);
        writers.keyboard =
            UinputDevice::create(VirtualDeviceDescription::of(VirtualDevice::keyboard), uinputPath);
        return writers;
    };
    auto sink = std::make_unique<UinputEventSink>(encoder, displays, create(), std::move(state),
                                                  std::move(typing));
    sink->setReopen(create);
    return sink;
}

void UinputEventSink::setNotices(Notices notices) {
    // The text sink is held as a plain TabletEventSink, which may not take notices. The cast gives
    // null for such a sink, and also when there is none.
    if (auto* through = dynamic_cast<DesktopEventSink*>(typing.through.get()))
        through->setNotices(std::move(notices));
}

void UinputEventSink::setLossSaid(LossSaid said) {
    if (auto* through = dynamic_cast<DesktopEventSink*>(typing.through.get()))
        through->setLossSaid(std::move(said));
}

void UinputEventSink::sessionActiveChanged(bool active) {
    // Set before anything else, because reopenIfClosed() makes no devices while this is false.
    sessionActive = active;
    if (!active) {
        writers = {};
        // The flag came from the keyboard just destroyed. It is off until the next keyboard's LED
        // events say otherwise.
        capsLock = false;
        return;
    }
    try {
        reopenIfClosed();
    } catch (const std::system_error&) {
        // The seat's access may follow the switch a moment later: the next post tries again.
    }
}

void UinputEventSink::reopenIfClosed() {
    // The pen stands for all three, as open() makes them together. If reopen throws, the
    // assignment does not happen and the writers stay empty for the next try.
    if (!writers.pen && sessionActive && reopen) writers = reopen();
}

void UinputEventSink::displaysChanged(std::span<const mapping::MacDisplay> displays) {
    translator.setScreenArea(screenArea(displays));
}

SinkResult UinputEventSink::write(const std::vector<UinputFrame>& frames) {
    // Input that translates to nothing is answered before the devices are touched, so it neither
    // reopens them nor fails while they are closed.
    if (frames.empty()) return SinkResult::skipped;
    reopenIfClosed();
    for (const UinputFrame& frame : frames) {
        InputEventWriter* writer = nullptr;
        switch (frame.device) {
        case VirtualDevice::pen: writer = writers.pen.get(); break;
        case VirtualDevice::pointer: writer = writers.pointer.get(); break;
        case VirtualDevice::keyboard: writer = writers.keyboard.get(); break;
        }
        if (!writer) {
            throw std::system_error(ENODEV, std::generic_category(),
                                    "the virtual input devices are closed while this session is "
                                    "inactive");
        }
        writer->write(frame.events);
    }
    return SinkResult::posted;
}

SinkResult UinputEventSink::post(const ProbeEvent& event) {
    auto encoded = encoder.encode(event);
    if (!encoded) return SinkResult::skipped;
    return write(translator.translate(*encoded));
}

SinkResult UinputEventSink::post(const SyntheticInput& synthetic) {
    return write(translator.translate(encoder.encodeSynthetic(synthetic)));
}

// Only builds the frames; type() writes them once this has returned. Each refusal is thrown before
// the first frame exists, so a text is typed whole or not begun.
std::vector<UinputFrame> UinputEventSink::textFrames(const std::vector<uint16_t>& units) {
    if (!typing.layout) {
        throw LayoutTypingError(typing.unavailable.empty() ? "no keyboard layout to type with"
                                                           : typing.unavailable);
    }
    // A character outside the basic plane takes two UTF-16 units but one lookup in the layout:
    // D83D DE00 is the single scalar 1F600.
    auto scalars = platform::unicode::scalarsOfUTF16(units);
    if (!scalars) throw CoreGraphicsAdapterError::eventCreationFailed(EncodedEventKind::keyDown);
    // The layout the desktop has switched to since is the one typed on.
    if (typing.currentLayout) {
        // Two layers of "nothing": the outer is empty when the reader got no answer in time, the
        // inner when the answer was that the layout cannot be read. Each has its own message
        // below.
        const std::optional<std::optional<uint32_t>> read =
            reader->read<std::optional<uint32_t>>(typing.currentLayout);
        if (!read) {
            throw LayoutTypingError("the X server does not answer now, so the keyboard layout in "
                                    "use cannot be read");
        }
        const std::optional<uint32_t> current = *read;
        if (!current) {
            throw LayoutTypingError("the keyboard layout in use can no longer be read from the "
                                    "X server");
        }
        // The translator is shared and const, so a switch of layout replaces it instead of
        // changing it. If it was made for index 0 and the desktop now reports 1, a new one is made
        // from the same names with index 1; an unchanged index keeps the present one.
        if (*current != typing.layout->names().layoutIndex) {
            KeyboardLayoutNames names = typing.layout->names();
            names.layoutIndex = *current;
            typing.layout = std::make_shared<const LayoutTextTranslator>(names);
        }
    }
    // Caps Lock as the desktop has it now decides which level gives each letter's case.
    if (writers.keyboard) {
        // Events come oldest first, so the last Caps Lock change wins: on followed by off leaves
        // the flag off. With no change pending, the value from an earlier text holds.
        for (const RawInputEvent& event : writers.keyboard->readBack()) {
            if (event.type == EV_LED && event.code == LED_CAPSL) capsLock = event.value != 0;
        }
    }
    const auto translation = typing.layout->translate(*scalars, capsLock);
    if (translation.unreachable) {
        throw LayoutTypingError("the keyboard layout " + typing.layout->names().description() +
                                " has no key for a character of the text");
    }
    // One frame per key change, so the desktop sees each modifier down before its key.
    std::vector<UinputFrame> frames;
    auto key = [&frames](uint16_t code, int32_t value) {
        frames.push_back(
            UinputFrame{VirtualDevice::keyboard, {{EV_KEY, code, value}, {EV_SYN, SYN_REPORT, 0}}});
    };
    // A key with one modifier gives four frames: modifier down, key down, key up, modifier up.
    // Several modifiers are released in reverse order, so the first one pressed is the last let
    // go, and none stays down for the next character.
    for (const LayoutKeyPress& press : translation.presses) {
        for (uint16_t modifier : press.modifiers)
            key(modifier, 1);
        key(press.key, 1);
        key(press.key, 0);
        for (auto it = press.modifiers.rbegin(); it != press.modifiers.rend(); ++it)
            key(*it, 0);
    }
    return frames;
}

SinkResult UinputEventSink::type(const TypingStroke& stroke) {
    if (typing.through) return typing.through->type(stroke);
    if (const auto* text = std::get_if<TypingStroke::Text>(&stroke.value)) {
        return write(textFrames(text->units));
    }
    // Both halves are translated before either is written.
    auto [down, up] = encoder.encodeTyping(stroke);
    auto frames = translator.translate(down);
    auto upFrames = translator.translate(up);
    frames.insert(frames.end(), upFrames.begin(), upFrames.end());
    return write(frames);
}

SinkResult UinputEventSink::scroll(const ScrollWheelInput& input) {
    return write(translator.translate(encoder.encodeScroll(input)));
}

std::optional<ScreenPoint> UinputEventSink::pointerLocation() {
    if (!state || !state->readsSomething()) return std::nullopt;
    // The read may still be running after the wait for it has ended, so the lambda holds the
    // state's pointer and nothing from this call's stack. The state outlives the reader, which is
    // destroyed first.
    const auto read = reader->read<std::optional<ScreenPoint>>(
        [reading = state.get()] { return reading->pointerLocation(); });
    // No answer in time and an answer without a position both come out as an unknown pointer.
    return read ? *read : std::nullopt;
}

std::optional<protocol::KeyModifiers> UinputEventSink::heldModifiers() {
    // An empty set says that nothing is held, which is certain enough when there is no server to
    // ask. A read that is not answered in time returns no value instead, so callers must keep the
    // two apart.
    if (!state || !state->readsSomething()) return protocol::KeyModifiers{};
    return reader->read<protocol::KeyModifiers>(
        [reading = state.get()] { return reading->heldInput().modifiers; });
}

}  // namespace vellox::probe
