#include "app/QtMessageLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QtGlobal>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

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

// While Qt makes the application its words are held back, with what the X library under it
// writes to standard error itself, and written in the order they came once it is made; a fatal
// word hands all of it, that one last, to the start's end in place of Qt's abort.
TEST(QtMessageLog, AStartWatchHoldsStandardErrorUntilTheApplicationIsMade) {
    installQtMessageLog();
    // Standard error goes to a file of the test's, read as it goes.
    char pattern[] = "/tmp/vellox-qt-log-XXXXXX";
    const int file = mkstemp(pattern);
    ASSERT_GE(file, 0);
    unlink(pattern);
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    const auto written = [file] {
        std::string text(4096, '\0');
        const ssize_t n = pread(file, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return text;
    };
    constexpr char xlibSays[] =
        "XIO:  fatal IO error 2 (No such file or directory) on X server\r\n";
    std::optional<QtStartWatch> watch;
    watch.emplace([](const std::string&) { ADD_FAILURE() << "no fatal word was said"; });
    qWarning("first");
    EXPECT_EQ(write(STDERR_FILENO, xlibSays, sizeof xlibSays - 1),
              static_cast<ssize_t>(sizeof xlibSays - 1));
    qCCritical(xcbCategory, "second");
    const std::string whileHeld = written();
    watch.reset();
    qInfo("after");
    const std::string said = written();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    EXPECT_EQ(whileHeld, "");
    EXPECT_EQ(said, std::string("vellox[qt] warning: first\n") + xlibSays +
                        "vellox[qt] error: qt.qpa.xcb: second\n"
                        "vellox[qt]: after\n");

    // Taken, what was held is not written: the start's end says it in its own words.
    testing::internal::CaptureStderr();
    watch.emplace([](const std::string&) { ADD_FAILURE() << "no fatal word was said"; });
    qWarning("held");
    const std::string taken = watch->takeHeld();
    watch.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(taken, "vellox[qt] warning: held\n");

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QtStartWatch failing([](const std::string& held) {
                std::fprintf(stderr, "the start ended after: %s", held.c_str());
                std::_Exit(4);
            });
            qCWarning(xcbCategory, "could not connect to display :9");
            (void)!write(STDERR_FILENO, xlibSays, sizeof xlibSays - 1);
            qFatal("no Qt platform plugin could be initialized");
        },
        ::testing::ExitedWithCode(4),
        ::testing::EndsWith(std::string("the start ended after: vellox[qt] warning: qt.qpa.xcb: "
                                        "could not connect to display :9\n") +
                            xlibSays +
                            "vellox[qt] error: no Qt platform plugin could be initialized\n"));
    qInstallMessageHandler(nullptr);
}
