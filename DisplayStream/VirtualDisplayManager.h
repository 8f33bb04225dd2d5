#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "DisplayCore/ExtendLifecycle.h"
#include "DisplayCore/PixelSize.h"
#include "DisplayCore/VirtualDisplayShim.h"
#include "Platform/DefaultsStore.h"

namespace vellox::display {

// What survives the process about the virtual display, kept in the user's settings: whether this
// program holds one now (so a launch can tell that the last run ended holding it), whether it has
// been placed on the desktop once, and, while one is held, its name and the screen size before
// it was added (so a launch can remove a leftover and give the screen its size back).
//
// Used from the main queue. Absent keys read false or nothing; writes store at once.
class VirtualDisplayLedger {
public:
    static constexpr std::string_view liveKey = "display.extend.live.v1";
    static constexpr std::string_view arrangedKey = "display.extend.arranged.v1";
    static constexpr std::string_view nameKey = "display.extend.name.v1";
    static constexpr std::string_view screenKey = "display.extend.screen.v1";

    explicit VirtualDisplayLedger(platform::DefaultsStore& defaults) : defaults(defaults) {}

    bool live() const;
    void setLive(bool live);
    bool arranged() const;
    void setArranged(bool arranged);

    // The held display's name and the screen size before it, or nothing.
    std::optional<std::string> name() const;
    std::optional<PixelSize> screenBefore() const;
    void recordDisplay(const std::string& name, PixelSize screenBefore);
    void forgetDisplay();

private:
    platform::DefaultsStore& defaults;
};

// Owns the one virtual display of the Extend source for the whole program: makes it, reuses or
// adjusts it for a new request, refuses to make displays in quick succession, removes it, and
// keeps the ledger so that the next launch can clean up after a run that ended holding one.
//
// Lives on the main queue. Free of I/O apart from the shim and the settings store; the time comes
// from the clock function given at construction (monotonic nanoseconds).
class VirtualDisplayManager {
public:
    static constexpr uint64_t ownChangeWindowNanos = 2'000'000'000;
    static constexpr uint64_t minMakeIntervalNanos = 2'000'000'000;

    enum class Failure : uint8_t { unsupported, refused, tooSoon };

    // The display id, or why there is none.
    struct EnsureResult {
        uint32_t displayID = 0;          // only on success
        std::optional<Failure> failure;  // nothing on success

        static EnsureResult success(uint32_t id) { return {id, std::nullopt}; }
        static EnsureResult failed(Failure failure) { return {0, failure}; }
        bool succeeded() const { return !failure.has_value(); }
        bool operator==(const EnsureResult&) const = default;
    };

    // What the launch found: a clean start, or a run that ended holding a display, with how many
    // of our displays were still online and how many of them this launch removed.
    struct LaunchCheck {
        enum class Kind : uint8_t { clean, afterUncleanExit };
        Kind kind = Kind::clean;
        int64_t leftOnline = 0;
        int64_t removed = 0;

        static LaunchCheck clean() { return {}; }
        static LaunchCheck afterUncleanExit(int64_t leftOnline, int64_t removed) {
            return {Kind::afterUncleanExit, leftOnline, removed};
        }
        bool operator==(const LaunchCheck&) const = default;
    };

    // The held display and the spec it was made or adjusted for.
    struct Held {
        VirtualDisplaySpec spec;
        uint32_t displayID = 0;
        PixelSize screenBefore;
        bool operator==(const Held&) const = default;
    };

    VirtualDisplayManager(VirtualDisplayShim& shim, platform::DefaultsStore& defaults,
                          VirtualDisplayIdentity identity, std::function<uint64_t()> clock);

    // The display for a spec: the held one when its points match (switching its pixels per point
    // in place when needed), else a new one. Within 2 s of the last making no new display is made:
    // the held one is answered if there is one, else tooSoon. unsupported removes any held
    // display; refused leaves none held. A display the server is still making is held like any
    // other (a request while the desktop's dialog is open reuses it); one whose making failed is
    // no longer the server's, so the next request makes a new one.
    EnsureResult ensure(const VirtualDisplaySpec& spec);
    // Removes the held display, if any, and gives the screen its size back.
    void remove();

    // Removes what an earlier run left behind (the displays named in the ledger, or carrying our
    // identity) and clears the ledger's live flag. Called once at start-up.
    LaunchCheck launchCleanup();

    // Whether this manager made, adjusted or removed its display at most 2 s before now.
    bool isOwnChange(uint64_t now) const;
    bool isSupported();

    std::optional<uint32_t> displayID() const;
    const std::optional<Held>& current() const { return held; }
    const VirtualDisplayIdentity& identity() const { return identity_; }
    VirtualDisplayShim& shim() { return shim_; }

private:
    VirtualDisplayShim& shim_;
    VirtualDisplayLedger ledger;
    VirtualDisplayIdentity identity_;
    std::function<uint64_t()> clock;
    std::optional<Held> held;
    std::optional<uint64_t> lastOwnChange;
    std::optional<uint64_t> lastMake;
};

}  // namespace vellox::display
