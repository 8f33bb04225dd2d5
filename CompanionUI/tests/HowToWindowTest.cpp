#include "CompanionUI/HowToWindow.h"
#include "CompanionUI/HowToPresenter.h"
#include "CompanionUI/InputAccessSteps.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/KitFocus.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacStatus.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/MacTile.h"
#include "CompanionUI/SystemSettingsPicture.h"
#include "VelloxCompanionCore/InputAccessRule.h"
#include "VelloxCompanionCore/PermissionCopy.h"

#include <QApplication>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vellox::companion;
namespace SP = vellox::companion::SettingsPicture;
namespace Timeline = vellox::companion::AccessibilityHowToTimeline;

namespace {

struct Calls {
    int allow = 0;
    int refresh = 0;
    int close = 0;
};

HowToActions recording(Calls& calls) {
    return HowToActions{[&calls] { ++calls.allow; }, [&calls] { ++calls.refresh; },
                        [&calls] { ++calls.close; }};
}

// Motion as on a desktop, so the picture runs its loop; restored afterwards.
class MovingPicture : public ::testing::Test {
protected:
    void SetUp() override { KitAnimator::setPolicy(MotionPolicy{false, true}); }
    void TearDown() override { KitAnimator::setPolicy(MotionPolicy::stillFrames()); }
};

}  // namespace

TEST_F(MovingPicture, PictureFollowsTheLoopClockOrStandsStill) {
    auto now = std::chrono::steady_clock::time_point{};
    AccessibilityHowTo howTo(SP::postingScene(), "somewhere", std::nullopt);
    howTo.setClock([&now] { return now; });
    EXPECT_TRUE(howTo.animating());
    EXPECT_EQ(howTo.picture()->phase(), SP::Phase::rest());
    now += std::chrono::milliseconds(1600);
    howTo.refresh();
    EXPECT_EQ(howTo.picture()->phase(), SP::Phase::press());

    // Reduced motion stands at the control on; lifting it resumes from the view's own start.
    KitAnimator::setPolicy(MotionPolicy{true, true});
    howTo.refresh();
    EXPECT_FALSE(howTo.animating());
    EXPECT_EQ(howTo.picture()->phase(), SP::Phase::on());
    KitAnimator::setPolicy(MotionPolicy{false, true});
    now += std::chrono::milliseconds(4000);
    howTo.refresh();
    EXPECT_EQ(howTo.picture()->phase(), SP::Phase::press());

    howTo.setFrozenAt(0.0);
    now += std::chrono::milliseconds(1000);
    howTo.refresh();
    EXPECT_EQ(howTo.picture()->phase(), SP::Phase::rest());
    EXPECT_FALSE(howTo.animating());
}

TEST_F(MovingPicture, PictureWakesOnlyWhileShownAndWhenItsFrameChanges) {
    auto now = std::chrono::steady_clock::time_point{};
    AccessibilityHowTo howTo(SP::captureScene(), "somewhere", std::nullopt);
    howTo.setClock([&now] { return now; });
    auto* timer = howTo.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    howTo.show();
    // At rest, it sleeps until the pointer sets off 0.6 s into the loop.
    EXPECT_TRUE(timer->isActive());
    EXPECT_NEAR(timer->interval(), 600, 1);
    // While the pointer glides, a frame at a time.
    now += std::chrono::milliseconds(1000);
    howTo.refresh();
    EXPECT_EQ(howTo.picture()->phase().kind, SP::Phase::Kind::approach);
    EXPECT_EQ(timer->interval(), 50);
    // The switch stays on until 3.5 s.
    now += std::chrono::milliseconds(1000);
    howTo.refresh();
    EXPECT_EQ(howTo.picture()->phase(), SP::Phase::on());
    EXPECT_NEAR(timer->interval(), 1500, 1);
    howTo.hide();
    EXPECT_FALSE(timer->isActive());
}

namespace {

// The areas a widget is asked to paint.
class PaintedAreas : public QObject {
public:
    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

TEST(HowToPicture, AStepOfTheLoopRedrawsOnlyWhatMoved) {
    SystemSettingsPicture picture(SP::postingScene());
    picture.setPhase(SP::Phase::rest());
    picture.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picture));
    QApplication::processEvents();
    const int whole = picture.width() * picture.height();
    const auto step = [&picture](const SP::Phase& phase) {
        PaintedAreas areas;
        picture.installEventFilter(&areas);
        picture.setPhase(phase);
        QApplication::processEvents();
        picture.removeEventFilter(&areas);
        return std::pair(areas.painted, areas.paints);
    };
    const auto area = [](const QRegion& region) {
        int sum = 0;
        for (const QRect& r : region)
            sum += r.width() * r.height();
        return sum;
    };

