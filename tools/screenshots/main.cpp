// Renders the companion's windows and kit states to PNG files: offscreen, reduced motion, time
// stood still, so the same build always draws the same pictures.

#include "CompanionUI/DiagnosticsShareSheet.h"
#include "CompanionUI/HowToWindow.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacWindowSurface.h"
#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/OnboardingView.h"
#include "CompanionUI/SettingsView.h"
#include "CompanionUI/StartFailureView.h"
#include "CompanionUI/WindowFit.h"
#include "tools/screenshots/Shots.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace vellox::screenshots {

namespace {

// The screen of --screen, in device pixels.
QSize& screenSize() {
    // Handed out by reference so that main() can store the size of --screen in it. That has to
    // happen before the first shot is made, as shotScreen() reads it at every call.
    static QSize size(1366, 768);
    return size;
}

// The room a window had on that screen, and the scale it was taken at, as properties of the
// window.
constexpr const char* roomProperty = "screenshots.room";
// The scale is kept beside the room because the room is in logical pixels, and main() needs both
// to compare it with the picture's device pixels.
constexpr const char* roomScaleProperty = "screenshots.roomScale";

// A static inside the function is built at first use. The registrations in other files run before
// main() in no fixed order among files, and a list at namespace scope might not exist yet when
// they add to it.
ShotList& registry() {
    static ShotList list;
    return list;
}

// Blank: every pixel the same colour.
bool blank(const QImage& image) {
    // A file that cannot be read back gives a null image, which counts as blank; this also keeps
    // pixel(0, 0) below within the image.
    if (image.isNull() || image.width() == 0 || image.height() == 0) return true;
    QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return false;
    return true;
}

// The texts under `root` that do not fit where they stand: cut with an ellipsis, wrapped past their
// height, or a plain label narrower than its text.
QStringList clippedLabels(QWidget* root) {
    QStringList clipped;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        // Visibility is asked relative to `root`, so a label on a hidden page is skipped whether
        // or not `root` itself is on a screen.
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->width() <= 0) continue;
        bool cut = false;
        // A KitLabel answers for itself, so it is asked before the rules for plain labels. A
        // wrapped label that needs 48 pixels of height at its width but has 32 is cut. An
        // unwrapped one is measured by its width unless it is marked as rich text.
        if (auto* kit = dynamic_cast<companion::KitLabel*>(label))
            cut = kit->cut();
        else if (label->wordWrap())
            cut = label->heightForWidth(label->width()) > label->height();
        else if (label->textFormat() != Qt::RichText)
            cut = label->sizeHint().width() > label->width();
        if (cut) clipped << label->text();
    }
    return clipped;
}

// Whether `root` shows one of the program's windows, which the program sizes to its screen: its
// picture must have been put up on the pictures' screen.
bool showsWindow(QWidget* root) {
    const auto window = [](QWidget* w) {
        return dynamic_cast<companion::SettingsView*>(w) ||
               dynamic_cast<companion::OnboardingView*>(w) ||
               dynamic_cast<companion::HowToWindow*>(w) ||
               dynamic_cast<companion::StartFailureView*>(w) ||
               dynamic_cast<companion::MenuPanelView*>(w) ||
               dynamic_cast<companion::DiagnosticsShareSheet*>(w);
    };
    // findChildren() returns descendants and not `root` itself, so `root` is tested first.
    if (window(root)) return true;
    const QList<QWidget*> children = root->findChildren<QWidget*>();
    return std::any_of(children.begin(), children.end(), window);
}

}  // namespace

// Runs before main() for the static registrations, so `add` may store functions that build widgets
// but must not build any itself.
ShotRegistration::ShotRegistration(void (*add)(ShotList&)) {
    add(registry());
}

// A copy: main() walks its own list, whatever happens to the registry while the shots are made.
ShotList allShots() {
    return registry();
}

// The first shot of that name wins. The widget is newly made at each call and belongs to the
// caller.
QWidget* makeShot(const std::string& name) {
    for (const auto& shot : registry())
        if (shot.name == name) return shot.make();
    std::fprintf(stderr, "screenshots: no shot named %s\n", name.c_str());
    return new QWidget;
}

// A frame of 1, 37, 1 and 1 pixels takes 2 from the width and 38 from the height: a work area of
// 1366 x 736 leaves 1364 x 698.
QSize ShotScreen::room() const {
    return workArea.size().shrunkBy(frame);
}

