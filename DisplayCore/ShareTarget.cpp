/*
 * Builds target identities; the prefix keeps display-7 apart from window-7.
 */
#include "DisplayCore/ShareTarget.h"

namespace vellox::display {

std::string ShareTarget::identifier() const {
    return (kind == Kind::display ? "display-" : "window-") + std::to_string(id);
}

}  // namespace vellox::display