    // The pointer sets off: where it was and where it is, nothing of the window or its rows.
    const auto [glide, glidePaints] = step(SP::Phase::approach(0.1));
    EXPECT_EQ(glidePaints, 1);
    EXPECT_LT(area(glide), whole / 8);
    const auto tip = [](const SP::Phase& phase) {
        const SP::Point t = SP::pointerTip(SP::pointer(phase));
        return QPoint(static_cast<int>(t.x) + SystemSettingsPicture::marginSide,
                      static_cast<int>(t.y) + SystemSettingsPicture::marginTop);
    };
    EXPECT_TRUE(glide.contains(tip(SP::Phase::rest())));
    EXPECT_TRUE(glide.contains(tip(SP::Phase::approach(0.1))));

    // The button is pressed under the pointer: the pointer and the control, still small.
    step(SP::Phase::press());
    const auto [slide, slidePaints] = step(SP::Phase::slide(0.5));
    EXPECT_EQ(slidePaints, 1);
    EXPECT_LT(area(slide), whole / 8);

    // The same frame again draws nothing.
    const auto [same, samePaints] = step(SP::Phase::slide(0.5));
    EXPECT_EQ(samePaints, 0);
}

TEST(HowToPicture, FollowsTheDesktopAppearanceUnlessForced) {
    AccessibilityHowTo howTo(SP::postingScene(), "somewhere", 0.0);
    EXPECT_EQ(howTo.picture()->dark(), isDarkAppearance());
    howTo.setForcedDark(false);
    EXPECT_FALSE(howTo.picture()->dark());
    howTo.setForcedDark(true);
    EXPECT_TRUE(howTo.picture()->dark());
    EXPECT_EQ(howTo.accessibleName().toStdString(),
              "Picture: somewhere, " + SP::postingScene().change);
}

TEST(HowToGuide, AllowedFreezesTheOnFrameHidesTheButtonAndFadesTheSteps) {
    int asked = 0;
    HowToGuide guide(accessibilityHowToContent(), false, 0.0, [&asked] { ++asked; });
    EXPECT_EQ(guide.howTo()->picture()->phase(), SP::Phase::rest());
    EXPECT_FALSE(guide.actionButton()->isHidden());
    EXPECT_TRUE(guide.allowedStatus()->isHidden());
    EXPECT_DOUBLE_EQ(guide.stepOpacity(), 1);
    EXPECT_EQ(guide.actionButton()->text(), "Allow");
    // Allow asks for the right: it opens no place, and says what it does.
    EXPECT_EQ(guide.actionButton()->accessibleDescription().toStdString(),
              PermissionCopy::allowHint);
    QTest::mouseClick(guide.actionButton(), Qt::LeftButton);
    EXPECT_EQ(asked, 1);

    // Numbered 1. 2. 3., each beside its step.
    const auto& steps = guide.steps();
    ASSERT_EQ(steps.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(steps[i]->numberText(), QString::number(i + 1) + ".");
        EXPECT_EQ(steps[i]->text().toStdString(), PermissionCopy::howToSteps[i]);
        EXPECT_DOUBLE_EQ(steps[i]->opacity(), 1);
    }

    guide.setAllowed(true);
    EXPECT_EQ(guide.howTo()->frozenAt(), 2.6);
    EXPECT_EQ(guide.howTo()->picture()->phase(), SP::Phase::on());
    EXPECT_TRUE(guide.actionButton()->isHidden());
    EXPECT_FALSE(guide.allowedStatus()->isHidden());
    EXPECT_DOUBLE_EQ(guide.stepOpacity(), 0.45);
    EXPECT_DOUBLE_EQ(steps[0]->opacity(), 0.45);

    // Taken away again: back to the guide's own instant and the button.
    guide.setAllowed(false);
    EXPECT_EQ(guide.howTo()->frozenAt(), 0.0);
    EXPECT_FALSE(guide.actionButton()->isHidden());
    EXPECT_DOUBLE_EQ(guide.stepOpacity(), 1);
}

TEST(HowToGuide, AllowedGuideIgnoresTheFrozenInstantItWasGiven) {
    HowToGuide guide(screenRecordingHowToContent(), true, 0.5, {});
    EXPECT_EQ(guide.howTo()->picture()->phase(), Timeline::phase(2.6));
}

