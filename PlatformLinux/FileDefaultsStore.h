#pragma once

#include "Platform/DefaultsStore.h"

#include <filesystem>
#include <memory>

namespace vellox::platform {

// The user's settings as one JSON object in a file, by default
// $XDG_CONFIG_HOME/vellox/defaults.json (or ~/.config/vellox/defaults.json). The file is read
// once, when the store is made; every write replaces it whole through a temporary file in the
// same folder that is flushed and renamed into place, so a crash leaves the old settings or the
// new ones. A file that is not a JSON object is moved aside (to "<name>.damaged", or
// "<name>.damaged-N" when that exists) and the store starts empty, so a bad file is never read as
// settings nor lost.
//
// In the file, Booleans, numbers, texts and lists are plain JSON; bytes are an object with one
// member "data" holding their base64. Members of other shapes are kept when the file is written
// again but read as absent.
//
// Lives on the main thread.
class FileDefaultsStore : public DefaultsStore {
public:
    explicit FileDefaultsStore(std::filesystem::path file);
    ~FileDefaultsStore() override;
    FileDefaultsStore(const FileDefaultsStore&) = delete;
    FileDefaultsStore& operator=(const FileDefaultsStore&) = delete;

    // $XDG_CONFIG_HOME/vellox/defaults.json when XDG_CONFIG_HOME is an absolute path, else
    // ~/.config/vellox/defaults.json (HOME, or the password database when HOME is unset); nothing
    // when no home folder can be found.
    static std::optional<std::filesystem::path> defaultFile();

    const std::filesystem::path& file() const { return file_; }
    // Where a damaged file was moved when this store was made, if it was.
    const std::optional<std::filesystem::path>& movedAside() const { return movedAside_; }
    // The last write that failed (the operation and the system's reason); cleared by a write
    // that succeeds. The value stays in memory for this run either way.
    const std::optional<std::string>& lastWriteError() const { return lastWriteError_; }

    std::optional<DefaultsValue> object(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;

private:
    void load();
    void write();

    std::filesystem::path file_;
    struct Document;  // the parsed file, kept whole so unknown members survive a write
    std::unique_ptr<Document> document_;
    std::optional<std::filesystem::path> movedAside_;
    std::optional<std::string> lastWriteError_;
};

}  // namespace vellox::platform
