#pragma once

#include "CompanionUI/SettingsPageModels.h"
#include "VelloxCompanion/CompanionModel.h"

namespace vellox::app {

// The Mapping page's view of the companion model: the receiver's mapping, and word only when a
// new status changes it. Main thread; the model outlives it.
class ModelMappingPage final : public companion::MappingPageModel {
public:
    explicit ModelMappingPage(companion::CompanionModel& model);
    ~ModelMappingPage() override;

    std::optional<receiver::ReceiverStatus::Mapping> mapping() const override;
    companion::PageObservers::Token observe(std::function<void()> changed) override;
    void stopObserving(companion::PageObservers::Token token) override;

private:
    companion::CompanionModel& model_;
    companion::ModelObservers::Token token_;
    std::optional<receiver::ReceiverStatus::Mapping> shown_;
    companion::PageObservers observers_;
};

// The App keys page's view of the companion model: its allowlist, installed apps and scan, its
// edits, and the icons the system adapters find in the desktop's icon theme.
class ModelAppKeysPage final : public companion::AppKeysPageModel {
public:
    ModelAppKeysPage(companion::CompanionModel& model, companion::SystemAdapters& adapters);
    ~ModelAppKeysPage() override;

    const companion::AppKeyAllowlist& allowlist() const override { return model_.allowlist(); }
    const std::vector<companion::AppKey>& installed() const override { return model_.installed(); }
    bool isScanning() const override { return model_.isScanning(); }
    void scanApps() override { model_.scanApps(); }
    void addAllowedApp(const companion::AppKey& app) override { model_.addAllowedApp(app); }
    void removeAllowedApp(const std::string& bundleID) override {
        model_.removeAllowedApp(bundleID);
    }
    void moveAllowedApps(const std::set<std::size_t>& sources, std::size_t destination) override {
        model_.moveAllowedApps(sources, destination);
    }
    std::optional<std::vector<uint8_t>> appIconPNG(const std::string& bundleID, int edge) override {
        return adapters_.appIconPNG(bundleID, edge);
    }
    companion::PageObservers::Token observe(std::function<void()> changed) override;
    void stopObserving(companion::PageObservers::Token token) override;

private:
    companion::CompanionModel& model_;
    companion::SystemAdapters& adapters_;
    companion::ModelObservers::Token token_;
    companion::PageObservers observers_;
};

}  // namespace vellox::app
