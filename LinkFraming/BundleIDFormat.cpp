#include "LinkFraming/BundleIDFormat.h"

namespace vellox::framing {

bool BundleIDFormat::isValid(std::string_view bundleID) {
    if (bundleID.empty() || bundleID.size() > maxBytes) return false;
    for (char c : bundleID) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.';
        if (!allowed) return false;
    }
    // At least two pieces, none empty: a dot somewhere, none leading, trailing or doubled.
    if (bundleID.front() == '.' || bundleID.back() == '.') return false;
    if (bundleID.find('.') == std::string_view::npos) return false;
    return bundleID.find("..") == std::string_view::npos;
}

}  // namespace vellox::framing
