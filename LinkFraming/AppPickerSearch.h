#pragma once

#include "LinkFraming/SuggestedApps.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vellox::framing {

// Ordering, filtering and paging for the pickers that choose which Mac apps the iPad may launch.
namespace AppPickerSearch {

// The elements whose bundle id is a suggested app, in suggestion order; elements of equal priority
// keep their input order, the rest are dropped. `bundleID` maps an element to its bundle id.
template <typename T, typename BundleIDOf>
std::vector<T> ranked(const std::vector<T>& elements, BundleIDOf bundleID) {
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (priority, input index)
    order.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        std::optional<std::size_t> priority =
            SuggestedApps::position(std::string_view(bundleID(elements[i])));
        if (priority) order.emplace_back(*priority, i);
    }
    std::sort(order.begin(), order.end());
    std::vector<T> result;
    result.reserve(order.size());
    for (const auto& [priority, index] : order)
        result.push_back(elements[index]);
    return result;
}

// True when every whitespace-separated piece of the query occurs in the lower-cased
// "name bundleID"; an empty or all-space query matches everything. Lower-casing is full Unicode.
bool matches(std::string_view name, std::string_view bundleID, std::string_view query);

// Consecutive pages of up to `size` elements (a size below 1 counts as 1). An empty list still
// gives one empty page, so a picker always has a first page to show.
template <typename T>
std::vector<std::vector<T>> pages(const std::vector<T>& elements, std::ptrdiff_t size) {
    const std::size_t n = size < 1 ? 1 : static_cast<std::size_t>(size);
    std::vector<std::vector<T>> result;
    if (elements.empty()) {
        result.emplace_back();
        return result;
    }
    result.reserve((elements.size() + n - 1) / n);
    for (std::size_t start = 0; start < elements.size(); start += n) {
        const std::size_t end = std::min(elements.size(), start + n);
        result.emplace_back(elements.begin() + static_cast<std::ptrdiff_t>(start),
                            elements.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return result;
}

}  // namespace AppPickerSearch

}  // namespace vellox::framing
