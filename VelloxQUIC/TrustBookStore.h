#pragma once

#include "VelloxLink/TrustBook.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace vellox::quic {

// Why the trust book could not be loaded, saved or removed. Carries no byte of the book.
class TrustStoreError : public std::exception {
public:
    enum class Kind : uint8_t {
        keychain,    // the secret store failed; status says how
        unreadable,  // the stored bytes are not a valid book
        // The book's place is there without what is kept in it beside the book in use (a folder
        // put back empty, or without the link identity): nothing is written there. lacking()
        // says what it lacks.
        incomplete,
    };

    // What the store was doing when it failed, named in the text.
    enum class Step : uint8_t { store, read, remove };

    // path: where the book lives, named in the text when known.
    static TrustStoreError keychain(int32_t status, std::string path = {},
                                    Step step = Step::store) {
        return {Kind::keychain, status, std::move(path), step};
    }
    static TrustStoreError unreadable() { return {Kind::unreadable, 0, {}, Step::read}; }
    // lacking: what the place lacks, in words ("this computer's link identity"); path: where the
    // book lives.
    static TrustStoreError incomplete(std::string lacking, std::string path,
                                      Step step = Step::store) {
        return {Kind::incomplete, 0, std::move(path), step, std::move(lacking)};
    }

    Kind kind() const { return kind_; }
    // The store's status (an errno value) for keychain; 0 otherwise.
    int32_t status() const { return status_; }
    // What an incomplete place lacks; empty otherwise.
    const std::string& lacking() const { return lacking_; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const TrustStoreError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && lacking_ == other.lacking_;
    }

private:
    TrustStoreError(Kind kind, int32_t status, std::string path, Step step,
                    std::string lacking = {});

    Kind kind_;
    int32_t status_;
    std::string text_;
    std::string lacking_;
};

// Where the Mac's trust book is kept between runs. Each operation may throw TrustStoreError.
class TrustBookStore {
public:
    virtual ~TrustBookStore() = default;

    // The stored book; nothing when none is stored.
    virtual std::optional<link::TrustBook> load() = 0;
    // Replaces the stored book.
    virtual void save(const link::TrustBook& book) = 0;
    // Removes the stored book; removing a missing book is not an error.
    virtual void delete_() = 0;
};

}  // namespace vellox::quic
