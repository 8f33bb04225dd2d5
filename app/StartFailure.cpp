/*
 * Turns a failure reason into a sentence and shows it through a Qt application that lives for this
 * one call. While Qt starts, a watch stands by whose callback ends the process if Qt cannot make
 * its platform. After that the window and a termination signal source share one event loop, and
 * either of them can quit it.
 */
#include "app/StartFailure.h"

#include "CompanionUI/AppIconArt.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/StartFailureView.h"
#include "CompanionUI/WindowFit.h"
#include "PlatformLinux/OwnSignalAction.h"
#include "app/QtMessageLog.h"
#include "app/StartupChecks.h"
#include "app/TerminationSignals.h"
#include "app/XlibConnectionLoss.h"

#include <QApplication>

#include <cstdio>

namespace vellox::app {

void showStartFailure(int argc, char** argv, const std::string& reason,
                      const std::optional<std::string>& platformOption) {
    if (drawsWithoutScreen(platformOption)) return;
    // An X server gone since the check ends this start as one without a display.
    std::optional<QtStartWatch> qtStarting;
    qtStarting.emplace([&platformOption](const std::string& qtSaid) {
        endStartQtRefused(platformOption, qtSaid);
    });
    QApplication application(argc, argv);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) endQuietlyOnXConnectionLoss();
    // Dropped only once the application exists and the xcb handler is set, so the X connection is
    // covered by one or the other throughout.
    qtStarting.reset();
    QApplication::setApplicationName(QStringLiteral("Stylora"));
    QApplication::setDesktopFileName(QStringLiteral("vellox"));
    QApplication::setWindowIcon(companion::appIcon());
    companion::installKitAccessibility();
    QString sentence = QString::fromStdString(reason);
    // "no display" becomes "no display.", while a reason that already ends in a full stop stays as
    // it is.
    if (!sentence.endsWith(QLatin1Char('.'))) sentence += QLatin1Char('.');
    // Declared after the application, so it is destroyed before it.
    companion::StartFailureView view(sentence, [] { QApplication::quit(); });
    companion::placeWindowCentred(&view, view.sizeHint(), view.minimumSizeHint());
    companion::presentWindow(&view);
    // Nothing is held here: a signal whose own action ends the process takes it at once.
    TerminationSignalSource termination([](const TerminationSignal& signal) {
        if (signal.endsByOwnAction()) platform::endAsSignalDoes(signal.number);
        QApplication::quit();
    });
    std::printf("vellox: said why in a window\n");
    std::fflush(stdout);
    QApplication::exec();
}

}  // namespace vellox::app
