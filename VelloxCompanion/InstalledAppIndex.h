#pragma once

#include "LinkFraming/AppIcon.h"
#include "VelloxCompanion/SystemAdapters.h"
#include "VelloxCompanionCore/InstalledApps.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellox::companion {

// The installed apps as the last scan found them: the list the settings window shows, each app by
// bundle id with where it is, whether a scan runs (one at a time: asking meanwhile runs another
// after it), a launch held until the first scan ends, the folder watcher that asks for scans, and
// the picker icons made since the last scan. Lives on the main queue.
class InstalledAppIndex {
public:
    static constexpr std::size_t maxPickerIcons = 512;

    const std::vector<AppKey>& keys() const { return keys_; }
    const std::unordered_map<std::string, AppKey>& byID() const { return byID_; }
    const std::unordered_map<std::string, std::filesystem::path>& urls() const { return urls_; }
    bool isInstalled(const std::string& bundleID) const { return byID_.contains(bundleID); }
    bool isScanning() const { return scanning_; }
    bool scannedOnce() const { return scannedOnce_; }
    const std::optional<std::string>& pendingLaunch() const { return pendingLaunch_; }

    // A scan is asked for: true when one may start now, and it counts as running from then;
    // false while one runs, which then ends asking for another.
    bool startScan();
    // The scan's apps in scan order (the first of a bundle id wins); the picker icons are made
    // again. True when the list differs from the one before.
    bool adopt(const std::vector<InstalledApp>& apps);

    // The scan's end: true when one was running.
    bool stopScanning();
    // What the end of a scan hands over, each once; from now on the index has been scanned.
    struct Finished {
        std::optional<std::string> launch;  // held for the first scan
        bool rescan = false;                // asked for while it ran
    };
    Finished finishScan();
    // Opening the app waits for the first scan; a later request replaces an earlier one.
    void holdLaunch(std::string bundleID) { pendingLaunch_ = std::move(bundleID); }

    void watch(std::unique_ptr<FolderWatcher> watcher) { watcher_ = std::move(watcher); }
    void stopWatching();

    // The app's picker icon, made once by make and kept (all are dropped when the store is full);
    // nothing when make gives nothing.
    std::optional<framing::AppIcon>
    pickerIcon(const std::string& bundleID,
               const std::function<std::optional<framing::AppIcon>()>& make);

private:
    std::vector<AppKey> keys_;
    std::unordered_map<std::string, AppKey> byID_;
    std::unordered_map<std::string, std::filesystem::path> urls_;
    bool scanning_ = false;
    bool scannedOnce_ = false;
    bool rescanWanted_ = false;
    std::optional<std::string> pendingLaunch_;
    std::unique_ptr<FolderWatcher> watcher_;
    std::unordered_map<std::string, framing::AppIcon> pickerIcons_;
};

}  // namespace vellox::companion
