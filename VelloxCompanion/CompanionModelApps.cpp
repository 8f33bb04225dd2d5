// The installed apps (scanned off the main queue, at most one scan at a time) and the settings
// window's edits of the allowlist.

#include "VelloxCompanion/CompanionModel.h"

#include "VelloxReceiver/TabletReceiver.h"

namespace vellox::companion {

using receiver::TabletReceiver;

void CompanionModel::scanApps() {
    // One scan runs at a time: when startScan refuses, this call posts nothing. applyScan starts
    // the next scan itself if the finished one reports that a rescan is wanted.
    if (!apps_.startScan()) return;
    changed(ModelProperty::isScanning);
    std::shared_ptr<const AppFolderReader> reader = env_.appFolders;
    std::vector<std::filesystem::path> folders = InstalledApps::defaultFolders(env_.home);
    std::unordered_set<std::string> excluded = excludedFromScan();
    std::weak_ptr<CompanionModel*> weak = self_;
    platform::SerialQueue* main = &env_.main;
    // The task holds only copies and the shared reader, so the scan queue never touches the model.
    // The weak handle is locked in the inner task, on the main queue where the model lives, so a
    // model that went away during the scan is skipped.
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
    // The index must take the new list before the held launch below, because openApp looks up the
    // app's URL in it.
    if (apps_.adopt(apps)) changed(ModelProperty::installed);
    if (apps_.stopScanning()) changed(ModelProperty::isScanning);
    const InstalledAppIndex::Finished finished = apps_.finishScan();
    receiverTask([list = InstalledApps::pickerList(apps)](TabletReceiver& r) {
        r.setInstalledApps(list.apps());
    });
    // The allowlist is asked again, as the app may have been removed from it while the launch
    // waited for the scan.
    if (finished.launch && allowlist_.contains(*finished.launch)) openApp(*finished.launch);
    if (finished.rescan) scanApps();
}

void CompanionModel::allowlistChanged() {
    allowlist_.save(env_.defaults);
    receiver::ReceiverConfiguration configuration = receiverConfiguration();
    std::optional<std::vector<uint8_t>> appCatalog = catalog();
    // Configuration and catalog are built here, from the list just saved, and travel in one task,
    // so no other receiver task runs between the two updates.
    receiverTask([configuration, appCatalog](TabletReceiver& r) {
        r.updateConfiguration(configuration);
        r.setCatalog(appCatalog);
    });
}

void CompanionModel::addAllowedApp(const AppKey& app) {
    // Observers are told even when nothing was added, but saving and rebuilding the catalog, which
    // fetches icons, happen only for a real addition. Removing and moving do both every time.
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
