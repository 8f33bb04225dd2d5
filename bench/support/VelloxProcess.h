// `vellox` itself for the benchmarks that watch it from outside: started in a home of its own on a
// private X server, on one route only (the cable through a usbmuxd double's socket, or Wi-Fi),
// with this computer's identity made beforehand and the simulated iPad already trusted, so no
// window needs answering; stopped with SIGTERM. RealtimeKit reaches it where scripts/bench
// started one on a private system bus.
#pragma once

#include "Platform/SerialQueue.h"
#include "VelloxLink/PeerFingerprint.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellox::bench {

// Checks `done` every 20 ms until it holds or `limit` has passed; whether it held.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit);
// What `step` answered, run on `queue` (the simulated iPad's).
bool onQueue(platform::SerialQueue& queue, const std::function<bool()>& step);

class VelloxProcess {
public:
    enum class Route : uint8_t { wifi, cable };

    // qtPlatform "offscreen" keeps its windows off the X server; "xcb" shows them there, as on a
    // desktop (its panel opens at start where no tray takes it). `program`: another build's
    // `vellox` (empty: this build's); `extraEnv`: more of its environment ("NAME=value").
    VelloxProcess(const std::string& display, const link::PeerFingerprint& iPad, Route route,
                  const std::string& usbmuxdSocket = {},
                  const std::string& qtPlatform = "offscreen", const std::string& program = {},
                  const std::vector<std::string>& extraEnv = {});
    ~VelloxProcess();
    VelloxProcess(const VelloxProcess&) = delete;
    VelloxProcess& operator=(const VelloxProcess&) = delete;

    // The one UDP port it listens on, once it does.
    std::optional<uint16_t> port() const;
    // What the program said about its threads' priorities ("thread priority: …" lines).
    std::string priorities() const;
    // Everything it printed so far (standard output and error).
    std::string printed() const;

    pid_t pid = -1;
    std::filesystem::path home;
    // This computer's name, as the program advertises it, and its identity's fingerprint.
    std::string name;
    std::optional<link::PeerFingerprint> mac;
};

}  // namespace vellox::bench
