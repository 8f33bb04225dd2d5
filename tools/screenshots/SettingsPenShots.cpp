// The Pencil test, General and About pages of the settings window, each in the window as the
// program puts it up, in their states.

#include "CompanionUI/AboutSection.h"
#include "CompanionUI/GeneralSection.h"
#include "CompanionUI/PenTestCanvas.h"
#include "CompanionUI/PenTestSection.h"
#include "CompanionUI/SettingsView.h"
#include "tools/screenshots/Shots.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>

#include <cmath>

namespace vellox::screenshots {

namespace {

using namespace companion;

// Builds the fake pen device on the first call and keeps it for the rest of the run, because each
// tablet event holds only a pointer to its device. The capabilities declare pressure and both
// tilts, the values that pen() fills in.
const QPointingDevice* stylus() {
    static const QPointingDevice device(
        QStringLiteral("screenshot stylus"), 77, QInputDevice::DeviceType::Stylus,
        QPointingDevice::PointerType::Pen,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure |
            QInputDevice::Capability::XTilt | QInputDevice::Capability::YTilt,
        1, 2);
    return &device;
}

// Sends one tablet event straight to the canvas. sendEvent delivers it before returning, so the
// event can live on the stack and a stroke is complete once its calls have run. The same point
// serves as local and global position.
void pen(QWidget* canvas, QEvent::Type type, QPointF at, double pressure, double xTilt,
         double yTilt) {
    const bool up = type == QEvent::TabletRelease;
    // The button argument names what changed with this event, so a move passes none. The set after
    // it is what is still held, which is empty after a release.
    QTabletEvent event(type, stylus(), at, at, pressure, float(xTilt), float(yTilt), 0, 0, 0,
                       Qt::NoModifier, type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton,
                       up ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton));
    QApplication::sendEvent(canvas, &event);
}

// The mouse counterpart of pen(), following the same rule for the changed button and the held
// ones: press gives left and left, move none and left, release left and none.
void mouse(QWidget* canvas, QEvent::Type type, QPointF at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, at, canvas->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(canvas, &event);
}

// The same wave drawn through XTest: the pen reaches the pad as a plain mouse, with no pressure,
// tilt or roll to read, so the strokes keep one width and the readouts stay empty.
void drawMouseStrokes(PenTestCanvas* canvas) {
    mouse(canvas, QEvent::MouseButtonPress, {60, 150});
    for (int i = 1; i <= 120; ++i) {
        const double t = i / 120.0;
        // 6.3 is just over a full turn, so the wave ends near its starting height: at i = 30 the
        // point is about (135, 90), at i = 120 about (360, 149), next to the release at (360,
        // 150).
        mouse(canvas, QEvent::MouseMove, {60 + 300 * t, 150 - 60 * std::sin(t * 6.3)});
    }
    mouse(canvas, QEvent::MouseButtonRelease, {360, 150});
}

// A wave whose pressure swells and fades, then a light loop, as a person trying the pen draws.
void drawStrokes(PenTestCanvas* canvas) {
    pen(canvas, QEvent::TabletPress, {60, 150}, 0.1, 10, -20);
    for (int i = 1; i <= 120; ++i) {
        const double t = i / 120.0;
        // Pressure runs over half a sine, from near 0 up to about 1 at i = 60 and back. 3.14159
        // lies just below pi, so the last value does not turn negative. Tilt climbs from 10 to 30,
        // the value the release repeats.
        pen(canvas, QEvent::TabletMove, {60 + 300 * t, 150 - 60 * std::sin(t * 6.3)},
            std::sin(t * 3.14159), 10 + 20 * t, -20);
    }
    pen(canvas, QEvent::TabletRelease, {360, 150}, 0, 30, -20);
    pen(canvas, QEvent::TabletPress, {440, 110}, 0.2, 25, 20);
    for (int i = 1; i <= 80; ++i) {
        const double a = i / 80.0 * 6.3;
        // A circle of radius 40 around (440, 150), starting and ending at its top, where the press
        // and release are. Pressure goes from about 0.35 to 0.65 halfway round and back.
        pen(canvas, QEvent::TabletMove, {440 + 40 * std::sin(a), 150 - 40 * std::cos(a)},
            0.35 + 0.3 * std::sin(a / 2), 25, 20);
    }
    pen(canvas, QEvent::TabletRelease, {440, 110}, 0, 25, 20);
    // The pen lifted but still over the iPad.
    pen(canvas, QEvent::TabletMove, {470, 200}, 0, 24, 18);
}

// Makes the page on fixed data. The model's functions share ownership of the status and the list,
// so both outlive this call, and each read returns a copy. Without inRange the status keeps its
// defaults.
PenTestSection* penPage(bool apps, bool inRange,
                        probe::PostingReach reach = probe::PostingReach::full) {
    auto status = std::make_shared<receiver::ReceiverStatus>();
    if (inRange) {
        status->controller = receiver::ReceiverStatus::Controller{};
        status->pen = receiver::ReceiverStatus::Pen::hovering;
    }
    auto list = std::make_shared<AppKeyAllowlist>();
    if (apps) list->apps = {AppKey{"org.kde.krita", "Krita"}, AppKey{"gimp", "GIMP"}};
    return new PenTestSection(PenTestModel{[status] { return *status; },
                                           [list] { return *list; },
                                           {},
                                           [reach] { return InputAccessRow::limit(reach); }});
}

QWidget* penShot(bool apps, bool inRange, bool ink, MenuGlass glass = MenuGlass::solid,
                 probe::PostingReach reach = probe::PostingReach::full) {
    PenTestSection* page = penPage(apps, inRange, reach);
    // Only noPressure draws with the mouse; with any other reach the ink comes from tablet events.
    // The strokes go to the canvas before the page is handed to its window.
    if (ink && reach == probe::PostingReach::noPressure)
        drawMouseStrokes(page->canvas());
    else if (ink)
        drawStrokes(page->canvas());
    return settingsWindowWith(SettingsTab::pencilTest, page, glass);
}

// The one glass value goes to both the page's model and the window, so the choice shown on the
// page agrees with the look around it.
QWidget* general(LoginItemState login, MenuGlass glass = MenuGlass::solid) {
    return settingsWindowWith(
        SettingsTab::general,
        new GeneralSection(
            GeneralModel{[glass] { return glass; }, [login] { return login; }, {}, {}, {}, {}}),
        glass);
}

// Adds names paired with functions. A page and its window are built only when such a function is
// called, and each call builds new ones.
void add(ShotList& shots) {
    using K = LoginItemState::Kind;
    shots.push_back({"settings-pencil-empty", [] { return penShot(false, false, false); }});
    shots.push_back({"settings-pencil-drawn", [] { return penShot(true, true, true); }});
    // Through XTest in an X11 session: the pen draws as a mouse, no readout fills in, and the
    // page says why.
    shots.push_back({"settings-pencil-no-pressure", [] {
                         return penShot(true, true, true, MenuGlass::solid,
                                        probe::PostingReach::noPressure);
                     }});
    // Ink with no controller in the status: what was drawn stays on the page while no pen is
    // reported.
    shots.push_back({"settings-pencil-drawn-liquid",
                     [] { return penShot(true, false, true, MenuGlass::liquid); }});
    shots.push_back({"settings-general-off", [] { return general({K::off, ""}); }});
    shots.push_back({"settings-general-on-liquid", [] {
                         return general({K::on, ""}, MenuGlass::liquid);
                     }});
    shots.push_back({"settings-general-needs-approval", [] {
                         return general({K::needsApproval, ""});
                     }});
    shots.push_back({"settings-general-unavailable", [] {
                         return general({K::unavailable,
                                         "There is no folder for settings to keep the autostart "
                                         "entry in."});
                     }});
    shots.push_back({"settings-about-release", [] {
                         return settingsWindowWith(SettingsTab::about,
                                                   new AboutSection({}, BuildInfo{"1.4", "27"}));
                     }});
    // Passing nullopt in place of a BuildInfo is what sets this picture apart from the release
    // one, besides the liquid glass.
    shots.push_back({"settings-about-development", [] {
                         return settingsWindowWith(SettingsTab::about,
                                                   new AboutSection({}, std::nullopt),
                                                   MenuGlass::liquid);
                     }});
}

// Constructed during static initialisation, when no QApplication exists yet and no widget may be
// made, so the list has to hold functions and not finished windows.
const ShotRegistration registration(add);

}  // namespace

}  // namespace vellox::screenshots
