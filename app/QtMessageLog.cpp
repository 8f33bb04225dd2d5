/*
 * Shapes Qt's messages into prefixed log lines and can hold standard error back while the
 * application starts. Each message passes through the installed handler, which formats it and then
 * either writes it or, when it is fatal and a watch is armed, gives it to that watch. A watch
 * points descriptor 2 at an in-memory file, and release puts the real one back and reads the file
 * out. The armed watch is shared through one pointer, and watchMutex guards the changes to it and
 * to the watch's descriptors.
 */
#include "app/QtMessageLog.h"

#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

namespace vellox::app {

namespace {

std::mutex watchMutex;
std::atomic<QtStartWatch*> watching{nullptr};

void writeLines(const std::string& lines) {
    // One write, so that lines from two threads never interleave.
    std::fputs(lines.c_str(), stderr);
    std::fflush(stderr);
}

const char* levelOf(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg: return "";
    case QtWarningMsg: return " warning";
    case QtCriticalMsg:
    case QtFatalMsg: return " error";
    }
    return "";
}

}  // namespace

struct QtStartWatchAccess {
    // Whether a fatal message was taken by a watch: handed, with everything held before it, to
    // its end.
    static bool hold(QtMsgType type, const std::string& lines) {
        // Other messages leave before the lock is taken; while a watch holds standard error, the
        // ordinary write puts them into its file.
        if (type != QtFatalMsg) return false;
        std::unique_lock lock(watchMutex);
        QtStartWatch* watch = watching.load();
        if (!watch) return false;
        writeLines(lines);
        const std::string said = watch->release();
        const QtStartWatch::Failed failed = watch->failed_;
        // Disarmed and unlocked before the callback runs: a second fatal message is not taken
        // again, and the callback may call takeHeld, which locks the same mutex.
        watching.store(nullptr);
        lock.unlock();
        if (failed) failed(said);
        // Qt aborts once this returns: what it said goes out first.
        writeLines(said);
        return true;
    }
};

namespace {

void writeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string lines = qtLogLines(type, context, message);
    if (QtStartWatchAccess::hold(type, lines)) return;
    writeLines(lines);
}

}  // namespace

std::string qtLogLines(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string prefix = std::string("vellox[qt]") + levelOf(type) + ": ";
    std::string out;
    const QString text = qFormatLogMessage(type, context, message);
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Blank lines are dropped: a warning formatted as "a\n\nb" becomes "vellox[qt] warning: a"
        // and "vellox[qt] warning: b".
        if (line.trimmed().isEmpty()) continue;
        out += prefix + line.toStdString() + "\n";
    }
    return out;
}

void installQtMessageLog() {
    qInstallMessageHandler(writeQtMessage);
}

QtStartWatch::QtStartWatch(Failed failed) : failed_(std::move(failed)) {
    std::lock_guard lock(watchMutex);
    std::fflush(stderr);
    // Without a file to hold it in, what is said goes out as it comes.
    holding_ = memfd_create("vellox-qt-start", MFD_CLOEXEC);
    // The copy gets descriptor 3 or higher, so it cannot land on a closed standard stream's
    // number.
    if (holding_ >= 0) standardError_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (standardError_ < 0 || dup2(holding_, STDERR_FILENO) < 0) {
        if (standardError_ >= 0) close(standardError_);
        if (holding_ >= 0) close(holding_);
        standardError_ = holding_ = -1;
    }
    watching.store(this);
}

std::string QtStartWatch::release() {
    if (holding_ < 0) return {};
    std::fflush(stderr);
    dup2(standardError_, STDERR_FILENO);
    close(standardError_);
    std::string held;
    char bytes[4096];
    ssize_t n = 0;
    // Descriptor 2 shared this file's offset, which its writes moved to the end; pread with an
    // offset of its own reads from the start.
    off_t at = 0;
    while ((n = pread(holding_, bytes, sizeof bytes, at)) > 0 || (n < 0 && errno == EINTR)) {
        if (n < 0) continue;
        held.append(bytes, static_cast<std::size_t>(n));
        at += n;
    }
    close(holding_);
    standardError_ = holding_ = -1;
    return held;
}

std::string QtStartWatch::takeHeld() {
    std::lock_guard lock(watchMutex);
    if (watching.load() == this) watching.store(nullptr);
    return release();
}

QtStartWatch::~QtStartWatch() {
    std::string held;
    {
        std::lock_guard lock(watchMutex);
        if (watching.load() == this) watching.store(nullptr);
        held = release();
    }
    if (!held.empty()) writeLines(held);
}

}  // namespace vellox::app
