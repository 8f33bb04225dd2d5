/*
 * Builds a list of apps that can be sent and cuts it into encoded pages. The constructor filters,
 * clips and removes duplicates; revision hashes the kept apps in order; pages groups them by size
 * and stamps every page with that hash. InstalledAppsCollector runs received apps through the same
 * constructor and expects them back unchanged, so a change to these rules affects both sides.
 */
#include "LinkFraming/InstalledAppList.h"

#include "LinkFraming/BundleIDFormat.h"
#include "LinkFraming/InstalledAppsPage.h"
#include "LinkFraming/LinkText.h"
#include "LinkFraming/Revision.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace vellox::framing {

InstalledAppList::InstalledAppList(const std::vector<App>& apps) {
    std::unordered_set<std::string_view> kept;
    apps_.reserve(std::min(apps.size(), maxApps));
    for (const App& app : apps) {
        if (apps_.size() >= maxApps) break;
        // Clipped before the check, so the text that is judged is the text that is kept.
        std::string name = LinkText::clip(app.name, maxNameBytes);
        // Runs before the id is recorded, so an app refused for its name does not block a later
        // one with the same id.
        if (!BundleIDFormat::isValid(app.bundleID) || !LinkText::isValid(name)) continue;
        // The views point into the input, which outlives this loop.
        if (!kept.insert(app.bundleID).second) continue;
        apps_.push_back(App{app.bundleID, std::move(name)});
    }
}

uint32_t InstalledAppList::revision() const {
    Fnv1a hash;
    for (const App& app : apps_) {
        // Hashing the lengths marks where each text ends: id "ab" with name "c" feeds different
        // bytes than id "a" with name "bc".
        hash.add(static_cast<uint8_t>(app.bundleID.size()));
        hash.add(std::string_view(app.bundleID));
        hash.add(static_cast<uint8_t>(app.name.size()));
        hash.add(std::string_view(app.name));
    }
    return hash.revision();
}

std::vector<std::vector<uint8_t>> InstalledAppList::pages() const {
    // Group first: every page names the page count.
    std::vector<std::vector<App>> groups(1);
    std::size_t budget = InstalledAppsPage::headerBytes;
    for (const App& app : apps_) {
        // The 2 stands for the two length bytes. An app with a 20-byte id and a 10-byte name costs
        // 32, so seven fill a page to 16 + 224 = 240 bytes and the eighth, at 272, opens a new
        // one.
        const std::size_t cost = 2 + app.bundleID.size() + app.name.size();
        if (budget + cost > InstalledAppsPage::maxMessageBytes ||
            groups.back().size() >= InstalledAppsPage::maxAppsPerPage) {
            groups.emplace_back();
            budget = InstalledAppsPage::headerBytes;
        }
        groups.back().push_back(app);
        budget += cost;
    }

    const uint32_t listRevision = revision();
    std::vector<std::vector<uint8_t>> encoded;
    encoded.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        encoded.push_back(InstalledAppsPage{
            listRevision, static_cast<uint16_t>(i), static_cast<uint16_t>(groups.size()),
            static_cast<uint16_t>(apps_.size()), std::move(groups[i])}
                              .encode());
    }
    return encoded;
}

}  // namespace vellox::framing