TEST(HowToWindow, ShowsTheStateOfTheRight) {
    Calls calls;
    AccessibilityHowToWindow window(HowToState{}, recording(calls), 1.6);
    EXPECT_EQ(window.windowTitle(), "Turn on input access");
    EXPECT_EQ(window.width(), 500);
    EXPECT_EQ(window.header()->pill()->label()->text(), "Off");
    EXPECT_TRUE(window.tile()->lifted());
    EXPECT_EQ(window.doneButton()->button()->kind(), MacButton::Kind::secondary);
    EXPECT_EQ(window.foot()->label()->text().toStdString(),
              std::string(PermissionCopy::off) + " " + std::string(PermissionCopy::foot));

    window.setState(HowToState{.allowed = true, .glass = MenuGlass::liquid});
    EXPECT_EQ(window.glass(), MenuGlass::liquid);
    EXPECT_EQ(window.header()->pill()->label()->text(), "Allowed");
    EXPECT_FALSE(window.tile()->lifted());
    EXPECT_EQ(window.guide()->parentWidget(), window.tile());
    EXPECT_EQ(window.doneButton()->button()->kind(), MacButton::Kind::primary);
    EXPECT_EQ(window.foot()->label()->text().toStdString(),
              std::string(PermissionCopy::allowed) + " " + std::string(PermissionCopy::foot));
    EXPECT_EQ(window.guide()->howTo()->picture()->phase(), SP::Phase::on());
}

// Input through XTest in an X11 session: the pen draws as a mouse. The window says what is lost,
// not that nothing is drawn, its pill is no red "Off", and Allow (which brings pressure and tilt)
// stays; a right taken away entirely reads "Off" again.
TEST(HowToWindow, PostingThroughXTestSaysWhatIsLostAndKeepsAllow) {
    HowToState limited;
    limited.limit = InputAccessRow::limit(vellox::probe::PostingReach::noPressure);
    AccessibilityHowToWindow window(limited, {});
    EXPECT_EQ(window.header()->pill()->label()->text(), "Limited");
    EXPECT_EQ(window.header()->pill()->dot()->signal(), CompanionStatus::Signal::waiting);
    const std::string foot = window.foot()->label()->text().toStdString();
    EXPECT_EQ(foot, std::string(limited.limit->detail) + " " + std::string(PermissionCopy::foot));
    EXPECT_EQ(foot.find("nothing is drawn"), std::string::npos);
    EXPECT_FALSE(window.guide()->actionButton()->isHidden());

    HowToGuide* guide = window.guide();
    window.setState(HowToState{});
    EXPECT_EQ(window.guide(), guide);  // changed in place
    EXPECT_EQ(window.header()->pill()->label()->text(), "Off");
    EXPECT_EQ(window.header()->pill()->dot()->signal(), CompanionStatus::Signal::failed);
    EXPECT_EQ(window.foot()->label()->text().toStdString(),
              std::string(PermissionCopy::off) + " " + std::string(PermissionCopy::foot));
}

TEST(HowToWindow, ScreenRecordingOpenedWhileAllowed) {
    ScreenRecordingHowToWindow window(HowToState{.allowed = true, .glass = MenuGlass::solid}, {});
    EXPECT_EQ(window.windowTitle(), "Turn on screen sharing");
    EXPECT_EQ(window.header()->pill()->label()->text(), "Allowed");
    EXPECT_EQ(window.guide()->howTo()->picture()->phase(), SP::Phase::on());
    EXPECT_EQ(window.guide()->howTo()->picture()->scene().pane, "Share your screen");
    EXPECT_EQ(window.guide()->actionButton()->accessibleDescription().toStdString(),
              PermissionCopy::screenRecordingAllowHint);
    EXPECT_TRUE(window.guide()->actionButton()->isHidden());
    EXPECT_DOUBLE_EQ(window.guide()->stepOpacity(), 0.45);
    EXPECT_EQ(window.doneButton()->button()->kind(), MacButton::Kind::primary);
    EXPECT_EQ(window.foot()->label()->text().toStdString(), PermissionCopy::screenRecordingFoot);
}

TEST(HowToWindow, DoneAndEscapeClose) {
    Calls calls;
    ScreenRecordingHowToWindow window(HowToState{}, recording(calls));
    window.show();
    QTest::mouseClick(window.doneButton()->button(), Qt::LeftButton);
    EXPECT_EQ(calls.close, 1);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(calls.close, 2);
    QTest::mouseClick(window.guide()->actionButton(), Qt::LeftButton);
    EXPECT_EQ(calls.allow, 1);
}

