#pragma once

#include "Platform/DefaultsStore.h"
#include "PlatformLinux/DefaultsDocument.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vellox::platform {

// The user's settings as one JSON object in a file (see DefaultsDocument for its form), by
// default $XDG_CONFIG_HOME/vellox/defaults.json (or ~/.config/vellox/defaults.json). The file is
// read when the store is made; every write replaces it whole through a temporary file in the same
// folder that is flushed and renamed into place, so a crash leaves the old settings or the new
// ones. Another program may share the file (two copies of the app, or tools): so a write holds an
// exclusive lock (flock) on the folder, reads the file again, applies only the one key that
// changed and writes the result, and no setting another program wrote is lost.
//
// A file that was read whole but is not a settings document (not a JSON object, or nested too
// deeply) is moved aside (to "<name>.damaged", or "<name>.damaged-N" when that exists) and the
// store starts empty, so a bad file is never read as settings nor lost. A file that cannot be
// opened or read (no access, an I/O error, a link, anything but a regular file) is left alone:
// the store starts empty, reports the failure in loadError(), and writes nothing to disk for the
// rest of the run, so the user's settings are never replaced by defaults.
//
// Lives on the main thread.
class FileDefaultsStore : public DefaultsStore {
public:
    explicit FileDefaultsStore(std::filesystem::path file);

    // $XDG_CONFIG_HOME/vellox/defaults.json when XDG_CONFIG_HOME is an absolute path, else
    // ~/.config/vellox/defaults.json (HOME, or the password database when HOME is unset); nothing
    // when no home folder can be found.
    static std::optional<std::filesystem::path> defaultFile();

    const std::filesystem::path& file() const { return file_; }
    // Where a damaged file was moved when this store was made, if it was.
    const std::optional<std::filesystem::path>& movedAside() const { return movedAside_; }
    // What the user should be told once about the file as it was found, naming the kept copy of
    // a damaged file; nothing when there is nothing to tell.
    std::optional<std::string> loadNotice() const;
    // Why the file could not be read when this store was made (the operation and the system's
    // reason); while set, nothing is written to disk.
    const std::optional<std::string>& loadError() const { return loadError_; }
    // The last write that failed (the operation and the system's reason); cleared by a write
    // that succeeds. The value stays in memory for this run either way.
    const std::optional<std::string>& lastWriteError() const { return lastWriteError_; }
    std::optional<std::string> unsavedBecause() const override { return lastWriteError_; }

    std::optional<DefaultsValue> object(std::string_view key) const override;
    // A value nested deeper than a settings file may be is not kept (lastWriteError says so).
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;

private:
    void load();
    void moveAside();
    // Applies the change to the settings as stored now and writes them back.
    void write(const std::function<void(DefaultsDocument&)>& change);

    std::filesystem::path file_;
    DefaultsDocument document_;
    std::optional<std::filesystem::path> movedAside_;
    std::optional<std::string> loadError_;
    std::optional<std::string> lastWriteError_;
};

}  // namespace vellox::platform
