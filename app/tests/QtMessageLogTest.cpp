#include "app/QtMessageLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <optional>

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

// While Qt makes the application its words are held back, and written in order once it is made;
// a fatal word hands all of them, that one last, to the start's end in place of Qt's abort.
TEST(QtMessageLog, AStartWatchHoldsQtsWordsUntilTheApplicationIsMade) {
    installQtMessageLog();
    testing::internal::CaptureStderr();
    std::optional<QtStartWatch> watch;
    watch.emplace([](const std::string&) { ADD_FAILURE() << "no fatal word was said"; });
    qWarning("first");
    qCCritical(xcbCategory, "second");
    const std::string whileHeld = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    watch.reset();
    qInfo("after");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(whileHeld, "");
    EXPECT_EQ(said, "vellox[qt] warning: first\n"
                    "vellox[qt] error: qt.qpa.xcb: second\n"
                    "vellox[qt]: after\n");

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QtStartWatch failing([](const std::string& qtSaid) {
                std::fprintf(stderr, "the start ended after: %s", qtSaid.c_str());
                std::_Exit(4);
            });
            qCWarning(xcbCategory, "could not connect to display :9");
            qFatal("no Qt platform plugin could be initialized");
        },
        ::testing::ExitedWithCode(4),
        ::testing::EndsWith(
            "the start ended after: vellox[qt] warning: qt.qpa.xcb: could not connect "
            "to display :9\nvellox[qt] error: no Qt platform plugin could be "
            "initialized\n"));
    qInstallMessageHandler(nullptr);
}
