/*
 * Tells subscribers which model property changed and gives each property its text name. notify
 * works on a copy of the subscriber map's callbacks, so callbacks may call add, remove or silence
 * on the same object while a round is running.
 */
#include "VelloxCompanion/ModelObservers.h"

#include <vector>

namespace vellox::companion {

std::string_view rawValue(ModelProperty property) {
    switch (property) {
    case ModelProperty::status: return "status";
    case ModelProperty::coaching: return "coaching";
    case ModelProperty::activity: return "activity";
    case ModelProperty::accessibilityGranted: return "accessibilityGranted";
    case ModelProperty::accessibilityGuide: return "accessibilityGuide";
    case ModelProperty::allowlist: return "allowlist";
    case ModelProperty::allowedKeys: return "allowedKeys";
    case ModelProperty::keyRequests: return "keyRequests";
    case ModelProperty::appRequest: return "appRequest";
    case ModelProperty::preferences: return "preferences";
    case ModelProperty::pairingScope: return "pairingScope";
    case ModelProperty::privateServiceName: return "privateServiceName";
    case ModelProperty::installed: return "installed";
    case ModelProperty::isScanning: return "isScanning";
    case ModelProperty::lastError: return "lastError";
    case ModelProperty::diagnosticsLog: return "diagnosticsLog";
    case ModelProperty::targetApp: return "targetApp";
    case ModelProperty::launchAtLogin: return "launchAtLogin";
    case ModelProperty::catalogBytes: return "catalogBytes";
    case ModelProperty::paused: return "paused";
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers that check
    // enum switches can point out a property without a case.
    return "status";
}

ModelObservers::Token ModelObservers::add(Observer observer) {
    // Tokens count up from 1 and are not reused after remove, and the map is ordered by token, so
    // observers are told in the order they subscribed.
    const Token token = next_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void ModelObservers::remove(Token token) {
    observers_.erase(token);
}

void ModelObservers::notify(ModelProperty property) const {
    if (silent_) return;
    // A copy: an observer may subscribe or unsubscribe while it is told.
    std::vector<Observer> current;
    current.reserve(observers_.size());
    for (const auto& [token, observer] : observers_)
        current.push_back(observer);
    // An observer removed during the round is still called from the copy, so what it captures must
    // stay valid until the round ends.
    for (const auto& observer : current) {
        // Checked again before each call: if the first of three observers calls silence, the other
        // two are not told.
        if (silent_) return;
        observer(property);
    }
}

void ModelObservers::silence() {
    silent_ = true;
}

}  // namespace vellox::companion
