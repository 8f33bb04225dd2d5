/*
 * Works out the drag arithmetic, the reorder moves and the picker contents as plain functions of
 * their arguments, with no state kept between calls. While dragging, dragTarget() gives the
 * landing row and rowOffset() builds on it to shift the others; move() turns a source and target
 * row into the model's call. picker() gathers the filtered candidates, the suggestions and the
 * pages into one value to show.
 */
#include "CompanionUI/Presentation/AppKeysPage.h"

#include "LinkFraming/AppPickerSearch.h"

#include <algorithm>
#include <cmath>

namespace vellox::companion::AppKeysPage {

std::optional<std::size_t> dragTarget(std::optional<std::size_t> dragging, double dragY,
                                      std::size_t count) {
    // The empty-list check also keeps count - 1 below from wrapping round to a huge number.
    if (!dragging || count == 0) return std::nullopt;
    // std::round takes halves away from zero; a wild translation cannot overflow the sum.
    const double steps = std::isfinite(dragY) ? std::round(dragY / rowPitch) : 0;
    // Row 1 of 5 dragged by 90 moves round(90 / 56) = 2 steps, to row 3; dragged by -500 it moves
    // -9 steps and is held at row 0. The clamp runs on doubles, before the cast, since casting a
    // negative value to size_t would be undefined.
    const double target =
        std::clamp(static_cast<double>(*dragging) + steps, 0.0, static_cast<double>(count - 1));
    return static_cast<std::size_t>(target);
}

double rowOffset(std::size_t row, std::optional<std::size_t> dragging, double dragY,
                 std::size_t count) {
    const auto target = dragTarget(dragging, dragY, count);
    if (!target) return 0;
    const std::size_t d = *dragging;
    const std::size_t t = *target;
    // The dragged row follows the raw distance, neither rounded nor clamped.
    if (row == d) return dragY;
    // With row 1 dragged to row 3, rows 2 and 3 move up by 56 and row 4 stays.
    if (d < t && row > d && row <= t) return -rowPitch;
    if (t < d && row >= t && row < d) return rowPitch;
    return 0;
}

std::optional<Move> move(std::size_t from, std::size_t to, std::size_t count) {
    // An index of 0 - 1 wraps to the largest size_t, so the range check catches it as well.
    if (from == to || from >= count || to >= count) return std::nullopt;
    // Moving 1 to 3 gives destination 4, the gap after row 3 while row 1 is still in place; moving
    // 3 to 1 gives 1.
    return Move{{from}, from < to ? to + 1 : to};
}

std::string countNote(const AppKeyAllowlist& allowlist) {
    return std::to_string(allowlist.apps.size()) + " of " +
           std::to_string(AppKeyAllowlist::maxApps);
}

std::size_t Picker::candidateCount() const {
    // Counts the apps of all pages, not just the shown one; the suggestions are not added.
    std::size_t n = 0;
    for (const auto& p : pages)
        n += p.size();
    return n;
}

std::vector<AppKey> candidates(const std::vector<AppKey>& installed,
                               const AppKeyAllowlist& allowlist, const std::string& query) {
    std::vector<AppKey> result;
    for (const auto& app : installed)
        if (!allowlist.contains(app.bundleID) &&
            framing::AppPickerSearch::matches(app.name, app.bundleID, query))
            result.push_back(app);
    return result;
}

std::vector<AppKey> suggestions(const std::vector<AppKey>& installed,
                                const AppKeyAllowlist& allowlist, const std::string& query) {
    if (!query.empty()) return {};
    std::vector<AppKey> open;
    for (const auto& app : installed)
        if (!allowlist.contains(app.bundleID)) open.push_back(app);
    // Apps already on the list are dropped before the ranking, so they take none of the places the
    // cut leaves.
    auto ranked =
        framing::AppPickerSearch::ranked(open, [](const AppKey& app) { return app.bundleID; });
    if (ranked.size() > maxSuggestions) ranked.resize(maxSuggestions);
    return ranked;
}

Picker picker(const std::vector<AppKey>& installed, bool isScanning,
              const AppKeyAllowlist& allowlist, const std::string& query, std::size_t page) {
    Picker p;
    p.full = allowlist.isFull();
    // A scan that runs while apps are already known does not hide them.
    p.scanning = isScanning && installed.empty();
    const auto found = candidates(installed, allowlist, query);
    p.suggestions = suggestions(installed, allowlist, query);
    p.pages = framing::AppPickerSearch::pages(found, static_cast<std::ptrdiff_t>(pageSize));
    // The asked page stays as it is; only the shown one follows a shrinking list.
    p.shownPage = std::min(page, p.pages.size() - 1);
    p.allCaption = query.empty() ? "All apps" : "Matches";
    if (found.empty())
        p.emptyText = query.empty() ? std::string("Every app found is already on the list.")
                                    : "No app matches \u201C" + query + "\u201D.";
    return p;
}

std::string pickerNote(const AppKeyAllowlist& allowlist) {
    return allowlist.isFull() ? "Wheel is full" : countNote(allowlist);
}

std::string pickerFooter(const AppKeyAllowlist& allowlist) {
    if (allowlist.isFull())
        return "Remove an app to add another. The iPad's wheel holds " +
               std::to_string(AppKeyAllowlist::maxApps) + ".";
    return "Your iPad can open only the apps on this list. Editing on the iPad changes this "
           "same list.";
}

std::string pageLabel(std::size_t shownPage, std::size_t pageCount) {
    return "Page " + std::to_string(shownPage + 1) + " of " + std::to_string(pageCount);
}

std::string cellAccessibleName(const AppKey& app, bool full) {
    return full ? app.name + ", wheel is full" : "Add " + app.name;
}

}  // namespace vellox::companion::AppKeysPage
