#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace vellox::diagnostics {

// Why an export produced no file: the sanitizer refused content (the refused paths, or the single
// entry "not JSON"), or the encoded file is larger than the limit (its size in bytes).
class ExportFailure : public std::exception {
public:
    enum class Kind : uint8_t { unsafe, tooLarge };

    static ExportFailure unsafe(std::vector<std::string> paths);
    static ExportFailure tooLarge(int64_t size);

    Kind kind() const { return kind_; }
    const std::vector<std::string>& paths() const { return paths_; }
    int64_t size() const { return size_; }

    const char* what() const noexcept override;

    bool operator==(const ExportFailure& other) const {
        return kind_ == other.kind_ && paths_ == other.paths_ && size_ == other.size_;
    }

private:
    ExportFailure(Kind kind, std::vector<std::string> paths, int64_t size)
        : kind_(kind), paths_(std::move(paths)), size_(size) {}

    Kind kind_;
    std::vector<std::string> paths_;
    int64_t size_;
};

}  // namespace vellox::diagnostics
