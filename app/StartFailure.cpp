#include "app/StartFailure.h"

#include "CompanionUI/AppIconArt.h"
#include "CompanionUI/StartFailureView.h"
#include "CompanionUI/WindowFit.h"
#include "app/TerminationSignals.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vellox::app {

void showStartFailure(int argc, char** argv, const std::string& reason) {
    if (const char* platform = std::getenv("QT_QPA_PLATFORM")) {
        const std::string_view name = platform;
        if (name.starts_with("offscreen") || name.starts_with("minimal")) return;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Stylora"));
    QApplication::setDesktopFileName(QStringLiteral("vellox"));
    QApplication::setWindowIcon(companion::appIcon());
    QString sentence = QString::fromStdString(reason);
    if (!sentence.endsWith(QLatin1Char('.'))) sentence += QLatin1Char('.');
    companion::StartFailureView view(sentence, [] { QApplication::quit(); });
    companion::placeWindowCentred(&view, view.sizeHint(), view.minimumSizeHint());
    companion::presentWindow(&view);
    TerminationSignalSource termination([](const std::string&) { QApplication::quit(); });
    std::printf("vellox: said why in a window\n");
    std::fflush(stdout);
    QApplication::exec();
}

}  // namespace vellox::app
