#pragma once

#include "VelloxCompanionCore/AppKeyAllowlist.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What the App keys page of the settings works out without a toolkit: the drag arithmetic of its
// list, the moves it asks of the model, and the picker's lists and texts.
namespace vellox::companion::AppKeysPage {

// Every row, with the space below it, counts as this tall while dragging.
inline constexpr double rowPitch = 56;
inline constexpr double minimumDragDistance = 2;

// Where the dragged row `dragging` would land: dragY / 56 rounded (halves away from zero),
// clamped to the list. Nothing without a drag or an empty list.
std::optional<std::size_t> dragTarget(std::optional<std::size_t> dragging, double dragY,
                                      std::size_t count);
// How far row `row` is shifted while the drag is on: the dragged row follows the pointer, the
// rows it passed make room by one pitch; 0 without a drag.
double rowOffset(std::size_t row, std::optional<std::size_t> dragging, double dragY,
                 std::size_t count);

// The model's reorder call for moving the app at `from` to `to`: one source and the destination
// counted before the app is taken out. Nothing when the two are equal or either is outside the
// list (so "Move up" on the first row does nothing).
struct Move {
    std::set<std::size_t> sources;
    std::size_t destination = 0;
    bool operator==(const Move&) const = default;
};
std::optional<Move> move(std::size_t from, std::size_t to, std::size_t count);

// "5 of 16".
std::string countNote(const AppKeyAllowlist& allowlist);

// The picker below the list.
inline constexpr std::size_t pageSize = 24;
inline constexpr std::size_t columns = 8;
inline constexpr std::size_t maxSuggestions = 8;

struct Picker {
    std::vector<AppKey> suggestions;         // empty while a query is typed
    std::vector<std::vector<AppKey>> pages;  // at least one, maybe empty
    std::size_t shownPage = 0;               // the asked page clamped to the last
    std::string allCaption;                  // "All apps" or "Matches"
    std::optional<std::string> emptyText;    // instead of the grid when nothing is left
    bool scanning = false;                   // "Looking for apps…" in place of the lists
    bool full = false;

    std::size_t candidateCount() const;
};

// Installed apps not on the list that match the query, in installed order.
std::vector<AppKey> candidates(const std::vector<AppKey>& installed,
                               const AppKeyAllowlist& allowlist, const std::string& query);
// Up to 8 suggested creative apps not on the list; none while a query is typed.
std::vector<AppKey> suggestions(const std::vector<AppKey>& installed,
                                const AppKeyAllowlist& allowlist, const std::string& query);
Picker picker(const std::vector<AppKey>& installed, bool isScanning,
              const AppKeyAllowlist& allowlist, const std::string& query, std::size_t page);

std::string pickerNote(const AppKeyAllowlist& allowlist);  // "Wheel is full" or "3 of 16"
std::string pickerFooter(const AppKeyAllowlist& allowlist);
std::string pageLabel(std::size_t shownPage, std::size_t pageCount);  // "Page 2 of 3"
std::string cellAccessibleName(const AppKey& app, bool full);

}  // namespace vellox::companion::AppKeysPage
