#pragma once

#include <cstdint>
#include <optional>

namespace vellox::display {

// When the iPad's source picker asks the Mac for the source list: while it is open and no list
// has come, at most 5 times per opening and at least 1 s apart. Free of I/O.
struct DisplaySourceRefresh {
    static constexpr int maxAttempts = 5;
    static constexpr uint64_t minIntervalNanos = 1'000'000'000;

    bool isOpen = false;
    bool awaiting = false;
    int attempts = 0;
    std::optional<uint64_t> sentAt;

    void open();
    void close();
    // The link went up or down. True when a request should go out at once.
    bool linkChanged(bool linkUp);
    // A request was handed to the link (or failed to be).
    void sent(bool success, uint64_t now);
    // A list arrived.
    void received() { awaiting = false; }
    bool shouldSend(bool linkUp, uint64_t now) const;

    bool operator==(const DisplaySourceRefresh&) const = default;
};

}  // namespace vellox::display
