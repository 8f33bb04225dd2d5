#include "PlatformLinux/FileDefaultsStore.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellox::platform {

struct FileDefaultsStore::Document {
    nlohmann::json json = nlohmann::json::object();
};

namespace {

using Json = nlohmann::json;

constexpr const char* dataMember = "data";
// Far above any settings file we write; a bigger file is not ours.
constexpr std::size_t maxFileBytes = 16 << 20;

std::string base64(const DefaultsValue::Data& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<DefaultsValue::Data> fromBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return DefaultsValue::Data{};
    DefaultsValue::Data out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // The block decoder counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(n);
    if (text.back() == '=') --size;
    if (text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

std::optional<DefaultsValue> toValue(const Json& json) {
    switch (json.type()) {
    case Json::value_t::boolean: return DefaultsValue(json.get<bool>());
    case Json::value_t::number_integer: return DefaultsValue(json.get<int64_t>());
    case Json::value_t::number_unsigned: {
        const auto value = json.get<uint64_t>();
        if (value <= uint64_t(std::numeric_limits<int64_t>::max())) {
            return DefaultsValue(static_cast<int64_t>(value));
        }
        return DefaultsValue(static_cast<double>(value));
    }
    case Json::value_t::number_float: return DefaultsValue(json.get<double>());
    case Json::value_t::string: return DefaultsValue(json.get<std::string>());
    case Json::value_t::array: {
        DefaultsValue::Array array;
        array.reserve(json.size());
        for (const auto& element : json) {
            auto value = toValue(element);
            if (!value) return std::nullopt;
            array.push_back(std::move(*value));
        }
        return DefaultsValue(std::move(array));
    }
    case Json::value_t::object: {
        if (json.size() != 1 || !json.contains(dataMember)) return std::nullopt;
        const auto& text = json[dataMember];
        if (!text.is_string()) return std::nullopt;
        auto bytes = fromBase64(text.get<std::string>());
        if (!bytes) return std::nullopt;
        return DefaultsValue(std::move(*bytes));
    }
    default: return std::nullopt;
    }
}

Json toJson(const DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, DefaultsValue::Data>) {
                return Json{{dataMember, base64(v)}};
            } else if constexpr (std::is_same_v<T, DefaultsValue::Array>) {
                Json array = Json::array();
                for (const auto& element : v)
                    array.push_back(toJson(element));
                return array;
            } else if constexpr (std::is_same_v<T, double>) {
                // JSON has no infinity or NaN; such a value is not kept.
                return std::isfinite(v) ? Json(v) : Json();
            } else {
                return Json(v);
            }
        },
        value.storage);
}

struct WriteError {
    std::string text;
};

[[noreturn]] void fail(std::string_view operation, int status) {
    throw WriteError{std::string(operation) + ": " + std::strerror(status)};
}

// The whole file, or nothing when there is none; an unreadable or oversized file gives an
// error number.
std::optional<std::string> readFile(const std::filesystem::path& file, int& error) {
    error = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) error = errno;
        return std::nullopt;
    }
    std::string out;
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) break;
        out.append(buffer.data(), static_cast<std::size_t>(n));
        if (out.size() > maxFileBytes) {
            error = EFBIG;
            break;
        }
    }
    ::close(fd);
    if (error != 0) return std::nullopt;
    return out;
}

}  // namespace

FileDefaultsStore::FileDefaultsStore(std::filesystem::path file)
    : file_(std::move(file)), document_(std::make_unique<Document>()) {
    load();
}

FileDefaultsStore::~FileDefaultsStore() = default;

std::optional<std::filesystem::path> FileDefaultsStore::defaultFile() {
    // The base directory rules: a relative XDG_CONFIG_HOME is invalid and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return std::filesystem::path(config) / "vellox" / "defaults.json";
    }
    std::filesystem::path home;
    if (const char* value = std::getenv("HOME"); value && value[0] == '/') {
        home = value;
    } else {
        std::array<char, 4096> buffer{};
        struct passwd entry {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir && found->pw_dir[0] == '/') {
            home = found->pw_dir;
        }
    }
    if (home.empty()) return std::nullopt;
    return home / ".config" / "vellox" / "defaults.json";
}

void FileDefaultsStore::load() {
    int error = 0;
    auto text = readFile(file_, error);
    if (!text && error == 0) return;  // no file yet: empty settings
    if (text) {
        Json json = Json::parse(*text, nullptr, false);
        if (!json.is_discarded() && json.is_object()) {
            document_->json = std::move(json);
            return;
        }
    }
    // Unreadable or not ours: keep the file for the user under another name and start empty.
    for (int n = 0; n < 1000; ++n) {
        auto aside = file_;
        aside += n == 0 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            movedAside_ = aside;
            return;
        }
        if (errno != EEXIST) break;
    }
}

std::optional<DefaultsValue> FileDefaultsStore::object(std::string_view key) const {
    const auto& json = document_->json;
    auto it = json.find(key);
    if (it == json.end()) return std::nullopt;
    return toValue(*it);
}

void FileDefaultsStore::set(std::string_view key, DefaultsValue value) {
    document_->json[std::string(key)] = toJson(value);
    write();
}

void FileDefaultsStore::remove(std::string_view key) {
    auto& json = document_->json;
    auto it = json.find(key);
    if (it == json.end()) return;
    json.erase(it);
    write();
}

void FileDefaultsStore::write() {
    try {
        const auto folder = file_.parent_path();
        std::error_code ignored;
        std::filesystem::create_directories(folder.parent_path(), ignored);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("create the folder", errno);

        const std::string bytes = document_->json.dump(2) + "\n";
        std::string temporary = file_.string() + ".tmp-XXXXXX";
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) fail("create a temporary file", errno);
        auto discard = [&](std::string_view operation, int status) {
            ::close(fd);
            ::unlink(temporary.c_str());
            fail(operation, status);
        };
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                discard("write the settings", errno);
            }
            written += static_cast<std::size_t>(n);
        }
        if (::fsync(fd) != 0) discard("flush the settings", errno);
        if (::close(fd) != 0) {
            const int status = errno;
            ::unlink(temporary.c_str());
            fail("close the settings", status);
        }
        if (::rename(temporary.c_str(), file_.c_str()) != 0) {
            const int status = errno;
            ::unlink(temporary.c_str());
            fail("replace the settings", status);
        }
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        lastWriteError_.reset();
    } catch (const WriteError& error) {
        lastWriteError_ = error.text;
    }
}

}  // namespace vellox::platform
