#pragma once

#include "VelloxCompanionCore/AppKeyAllowlist.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellox::companion {

// The observer list the page models share: a page subscribes when it is built and unsubscribes
// when it goes. Main thread only.
class PageObservers {
public:
    using Token = uint64_t;
    Token add(std::function<void()> changed);
    void remove(Token token);
    void notify() const;

private:
    std::map<Token, std::function<void()>> observers_;
    Token next_ = 1;
};

// What the Mapping page reads of the companion model: the mapping the receiver reports (none
// while no iPad is connected), and word of each new status.
class MappingPageModel {
public:
    virtual ~MappingPageModel() = default;
    virtual std::optional<receiver::ReceiverStatus::Mapping> mapping() const = 0;
    virtual PageObservers::Token observe(std::function<void()> changed) = 0;
    virtual void stopObserving(PageObservers::Token token) = 0;
};

// What the App keys page and its picker read and do: the allowlist, the installed apps and the
// scan, the edits that save the list and hand it to the receiver, and the apps' icons.
class AppKeysPageModel {
public:
    virtual ~AppKeysPageModel() = default;
    virtual const AppKeyAllowlist& allowlist() const = 0;
    virtual const std::vector<AppKey>& installed() const = 0;
    virtual bool isScanning() const = 0;

    virtual void scanApps() = 0;
    virtual void addAllowedApp(const AppKey& app) = 0;
    virtual void removeAllowedApp(const std::string& bundleID) = 0;
    virtual void moveAllowedApps(const std::set<std::size_t>& sources, std::size_t destination) = 0;
    // The app's icon as PNG bytes at about `edge` pixels; nothing when it has none.
    virtual std::optional<std::vector<uint8_t>> appIconPNG(const std::string& bundleID,
                                                           int edge) = 0;

    // Called after any of the allowlist, the installed apps or the scanning flag changed.
    virtual PageObservers::Token observe(std::function<void()> changed) = 0;
    virtual void stopObserving(PageObservers::Token token) = 0;
};

// In-memory models for tests and pictures: plain fields, a journal of the calls, and the
// allowlist's own rules for the edits.
class MemoryMappingPageModel final : public MappingPageModel {
public:
    std::optional<receiver::ReceiverStatus::Mapping> mapping() const override { return mapping_; }
    void setMapping(std::optional<receiver::ReceiverStatus::Mapping> mapping);
    PageObservers::Token observe(std::function<void()> changed) override;
    void stopObserving(PageObservers::Token token) override;

private:
    std::optional<receiver::ReceiverStatus::Mapping> mapping_;
    PageObservers observers_;
};

class MemoryAppKeysPageModel final : public AppKeysPageModel {
public:
    const AppKeyAllowlist& allowlist() const override { return allowlist_; }
    const std::vector<AppKey>& installed() const override { return installed_; }
    bool isScanning() const override { return scanning_; }

    void scanApps() override;
    void addAllowedApp(const AppKey& app) override;
    void removeAllowedApp(const std::string& bundleID) override;
    void moveAllowedApps(const std::set<std::size_t>& sources, std::size_t destination) override;
    std::optional<std::vector<uint8_t>> appIconPNG(const std::string& bundleID, int edge) override;
    PageObservers::Token observe(std::function<void()> changed) override;
    void stopObserving(PageObservers::Token token) override;

    void setAllowlist(AppKeyAllowlist allowlist);
    void setInstalled(std::vector<AppKey> installed);
    void setScanning(bool scanning);

    std::vector<std::string> journal;
    std::map<std::string, std::vector<uint8_t>> icons;

private:
    AppKeyAllowlist allowlist_;
    std::vector<AppKey> installed_;
    bool scanning_ = false;
    PageObservers observers_;
};

}  // namespace vellox::companion
