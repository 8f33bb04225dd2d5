#include "app/QtMessageLog.h"

#include <QString>
#include <QStringList>

#include <cstdio>

namespace vellox::app {

namespace {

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

void writeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // One write, so that lines from two threads never interleave.
    const std::string lines = qtLogLines(type, context, message);
    std::fputs(lines.c_str(), stderr);
    std::fflush(stderr);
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

}  // namespace vellox::app
