// The usbmuxd message decoder fed arbitrary byte streams, cut into reads at the places the first
// bytes name: the packet decoder, the reply reader, the Listen session and the Connect tunnel
// must refuse bad input with their errors and never crash or keep growing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "VelloxUSB/UsbTunnel.h"
#include "VelloxUSB/UsbmuxListenSession.h"
#include "VelloxUSB/UsbmuxReply.h"
#include "VelloxUSB/UsbmuxWire.h"

using namespace vellox::usb;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks the read size (1 ... 256 bytes), so packets arrive in odd cuts.
    std::size_t cut = static_cast<std::size_t>(data[0]) + 1;
    std::span<const uint8_t> stream(data + 1, size - 1);

    UsbmuxPacketDecoder decoder;
    UsbmuxListenSession listen;
    UsbTunnel tunnel(0);
    bool decoderFailed = false;
    uint64_t now = 0;
    for (std::size_t offset = 0; offset < stream.size(); offset += cut) {
        auto read = stream.subspan(offset, std::min(cut, stream.size() - offset));
        now += 1'000'000;

        if (!decoderFailed) {
            std::span<const uint8_t> slice = read;
            try {
                while (auto packet = decoder.push(slice)) {
                    // A packet's header writes back to the bytes it came from.
                    check(packet->payload.size() + UsbmuxHeader::size <= UsbmuxHeader::maxLength);
                    auto again = packet->bytes();
                    auto header = UsbmuxHeader::parse(std::span(again).first(UsbmuxHeader::size));
                    check(header.tag == packet->tag);
                    try {
                        auto reply = UsbmuxReply::decode(packet->payload);
                        if (auto* attached = std::get_if<UsbmuxReply::Attached>(&reply.value)) {
                            check(attached->device.deviceID >= 1 &&
                                  attached->device.deviceID <= 2'147'483'647);
                        }
                        (void)reply.text();
                    } catch (const UsbmuxError&) {
                    }
                }
            } catch (const UsbmuxError& error) {
                decoderFailed = true;
                check(decoder.buffer().empty() && !decoder.header());
                check(error.kind() == UsbmuxError::Kind::badLength ||
                      error.kind() == UsbmuxError::Kind::badVersion ||
                      error.kind() == UsbmuxError::Kind::badMessageType);
            }
            check(decoder.buffer().size() <= UsbmuxHeader::maxLength);
        }

        bool wasFailed = listen.phase() == UsbmuxListenSession::Phase::failed;
        auto events = listen.feed(read);
        if (wasFailed) check(events.empty());

        bool wasClosed = tunnel.isClosed();
        auto tunnelEvents = tunnel.feed(read, now);
        if (wasClosed) check(tunnelEvents.empty());
        (void)tunnel.tick(now);
    }
    return 0;
}
