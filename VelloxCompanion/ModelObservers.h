#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>

namespace vellox::companion {

// The companion model's observable properties: the windows subscribe and read the model again
// when one of these changes.
enum class ModelProperty : uint8_t {
    status,
    coaching,
    activity,
    accessibilityGranted,
    accessibilityGuide,
    allowlist,
    allowedKeys,
    keyRequests,
    appRequest,
    preferences,
    pairingScope,
    privateServiceName,
    installed,
    isScanning,
    lastError,
    diagnosticsLog,
    targetApp,
    launchAtLogin,
    catalogBytes,
    paused,
};

std::string_view rawValue(ModelProperty property);

// The subscribers of one model. An observer added or removed while a change is delivered takes
// effect from the next change. Lives on the main thread.
class ModelObservers {
public:
    using Observer = std::function<void(ModelProperty)>;
    using Token = uint64_t;

    Token add(Observer observer);
    void remove(Token token);
    void notify(ModelProperty property) const;
    // No observer is told of any change from now on, not even one being told now.
    void silence();

private:
    std::map<Token, Observer> observers_;
    Token next_ = 1;
    bool silent_ = false;
};

}  // namespace vellox::companion
