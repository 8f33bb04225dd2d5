#include "TestSupport/DisplayReplyNote.h"

#include "DisplayCore/DisplayReply.h"

namespace vellox::ipadsim {

std::optional<std::string> displayReplyNote(std::span<const uint8_t> bytes) {
    if (!display::DisplayReply::matches(bytes)) return std::nullopt;
    const auto reply = display::DisplayReply::decode(bytes);
    if (!reply) return std::nullopt;
    using State = display::DisplayReply::State;
    const char* state = reply->state() == State::starting           ? "starting"
                        : reply->state() == State::streaming        ? "streaming"
                        : reply->state() == State::permissionNeeded ? "permission needed"
                                                                    : "stopped";
    return std::string("display ") + state + " (session " + std::to_string(reply->session()) +
           ", video " + std::to_string(reply->video().width) + "x" +
           std::to_string(reply->video().height) + ", reason " +
           std::to_string(static_cast<int>(reply->reason())) + ")";
}

}  // namespace vellox::ipadsim
