// The welcome and how-to windows and the diagnostics share sheet on small and scaled screens: each
// opens inside the work area, never taller than its content, and every button stays within reach,
// the page or guide scrolling between a header and buttons that stay in sight (the sheet's lists
// between its title and its buttons).

#include "CompanionUI/WindowFit.h"
#include "CompanionUI/DiagnosticsShareSheet.h"
#include "CompanionUI/HowToWindow.h"
#include "CompanionUI/InputAccessSteps.h"
#include "CompanionUI/OnboardingView.h"
#include "CompanionUI/tests/WindowReach.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace vellox::companion {
namespace {

// The tallest state of each window: the input-access page before the right is given, and the
// how-to with the typed steps.
// The test places them itself, on the screens below rather than the test's own screen.
std::unique_ptr<QWidget> welcomeAsking() {
    auto view = std::make_unique<OnboardingView>(WelcomeActions{}, MacWelcome::Page::accessibility);
    view->setAccessibilityGuide([] { return makeAccessibilityGuideView(false, 1.0, {}, {}); });
    view->setState({});
    view->setWantedSizeChanged([] {});
    return view;
}

std::unique_ptr<QWidget> howToTyped() {
    HowToState state;
    state.manualSteps = true;
    auto window = std::make_unique<AccessibilityHowToWindow>(state, HowToActions{}, 1.0);
    window->setWantedSizeChanged([] {});
    return window;
}

// The sheet of an export made while a session was recorded: its tallest lists.
std::unique_ptr<QWidget> shareSheet() {
    ExportedDiagnostics exported;
    exported.includesSession = true;
    exported.file = DiagnosticsFile{{'{', '}'}, "Stylora-diagnostics-2026-12-13-1318.json"};
    return std::make_unique<DiagnosticsShareSheet>(
        exported, [] {}, DiagnosticsShareServices{});
}

QScrollArea* scrollOf(QWidget* window) {
    if (auto* sheet = dynamic_cast<DiagnosticsShareSheet*>(window)) return sheet->listArea();
    if (auto* welcome = dynamic_cast<OnboardingView*>(window)) return welcome->pageArea();
    return static_cast<HowToWindow*>(window)->bodyArea();
}

TEST(WindowFit, WelcomeAndHowToOpenInsideSmallAndScaledScreensWithEveryButtonInReach) {
    struct Screen {
        int width, height;
        double scale;
    };
    const Screen screens[] = {{1366, 768, 1}, {1366, 768, 1.25}, {1366, 768, 1.5},
                              {1024, 600, 1}, {1024, 600, 1.25}, {1024, 600, 1.5},
                              {1920, 1080, 1}};
    const std::pair<const char*, std::function<std::unique_ptr<QWidget>()>> windows[] = {
        {"welcome", welcomeAsking}, {"how-to", howToTyped}, {"share sheet", shareSheet}};
    for (const auto& [name, make] : windows) {
        for (const Screen& s : screens) {
            SCOPED_TRACE(testing::Message()
                         << name << " on " << s.width << "x" << s.height << " at " << s.scale);
            // In logical pixels: a 32-pixel top bar, a 37-pixel title bar, a 1-pixel border.
            auto logical = [&](int px) { return static_cast<int>(px / s.scale); };
            const QRect work(0, logical(32), logical(s.width), logical(s.height) - logical(32));
            const QMargins frame(1, logical(37), 1, 1);
            std::unique_ptr<QWidget> window = make();
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            QApplication::processEvents();
            const QSize wanted = window->sizeHint();
            const WindowPlacement place =
                WindowPlacement::centred(work, frame, wanted, window->minimumSizeHint());
            EXPECT_TRUE(work.contains(place.geometry.marginsAdded(frame)));
            window->resize(place.geometry.size());
            QApplication::processEvents();
            EXPECT_EQ(window->size(), place.geometry.size());
            EXPECT_EQ(window->sizeHint(), wanted);
            EXPECT_EQ(unreachableButtons(window.get()), QStringList());
            // Where the screen has room the window hugs its content and nothing scrolls.
            const bool roomy = wanted.height() <= place.geometry.height();
            EXPECT_EQ(scrollOf(window.get())->verticalScrollBar()->maximum() == 0, roomy);
            if (s.width == 1920) {
                EXPECT_TRUE(roomy);
            }
            // Too short at 1.5 for any of them whole: this is where they scroll.
            if (s.height == 600 && s.scale == 1.5) {
                EXPECT_FALSE(roomy);
            }
        }
    }
}

// Openbox's frame (a 20-pixel title bar, a 1-pixel border, 5 at the bottom once the window may be
// resized) as Qt gives it at a fractional scale: each side rounded to the nearest logical pixel.
// A window of any height, placed centred or kept inside after growing, ends with its frame on
// the screen in device pixels, where Qt rounds its place and size once more.
TEST(WindowFit, AFramedWindowStaysInsideTheScreenInDevicePixelsAtFractionalScales) {
    const QMargins native(1, 20, 1, 5);
    for (const double scale : {1.25, 1.5, 1.75}) {
        for (const int screenHeight : {600, 768}) {
            auto logical = [scale](double px) { return static_cast<int>(std::lround(px / scale)); };
            const auto device = [scale](int px) {
                return static_cast<int>(std::lround(px * scale));
            };
            const QRect work(0, 0, logical(1024), logical(screenHeight));
            const QMargins frame =
                wholeFrame(QMargins(logical(native.left()), logical(native.top()),
                                    logical(native.right()), logical(native.bottom())),
                           scale);
            for (int height = 200; height <= work.height(); height += 7) {
                SCOPED_TRACE(testing::Message()
                             << height << " high on " << screenHeight << " at " << scale);
                const QSize size(460, height);
                for (const WindowPlacement& place :
                     {WindowPlacement::centred(work, frame, size, QSize(460, 200)),
                      WindowPlacement::kept(work, frame, QPoint(100, work.height()), size,
                                            QSize(460, 200))}) {
                    const QRect g = place.geometry;
                    EXPECT_GE(device(g.y()) - native.top(), 0);
                    EXPECT_LE(device(g.y()) + device(g.height()) + native.bottom(), screenHeight);
                }
            }
        }
    }
    EXPECT_EQ(wholeFrame(QMargins(1, 13, 1, 0), 1.0), QMargins(1, 13, 1, 0));
    EXPECT_EQ(wholeFrame(QMargins(1, 10, 1, 0), 2.0), QMargins(1, 10, 1, 0));
}

}  // namespace
}  // namespace vellox::companion
