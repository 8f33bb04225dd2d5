/*
 * Keeps an ordered list of apps, each with a checked id and a display name, and stores it as JSON.
 * Names are trimmed and clipped, and where that leaves nothing valid the name comes from the id.
 * Edit requests go through apply, which returns a refusal, or nothing on success, and leaves the
 * change itself to add, remove and move. A launch path is given only for an app that is on the
 * list.
 */
#include "VelloxCompanionCore/AppKeyAllowlist.h"

#include "LinkFraming/BundleIDFormat.h"
#include "LinkFraming/LinkText.h"
#include "Platform/Unicode.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vellox::companion {

namespace unicode = platform::unicode;
using framing::AppKeyEdit;
using framing::BundleIDFormat::isValid;
namespace LinkText = framing::LinkText;

namespace {

// White space and line breaks off both ends; a text that is not UTF-8 is left as it is (it fails
// the cleanliness check later anyway).
std::string_view trimmed(std::string_view text) {
    const auto scalars = unicode::scalars(text);
    if (!scalars) return text;
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Walk scalars and their byte offsets together.
    std::size_t offset = 0;
    bool leading = true;
    for (char32_t scalar : *scalars) {
        // Valid UTF-8 has a single encoding for each scalar, so encoding it again gives the width
        // it takes in the text.
        const std::size_t width = unicode::encodeUTF8(scalar).size();
        if (unicode::isWhiteSpace(scalar)) {
            // begin moves past leading white space, while end stays behind the last other scalar:
            // " a b " gives begin 1 and end 4, so the inner space survives.
            if (leading) begin = offset + width;
        } else {
            leading = false;
            end = offset + width;
        }
        offset += width;
    }
    if (leading) return {};
    return text.substr(begin, end - begin);
}

// The last part of the id that is not empty, clipped to the name limit: "org.inkscape.Inkscape"
// gives "Inkscape", and "a.b." gives "b".
std::string lastPiece(std::string_view bundleID) {
    std::string_view piece;
    std::size_t start = 0;
    while (start <= bundleID.size()) {
        std::size_t dot = bundleID.find('.', start);
        // The end of the id counts as a dot, so the final part is taken too; start then becomes
        // size + 1, which ends the loop.
        if (dot == std::string_view::npos) dot = bundleID.size();
        if (dot > start) piece = bundleID.substr(start, dot - start);
        start = dot + 1;
    }
    return LinkText::clip(piece, AppKey::maxNameBytes);
}

}  // namespace

// The id is copied unchecked and the name can still come out empty, so callers test both.
AppKey AppKey::normalized(std::string_view bundleID, std::string_view rawName) {
    std::string name = LinkText::clip(trimmed(rawName), maxNameBytes);
    if (!LinkText::isValid(name)) name = lastPiece(bundleID);
    return {std::string(bundleID), std::move(name)};
}

std::string_view rawValue(AppKeyAllowlist::EditRefusal refusal) {
    switch (refusal) {
    case AppKeyAllowlist::EditRefusal::malformed: return "malformed";
    case AppKeyAllowlist::EditRefusal::notInstalled: return "notInstalled";
    case AppKeyAllowlist::EditRefusal::full: return "full";
    case AppKeyAllowlist::EditRefusal::noChange: return "noChange";
    }
    return "malformed";
}

std::vector<AppKey> AppKeyAllowlist::normalized(const std::vector<AppKey>& candidates) {
    std::vector<AppKey> out;
    for (const AppKey& candidate : candidates) {
        // Earlier candidates win once the limit is reached.
        if (out.size() >= maxApps) break;
        if (!isValid(candidate.bundleID)) continue;
        AppKey app = AppKey::normalized(candidate.bundleID, candidate.name);
        if (app.name.empty()) continue;
        // Of several entries with the same id the first stays, with its place and its name.
        const bool listed = std::any_of(out.begin(), out.end(), [&](const AppKey& kept) {
            return kept.bundleID == app.bundleID;
        });
        if (!listed) out.push_back(std::move(app));
    }
    return out;
}

std::optional<AppKeyAllowlist> AppKeyAllowlist::load(const platform::DefaultsStore& defaults) {
    const auto data = defaults.data(defaultsKey);
    // No value means nothing stored or too many bytes; damaged JSON gives an empty list instead,
    // so the caller can tell the two apart.
    if (!data || data->size() > maxStoredBytes) return std::nullopt;
    // The last argument turns exceptions off: bad input comes back as a discarded value.
    const auto json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (json.is_discarded() || !json.is_array()) return AppKeyAllowlist{};
    std::vector<AppKey> decoded;
    decoded.reserve(json.size());
    for (const auto& element : json) {
        // One malformed element empties the whole list; it is not just skipped.
        if (!element.is_object()) return AppKeyAllowlist{};
        const auto id = element.find("bundleID");
        const auto name = element.find("name");
        if (id == element.end() || name == element.end() || !id->is_string() ||
            !name->is_string()) {
            return AppKeyAllowlist{};
        }
        decoded.push_back({id->get<std::string>(), name->get<std::string>()});
    }
    return AppKeyAllowlist(decoded);
}

