/*
 * Sorts payloads between the datagram lane and the control stream by looking at their bytes. The
 * two tests differ in depth: a pen packet must decode completely, while a control message needs
 * only a known magic.
 */
#include "PenInputCore/QuicLanePolicy.h"

#include "LinkFraming/AppKeyEdit.h"
#include "LinkFraming/AppPickerRequest.h"
#include "LinkFraming/FrontApp.h"
#include "LinkFraming/MacAway.h"
#include "LinkFraming/MappingConfig.h"
#include "LinkFraming/ScrollGesture.h"
#include "LinkFraming/SpikePacket.h"
#include "LinkFraming/TypeText.h"
#include "PenInputCore/SpikeCommand.h"

namespace vellox::probe::QuicLanePolicy {

bool isPenDatagram(std::span<const uint8_t> bytes) {
    return framing::SpikePacket::decodeOrNil(bytes).has_value();
}

bool isControlMessage(std::span<const uint8_t> bytes) {
    using namespace framing;
    // The order does not affect the answer. A new message type for the control stream has to be
    // added here, or it is not recognised as one.
    return SpikeCommand::matches(bytes) || PeerInfo::matches(bytes) ||
           MappingConfig::matches(bytes) || AppKeyEdit::matches(bytes) ||
           AppPickerRequest::matches(bytes) || TypeText::matches(bytes) ||
           FrontAppWatch::matches(bytes) || MacAwayWatch::matches(bytes) ||
           ScrollGesture::matches(bytes);
}

}  // namespace vellox::probe::QuicLanePolicy
