#pragma once

namespace vellox::receiver {

// The receiver's limits that the windows also show: how long a Wi-Fi pairing offer stays open and
// how many wrong codes end it.
struct ReceiverLimits {
    static constexpr int pairingWindowMinutes = 2;
    static constexpr int pairingWrongCodeLimit = 5;
};

}  // namespace vellox::receiver
