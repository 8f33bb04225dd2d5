#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::platform {

// Keeps the machine responsive for latency-critical work while it is held: the system does not
// idle-sleep meanwhile. Begin and end are called on the owner's queue; a begin may wait on the
// system briefly, never long.
class LatencyActivity {
public:
    // One held activity; destroying it ends the activity.
    class Hold {
    public:
        virtual ~Hold() = default;
    };

    virtual ~LatencyActivity() = default;
    // Begins an activity with a reason the system may show the user. Nothing when the system
    // refused it (then nothing is held); never throws.
    virtual std::unique_ptr<Hold> begin(std::string_view reason) = 0;
};

// Activities in memory, for tests: counts what is held and remembers every reason.
class MemoryLatencyActivity final : public LatencyActivity {
public:
    std::unique_ptr<Hold> begin(std::string_view reason) override;

    int held() const;
    std::vector<std::string> reasons() const;
    // When set, begin refuses.
    bool refuse = false;

private:
    struct State {
        std::mutex mutex;
        int held = 0;
        std::vector<std::string> reasons;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vellox::platform
