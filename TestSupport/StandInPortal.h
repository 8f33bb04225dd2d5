#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DisplayCore/PixelSize.h"

namespace vellox::display::testing {

// A screen-cast portal for tests, on a private bus: it answers CreateSession, SelectSources,
// Start and OpenPipeWireRemote as xdg-desktop-portal does (a Request object per call, answered by
// its Response signal), with a dialog that answers at once unless told to stay open. Start grants
// one stream (the node `node` answers) of the type selected (a monitor of `size`, or, when only the
// virtual type was selected, a virtual screen whose size its stream sets, at `virtualPosition` when
// given) and a fresh restore token, or refuses with the code it is told; OpenPipeWireRemote hands
// over the descriptor `remote` opens. It runs on a thread of its own.
class StandInPortal {
public:
    struct Options {
        uint32_t sourceTypes = 1 | 2;
        uint32_t cursorModes = 1 | 2 | 4;
        PixelSize size{1280, 720};
        std::optional<std::pair<int32_t, int32_t>> virtualPosition;
        std::function<uint32_t()> node;
        std::function<int()> remote;
        // How long Start's dialog stays open before it is answered, as a user takes to decide; a
        // session closed meanwhile is never answered.
        uint64_t dialogOpenNanos = 0;
    };
    // What one SelectSources asked.
    struct Selection {
        uint32_t types = 0;
        std::optional<uint32_t> cursorMode;
        std::optional<uint32_t> persistMode;
        std::optional<std::string> restoreToken;
    };

    // Nothing when the bus cannot be reached or the portal's name is taken; `why` says so.
    static std::unique_ptr<StandInPortal> start(const std::string& busAddress, Options options,
                                                std::string& why);
    ~StandInPortal();
    StandInPortal(const StandInPortal&) = delete;
    StandInPortal& operator=(const StandInPortal&) = delete;

    // The Response code of the following Starts: 0 grants, 1 is the user's no, 2 another end.
    void answerStartWith(uint32_t code);
    // Closes every open session as the desktop does when sharing ends (the Closed signal).
    void closeSessions();
    // Another client of the bus sends the Closed signal on every open session's path, as if it
    // were the portal; the sessions stay open.
    void forgeClosed();
    // From now on, before each Start is answered, another client of the bus sends a Response of
    // its own on that Request's path, granting a stream with this restore token.
    void forgeStartResponses(std::string restoreToken);
    std::vector<Selection> selections() const;
    // Sessions closed by their client, in order.
    int sessionsClosedByClient() const;
    // The restore tokens handed out, in order.
    std::vector<std::string> tokensGiven() const;
    int remotesOpened() const;

    struct Impl;

private:
    explicit StandInPortal(std::shared_ptr<Impl> impl) : impl(std::move(impl)) {}
    std::shared_ptr<Impl> impl;
};

}  // namespace vellox::display::testing
