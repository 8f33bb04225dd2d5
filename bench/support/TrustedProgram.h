#pragma once

// The real `vellox` for the benchmarks that stand in for an iPad in their own process: started in
// a home of its own on a private X server, on one route only, with this computer's link identity
// made beforehand and the simulated iPad already trusted, so no window needs answering.

#include "VelloxLink/PeerFingerprint.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vellox::bench {

enum class Route : uint8_t { wifi, cable };

class TrustedProgram {
public:
    struct Options {
        std::string program;  // the `vellox` executable
        std::string display;  // ":N"
        Route route = Route::wifi;
        std::string usbmuxdSocket;  // the usbmuxd double's socket, for the cable
        std::string iPadLabel = "Test iPad";
        // "offscreen" keeps the program's windows off the X server; "xcb" shows them there, as
        // on a desktop (its panel opens at start where no tray takes it).
        std::string qtPlatform = "offscreen";
    };

    TrustedProgram(const Options& options, const link::PeerFingerprint& iPad);
    ~TrustedProgram();
    TrustedProgram(const TrustedProgram&) = delete;
    TrustedProgram& operator=(const TrustedProgram&) = delete;

    // The one UDP port it listens on, once it does (within 20 s).
    std::optional<uint16_t> port() const;
    // What the program said about its threads' priorities ("thread priority: …" lines).
    std::string priorities() const;

    pid_t pid = -1;
    std::filesystem::path home;
    std::string name;  // the computer's name, as it advertises itself
    std::optional<link::PeerFingerprint> mac;
};

}  // namespace vellox::bench
