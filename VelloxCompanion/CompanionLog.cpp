/*
 * Prints log lines to standard error, dropping debug lines and masking private text unless the
 * constructor's flags allow them.
 */
#include "VelloxCompanion/CompanionLog.h"

#include <cstdio>
#include <string>

namespace vellox::companion {

void StderrCompanionLog::write(std::string_view category, Level level, std::string_view text,
                               std::string_view privateText) {
    if (level == Level::debug && !showDebug) return;
    std::string shown(text);
    if (!privateText.empty()) shown += showPrivate ? std::string(privateText) : "<private>";
    // The category is printed with its length, as a string_view need not end in a zero byte.
    std::fprintf(stderr, "vellox[%.*s]%s: %s\n", static_cast<int>(category.size()), category.data(),
                 level == Level::error ? " error" : "", shown.c_str());
}

}  // namespace vellox::companion
