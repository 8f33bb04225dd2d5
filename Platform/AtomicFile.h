#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vellox::platform {

// What happens to a file already at the name.
enum class AtomicReplace : uint8_t { replace, keepExisting };

// Writes a whole file atomically: the bytes go to a new hidden temporary file in the same folder
// ("." + name + ".tmp-" + random hex, created exclusively with `mode` less the umask, never
// following a link), are written whole and flushed, the temporary file is renamed over the name,
// and the folder is flushed, so a reader sees the old file or the whole new one, never a torn one.
// On failure the temporary file is removed and std::system_error is thrown, its text naming the
// step ("create the file", "write the file", "flush the file", "close the file", "place the file",
// "flush the folder", "open the folder").
void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         unsigned mode = 0644);

// The same inside a folder the caller holds open (`folder` is its descriptor; `name` a plain file
// name). With keepExisting a file already at the name is left alone and the result is false;
// otherwise the result is true.
bool writeFileAtomically(int folder, const std::string& name, std::span<const uint8_t> bytes,
                         unsigned mode, AtomicReplace existing = AtomicReplace::replace);

// True when the file name is one of the temporary files the writer makes (for any name), so an
// owner of a folder can find what a crash in the middle of a write left behind.
bool isAtomicTemporary(std::string_view fileName);
// How much longer a temporary file's name is than the name it stands for.
inline constexpr std::size_t atomicTemporaryNameExtra = 1 + 5 + 12;

}  // namespace vellox::platform
