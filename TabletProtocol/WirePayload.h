#pragma once

#include <concepts>

#include "TabletProtocol/WireProtocol.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace vellox::protocol {

// What every payload type of the framed message set offers, so the frame codec can pick a
// decoder by message type: equality, its message type, an encoder that appends to a writer and a
// decoder that reads, validates and returns one payload. Both throw WireError.
template <class P>
concept WirePayload = std::equality_comparable<P> &&
    requires(const P& payload, WireWriter& writer, WireReader& reader) {
    { P::messageType } -> std::convertible_to<MessageType>;
    payload.encode(writer);
    { P::decode(reader) } -> std::same_as<P>;
};

}  // namespace vellox::protocol
