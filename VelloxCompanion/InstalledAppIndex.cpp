/*
 * Holds what the last app scan found and the state around scanning. startScan raises the running
 * flag and stopScanning lowers it; finishScan hands over the held launch and the rescan request
 * without touching that flag. adopt replaces the list and both maps together.
 */
#include "VelloxCompanion/InstalledAppIndex.h"

namespace vellox::companion {

bool InstalledAppIndex::startScan() {
    if (scanning_) {
        rescanWanted_ = true;
        return false;
    }
    scanning_ = true;
    return true;
}

bool InstalledAppIndex::adopt(const std::vector<InstalledApp>& apps) {
    std::vector<AppKey> keys;
    keys.reserve(apps.size());
    for (const auto& app : apps)
        keys.push_back(app.key);
    // Keys are compared in order: [A, B] after [B, A] differs. A changed url alone does not,
    // though urls_ still takes it.
    const bool differs = keys != keys_;
    keys_ = std::move(keys);
    byID_.clear();
    urls_.clear();
    for (const auto& app : apps) {
        byID_.emplace(app.key.bundleID, app.key);
        urls_.emplace(app.key.bundleID, app.url);
    }
    pickerIcons_.clear();
    return differs;
}

bool InstalledAppIndex::stopScanning() {
    const bool was = scanning_;
    scanning_ = false;
    return was;
}

InstalledAppIndex::Finished InstalledAppIndex::finishScan() {
    Finished finished;
    scannedOnce_ = true;
    finished.launch = std::move(pendingLaunch_);
    // A moved-from optional still holds a value, so without the reset the launch would be handed
    // over again.
    pendingLaunch_.reset();
    finished.rescan = rescanWanted_;
    rescanWanted_ = false;
    return finished;
}

void InstalledAppIndex::stopWatching() {
    if (!watcher_) return;
    watcher_->stop();
    watcher_.reset();
}

std::optional<framing::AppIcon>
InstalledAppIndex::pickerIcon(const std::string& bundleID,
                              const std::function<std::optional<framing::AppIcon>()>& make) {
    if (auto cached = pickerIcons_.find(bundleID); cached != pickerIcons_.end())
        return cached->second;
    std::optional<framing::AppIcon> icon = make();
    if (!icon) return std::nullopt;
    if (pickerIcons_.size() > maxPickerIcons - 1) pickerIcons_.clear();
    pickerIcons_.emplace(bundleID, *icon);
    return icon;
}

}  // namespace vellox::companion