TEST(HowToWindow, StepTextsGetTheHeightTheyNeed) {
    // Sized while hidden (as the screenshots and the presenter do), and again once shown.
    AccessibilityHowToWindow window(HowToState{}, {});
    const auto check = [&window] {
        for (HowToStep* step : window.guide()->steps()) {
            EXPECT_GE(step->height(), step->heightForWidth(step->width()));
            EXPECT_LE(step->geometry().bottom(), step->parentWidget()->height());
        }
        EXPECT_LE(window.guide()->height(), window.tile()->height());
    };
    check();
    window.show();
    QApplication::processEvents();
    check();
    // The first step wraps onto more lines than the others.
    const auto& steps = window.guide()->steps();
    EXPECT_GT(steps[0]->height(), steps[1]->height());
}

// The typed steps come after the password prompt could not be used: on a window too short for
// all of it, why (that the prompt did not come) and what to type lead what is in sight, whether
// they come while the window shows or it opens with them; after Allow the focus goes on to them.
TEST(HowToWindow, TheTypedStepsLeadWhatIsInSight) {
    for (const bool atOpening : {true, false}) {
        SCOPED_TRACE(atOpening ? "opened with them" : "after Allow failed");
        AccessibilityHowToWindow window(HowToState{.manualSteps = atOpening}, {});
        window.setFixedHeight(AccessibilityHowToWindow::leastHeight);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        if (!atOpening) {
            // Where the window put the focus as it opened, without a ring; Space pressed there.
            window.guide()->actionButton()->setFocus(Qt::OtherFocusReason);
            window.setState(HowToState{.manualSteps = true});
        }
        ASSERT_NE(window.manualSteps(), nullptr);
        if (!atOpening) {
            EXPECT_EQ(QApplication::focusWidget(), window.manualSteps()->rule());
            EXPECT_TRUE(focusRingVisible(window.manualSteps()->rule()))
                << "moved there by itself, the focus shows where it is";
        }
        QWidget* viewport = window.bodyArea()->viewport();
        KitLabel* title = nullptr;
        KitLabel* why = nullptr;
        for (auto* label : window.manualSteps()->findChildren<KitLabel*>()) {
            if (label->text().toStdString() == InputAccessRule::manualTitle) title = label;
            if (label->text().toStdString() == InputAccessRule::manualIntro) why = label;
        }
        ASSERT_TRUE(title && why);
        auto inSight = [viewport](QWidget* w) {
            return viewport->rect().contains(QRect(w->mapTo(viewport, QPoint()), w->size()));
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return inSight(title) && inSight(why); }));

        // Allow failed once more (or the window is brought up again) after the user went back
        // to the top: the steps take the focus and lead again, also once the window is fitted
        // anew to its screen.
        window.bodyArea()->verticalScrollBar()->setValue(0);
        window.guide()->actionButton()->setFocus(Qt::TabFocusReason);
        window.leadWithSteps();
        EXPECT_EQ(QApplication::focusWidget(), window.manualSteps()->rule());
        EXPECT_TRUE(QTest::qWaitFor([&] { return inSight(title) && inSight(why); }));
        window.setFixedHeight(AccessibilityHowToWindow::leastHeight + 30);
        EXPECT_TRUE(QTest::qWaitFor([&] { return inSight(title) && inSight(why); }));
    }
}

// The typed steps say why they are there as the log does: the password could not be asked for,
// or the rule was written and udev could not apply it; a window showing one reason takes the
// other's words when the reason changes.
TEST(HowToWindow, TheTypedStepsSayWhyTheyAreThere) {
    const auto intro = [](const HowToWindow& window) -> std::string {
        if (!window.manualSteps()) return "no steps";
        for (auto* label : window.manualSteps()->findChildren<KitLabel*>()) {
            const std::string shown = label->text().toStdString();
            if (shown == InputAccessRule::manualIntro || shown == InputAccessRule::notAppliedIntro)
                return shown;
        }
        return "no intro";
    };
    AccessibilityHowToWindow window(HowToState{.manualSteps = true}, {});
    EXPECT_EQ(intro(window), InputAccessRule::manualIntro);
    window.setState(HowToState{.manualSteps = true, .ruleNotApplied = true});
    EXPECT_EQ(intro(window), InputAccessRule::notAppliedIntro);
    window.setState(HowToState{.manualSteps = true});
    EXPECT_EQ(intro(window), InputAccessRule::manualIntro);
}

