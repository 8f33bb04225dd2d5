#pragma once

#include "VelloxQUIC/TrustBookStore.h"

#include <mutex>

namespace vellox::quic {

// A trust book store in memory whose saves can be made to fail, for tests and for running
// without a secret store. Safe to call from any thread.
class MemoryTrustBookStore : public TrustBookStore {
public:
    // The status a failing save reports.
    static constexpr int32_t failedSaveStatus = -36;

    explicit MemoryTrustBookStore(std::optional<link::TrustBook> book = std::nullopt,
                                  bool failSaves = false)
        : book_(std::move(book)), failSaves_(failSaves) {}

    std::optional<link::TrustBook> load() override;
    // Throws keychain with -36 while saves fail.
    void save(const link::TrustBook& book) override;
    void delete_() override;

    void setFailSaves(bool fail);
    std::optional<link::TrustBook> stored() const;

private:
    mutable std::mutex mutex_;
    std::optional<link::TrustBook> book_;
    bool failSaves_;
};

}  // namespace vellox::quic
