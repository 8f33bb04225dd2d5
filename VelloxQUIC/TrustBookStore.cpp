/*
 * Turns a store failure into one readable sentence when the error is constructed, so that what()
 * only hands out finished text and cannot fail.
 */
#include "VelloxQUIC/TrustBookStore.h"

#include "Platform/SystemErrorText.h"

namespace vellox::quic {

namespace {

const char* stepText(TrustStoreError::Step step) {
    switch (step) {
    case TrustStoreError::Step::store: return "stored";
    case TrustStoreError::Step::read: return "read";
    case TrustStoreError::Step::remove: return "removed";
    }
    // Reached only by a value outside the enum, which a cast can produce.
    return "stored";
}

std::string errorText(TrustStoreError::Kind kind, int32_t status, const std::string& path,
                      TrustStoreError::Step step, const std::string& lacking) {
    using Kind = TrustStoreError::Kind;
    // Decided first, because damage has no status, step or path to report.
    if (kind == Kind::unreadable) return "The stored trusted-iPad list is damaged";
    const std::string lead = std::string("The trusted-iPad list could not be ") + stepText(step);
    const std::string where = path.empty() ? "" : ": " + path;
    if (kind == Kind::incomplete) return lead + ": its folder is there without " + lacking + where;
    return lead + ": " + platform::systemErrorText(status) + where;
}

}  // namespace

// text_ is declared before lacking_, so `lacking` is read for the sentence before it is moved
// away. Swapping the two members would lose the words.
TrustStoreError::TrustStoreError(Kind kind, int32_t status, std::string path, Step step,
                                 std::string lacking)
    : kind_(kind), status_(status), text_(errorText(kind, status, path, step, lacking)),
      lacking_(std::move(lacking)) {}

}  // namespace vellox::quic