ShotScreen ShotScreen::of(QSize device, double scale) {
    // Qt gives a screen's and a frame's sides in logical pixels rounded to the nearest, and the
    // program counts a frame whole (companion::wholeFrame) where that rounding may fall short.
    const auto logical = [scale](int px) { return qRound(px / scale); };
    // These are device pixels, like `device`. At scale 1.5 the bar of 32 becomes 21 logical pixels
    // and the title bar of 37 becomes 25.
    constexpr int topBar = 32, titleBar = 37, border = 1;
    // The bar is taken off before the division, so the height is rounded once: for 1024 x 600 at
    // 1.5, 568 / 1.5 gives 379, and the width gives 683.
    const QRect work(0, logical(topBar), logical(device.width()),
                     logical(device.height() - topBar));
    const QMargins frame(logical(border), logical(titleBar), logical(border), logical(border));
    return {work, companion::wholeFrame(frame, scale), scale};
}

ShotScreen ShotScreen::small(double scale) {
    // With the pictures drawn at 2, a request for 1.0 gets 2; drawn at 1, a request for 1.5 stays
    // 1.5. It reads qApp, so a QApplication must exist.
    return of(QSize(1024, 600), std::max(scale, qApp->devicePixelRatio()));
}

ShotScreen shotScreen() {
    return ShotScreen::of(screenSize(), qApp->devicePixelRatio());
}

QWidget* asOnScreen(QWidget* window, const Placing& place, const ShotScreen& screen) {
    // An empty `place` tests false, and the window is then centred by its own size hints.
    const companion::WindowPlacement placed =
        place ? place(screen.workArea, screen.frame)
              : companion::WindowPlacement::centred(screen.workArea, screen.frame,
                                                    window->sizeHint(), window->minimumSizeHint());
    // Set before the resize, because resize() does not go below the minimum size: when a window is
    // fitted again, the minimum of the earlier fit could hold it too large.
    window->setMinimumSize(placed.minimum);
    // The size alone is used, as the picture does not show where the window stands. An explicit
    // resize also sets WA_Resized, which keeps main() from adjusting the window to its size hint.
    window->resize(placed.geometry.size());
    return withRoom(window, screen.room(), screen.scale);
}

QWidget* withRoom(QWidget* window, QSize room, double scale) {
    // Recording does not resize anything. A later call replaces both values, so a window that is
    // fitted again carries the room of its last fit.
    window->setProperty(roomProperty, room);
    window->setProperty(roomScaleProperty, scale);
    return window;
}

QWidget* onSurface(QWidget* content, int width, companion::MenuGlass glass, int padding) {
    auto* surface = new companion::MacWindowSurface(glass);
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content);
    surface->setContent(inner);
    // With a width of 0 the surface is not resized here, and main() gives it its size hint.
    if (width > 0) {
        surface->setFixedWidth(width);
        // heightForWidth() is negative for a widget whose height does not depend on its width; the
        // size hint's height is used then.
        surface->resize(width, surface->heightForWidth(width) > 0 ? surface->heightForWidth(width)
                                                                  : surface->sizeHint().height());
    }
    return surface;
}

}  // namespace vellox::screenshots

