/*
 * Brings interface lists into one normal form, so that two reports of the same interfaces compare
 * equal, and classifies each new path against the one before it. The constructor does the
 * normalising, and the tracker's comparison relies on it. The tracker keeps just the latest path
 * and a running count of changes.
 */
#include "VelloxLink/NetworkPath.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace vellox::link {

bool NetworkPath::Interface::isPeerToPeer() const {
    const std::string_view text = name;
    return text.starts_with("awdl") || text.starts_with("llw");
}

bool NetworkPath::Interface::isSharedNetwork() const {
    return (kind == InterfaceKind::wifi || kind == InterfaceKind::wiredEthernet) && !isPeerToPeer();
}

std::strong_ordering NetworkPath::Interface::operator<=>(const Interface& other) const {
    if (auto order = kind <=> other.kind; order != 0) return order;
    return name <=> other.name;
}

NetworkPath::NetworkPath(Status status, std::vector<Interface> interfaces)
    : status_(status), interfaces_(std::move(interfaces)) {
    // Sorting comes first because std::unique drops only adjacent equals. The cap comes last, so
    // duplicates take up no places; of 20 distinct interfaces the last four in sort order go,
    // which means other and cellular before Wi-Fi.
    std::sort(interfaces_.begin(), interfaces_.end());
    interfaces_.erase(std::unique(interfaces_.begin(), interfaces_.end()), interfaces_.end());
    if (interfaces_.size() > maxInterfaces) interfaces_.resize(maxInterfaces);
}

bool NetworkPath::isUsable() const {
    return status_ == Status::satisfied &&
           std::any_of(interfaces_.begin(), interfaces_.end(), [](const Interface& interface) {
               return interface.kind == InterfaceKind::wifi ||
                      interface.kind == InterfaceKind::wiredEthernet;
           });
}

bool NetworkPath::hasSharedNetwork() const {
    return status_ == Status::satisfied &&
           std::any_of(interfaces_.begin(), interfaces_.end(),
                       [](const Interface& interface) { return interface.isSharedNetwork(); });
}

NetworkPath NetworkPath::wifiOnly() const {
    std::vector<Interface> wifi;
    for (const Interface& interface : interfaces_) {
        if (interface.kind == InterfaceKind::wifi) wifi.push_back(interface);
    }
    // A satisfied path with only a wired interface comes out with an empty list: still satisfied,
    // but no longer usable.
    return NetworkPath(status_, std::move(wifi));
}

bool NetworkPath::isOffline(const std::optional<NetworkPath>& path) {
    return path && !path->isUsable();
}

NetworkPathTracker::Change NetworkPathTracker::update(NetworkPath path) {
    if (!current) {
        // A first path that is not usable also reports none; the next usable one then reports
        // restored.
        current = std::move(path);
        return Change::none;
    }
    const bool wasUsable = current->isUsable();
    const bool isUsable = path.isUsable();
    Change change = Change::none;
    if (wasUsable && !isUsable) {
        change = Change::lost;
    } else if (!wasUsable && isUsable) {
        change = Change::restored;
    } else if (wasUsable && current->interfaces() != path.interfaces()) {
        // The earlier branches rule out a switch in usability, so both paths are usable here.
        // Interface changes between two unusable paths report none.
        change = Change::interfacesChanged;
    }
    if (change != Change::none) changes += 1;
    // Stored even when the change is none, so the next call compares with the latest path. It
    // comes after the comparisons because the move empties path.
    current = std::move(path);
    return change;
}

}  // namespace vellox::link
