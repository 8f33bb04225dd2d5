/*
 * Builds the two kinds of export refusal through the private constructor; each factory fills only
 * its own detail, so refused paths come with size 0 and a size comes with no paths.
 */
#include "VelloxDiagnostics/ExportFailure.h"

#include <utility>

namespace vellox::diagnostics {

ExportFailure ExportFailure::unsafe(std::vector<std::string> paths) {
    return ExportFailure(Kind::unsafe, std::move(paths), 0);
}

ExportFailure ExportFailure::tooLarge(int64_t size) {
    return ExportFailure(Kind::tooLarge, {}, size);
}

const char* ExportFailure::what() const noexcept {
    return kind_ == Kind::unsafe ? "the diagnostics file holds content that may not leave"
                                 : "the diagnostics file is too large";
}

}  // namespace vellox::diagnostics
