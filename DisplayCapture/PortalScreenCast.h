#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DisplayCore/PixelSize.h"

namespace vellox::display {

// The kinds of source the desktop's screen-cast portal can offer, as its bit mask.
struct PortalSourceTypes {
    uint32_t rawValue = 0;

    static constexpr uint32_t monitor = 1;
    static constexpr uint32_t window = 2;
    static constexpr uint32_t virtual_ = 4;

    bool contains(uint32_t type) const { return (rawValue & type) == type; }
    bool operator==(const PortalSourceTypes&) const = default;
};

// How the pointer reaches the pictures, as the portal's bit mask.
struct PortalCursorModes {
    uint32_t rawValue = 0;

    static constexpr uint32_t hidden = 1;
    static constexpr uint32_t embedded = 2;
    static constexpr uint32_t metadata = 4;

    bool contains(uint32_t mode) const { return (rawValue & mode) == mode; }
};

// A place on the desktop, in its points.
struct PortalPoint {
    int64_t x = 0;
    int64_t y = 0;
    bool operator==(const PortalPoint&) const = default;
};

// One stream of a started session: the PipeWire node carrying it and what the portal said of it.
struct PortalStream {
    uint32_t nodeID = 0;
    uint32_t sourceType = PortalSourceTypes::monitor;
    PixelSize size;  // 0 x 0 when the portal did not say
    std::optional<PortalPoint> position;
    bool operator==(const PortalStream&) const = default;
};

// What to ask of the portal when starting a session.
struct PortalRequest {
    uint32_t types = PortalSourceTypes::monitor | PortalSourceTypes::window;
    // The token of an earlier session: the portal restores its choice without asking again.
    std::optional<std::string> restoreToken;
    uint32_t cursorMode = PortalCursorModes::metadata;
    // 2 keeps the choice for good, beyond logging out.
    uint32_t persistMode = 2;
    // How long the user may take over the sharing dialog; unbounded when nothing.
    std::optional<uint64_t> answerWithinNanos;
};

// A started session: its streams and the token that restores it next time (when the portal
// gave one).
struct PortalGrant {
    std::vector<PortalStream> streams;
    std::optional<std::string> restoreToken;
};

// One screen-cast session with xdg-desktop-portal over D-Bus: CreateSession, SelectSources
// (persisting the choice for good), Start and OpenPipeWireRemote, each answered through the
// portal's Request objects. The portal shows the desktop's own sharing dialog during Start, unless
// the restore token lets it reuse an earlier choice. Answers and the session's end are taken from
// the portal's own unique name only.
//
// Not bound to a queue, but used from one thread at a time; the calls block on the bus. A session
// is started at most once; dropping the object closes the session.
class PortalScreenCast {
public:
    // Connects to the session bus (an empty address) or the bus at `busAddress`. Throws
    // CaptureError stream when the bus cannot be reached.
    static std::unique_ptr<PortalScreenCast> connect(const std::string& busAddress = {});
    ~PortalScreenCast();
    PortalScreenCast(const PortalScreenCast&) = delete;
    PortalScreenCast& operator=(const PortalScreenCast&) = delete;

    // The portal's offers; nothing when it has no screen-cast interface or did not answer.
    std::optional<PortalSourceTypes> availableSourceTypes();
    std::optional<PortalCursorModes> availableCursorModes();

    // Creates the session, selects the sources and starts it, waiting for each answer until
    // `cancelled` turns true (or the dialog's time is up). Throws CaptureError: notPermitted when
    // the user or the desktop refused; stream when the portal is missing, failed, gave no stream
    // or no answer in time, or with "stopped before it started" when cancelled.
    PortalGrant start(const PortalRequest& request, const std::atomic<bool>& cancelled);
    // A new connection to the PipeWire daemon that carries the session's streams; the caller
    // owns the descriptor. Throws CaptureError stream on failure.
    int openPipeWireRemote();
    // Handles what the bus brought, waiting at most `timeoutMicros` for it; whether the portal
    // has closed the session (the user stopped sharing or took the permission back).
    bool poll(uint64_t timeoutMicros);
    // Closes the session; later calls find it closed. Never throws.
    void close();

    struct Impl;

private:
    explicit PortalScreenCast(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

}  // namespace vellox::display
