#include "PenInputLinux/UinputEventSink.h"

#include "PenInputLinux/UinputDevice.h"

namespace vellox::probe {

namespace {

mapping::MapRect screenArea(std::span<const mapping::MacDisplay> displays) {
    return mapping::MacDisplay::unionBounds(displays).value_or(mapping::MapRect::unit);
}

} // namespace

UinputEventSink::UinputEventSink(ProbeEventEncoder encoder,
                                 std::span<const mapping::MacDisplay> displays, Writers writers,
                                 std::unique_ptr<SystemInputState> state)
    : encoder(encoder), translator(screenArea(displays)), writers(std::move(writers)),
      state(std::move(state)) {}

std::unique_ptr<UinputEventSink>
UinputEventSink::open(ProbeEventEncoder encoder, std::span<const mapping::MacDisplay> displays,
                      const std::string& uinputPath, std::unique_ptr<SystemInputState> state) {
    Writers writers;
    writers.pen =
        UinputDevice::create(VirtualDeviceDescription::of(VirtualDevice::pen), uinputPath);
    writers.pointer =
        UinputDevice::create(VirtualDeviceDescription::of(VirtualDevice::pointer), uinputPath);
    writers.keyboard =
        UinputDevice::create(VirtualDeviceDescription::of(VirtualDevice::keyboard), uinputPath);
    return std::make_unique<UinputEventSink>(encoder, displays, std::move(writers),
                                             std::move(state));
}

void UinputEventSink::displaysChanged(std::span<const mapping::MacDisplay> displays) {
    translator.setScreenArea(screenArea(displays));
}

SinkResult UinputEventSink::write(const std::vector<UinputFrame>& frames) {
    if (frames.empty()) return SinkResult::skipped;
    for (const UinputFrame& frame : frames) {
        InputEventWriter* writer = nullptr;
        switch (frame.device) {
        case VirtualDevice::pen:
            writer = writers.pen.get();
            break;
        case VirtualDevice::pointer:
            writer = writers.pointer.get();
            break;
        case VirtualDevice::keyboard:
            writer = writers.keyboard.get();
            break;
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

SinkResult UinputEventSink::type(const TypingStroke& stroke) {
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
    return state ? state->pointerLocation() : std::nullopt;
}

protocol::KeyModifiers UinputEventSink::heldModifiers() {
    return state ? state->heldInput().modifiers : protocol::KeyModifiers{};
}

} // namespace vellox::probe
