#include "VelloxLink/PingBook.h"

namespace vellox::link {

ControlRecord::Ping PingBook::makePing(uint64_t now) {
    const ControlRecord::Ping ping{nextID, now};
    ++nextID;  // wraps by unsigned arithmetic
    if (outstanding.size() >= maxOutstanding) outstanding.erase(outstanding.begin());
    outstanding.push_back({ping.id, now});
    return ping;
}

std::optional<std::size_t> PingBook::find(uint32_t id, uint64_t sentAt) const {
    for (std::size_t i = 0; i < outstanding.size(); ++i) {
        if (outstanding[i].id == id && outstanding[i].sentAt == sentAt) return i;
    }
    return std::nullopt;
}

void PingBook::remove(std::size_t at) {
    if (at < outstanding.size()) outstanding.erase(outstanding.begin() + static_cast<long>(at));
}

}  // namespace vellox::link
