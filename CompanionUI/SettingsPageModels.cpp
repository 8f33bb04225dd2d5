/*
 * Holds the observer list and the two in-memory page models built on it. Each setter or edit
 * changes its field first and notifies after, so a page told of a change reads the new value back
 * through the getters. The app keys model also writes scans and edits to its journal, in call
 * order and before an edit is applied.
 */
#include "CompanionUI/SettingsPageModels.h"

namespace vellox::companion {

PageObservers::Token PageObservers::add(std::function<void()> changed) {
    // Tokens count up from 1 and are not reused, so a late remove cannot drop another page's
    // callback.
    const Token token = next_++;
    observers_.emplace(token, std::move(changed));
    return token;
}

void PageObservers::remove(Token token) {
    // Erasing by key: a token already removed does nothing.
    observers_.erase(token);
}

void PageObservers::notify() const {
    // A page may rebuild itself, and subscribe or leave, while it is told.
    const auto current = observers_;
    // Goes in order of subscription. One added meanwhile is first called in the next round.
    for (const auto& [token, changed] : current)
        if (changed) changed();
}

void MemoryMappingPageModel::setMapping(std::optional<receiver::ReceiverStatus::Mapping> mapping) {
    mapping_ = mapping;
    observers_.notify();
}

PageObservers::Token MemoryMappingPageModel::observe(std::function<void()> changed) {
    return observers_.add(std::move(changed));
}

void MemoryMappingPageModel::stopObserving(PageObservers::Token token) {
    observers_.remove(token);
}

void MemoryAppKeysPageModel::scanApps() {
    // Only recorded: the flag and the apps change through setScanning and setInstalled.
    journal.push_back("scan");
}

void MemoryAppKeysPageModel::addAllowedApp(const AppKey& app) {
    journal.push_back("add " + app.bundleID);
    // Told only when the list reports a change; remove and move below notify regardless.
    if (allowlist_.add(app)) observers_.notify();
}

void MemoryAppKeysPageModel::removeAllowedApp(const std::string& bundleID) {
    journal.push_back("remove " + bundleID);
    allowlist_.remove(bundleID);
    observers_.notify();
}

void MemoryAppKeysPageModel::moveAllowedApps(const std::set<std::size_t>& sources,
                                             std::size_t destination) {
    std::string entry = "move";
    // A set iterates in ascending order: sources 2 and 0 to 3 give "move 0 2 to 3".
    for (std::size_t s : sources)
        entry.append(" ").append(std::to_string(s));
    journal.push_back(entry + " to " + std::to_string(destination));
    allowlist_.move(sources, destination);
    observers_.notify();
}

std::optional<std::vector<uint8_t>> MemoryAppKeysPageModel::appIconPNG(const std::string& bundleID,
                                                                       int) {
    // The size asked for plays no part: the stored bytes come back as they are.
    auto found = icons.find(bundleID);
    if (found == icons.end()) return std::nullopt;
    return found->second;
}

PageObservers::Token MemoryAppKeysPageModel::observe(std::function<void()> changed) {
    return observers_.add(std::move(changed));
}

void MemoryAppKeysPageModel::stopObserving(PageObservers::Token token) {
    observers_.remove(token);
}

void MemoryAppKeysPageModel::setAllowlist(AppKeyAllowlist allowlist) {
    allowlist_ = std::move(allowlist);
    observers_.notify();
}

void MemoryAppKeysPageModel::setInstalled(std::vector<AppKey> installed) {
    installed_ = std::move(installed);
    observers_.notify();
}

void MemoryAppKeysPageModel::setScanning(bool scanning) {
    scanning_ = scanning;
    observers_.notify();
}

}  // namespace vellox::companion
