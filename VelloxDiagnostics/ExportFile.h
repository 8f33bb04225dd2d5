#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace vellox::diagnostics {

// Writes a finished export file at the path the user chose, atomically: the bytes go to a new
// temporary file in the same folder, are flushed, and the temporary file is renamed over the
// path, so a reader sees the old file or the whole new one, never a torn one. On failure the
// temporary file is removed and std::system_error is thrown.
void writeExportFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace vellox::diagnostics
