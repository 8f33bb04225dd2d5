#pragma once

#include "Platform/DefaultsStore.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::platform {

// The contents of the settings file: one JSON object from key names to values. Booleans, numbers,
// texts and lists are plain JSON; bytes are an object with one member "data" holding their
// base64. Members of other shapes are kept as they are (so they survive a write) but read as
// absent. Containers nest at most `maxDepth` deep, counting the outer object, both in what is
// read and in what is written, so nothing that reads or writes a document recurses without
// bound.
class DefaultsDocument {
public:
    static constexpr std::size_t maxDepth = 32;

    DefaultsDocument();  // empty
    ~DefaultsDocument();
    DefaultsDocument(DefaultsDocument&&) noexcept;
    DefaultsDocument& operator=(DefaultsDocument&&) noexcept;

    // Nothing when the text is not one JSON object, or nests deeper than maxDepth.
    static std::optional<DefaultsDocument> parse(std::string_view text);

    // The member as a value; nothing when it is absent or of a shape we never write.
    std::optional<DefaultsValue> object(std::string_view key) const;
    // False, and nothing changed, when the value nests too deeply to be read back.
    bool set(std::string_view key, const DefaultsValue& value);
    // False when the key was absent.
    bool remove(std::string_view key);
    std::vector<std::string> keys() const;

    // The document as the file holds it (indented, ending in a line break).
    std::string text() const;

private:
    struct Contents;
    std::unique_ptr<Contents> json_;
};

}  // namespace vellox::platform
