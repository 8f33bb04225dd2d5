/*
 * Writes the receiver's log lines to the systemd journal or, failing that, to standard error. The
 * choice is made once, when the log is opened, by whether the journal's socket can be written to;
 * the object returned then keeps to its one destination.
 */
#include "ReceiverLinux/JournalSystemLog.h"

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace vellox::receiver {

namespace {

constexpr const char* journalSocket = "/run/systemd/journal/socket";

int priorityOf(ReceiverLogLevel level) {
    switch (level) {
    case ReceiverLogLevel::info: return LOG_INFO;
    case ReceiverLogLevel::warning: return LOG_WARNING;
    case ReceiverLogLevel::error: return LOG_ERR;
    }
    // Reached only by a value outside the enumerators.
    return LOG_INFO;
}

class JournalLog final : public ReceiverSystemLog {
public:
    void write(std::string_view category, ReceiverLogLevel level, std::string_view text) override {
        // A view need not end in a null byte, which "%s" relies on, so the text is copied first.
        const std::string message(text);
        std::string field = "VELLOX_CATEGORY=";
        field += category;
        // The category goes in as an argument to "%s", never as the format itself, so a percent
        // sign in it stays plain text. The final nullptr ends the argument list.
        sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", priorityOf(level),
                        "SYSLOG_IDENTIFIER=vellox", "%s", field.c_str(), nullptr);
    }
};

// In the shape of the program's other lines on standard error: "vellox[keys]: ...", with the
// level named only when it is a warning or an error.
class StandardErrorLog final : public ReceiverSystemLog {
public:
    void write(std::string_view category, ReceiverLogLevel level, std::string_view text) override {
        std::lock_guard lock(mutex);
        const std::string_view named =
            level == ReceiverLogLevel::info ? std::string_view() : rawValue(level);
        // The lengths go in as precisions because the views need not be null-terminated. At info
        // level both the space and the name come out empty, giving "vellox[keys]: text".
        std::fprintf(stderr, "vellox[%.*s]%s%.*s: %.*s\n", static_cast<int>(category.size()),
                     category.data(), named.empty() ? "" : " ", static_cast<int>(named.size()),
                     named.data(), static_cast<int>(text.size()), text.data());
    }

private:
    std::mutex mutex;
};

}  // namespace

std::shared_ptr<ReceiverSystemLog> openSystemLog() {
    if (auto journal = openJournal()) return journal;
    return std::make_shared<StandardErrorLog>();
}

std::shared_ptr<ReceiverSystemLog> openJournal() {
    if (access(journalSocket, W_OK) == 0) return std::make_shared<JournalLog>();
    return nullptr;
}

}  // namespace vellox::receiver
