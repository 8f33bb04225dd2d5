#pragma once

#include "Platform/SecretStore.h"
#include "VelloxQUIC/TrustBookStore.h"

#include <memory>
#include <string>

namespace vellox::quic {

// The trust book as one generic item of the secret store (the file store on Linux), found by
// service and account. Keeps no state of its own besides where the item is.
class KeychainTrustBookStore : public TrustBookStore {
public:
    static constexpr const char* defaultService = "com.merrowfeld.vellox.link.trust";

    KeychainTrustBookStore(std::shared_ptr<platform::SecretStore> secrets, std::string service,
                           std::string account);

    // A missing item loads as nothing; damaged bytes (or an item the store finds damaged) are
    // unreadable; every other failure is keychain with the store's status.
    std::optional<link::TrustBook> load() override;
    // Updates the item, or adds it when there is none.
    void save(const link::TrustBook& book) override;
    void delete_() override;

    // The same removal for a book that no authority could load, so a damaged list can be
    // forgotten and a new authority made.
    static void deleteItem(platform::SecretStore& secrets, const std::string& service,
                           const std::string& account);

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

private:
    std::shared_ptr<platform::SecretStore> secrets_;
    std::string service_;
    std::string account_;
};

}  // namespace vellox::quic
