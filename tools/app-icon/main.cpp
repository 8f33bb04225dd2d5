// app-icon: writes the app's icon as PNG files of the given sizes, for the package's icon theme.
// Usage: app-icon OUTPUT-FOLDER SIZE...  (files vellox-SIZE.png)

#include "CompanionUI/AppIconArt.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: app-icon OUTPUT-FOLDER SIZE...\n");
        return 2;
    }
    // Drawing needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const std::string folder = argv[1];
    for (int i = 2; i < argc; ++i) {
        const int side = std::atoi(argv[i]);
        if (side < 1 || side > 1024) {
            std::fprintf(stderr, "app-icon: size %s is not 1 to 1024\n", argv[i]);
            return 2;
        }
        const std::string file = folder + "/vellox-" + std::to_string(side) + ".png";
        if (!vellox::companion::appIconImage(side).save(QString::fromStdString(file), "PNG")) {
            std::fprintf(stderr, "app-icon: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
