#include "app/QtMessageLog.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QtGlobal>

using namespace vellox::app;

namespace {

Q_LOGGING_CATEGORY(xcbCategory, "qt.qpa.xcb")

}  // namespace

// What Qt says goes through the program's log in its shape, with the level named when it is a
// warning or worse and Qt's category before Qt's text; a message of several lines is several
// lines of the log.
TEST(QtMessageLog, QtsMessagesAreLinesOfTheProgramsLog) {
    installQtMessageLog();
    testing::internal::CaptureStderr();
    qWarning("The X11 connection broke (error %d). Did the X11 server die?", 1);
    qCCritical(xcbCategory, "could not connect to display :9");
    qInfo("first line\nsecond line\n");
    const std::string said = testing::internal::GetCapturedStderr();
    qInstallMessageHandler(nullptr);
    EXPECT_EQ(said, "vellox[qt] warning: The X11 connection broke (error 1). Did the X11 server "
                    "die?\n"
                    "vellox[qt] error: qt.qpa.xcb: could not connect to display :9\n"
                    "vellox[qt]: first line\n"
                    "vellox[qt]: second line\n");
}