void AppKeyAllowlist::save(platform::DefaultsStore& defaults) const {
    nlohmann::json array = nlohmann::json::array();
    for (const AppKey& app : apps)
        array.push_back({{"bundleID", app.bundleID}, {"name", app.name}});
    std::string text;
    // A failure leaves the store untouched, so the list saved before stays.
    try {
        text = array.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // a text that is not UTF-8 cannot be written as JSON
    }
    defaults.set(defaultsKey, platform::DefaultsValue::Data(text.begin(), text.end()));
}

AppKeyAllowlist AppKeyAllowlist::firstRun(const std::vector<AppKey>& installed,
                                          const std::unordered_set<std::string>& suggested) {
    std::vector<AppKey> picked;
    // Walks the installed apps because their order becomes the list's order; the suggested set has
    // none to give.
    for (const AppKey& app : installed) {
        if (suggested.contains(app.bundleID)) picked.push_back(app);
    }
    return AppKeyAllowlist(picked);
}

bool AppKeyAllowlist::contains(std::string_view bundleID) const {
    return std::any_of(apps.begin(), apps.end(),
                       [&](const AppKey& app) { return app.bundleID == bundleID; });
}

std::unordered_set<std::string> AppKeyAllowlist::bundleIDs() const {
    std::unordered_set<std::string> ids;
    for (const AppKey& app : apps)
        ids.insert(app.bundleID);
    return ids;
}

bool AppKeyAllowlist::add(const AppKey& app) {
    if (apps.size() >= maxApps || contains(app.bundleID) || !isValid(app.bundleID)) return false;
    AppKey cleaned = AppKey::normalized(app.bundleID, app.name);
    if (cleaned.name.empty()) return false;
    apps.push_back(std::move(cleaned));
    return true;
}

void AppKeyAllowlist::remove(std::string_view bundleID) {
    std::erase_if(apps, [&](const AppKey& app) { return app.bundleID == bundleID; });
}

// Puts the picked entries, in their present order, before the entry now at destination. With A B C
// D, sources {0, 2} and destination 3, the rest is B D; two sources lie below 3, so they go in at
// 1 and give B A C D.
void AppKeyAllowlist::move(const std::set<std::size_t>& sources, std::size_t destination) {
    std::vector<AppKey> moving;
    std::vector<AppKey> rest;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        (sources.contains(i) ? moving : rest).push_back(std::move(apps[i]));
    }
    const auto below = static_cast<std::size_t>(std::count_if(
        sources.begin(), sources.end(), [&](std::size_t s) { return s < destination; }));
    // The sources are distinct, so no more than destination of them lie below it and the
    // subtraction cannot wrap. min covers a destination past the end.
    const std::size_t insertAt = std::min(destination - below, rest.size());
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(insertAt),
                std::make_move_iterator(moving.begin()), std::make_move_iterator(moving.end()));
    apps = std::move(rest);
}

std::optional<AppKeyAllowlist::EditRefusal>
AppKeyAllowlist::apply(const AppKeyEdit& edit,
                       const std::unordered_map<std::string, AppKey>& installed) {
    const std::string& id = edit.bundleID();
    if (!isValid(id)) return EditRefusal::malformed;
    switch (edit.op()) {
    case AppKeyEdit::Op::add: {
        const auto found = installed.find(id);
        // The map's key is not enough: add takes the id from the entry, so an entry with another
        // id would list a different app.
        if (found == installed.end() || found->second.bundleID != id) {
            return EditRefusal::notInstalled;
        }
        // Asked before the limit, so adding a listed app to a full list answers noChange, not
        // full.
        if (contains(id)) return EditRefusal::noChange;
        if (apps.size() >= maxApps) return EditRefusal::full;
        // The id, repeats and the limit are settled by now, so add can fail only on a name that
        // comes out empty.
        if (!add(found->second)) return EditRefusal::malformed;
        return std::nullopt;
    }
    case AppKeyEdit::Op::remove:
        if (!contains(id)) return EditRefusal::noChange;
        remove(id);
        return std::nullopt;
    case AppKeyEdit::Op::move: {
        const auto at = std::find_if(apps.begin(), apps.end(),
                                     [&](const AppKey& app) { return app.bundleID == id; });
        if (at == apps.end()) return EditRefusal::noChange;
        const auto current = static_cast<std::size_t>(at - apps.begin());
        const std::size_t last = apps.size() - 1;
        // An index of 0 or less means the first place, one past the end the last. The test comes
        // before the cast, which would make a negative number huge.
        const std::size_t target =
            edit.index() <= 0 ? 0 : std::min(static_cast<std::size_t>(edit.index()), last);
        if (target > current) {
            // move counts places with the entry still in the list, so going down needs one more:
            // in A B C, A to place 1 is destination 2, inserted at 2 - 1 = 1, giving B A C.
            move({current}, target + 1);
        } else if (target < current) {
            move({current}, target);
        }
        // A move to the place the app already has also counts as done, not as noChange.
        return std::nullopt;
    }
    }
    return EditRefusal::malformed;
}

std::optional<std::filesystem::path> AppKeyAllowlist::launchURL(
    std::string_view bundleID,
    const std::unordered_map<std::string, std::filesystem::path>& installed) const {
    // Being installed is not enough: an app off the list gets no path, nor does a listed one that
    // is not installed.
    if (!contains(bundleID)) return std::nullopt;
    const auto found = installed.find(std::string(bundleID));
    if (found == installed.end()) return std::nullopt;
    return found->second;
}

}  // namespace vellox::companion
