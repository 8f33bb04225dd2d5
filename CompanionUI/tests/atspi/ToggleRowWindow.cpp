// A window with one toggle row, shown on the X server of DISPLAY, for the AT-SPI test to read.

#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacWindowSurface.h"

#include <QApplication>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    using namespace vellox::companion;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KitToggleRowWindow"));
    MacWindowSurface window(MenuGlass::solid);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* row = new MacToggleRow(QStringLiteral("Pause input"), std::nullopt, std::nullopt, false,
                                 std::nullopt, true, {});
    column->addWidget(row);
    window.setContent(content);
    window.resize(360, 120);
    window.show();
    return QApplication::exec();
}
