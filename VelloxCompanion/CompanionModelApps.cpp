// The installed apps (scanned off the main queue, at most one scan at a time) and the settings
// window's edits of the allowlist.

#include "VelloxCompanion/CompanionModel.h"

#include "VelloxReceiver/TabletReceiver.h"

namespace vellox::companion {

using receiver::TabletReceiver;

void CompanionModel::scanApps() {
    if (isScanning_) {
        rescanWanted_ = true;
        return;
    }
    assign(isScanning_, true, ModelProperty::isScanning);
    std::shared_ptr<const AppFolderReader> reader = env_.appFolders;
    std::vector<std::filesystem::path> folders = InstalledApps::defaultFolders(env_.home);
    std::unordered_set<std::string> excluded = excludedFromScan();
    std::weak_ptr<CompanionModel*> weak = self_;
    platform::SerialQueue* main = &env_.main;
    env_.scanQueue.post([reader, folders, excluded, weak, main] {
        std::vector<InstalledApp> apps =
            InstalledApps::locate(*reader, folders, InstalledApps::extraApps(), excluded);
        main->post([weak, apps = std::move(apps)] {
            const auto self = weak.lock();
            if (self && *self) (*self)->applyScan(apps);
        });
    });
}

void CompanionModel::applyScan(const std::vector<InstalledApp>& apps) {
    std::vector<AppKey> keys;
    keys.reserve(apps.size());
    for (const auto& app : apps)
        keys.push_back(app.key);
    assign(installed_, std::move(keys), ModelProperty::installed);
    installedByID_.clear();
    installedURLs_.clear();
    for (const auto& app : apps) {
        // The first in scan order wins.
        installedByID_.emplace(app.key.bundleID, app.key);
        installedURLs_.emplace(app.key.bundleID, app.url);
    }
    pickerIcons_.clear();
    assign(isScanning_, false, ModelProperty::isScanning);
    scannedOnce_ = true;
    receiverTask([list = InstalledApps::pickerList(apps)](TabletReceiver& r) {
        r.setInstalledApps(list.apps());
    });
    if (pendingLaunch_) {
        const std::string bundleID = std::move(*pendingLaunch_);
        pendingLaunch_.reset();
        if (allowlist_.contains(bundleID)) openApp(bundleID);
    }
    if (rescanWanted_) {
        rescanWanted_ = false;
        scanApps();
    }
}

void CompanionModel::allowlistChanged() {
    allowlist_.save(env_.defaults);
    receiver::ReceiverConfiguration configuration = receiverConfiguration();
    std::optional<std::vector<uint8_t>> appCatalog = catalog();
    receiverTask([configuration, appCatalog](TabletReceiver& r) {
        r.updateConfiguration(configuration);
        r.setCatalog(appCatalog);
    });
}

void CompanionModel::addAllowedApp(const AppKey& app) {
    const bool added = allowlist_.add(app);
    changed(ModelProperty::allowlist);
    if (added) allowlistChanged();
}

void CompanionModel::removeAllowedApp(const std::string& bundleID) {
    allowlist_.remove(bundleID);
    changed(ModelProperty::allowlist);
    allowlistChanged();
}

void CompanionModel::moveAllowedApps(const std::set<std::size_t>& sources,
                                     std::size_t destination) {
    allowlist_.move(sources, destination);
    changed(ModelProperty::allowlist);
    allowlistChanged();
}

}  // namespace vellox::companion
