#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellox::companion {

// Where the companion model's log lines go: "output" for the receiver's lines and refused edits,
// "power" for sleep, lock and resume. A line is its public text followed by a private part that
// may name an iPad or a peer; the log keeps that part out of places others read unless the user
// asked for it.
class CompanionLog {
public:
    enum class Level : uint8_t { debug, info, error };

    virtual ~CompanionLog() = default;
    virtual void write(std::string_view category, Level level, std::string_view text,
                       std::string_view privateText = {}) = 0;
};

// Keeps every line, for tests.
class MemoryCompanionLog final : public CompanionLog {
public:
    struct Line {
        std::string category;
        Level level = Level::info;
        std::string text;  // the whole line, private part included
        std::string privateText;
        bool operator==(const Line&) const = default;
    };

    void write(std::string_view category, Level level, std::string_view text,
               std::string_view privateText = {}) override {
        lines.push_back({std::string(category), level, std::string(text) + std::string(privateText),
                         std::string(privateText)});
    }
    // The texts of one category, in order.
    std::vector<std::string> texts(std::string_view category) const {
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.category == category) out.push_back(line.text);
        return out;
    }

    std::vector<Line> lines;
};

// Writes to standard error: "vellox[power]: ..."; private text only when asked for (debug
// lines likewise), since the journal of a desktop session is readable by others.
class StderrCompanionLog final : public CompanionLog {
public:
    explicit StderrCompanionLog(bool showPrivate = false, bool showDebug = false)
        : showPrivate(showPrivate), showDebug(showDebug) {}
    void write(std::string_view category, Level level, std::string_view text,
               std::string_view privateText = {}) override;

private:
    bool showPrivate;
    bool showDebug;
};

}  // namespace vellox::companion
