/*
 * Keeps one optional trust book behind a mutex that each method holds for its whole body, so
 * callers get whole copies.
 */
#include "VelloxQUIC/MemoryTrustBookStore.h"

namespace vellox::quic {

std::optional<link::TrustBook> MemoryTrustBookStore::load() {
    std::lock_guard lock(mutex_);
    return book_;
}

void MemoryTrustBookStore::save(const link::TrustBook& book) {
    std::lock_guard lock(mutex_);
    // Thrown before the assignment, so a failed save leaves the earlier book in place.
    if (failSaves_) throw TrustStoreError::keychain(failedSaveStatus);
    book_ = book;
}

void MemoryTrustBookStore::delete_() {
    std::lock_guard lock(mutex_);
    book_.reset();
}

void MemoryTrustBookStore::setFailSaves(bool fail) {
    std::lock_guard lock(mutex_);
    failSaves_ = fail;
}

std::optional<link::TrustBook> MemoryTrustBookStore::stored() const {
    std::lock_guard lock(mutex_);
    return book_;
}

}  // namespace vellox::quic