int main(int argc, char** argv) {
    using namespace vellox;
    // The folder comes first and is required, so an option in its place gets the usage text. Wrong
    // arguments end with 2, failed pictures with 1.
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr,
                     "usage: screenshots OUTPUT_DIR [--only PREFIX] [--scale N] [--text-scale N] "
                     "[--screen WxH] [--check]\n");
        return 2;
    }
    QString outDir = QString::fromLocal8Bit(argv[1]);
    std::string only;
    bool check = false;
    for (int i = 2; i < argc; ++i) {
        // An option that needs a value but stands last fails this test and the ones like it, and
        // is reported as an unknown argument.
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
            // Qt reads this and the other QT_ variables when the application object is built, so
            // they have to be set before `app` below.
            qputenv("QT_SCALE_FACTOR", argv[++i]);
        } else if (std::strcmp(argv[i], "--text-scale") == 0 && i + 1 < argc) {
            // As a desktop's text scaling does: a larger font DPI, the layout's pixels unchanged.
            const double factor = std::atof(argv[++i]);
            // Rounded to a whole DPI: a factor of 1.25 gives 120, and 1.1 gives 105.6, so 106.
            qputenv("QT_FONT_DPI", QByteArray::number(static_cast<int>(96 * factor + 0.5)));
        } else if (std::strcmp(argv[i], "--screen") == 0 && i + 1 < argc) {
            int width = 0, height = 0;
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 ||
                height <= 0) {
                std::fprintf(stderr, "screenshots: --screen takes WIDTHxHEIGHT\n");
                return 2;
            }
            screenshots::screenSize() = QSize(width, height);
        } else if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else {
            std::fprintf(stderr, "screenshots: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    // A platform chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    // Set before the first shot is made, so that no widget is built under another motion policy.
    companion::KitAnimator::setPolicy(companion::MotionPolicy::stillFrames());

    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "screenshots: cannot make %s\n", qPrintable(outDir));
        return 1;
    }
    int written = 0, failed = 0;
    std::set<std::string> names;
    for (const auto& shot : screenshots::allShots()) {
        // rfind() from position 0 can match at the start alone, which makes this a prefix test:
        // "welcome-ready" picks welcome-ready and welcome-ready-no-ipad.
        if (!only.empty() && shot.name.rfind(only, 0) != 0) continue;
        // The second shot of a name is not drawn, as its file would replace the first one's.
        if (!names.insert(shot.name).second) {
            std::fprintf(stderr, "screenshots: %s is named twice\n", shot.name.c_str());
            ++failed;
            continue;
        }
        QWidget* widget = shot.make();
        // Has to come before show(): the widget is then laid out and counts as visible without a
        // window appearing.
        widget->setAttribute(Qt::WA_DontShowOnScreen);
        widget->show();
        if (widget->layout()) widget->layout()->activate();
        if (!widget->testAttribute(Qt::WA_Resized)) widget->adjustSize();
        // Runs what the shot queued for after it is shown, such as the zero-delay timer of the
        // how-to scrolled to its end.
        QApplication::processEvents();
        if (shot.tabs > 0) {
            QApplication::setActiveWindow(widget);
            for (int t = 0; t < shot.tabs; ++t) {
                // Looked up again for each press, since the press before may have moved the focus.
                // With no focus yet, the window itself gets the key.
                QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : widget;
                QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                QApplication::sendEvent(at, &tab);
            }
            QApplication::processEvents();
        }
        // The image is in device pixels: a widget 400 wide drawn at 1.5 gives 600.
        QImage image = widget->grab().toImage();
        QString path = QDir(outDir).filePath(QString::fromStdString(shot.name) + ".png");
        bool ok = image.save(path, "PNG");
        // Read back from the disk, so the test covers the file and not just the image in memory.
        if (ok && check) ok = !screenshots::blank(QImage(path));
        const QStringList clipped = check ? screenshots::clippedLabels(widget) : QStringList();
        for (const QString& text : clipped)
            std::fprintf(stderr, "screenshots: %s: a text does not fit: \"%s\"\n",
                         shot.name.c_str(), qPrintable(text.left(60)));
        const QVariant room = widget->property(screenshots::roomProperty);
        // A part of a window may go without a recorded room; one of the program's windows may not.
        const bool unplaced = check && !room.isValid() && screenshots::showsWindow(widget);
        if (unplaced)
            std::fprintf(stderr, "screenshots: %s shows a window not put up on its screen\n",
                         shot.name.c_str());
        // Both rectangles start at 0, 0, so this compares width and height, and a window exactly
        // as large as its room passes.
        bool overScreen =
            check && room.isValid() && !QRect(QPoint(), room.toSize()).contains(widget->rect());
        if (overScreen)
            std::fprintf(stderr,
                         "screenshots: %s is %dx%d, larger than the %dx%d its screen leaves\n",
                         shot.name.c_str(), widget->width(), widget->height(),
                         room.toSize().width(), room.toSize().height());
        if (check && room.isValid() && !overScreen) {
            // The picture as drawn, against the room in the screen's own pixels: a window that
            // fits a room taken at a smaller scale than it is drawn at is larger than its screen.
            const double roomScale = widget->property(screenshots::roomScaleProperty).toDouble();
            // A room of 681 x 353 taken at 1.5 allows 1022 x 530 device pixels. The comparison
            // below grants one pixel more each way for the rounding of both sides.
            const QSize deviceRoom(qRound(room.toSize().width() * roomScale),
                                   qRound(room.toSize().height() * roomScale));
            overScreen =
                image.width() > deviceRoom.width() + 1 || image.height() > deviceRoom.height() + 1;
            if (overScreen)
                std::fprintf(stderr,
                             "screenshots: %s is drawn %dx%d, larger than the %dx%d its screen "
                             "leaves\n",
                             shot.name.c_str(), image.width(), image.height(), deviceRoom.width(),
                             deviceRoom.height());
        }
        // A picture with several problems counts as one failure, and its file stays in the folder
        // to be looked at.
        if (!ok || !clipped.isEmpty() || unplaced || overScreen) {
            if (!ok)
                std::fprintf(stderr, "screenshots: %s was not written or is blank\n",
                             qPrintable(path));
            ++failed;
        } else {
            ++written;
        }
        // Deleted before the next shot is made, so its focus and its timers do not reach into
        // another picture.
        delete widget;
    }
    std::printf("screenshots: %d written to %s, %d failed\n", written, qPrintable(outDir), failed);
    // A prefix that matches no shot writes nothing and fails too, so a mistyped --only does not
    // pass for success.
    return failed == 0 && written > 0 ? 0 : 1;
}
