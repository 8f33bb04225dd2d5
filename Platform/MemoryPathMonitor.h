#pragma once

#include "Platform/PathMonitor.h"
#include "Platform/SerialQueue.h"

#include <memory>

namespace vellox::platform {

// The path monitor of the tests: reports what the test tells it to, on the queue.
class MemoryPathMonitor final : public PathMonitor {
public:
    explicit MemoryPathMonitor(SerialQueue& queue, PathReport initial = {});

    void start(Handler handler) override;
    void cancel() override;

    // Posts the report to the handler when started and not cancelled (checked when it runs).
    void report(PathReport report);
    bool isStarted() const;
    bool isCancelled() const;

    struct State;

private:
    SerialQueue& queue_;
    PathReport initial_;
    std::shared_ptr<State> state_;
};

}  // namespace vellox::platform
