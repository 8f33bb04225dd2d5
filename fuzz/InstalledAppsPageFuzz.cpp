// Installed-app pages from the Mac, as the iPad reads them. Whatever decodes must encode back to
// the same bytes and decode to the same value; collection must never trap.
#include "LinkFraming/InstalledAppList.h"
#include "LinkFraming/InstalledAppsCollector.h"
#include "LinkFraming/InstalledAppsPage.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <variant>

using namespace vellox::framing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> bytes(data, size);

    if (auto page = InstalledAppsPage::decode(bytes)) {
        const auto encoded = page->encode();
        if (!std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end())) std::abort();
        if (InstalledAppsPage::decode(encoded) != page) std::abort();

        // The page's apps as a list: sanitising what a reader accepted keeps every app but
        // repeats, and the list's own pages collect back into the same list.
        const InstalledAppList list(page->apps);
        InstalledAppsCollector collector;
        InstalledAppsCollector::Outcome outcome;
        for (const auto& message : list.pages()) {
            if (message.size() > InstalledAppsPage::maxMessageBytes) std::abort();
            outcome = collector.push(message);
        }
        auto* complete = std::get_if<InstalledAppsCollector::Complete>(&outcome);
        if (!complete || complete->list != list || complete->revision != list.revision()) {
            std::abort();
        }
    }

    // The input as a run of pages, each preceded by a one-byte length.
    InstalledAppsCollector collector;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        collector.push(bytes.subspan(at + 1, length));
        at += 1 + length;
    }
    return 0;
}
