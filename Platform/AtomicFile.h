#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace vellox::platform {

// Writes a whole file atomically: the bytes go to a new hidden temporary file in the same folder
// (created with `mode`, never following a link), are flushed, and the temporary file is renamed
// over the path, then the folder is flushed, so a reader sees the old file or the whole new one,
// never a torn one. On failure the temporary file is removed and std::system_error is thrown,
// naming the step.
void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         unsigned mode = 0644);

}  // namespace vellox::platform