TEST(HowToWindow, GuideReadsTheRightAgainWhenTheAppBecomesActive) {
    Calls calls;
    std::unique_ptr<PermissionGuideView> guide(
        makeAccessibilityGuideView(false, std::nullopt, {}, [&calls] { ++calls.refresh; }));
    QMetaObject::invokeMethod(qApp, "applicationStateChanged", Qt::DirectConnection,
                              Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
    EXPECT_EQ(calls.refresh, 1);
    guide.reset();
    QMetaObject::invokeMethod(qApp, "applicationStateChanged", Qt::DirectConnection,
                              Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
    EXPECT_EQ(calls.refresh, 1);
}

TEST(HowToPresenter, MakesEachWindowOnceFollowsItsRightAndDropsItWhenClosed) {
    HowToState shared;
    std::function<void()> changed;
    int follows = 0, stops = 0;
    HowToBinding binding{[&shared] { return shared; },
                         [&](std::function<void()> c) {
                             ++follows;
                             changed = std::move(c);
                             return std::function<void()>([&stops] { ++stops; });
                         },
                         {},
                         {}};
    HowToPresenter presenter(binding, HowToBinding{});
    presenter.showAccessibilityHowTo();
    QPointer<HowToWindow> first = presenter.accessibilityWindow();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    presenter.showAccessibilityHowTo();
    EXPECT_EQ(presenter.accessibilityWindow(), first.data());
    EXPECT_EQ(follows, 1);

    shared.allowed = true;
    changed();
    EXPECT_TRUE(first->state().allowed);

    QTest::mouseClick(first->doneButton()->button(), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_EQ(stops, 1);
    changed();  // a late change finds no window

    presenter.showAccessibilityHowTo();
    ASSERT_NE(presenter.accessibilityWindow(), nullptr);
    EXPECT_TRUE(presenter.accessibilityWindow()->state().allowed);
    EXPECT_EQ(follows, 2);

    presenter.showScreenRecordingHowTo();
    EXPECT_EQ(presenter.screenRecordingWindow()->windowTitle(), "Turn on screen sharing");
}

// On a screen too short for the guide (1024 x 600 at 1.5, the window as tall as its room there),
// the keys bring its last words into sight from wherever the focus is: Page Down, the Down arrow
// and End scroll the guide to the footnote, Page Up, Up and Home back to the top. Tab still goes
// between the buttons alone.
TEST(HowToWindow, TheKeysScrollAShortGuideToItsLastWords) {
    for (const bool allowed : {false, true}) {
        AccessibilityHowToWindow window(HowToState{.allowed = allowed}, {}, 1.6);
        window.setWantedSizeChanged([] {});  // as tall as the room, whatever it wants
        window.setFixedHeight(353);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QApplication::processEvents();
        QScrollArea* body = window.bodyArea();
        QScrollBar* bar = body->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "the guide scrolls on this screen";
        const auto footInSight = [&] {
            QWidget* foot = window.foot();
            return body->viewport()->rect().contains(
                QRect(foot->mapTo(body->viewport(), QPoint()), foot->size()));
        };
        std::vector<QWidget*> stops{window.doneButton()->button()};
        if (!allowed) stops.insert(stops.begin(), window.guide()->actionButton());
        for (QWidget* stop : stops) {
            for (const auto& [down, up] :
                 {std::pair{Qt::Key_PageDown, Qt::Key_PageUp}, std::pair{Qt::Key_Down, Qt::Key_Up},
                  std::pair{Qt::Key_End, Qt::Key_Home}}) {
                SCOPED_TRACE(testing::Message() << (allowed ? "allowed, " : "off, ")
                                                << stop->accessibleName().toStdString() << ", "
                                                << QKeySequence(down).toString().toStdString());
                bar->setValue(0);
                giveFocus(stop, true);
                QApplication::processEvents();
                for (int press = 0; press < 40 && !footInSight(); ++press)
                    QTest::keyClick(QApplication::focusWidget(), down);
                EXPECT_TRUE(footInSight());
                for (int press = 0; press < 40 && bar->value() > 0; ++press)
                    QTest::keyClick(QApplication::focusWidget(), up);
                EXPECT_EQ(bar->value(), 0);
            }
        }
        std::vector<QWidget*> shownStops;
        for (QWidget* stop : stopsInLayoutOrder(&window))
            if (stop->isVisible()) shownStops.push_back(stop);
        EXPECT_EQ(shownStops, stops);
    }
}
