/*
 * Gathers app icons and packs them into the encoded catalog or a single icon answer. Both paths
 * use firstAcceptable, which asks the provider edge by edge and stops at the first usable PNG.
 * When none is found, build keeps the app with empty icon bytes, while pickerIcon returns nothing.
 */
#include "VelloxCompanionCore/CatalogBuilder.h"

#include "LinkFraming/AppCatalog.h"
#include "LinkFraming/BundleIDFormat.h"

namespace vellox::companion {

namespace {

template <typename Ask> std::vector<uint8_t> firstAcceptable(const Ask& ask) {
    for (const int edge : CatalogBuilder::iconSizes) {
        auto png = ask(edge);
        if (png && CatalogBuilder::isAcceptable(*png)) return std::move(*png);
    }
    return {};
}

}  // namespace

bool CatalogBuilder::isAcceptable(std::span<const uint8_t> png) {
    return framing::AppIcon::isAcceptablePNG(png);
}

std::optional<std::vector<uint8_t>> CatalogBuilder::build(const std::vector<AppKey>& apps,
                                                          const IconProvider& icon) {
    framing::AppCatalog catalog;
    for (const auto& app : AppKeyAllowlist::normalized(apps)) {
        auto png = firstAcceptable([&](int edge) -> std::optional<std::vector<uint8_t>> {
            // Calling an empty std::function throws, so without a provider each app simply goes in
            // without an icon.
            if (!icon) return std::nullopt;
            return icon(app.bundleID, app.name, edge);
        });
        catalog.apps.push_back({app.bundleID, app.name, std::move(png)});
    }
    return catalog.encode();
}

std::optional<framing::AppIcon> CatalogBuilder::pickerIcon(std::string_view bundleID,
                                                           const EdgeIconProvider& icon) {
    if (!framing::BundleIDFormat::isValid(bundleID) || !icon) return std::nullopt;
    auto png = firstAcceptable(icon);
    // An icon that cannot be put into a message body with this id counts as no icon.
    if (png.empty() || !framing::AppIcon::body(bundleID, png)) return std::nullopt;
    return framing::AppIcon{std::string(bundleID), std::move(png)};
}

}  // namespace vellox::companion
