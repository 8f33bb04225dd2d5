#include "app/QtMessageLog.h"

#include <QString>
#include <QStringList>

#include <atomic>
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
    // Whether the lines were taken by a watch: held, or with a fatal message handed to its end.
    static bool hold(QtMsgType type, const std::string& lines) {
        std::unique_lock lock(watchMutex);
        QtStartWatch* watch = watching.load();
        if (!watch) return false;
        watch->held_ += lines;
        if (type != QtFatalMsg) return true;
        const std::string said = std::exchange(watch->held_, {});
        const QtStartWatch::Failed failed = watch->failed_;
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
    watching.store(this);
}

std::string QtStartWatch::takeHeld() {
    std::lock_guard lock(watchMutex);
    return std::exchange(held_, {});
}

QtStartWatch::~QtStartWatch() {
    std::string held;
    {
        std::lock_guard lock(watchMutex);
        if (watching.load() == this) watching.store(nullptr);
        held = std::move(held_);
    }
    if (!held.empty()) writeLines(held);
}

}  // namespace vellox::app
