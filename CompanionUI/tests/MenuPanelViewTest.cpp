#include "CompanionUI/MenuPanelView.h"
#include "CompanionUI/AllowedKeysView.h"
#include "CompanionUI/KitFocus.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacDisplays.h"
#include "CompanionUI/MacPulseChip.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacStatus.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/MenuBarItem.h"
#include "CompanionUI/PairingCodeView.h"
#include "CompanionUI/PairingQR.h"
#include "CompanionUI/Presentation/IPadPageState.h"
#include "CompanionUI/Presentation/OnboardingFlow.h"
#include "CompanionUI/TrustProblemRow.h"
#include "CompanionUI/WifiAllowRow.h"
#include "VelloxCompanionCore/PairingShortCode.h"
#include "VelloxCompanionCore/PermissionCopy.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace vellox::companion {
namespace {

using Tone = CompanionStatus::Tone;

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What the panel shows: a row that went is hidden at once (and deleted later).
template <typename T> std::vector<T*> all(QWidget* root) {
    std::vector<T*> found;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w); t && w->isVisibleTo(root)) found.push_back(t);
    return found;
}

template <typename T> T* button(QWidget* root, const QString& title) {
    for (auto* b : all<T>(root))
        if (b->text() == title) return b;
    return nullptr;
}

bool showsText(QWidget* root, const QString& text) {
    for (auto* label : all<QLabel>(root))
        if (label->text() == text) return true;
    return false;
}

link::LinkQualityReading wifi(std::optional<int> ms, link::LinkGrade grade) {
    link::LinkQualityReading r;
    r.route = link::LinkQualityRoute::wifi;
    r.grade = grade;
    r.basis = link::LinkQualityReading::Basis::ping;
    r.displayMs = ms;
    return r;
}

TEST(MacPulseChipWidget, SpeaksItsReadingLightensAndOpensDiagnostics) {
    int opened = 0;
    MacPulseChip chip(PulseChip(wifi(14, link::LinkGrade::good)), [&] { ++opened; });
    EXPECT_EQ(chip.accessibleName(), QStringLiteral("Wi-Fi, 14 millisecond round trip, Good"));
    EXPECT_EQ(chip.toolTip(), QStringLiteral("Open Diagnostics"));
    chip.resize(chip.sizeHint());
    EXPECT_EQ(chip.height(), 26);
    QColor before = chip.grab().toImage().pixelColor(6, 13);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&chip, &enter);
    EXPECT_TRUE(chip.hovering());
    QColor after = chip.grab().toImage().pixelColor(6, 13);
    EXPECT_GT(after.lightness(), before.lightness());
    QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(chip.width() / 2, 13));
    EXPECT_EQ(opened, 1);

    MacPulseChip cable(PulseChip(link::LinkQualityReading::cable()), {});
    MacPulseChip unknown(PulseChip(wifi(std::nullopt, link::LinkGrade::fair)), {});
    EXPECT_EQ(cable.accessibleName(), QStringLiteral("USB, Excellent"));
    EXPECT_EQ(unknown.accessibleName(), QStringLiteral("Wi-Fi, Fair"));
    EXPECT_LT(unknown.sizeHint().width(), chip.sizeHint().width());
}

// A stand-in for the model: it carries out an answer only while the pending question is the one
// that was shown.
struct PendingQuestion {
    std::optional<receiver::WifiAllowQuestion> pending;
    std::vector<WifiAllowAnswer> carriedOut;
    void answer(const WifiAllowAnswer& a) {
        if (!a.answers(pending)) return;
        carriedOut.push_back(a);
        pending.reset();
    }
};

TEST(WifiAllowRowWidget, AnswersOnlyTheQuestionItShows) {
    receiver::WifiAllowQuestion shown{"Vellox Sam's iPad", "4827-1934", "aa11"};
    PendingQuestion model{shown, {}};
    WifiAllowRow row(shown, [&](const WifiAllowAnswer& a) { model.answer(a); });
    row.resize(340, row.heightForWidth(340));
    row.show();
    EXPECT_EQ(row.titleLabel()->text(), QStringLiteral("Allow Stylora Sam's iPad?"));
    auto buttons = all<MacButton>(&row);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_LT(row.notNowButton()->mapTo(&row, QPoint()).x(),
              row.allowButton()->mapTo(&row, QPoint()).x());  // "Not now" stands first

    // Replaced between drawing and clicking: the new question is not approved unseen.
    model.pending = receiver::WifiAllowQuestion{"Other iPad", "1111-2222", "bb22"};
    QTest::mouseClick(row.allowButton(), Qt::LeftButton, {}, row.allowButton()->rect().center());
    EXPECT_TRUE(model.carriedOut.empty());
    EXPECT_TRUE(model.pending);

    model.pending = shown;
    QTest::mouseClick(row.notNowButton(), Qt::LeftButton, {}, row.notNowButton()->rect().center());
    ASSERT_EQ(model.carriedOut.size(), 1u);
    EXPECT_EQ(model.carriedOut[0], (WifiAllowAnswer{"aa11", "4827-1934", false}));

    // Already answered elsewhere: nothing happens.
    QTest::mouseClick(row.allowButton(), Qt::LeftButton, {}, row.allowButton()->rect().center());
    EXPECT_EQ(model.carriedOut.size(), 1u);
}

TEST(PairingQRImage, EightPixelModulesWithAQuietZone) {
    auto image = makePairingQRImage("stylora");
    ASSERT_TRUE(image);
    // Version 1 (21 modules) plus 4 quiet modules on each side, 8 pixels each.
    EXPECT_EQ(image->width(), (21 + 8) * 8);
    EXPECT_EQ(image->height(), image->width());
    EXPECT_EQ(qGray(image->pixel(31, 31)), 255);  // quiet zone
    EXPECT_EQ(qGray(image->pixel(32, 32)), 0);    // finder pattern corner
    EXPECT_EQ(qGray(image->pixel(39, 39)), 0);
    EXPECT_FALSE(makePairingQRImage(std::string(5000, 'x')));
    EXPECT_FALSE(makePairingQRImage(""));
}

TEST(PairingCodeViewWidget, QRCodeRemarkAndNoSelection) {
    PairingCodeView withQR("483920", std::string("stylora://pair?v=1"), std::nullopt);
    withQR.resize(600, withQR.heightForWidth(600));
    withQR.show();
    ASSERT_NE(withQR.qrView(), nullptr);
    EXPECT_EQ(withQR.qrView()->size(), QSize(160, 160));
    EXPECT_EQ(withQR.qrView()->accessibleName(),
              QStringLiteral("Pairing QR code. Scan it with Stylora on the iPad."));
    // Drawn without smoothing: only black and white inside the card.
    QImage card = withQR.qrView()->grab().toImage();
    for (int y = 10; y < 150; y += 3)
        for (int x = 10; x < 150; x += 3) {
            int gray = qGray(card.pixel(x, y));
            ASSERT_TRUE(gray == 0 || gray == 255) << x << "," << y << " " << gray;
        }
    EXPECT_EQ(withQR.remark(), nullptr);
    EXPECT_EQ(withQR.codeView()->accessibleName(), QStringLiteral("Pairing code 4 8 3 9 2 0"));
    EXPECT_EQ(withQR.codeView()->focusPolicy(), Qt::StrongFocus);  // to select and copy it

    PairingCodeView atLimit("483920", std::nullopt, 5);
    EXPECT_EQ(atLimit.qrView(), nullptr);
    EXPECT_EQ(atLimit.remark(), nullptr);
    PairingCodeView four("483920", std::nullopt, 4);
    ASSERT_NE(four.remark(), nullptr);
    EXPECT_EQ(four.remark()->text(),
              QStringLiteral("4 wrong codes left before a new one is needed."));
    PairingCodeView one("483920", std::nullopt, 1);
    EXPECT_EQ(one.remark()->text(),
              QStringLiteral("1 wrong code left before a new one is needed."));
}

MenuPanelState liveState() {
    MenuPanelState s;
    s.status.headline = "Drawing over Wi-Fi";
    s.status.tone = Tone::live;
    s.status.device = "Sam's iPad";
    s.status.detail = "Wi-Fi";
    s.linkQuality = wifi(14, link::LinkGrade::good);
    s.packetsSeen = true;
    s.rates = {3, 12.5};
    return s;
}

struct Recorder {
    std::vector<std::string> calls;
    MenuPanelActions actions() {
        MenuPanelActions a;
        auto note = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        a.openSettings = note("settings");
        a.quit = note("quit");
        a.openDiagnostics = note("diagnostics");
        a.requestAccessibility = note("accessibility");
        a.showAccessibilityHowTo = note("accessibility how-to");
        a.showScreenRecordingHowTo = note("recording how-to");
        a.requestScreenRecording = note("recording");
        a.stopDisplay = note("stop");
        a.resumeDisplay = note("resume");
        a.setPaused = [this](bool on) { calls.push_back(on ? "pause" : "unpause"); };
        a.forgetAllIPads = note("forget all");
        a.menuSurface = [this](bool open) { calls.push_back(open ? "menu open" : "menu closed"); };
        return a;
    }
};

TEST(MenuPanelViewWidget, HeaderShowsTheChipOnlyWhileLiveAndGraded) {
    MenuPanelView panel(liveState(), {});
    EXPECT_EQ(panel.width(), 340);
    EXPECT_EQ(all<MacPulseChip>(&panel).size(), 1u);
    EXPECT_TRUE(showsText(&panel, QStringLiteral("13 packets/s")));

    auto noReading = liveState();
    noReading.linkQuality.reset();
    panel.setState(noReading);
    EXPECT_TRUE(all<MacPulseChip>(&panel).empty());
    auto statuses = all<MacStatus>(&panel);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0]->dot()->signal(), CompanionStatus::Signal::on);

    MenuPanelState idle;
    idle.status.tone = Tone::waiting;
    panel.setState(idle);
    EXPECT_TRUE(showsText(&panel, QStringLiteral("Idle")));
}

// Before any iPad links, and once the link has gone, the header holds no chip at all: nothing a
// screen reader or the keyboard finds reads a link that is not there. Made as a link shows, the
// chip is the panel's first stop; the focus on it moves on when it goes.
TEST(MenuPanelViewWidget, TheLinksChipIsThereOnlyWhileALinkShows) {
    MenuPanelState idle;
    idle.status.tone = Tone::waiting;
    MenuPanelView panel(idle, {});
    panel.show();
    QApplication::setActiveWindow(&panel);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    // Hidden or not: the kit's widgets carry no meta-object of their own.
    const auto chips = [&] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<MacPulseChip*> found;
        for (QWidget* widget : panel.findChildren<QWidget*>())
            if (auto* chip = dynamic_cast<MacPulseChip*>(widget)) found.push_back(chip);
        return found;
    };
    EXPECT_TRUE(chips().empty());

    panel.setState(liveState());
    ASSERT_EQ(chips().size(), 1u);
    MacPulseChip* chip = chips()[0];
    QWidget* first = &panel;
    do {
        first = first->nextInFocusChain();
    } while (first != &panel && !((first->focusPolicy() & Qt::TabFocus) && first->isVisible()));
    EXPECT_EQ(first, chip) << "the chip is reached first, where it is drawn";

    giveFocus(chip, true);
    panel.setState(idle);
    EXPECT_TRUE(chips().empty());
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(panel.isAncestorOf(focus) && focus->isVisible());
}

// A drawing pen changes the activity line and its word beside the device many times a second:
// those change where they stand, and any other change still shows.
TEST(MenuPanelViewWidget, ADrawingPenChangesItsRowsWhereTheyStand) {
    auto state = liveState();
    state.status.detail = "Wi-Fi \u00B7 hovering";
    MenuPanelView panel(state, {});
    panel.show();

    state.status.detail = "Wi-Fi \u00B7 drawing";
    state.rates = {3, 12.5, 240};
    panel.setState(state);
    EXPECT_TRUE(showsText(&panel, QStringLiteral("240 packets/s")));
    EXPECT_TRUE(showsText(&panel, QStringLiteral("Wi-Fi \u00B7 drawing")));
    EXPECT_FALSE(showsText(&panel, QStringLiteral("Wi-Fi \u00B7 hovering")));
    EXPECT_EQ(panel.state(), state);

    state.appKeys = 5;
    state.rates = {3, 12.5, 240, 238};
    panel.setState(state);
    EXPECT_TRUE(showsText(&panel, QStringLiteral("5")));
    EXPECT_TRUE(showsText(&panel, QStringLiteral("238 packets/s")));

    // A rate longer than its room is shown whole, not cut before its unit.
    for (const double rate : {0.0, 1238.0, 0.0, 238.0}) {
        SCOPED_TRACE(rate);
        state.rates = {3, 12.5, rate};
        panel.setState(state);
        QApplication::processEvents();
        const QString text = QString::number(static_cast<int>(rate)) + " packets/s";
        for (auto* label : panel.findChildren<KitLabel*>())
            if (label->text() == text) EXPECT_FALSE(label->cut()) << label->width();
    }
}

TEST(MenuPanelViewWidget, RowsCallTheirActions) {
    Recorder recorder;
    auto state = liveState();
    state.accessibilityGranted = false;
    state.display = DisplayPanelState::make(false, false, display::DisplayPermission::denied, true,
                                            false, false);
    MenuPanelView panel(state, recorder.actions());
    panel.show();
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.calls.front(), "menu open");
    recorder.calls.clear();

    auto buttons = all<MacButton>(&panel);
    ASSERT_EQ(buttons.size(), 2u);  // Allow (Accessibility) and the Screen Recording action
    QTest::mouseClick(buttons[0], Qt::LeftButton, {}, buttons[0]->rect().center());
    QTest::mouseClick(buttons[1], Qt::LeftButton, {}, buttons[1]->rect().center());
    auto toggles = all<MacToggleRow>(&panel);
    ASSERT_EQ(toggles.size(), 1u);
    QTest::mouseClick(toggles[0], Qt::LeftButton, {}, QPoint(30, 20));
    auto chips = all<MacPulseChip>(&panel);
    ASSERT_EQ(chips.size(), 1u);
    QTest::mouseClick(chips[0], Qt::LeftButton, {}, chips[0]->rect().center());
    QTest::mouseClick(button<MacMenuItem>(&panel, QStringLiteral("Settings…")), Qt::LeftButton);
    QTest::mouseClick(button<MacMenuItem>(&panel, QStringLiteral("Quit Stylora")), Qt::LeftButton);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"accessibility", "recording", "pause",
                                                        "diagnostics", "settings", "quit"}));
    recorder.calls.clear();

    panel.hide();
    panel.hide();
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"menu closed"});
}

// Input through XTest: the panel says what is lost (with input access still counted as given in
// an X11 session) and its Allow asks for input access.
TEST(MenuPanelViewWidget, XTestPostingShowsWhatIsLostWithAllow) {
    Recorder recorder;
    auto state = liveState();
    state.inputAccessLimit = InputAccessRow::limit(probe::PostingReach::noPressure);
    MenuPanelView panel(state, recorder.actions());
    panel.show();
    EXPECT_TRUE(showsText(&panel, QStringLiteral("Pressure and tilt are off")));
    recorder.calls.clear();
    auto buttons = all<MacButton>(&panel);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Allow"));
    QTest::mouseClick(buttons[0], Qt::LeftButton, {}, buttons[0]->rect().center());
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"accessibility"});

    state.accessibilityGranted = false;
    state.inputAccessLimit = InputAccessRow::limit(probe::PostingReach::x11ProgramsOnly);
    panel.setState(state);
    EXPECT_TRUE(showsText(&panel, QStringLiteral("Only X11 programs get the pen here. Allow input "
                                                 "access so every program does.")));
    EXPECT_FALSE(showsText(&panel, QStringLiteral("Input access is off")));
}

// The questions and problems the iPad page shows come to the panel too, each with the control
// its words name: the cable offer asked as the welcome window asks it (Allow, with the cable code
// the iPad shows), a trust problem with Forget all iPads, and what only the log said before
// (typing refused, settings not saved) in words.
TEST(MenuPanelViewWidget, CableOfferTrustProblemAndNoticesShowWithTheirControls) {
    Recorder recorder;
    std::vector<std::string> answers;
    MenuPanelActions actions = recorder.actions();
    actions.pairCableOffer = [&](const std::string& hex) { answers.push_back("pair " + hex); };
    actions.dismissCableOffer = [&](const std::string& hex) {
        answers.push_back("not now " + hex);
    };
    actions.forgetAllIPads = [&] { answers.push_back("forget all"); };
    MenuPanelState state;
    state.cableOffer = receiver::TrustedDevice{"Vellox Ada's iPad", "AAAA-BBBB-CCCC-DDDD",
                                               std::string(64, 'b'), true, ""};
    state.macFingerprintHex = std::string(64, 'a');
    state.trustProblem = "This computer's link identity is damaged (/home/u/.local/share/"
                         "vellox/secrets: vellox.identity certificate). Choose Forget all iPads to "
                         "make a new one; every iPad then pairs again.";
    state.typingRefused = "this session does not report whether its screen is locked";
    state.settingsUnsaved = "write the settings: No space left on device";
    MenuPanelView panel(state, actions);

    EXPECT_TRUE(showsText(&panel, QStringLiteral("Allow Stylora Ada's iPad?")));
    auto codes = all<MacCode>(&panel);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0]->code().toStdString(),
              PairingShortCode::cableCode(std::string(64, 'a'), std::string(64, 'b')));
    EXPECT_TRUE(all<MacField>(&panel).empty()) << "the code to compare, not the key";
    EXPECT_TRUE(showsText(&panel, QStringLiteral("Pairing unavailable")));
    EXPECT_TRUE(showsText(&panel, QStringLiteral("Typing is off")));
    EXPECT_TRUE(showsText(&panel, QStringLiteral("Settings not saved")));
    EXPECT_EQ(button<MacButton>(&panel, QStringLiteral("Pair")), nullptr);
    EXPECT_EQ(button<MacButton>(&panel, QStringLiteral("Forget all iPads"))
                  ->accessibleDescription()
                  .toStdString(),
              IPadPageTexts::forgetAllHint)
        << "it acts at once";
    for (const char* title : {"Not now", "Allow", "Forget all iPads"}) {
        auto* b = button<MacButton>(&panel, QString::fromUtf8(title));
        ASSERT_NE(b, nullptr) << title;
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"not now " + std::string(64, 'b'),
                                                 "pair " + std::string(64, 'b'), "forget all"}));

    // Gone from the state, gone from the panel.
    panel.setState(MenuPanelState{});
    EXPECT_EQ(button<MacButton>(&panel, QStringLiteral("Allow")), nullptr);
    EXPECT_FALSE(showsText(&panel, QStringLiteral("Pairing unavailable")));
}

// Why pairing is unavailable is told alike in the panel and the welcome: the same words, and
// Forget all iPads only where it mends the problem (not for a data folder the user must mend).
TEST(MenuPanelViewWidget, ATrustProblemTellsTheWelcomesStoryWithOnlyARemedyThatWorks) {
    const std::string damaged = "The trusted-iPad list is damaged. Choose Forget all iPads to "
                                "start again.";
    const std::string folder =
        "Link identity unavailable (the data folder /home/u/.local/share/vellox: a part of the "
        "path is not a folder; move away the file that stands where a folder should be, then quit "
        "Stylora and open it again).";
    for (const auto& [problem, mends] : {std::pair{damaged, true}, std::pair{folder, false}}) {
        SCOPED_TRACE(problem);
        MenuPanelState state;
        state.trustProblem = problem;
        MenuPanelView panel(state, {});
        auto rows = all<TrustProblemRow>(&panel);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]->subtitleLabel()->accessibleName().toStdString(), problem);
        EXPECT_EQ(rows[0]->forgetAllButton() != nullptr, mends);
        EXPECT_EQ(button<MacButton>(&panel, QStringLiteral("Forget all iPads")) != nullptr, mends);

        receiver::ReceiverStatus status;
        status.trustProblem = problem;
        const WelcomePage welcome = WelcomePage::make(MacWelcome::Page::connect, status, false);
        EXPECT_EQ(welcome.title, "Pairing unavailable");
        EXPECT_EQ(welcome.subtitle, problem);
        EXPECT_EQ(std::ranges::any_of(welcome.buttons,
                                      [](const WelcomePage::Button& b) {
                                          return b.action == WelcomePage::Action::forgetAllIPads;
                                      }),
                  mends);
    }
}

TEST(MenuPanelViewWidget, KeyRequestRowShowsOnlyWhilePendingAndAnswersItsChord) {
    using protocol::KeyChord;
    using protocol::KeyModifiers;
    std::vector<std::pair<std::string, KeyChord>> answers;
    MenuPanelActions actions;
    actions.allowRequestedKey = [&](KeyChord c) { answers.emplace_back("allow", c); };
    actions.dismissKeyRequest = [&](KeyChord c) { answers.emplace_back("dismiss", c); };
    auto state = liveState();
    MenuPanelView panel(state, actions);
    EXPECT_TRUE(all<KeyRequestRow>(&panel).empty());

    const KeyChord chord{0x0B, KeyModifiers::command};
    state.keyRequest = chord;
    state.wifiAllow = receiver::WifiAllowQuestion{"Bo's iPad", "4821-0937", std::string(64, 'b')};
    panel.setState(state);
    auto rows = all<KeyRequestRow>(&panel);
    ASSERT_EQ(rows.size(), 1u);
    panel.show();
    QApplication::processEvents();
    // The key question stands first among the rows that need an answer.
    auto wifi = all<WifiAllowRow>(&panel);
    ASSERT_EQ(wifi.size(), 1u);
    EXPECT_LT(rows[0]->mapTo(&panel, QPoint()).y(), wifi[0]->mapTo(&panel, QPoint()).y());

    auto buttons = all<MacButton>(rows[0]);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Allow"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Not now"));
    QTest::mouseClick(buttons[0], Qt::LeftButton, {}, buttons[0]->rect().center());
    QTest::mouseClick(buttons[1], Qt::LeftButton, {}, buttons[1]->rect().center());
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, KeyChord>>{{"allow", chord},
                                                                      {"dismiss", chord}}));

    state.keyRequest.reset();
    panel.setState(state);
    EXPECT_TRUE(all<KeyRequestRow>(&panel).empty());
}

// A status change (an iPad plugged in, input paused) changes the panel's rows in place: the same
// switch moves (so a screen reader hears its checked state change, which the AT-SPI test reads)
// and the device row keeps its object with new words; only a row that comes or goes is built.
TEST(MenuPanelViewWidget, AStatusChangeChangesTheRowsInPlace) {
    receiver::ReceiverStatus listening;
    listening.usb = receiver::ReceiverStatus::Transport::ready();
    listening.wifi = receiver::ReceiverStatus::Transport::ready();
    auto state = MenuPanelState::make(listening, {}, true, false, 0, MenuGlass::solid,
                                      DisplayPanelState::hidden(), std::nullopt);
    MenuPanelView panel(state, {});
    panel.show();
    auto toggles = all<MacToggleRow>(&panel);
    ASSERT_EQ(toggles.size(), 1u);
    QPointer<MacToggleRow> pause = toggles[0];
    std::vector<QPointer<MacTitleRow>> rows;
    for (auto* row : all<MacTitleRow>(&panel))
        rows.emplace_back(row);
    ASSERT_TRUE(showsText(&panel, QStringLiteral("No iPad yet")));

    listening.usbDevices = 1;
    panel.setState(MenuPanelState::make(listening, {}, true, true, 0, MenuGlass::solid,
                                        DisplayPanelState::hidden(), std::nullopt));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    ASSERT_TRUE(pause);
    EXPECT_TRUE(pause->isOn());
    for (const auto& row : rows)
        EXPECT_TRUE(row && row->isVisibleTo(&panel));
    EXPECT_TRUE(showsText(&panel, QStringLiteral("iPad found")));
}

TEST(MenuPanelViewWidget, AShownPanelHugsEachNewState) {
    MenuPanelView panel(liveState(), {});
    panel.show();
    const int shown = panel.height();
    EXPECT_GT(shown, 200);
    auto more = liveState();
    more.accessibilityGranted = false;  // one more row
    panel.setState(more);
    EXPECT_GT(panel.height(), shown);
    panel.setState(liveState());
    EXPECT_EQ(panel.height(), shown);
}

TEST(MenuPanelViewWidget, ALowScreenScrollsTheRowsAndKeepsQuitInView) {
    auto busy = liveState();
    busy.accessibilityGranted = false;
    busy.noReceiverReason = "The receiver could not start.";
    Recorder recorder;
    MenuPanelView panel(busy, recorder.actions());
    panel.show();
    const int natural = panel.height();
    panel.setHeightLimit(natural - 120);
    QApplication::processEvents();  // the rows area lays out its new height
    EXPECT_EQ(panel.height(), natural - 120);
    EXPECT_GT(panel.rowsArea()->verticalScrollBar()->maximum(), 0);
    MacMenuItem* quit = nullptr;
    for (auto* item : all<MacMenuItem>(&panel))
        if (item->text() == QStringLiteral("Quit Stylora")) quit = item;
    ASSERT_NE(quit, nullptr);
    const QRect at(quit->mapTo(&panel, QPoint(0, 0)), quit->size());
    EXPECT_TRUE(panel.rect().contains(at)) << at.y() << " in " << panel.height();
    quit->click();
    EXPECT_EQ(recorder.calls.back(), "quit");

    panel.setHeightLimit(10000);  // room again: no scrolling
    QApplication::processEvents();
    EXPECT_EQ(panel.height(), natural);
    EXPECT_EQ(panel.rowsArea()->verticalScrollBar()->maximum(), 0);
}

// However many rows need an answer, a panel with room shows them all whole above its menu: the
// last switch ("Pause input") is never cut off, and nothing scrolls.
TEST(MenuPanelViewWidget, GrownRowsLeavePauseInputWholeAboveTheMenu) {
    MenuPanelState state = liveState();
    state.accessibilityGranted = false;
    state.keyRequest = protocol::KeyChord{0x0B, protocol::KeyModifiers::command};
    state.wifiAllow = receiver::WifiAllowQuestion{"Bo's iPad", "4821-0937", std::string(64, 'b')};
    state.cableOffer = receiver::TrustedDevice{"Vellox Ada's iPad", "AAAA-BBBB-CCCC-DDDD",
                                               std::string(64, 'c'), true, ""};
    state.settingsUnsaved = "write the settings: No space left on device";
    MenuPanelView panel(liveState(), {});
    panel.setHeightLimit(10000);
    panel.show();
    QApplication::processEvents();
    panel.setState(state);
    QApplication::processEvents();
    MacToggleRow* pause = nullptr;
    for (auto* row : all<MacToggleRow>(&panel))
        if (row->accessibleName() == QStringLiteral("Pause input")) pause = row;
    ASSERT_NE(pause, nullptr);
    QScrollArea* rows = panel.rowsArea();
    EXPECT_EQ(rows->verticalScrollBar()->maximum(), 0);
    const QRect seen(QPoint(0, 0), rows->viewport()->size());
    const QRect at(pause->mapTo(rows->viewport(), QPoint(0, 0)), pause->size());
    EXPECT_TRUE(seen.contains(at)) << at.bottom() << " below " << seen.bottom();
}

// Whether `b` stands after `a` in the order they are drawn: below it, or on its line to the right.
bool drawnAfter(const QRect& a, const QRect& b) {
    const bool sameLine = b.top() < a.bottom() && a.top() < b.bottom();
    return sameLine ? b.left() > a.left() : b.top() >= a.center().y();
}

QRect onScreen(QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// Tab from the top of the panel once round: each stop met is drawn after the one before.
void expectTabFollowsTheDrawing(MenuPanelView& panel) {
    std::vector<QWidget*> stops;
    for (QWidget* w : panel.findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&panel) && w->isEnabled())
            stops.push_back(w);
    ASSERT_GT(stops.size(), 5u);
    QWidget* top = *std::ranges::min_element(
        stops, [](QWidget* a, QWidget* b) { return drawnAfter(onScreen(a), onScreen(b)); });
    top->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> met{QApplication::focusWidget()};
    for (std::size_t i = 0; i < stops.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        met.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(met.front(), top);
    EXPECT_EQ(met.back(), top) << "one round meets every stop once";
    for (std::size_t i = 1; i + 1 < met.size(); ++i)
        EXPECT_TRUE(drawnAfter(onScreen(met[i - 1]), onScreen(met[i])))
            << met[i - 1]->accessibleName().toStdString() << " then "
            << met[i]->accessibleName().toStdString();
}

// The accessibility tree read depth first, as a screen reader's review does: its focusable
// objects are met in the order they are drawn.
void expectReadingFollowsTheDrawing(MenuPanelView& panel) {
    std::vector<std::pair<QString, QRect>> read;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        if (!node) return;
        if (node->state().focusable && !node->state().invisible)
            read.emplace_back(node->text(QAccessible::Name), node->rect());
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(&panel));
    ASSERT_GT(read.size(), 5u);
    for (std::size_t i = 1; i < read.size(); ++i)
        EXPECT_TRUE(drawnAfter(read[i - 1].second, read[i].second))
            << read[i - 1].first.toStdString() << " then " << read[i].first.toStdString();
}

// Rows that come after the panel is up (a question, a damaged identity) are met by Tab and by a
// screen reader where they are drawn, not after everything made before them.
TEST(MenuPanelViewWidget, TabAndReadingMeetLaterRowsWhereTheyAreDrawn) {
    const std::string damaged = "This computer's link identity is damaged (key). Choose Forget "
                                "all iPads to make a new one; every iPad then pairs again.";
    struct Case {
        const char* name;
        std::function<void(MenuPanelState&)> later;
    };
    const Case cases[] = {
        {"a cable question",
         [](MenuPanelState& s) {
             s.cableOffer = receiver::TrustedDevice{"Test iPad", "AAAA-BBBB-CCCC-DDDD",
                                                    std::string(64, 'b'), true, ""};
             s.macFingerprintHex = std::string(64, 'a');
         }},
        {"a Wi-Fi question and a key request",
         [](MenuPanelState& s) {
             s.wifiAllow = receiver::WifiAllowQuestion{"Test iPad", "4827-1934", "bb"};
             s.keyRequest = protocol::KeyChord{0x0B, protocol::KeyModifiers::command};
         }},
        {"a damaged identity, no iPad linked",
         [damaged](MenuPanelState& s) {
             s.trustProblem = damaged;
             s.pairingBlocked = true;
         }},
        {"a damaged identity beside a linked iPad",
         [damaged](MenuPanelState& s) { s.trustProblem = damaged; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuPanelState state = liveState();
        state.accessibilityGranted = false;  // Allow and Show me how above Pause input
        MenuPanelView panel(state, {});
        panel.setHeightLimit(10000);
        panel.show();
        panel.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        c.later(state);
        panel.setState(state);
        QApplication::processEvents();
        expectTabFollowsTheDrawing(panel);
        expectReadingFollowsTheDrawing(panel);
    }
}

// With several questions open, no two buttons read alike: each Allow and Not now says what it
// answers, and the Allow of input access that asks for a password says so.
TEST(MenuPanelViewWidget, ButtonsNamedAlikeSayWhatTheyActOn) {
    MenuPanelState state = liveState();
    state.accessibilityGranted = false;
    state.keyRequest = protocol::KeyChord{0x0B, protocol::KeyModifiers::command};
    state.wifiAllow = receiver::WifiAllowQuestion{"Bo's iPad", "4821-0937", "bb"};
    state.cableOffer =
        receiver::TrustedDevice{"Test iPad", "AAAA-BBBB-CCCC-DDDD", std::string(64, 'b'), true, ""};
    state.macFingerprintHex = std::string(64, 'a');
    state.display = DisplayPanelState::make(false, false, display::DisplayPermission::notAsked,
                                            true, false, false);
    MenuPanelView panel(state, {});
    std::map<QString, std::vector<QAbstractButton*>> byName;
    for (auto* b : all<QAbstractButton>(&panel))
        byName[b->accessibleName().isEmpty() ? b->text() : b->accessibleName()].push_back(b);
    ASSERT_EQ(byName[QStringLiteral("Show me how")].size(), 2u);
    ASSERT_GE(byName[QStringLiteral("Allow")].size(), 4u);
    for (const auto& [name, buttons] : byName) {
        if (buttons.size() < 2) continue;
        std::set<QString> said;
        for (auto* b : buttons) {
            EXPECT_FALSE(b->accessibleDescription().isEmpty()) << name.toStdString();
            said.insert(b->accessibleDescription());
        }
        EXPECT_EQ(said.size(), buttons.size()) << name.toStdString() << " said alike";
    }
    const std::set<QString> allowSaid = [&] {
        std::set<QString> out;
        for (auto* b : byName[QStringLiteral("Allow")])
            out.insert(b->accessibleDescription());
        return out;
    }();
    EXPECT_TRUE(allowSaid.contains(q(PermissionCopy::allowHint)));
    EXPECT_TRUE(allowSaid.contains(q(PermissionCopy::screenRecordingAllowHint)));
    EXPECT_TRUE(allowSaid.contains(QStringLiteral("Allow Bo's iPad?")));
    EXPECT_TRUE(allowSaid.contains(QStringLiteral("Allow Test iPad?")));
}

// Escape closes the panel and answers nothing, wherever the focus stands: Not now would hold until
// the program restarts. The question is there again when the panel opens again.
TEST(MenuPanelViewWidget, EscapeClosesThePanelAndLeavesItsQuestionOpen) {
    std::vector<std::string> answers;
    MenuPanelActions actions;
    actions.answerWifiAllow = [&](const WifiAllowAnswer& a) {
        answers.push_back(std::string(a.allow ? "allow " : "not now ") + a.fingerprintHex);
    };
    actions.dismissCableOffer = [&](const std::string&) { answers.push_back("not now cable"); };
    actions.pairCableOffer = [&](const std::string&) { answers.push_back("pair"); };
    actions.dismissKeyRequest = [&](protocol::KeyChord) { answers.push_back("not now key"); };
    actions.allowRequestedKey = [&](protocol::KeyChord) { answers.push_back("allow key"); };
    const auto wifi = receiver::WifiAllowQuestion{"Bo's iPad", "4821-0937", "bb"};
    const auto cable =
        receiver::TrustedDevice{"Test iPad", "AAAA-BBBB-CCCC-DDDD", std::string(64, 'c'), true, ""};
    struct Case {
        const char* name;
        std::function<void(MenuPanelState&)> open;
        // The button the focus is on, by its description; empty: the panel's first stop.
        QString focusIn;
        QString asked;  // the question's title
    };
    const Case cases[] = {
        {"a Wi-Fi question, focus in it", [&](MenuPanelState& s) { s.wifiAllow = wifi; },
         QStringLiteral("Allow Bo's iPad?"), QStringLiteral("Allow Bo's iPad?")},
        {"a cable question, focus in it",
         [&](MenuPanelState& s) {
             s.cableOffer = cable;
             s.macFingerprintHex = std::string(64, 'a');
         },
         QStringLiteral("Allow Test iPad?"), QStringLiteral("Allow Test iPad?")},
        {"a Wi-Fi question, focus elsewhere",
         [&](MenuPanelState& s) { s.wifiAllow = wifi; },
         {},
         QStringLiteral("Allow Bo's iPad?")},
        {"a key request above a Wi-Fi question",
         [&](MenuPanelState& s) {
             s.keyRequest = protocol::KeyChord{0x0B, protocol::KeyModifiers::command};
             s.wifiAllow = wifi;
         },
         {},
         QStringLiteral("Allow Bo's iPad?")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers.clear();
        MenuPanelState state = liveState();
        c.open(state);
        MenuPanelView panel(state, actions);
        panel.show();
        panel.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        QWidget* focus = nullptr;
        for (auto* b : all<MacButton>(&panel))
            if (!c.focusIn.isEmpty() && b->accessibleDescription() == c.focusIn &&
                b->text() == QStringLiteral("Allow"))
                focus = b;
        if (!c.focusIn.isEmpty()) ASSERT_NE(focus, nullptr);
        if (!focus) focus = all<MacToggleRow>(&panel).front();
        focus->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_TRUE(answers.empty()) << answers.front();
        EXPECT_FALSE(panel.isVisible());
        panel.show();
        QApplication::processEvents();
        std::vector<QString> titles;
        for (auto* row : all<MacTitleRow>(&panel))
            if (row->isVisible()) titles.push_back(row->titleLabel()->text());
        EXPECT_NE(std::ranges::find(titles, c.asked), titles.end());
    }
}

// Whether all of `part` (and room for its ring) is in sight in the panel's rows.
bool inSight(MenuPanelView& panel, QWidget* part, int ring = 0) {
    // The header and the menu under the rows do not scroll.
    if (!panel.rowsArea()->widget()->isAncestorOf(part))
        return panel.isAncestorOf(part) && part->isVisible();
    QWidget* view = panel.rowsArea()->viewport();
    const QRect seen(QPoint(0, 0), view->size());
    const QRect at(part->mapTo(view, QPoint(0, 0)), part->size());
    return seen.contains(at.adjusted(0, -ring, 0, ring));
}

// A question that comes while the rows scroll is brought into sight from its title (it is read
// from there), whole when it fits, and takes the focus on its first control (its code), which is
// in sight too, even when the focus was on a control scrolled away: a key meant for the
// question never reaches the input-access Allow. Rows too short for the title and the code
// together show the code.
TEST(MenuPanelViewWidget, ANewQuestionIsScrolledIntoSightAndTakesTheFocus) {
    for (int limit : {480, 330, 260}) {
        SCOPED_TRACE(limit);
        Recorder recorder;
        MenuPanelState state = liveState();
        state.accessibilityGranted = false;
        state.settingsUnsaved = "write the settings: No space left on device";
        MenuPanelView panel(state, recorder.actions());
        panel.setHeightLimit(limit);
        panel.show();
        panel.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        QApplication::processEvents();
        auto* allow = button<MacButton>(&panel, QStringLiteral("Allow"));
        ASSERT_NE(allow, nullptr);
        allow->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        state.wifiAllow = receiver::WifiAllowQuestion{"Bo's iPad", "4821-0937", "bb"};
        panel.setState(state);
        QApplication::processEvents();
        auto rows = all<WifiAllowRow>(&panel);
        ASSERT_EQ(rows.size(), 1u);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus, all<MacCode>(rows[0]).front());
        EXPECT_TRUE(focusRingVisible(focus)) << "the keyboard's ring goes with it";
        EXPECT_TRUE(inSight(panel, focus));
        // The title leads wherever the room reaches from it to the focus; in less, the focus
        // comes first.
        const int room = panel.rowsArea()->viewport()->height();
        if (rows[0]->isAncestorOf(focus) &&
            focus->mapTo(rows[0], QPoint(0, 0)).y() + focus->height() + 12 <= room) {
            EXPECT_TRUE(inSight(panel, rows[0]->titleLabel()));
        }
        if (rows[0]->height() <= room) {
            EXPECT_TRUE(inSight(panel, rows[0])) << "whole when it fits";
        }
        QTest::keyClick(focus, Qt::Key_Space);
        EXPECT_EQ(std::ranges::count(recorder.calls, "accessibility"), 0)
            << "Space asked for input access";
    }
}

// Wherever the focus moves as rows go, it lands in sight: after a question is answered (its row
// goes) and after Forget all iPads (the trust problem's row goes), in a panel whose rows scroll.
TEST(MenuPanelViewWidget, TheFocusLandsInSightWhenItsRowGoes) {
    MenuPanelState asked = liveState();
    asked.accessibilityGranted = false;
    asked.settingsUnsaved = "write the settings: No space left on device";
    asked.wifiAllow = receiver::WifiAllowQuestion{"Bo's iPad", "4821-0937", "bb"};
    MenuPanelState damaged = liveState();
    damaged.accessibilityGranted = false;
    damaged.trustProblem = "The trusted-iPad list is damaged. Choose Forget all iPads to start "
                           "again.";
    struct Case {
        const char* name;
        MenuPanelState before;
        std::function<QWidget*(MenuPanelView&)> pressed;
    };
    const Case cases[] = {{"answered", asked,
                           [](MenuPanelView& panel) -> QWidget* {
                               auto rows = all<WifiAllowRow>(&panel);
                               return rows.empty() ? nullptr : rows[0]->allowButton();
                           }},
                          {"forgot all", damaged, [](MenuPanelView& panel) -> QWidget* {
                               return button<MacButton>(&panel, QStringLiteral("Forget all iPads"));
                           }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuPanelState after = c.before;
        after.wifiAllow.reset();
        after.trustProblem.reset();
        MenuPanelView panel(c.before, {});
        panel.setHeightLimit(300);
        panel.show();
        panel.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        QApplication::processEvents();
        ASSERT_GT(panel.rowsArea()->verticalScrollBar()->maximum(), 0) << "the rows scroll";
        QWidget* pressed = c.pressed(panel);
        ASSERT_NE(pressed, nullptr);
        pressed->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        panel.setState(after);
        QApplication::processEvents();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        ASSERT_TRUE(panel.isAncestorOf(focus));
        EXPECT_TRUE(inSight(panel, focus)) << focus->accessibleName().toStdString();
    }
}

// Where the rows scroll, the panel opens at its top, the link's state in sight, with the focus on
// the first control in sight that changes nothing (else Settings…); once a question is answered,
// the rows go back to their top, where the state says what the answer did.
TEST(MenuPanelViewWidget, ThePanelOpensAtItsTopWithItsStateInSight) {
    MenuPanelState problem = liveState();
    problem.status = CompanionStatus::pairingUnavailable();
    problem.pairingBlocked = true;
    problem.accessibilityGranted = false;
    problem.trustProblem = "The trusted-iPad list is damaged. Choose Forget all iPads to start "
                           "again.";
    problem.settingsUnsaved = "write the settings: No space left on device";
    MenuPanelState linked = liveState();
    linked.accessibilityGranted = false;
    linked.settingsUnsaved = "write the settings: No space left on device";
    for (const MenuPanelState& state : {problem, linked}) {
        SCOPED_TRACE(state.status.device);
        Recorder recorder;
        MenuPanelView panel(state, recorder.actions());
        panel.setHeightLimit(260);
        panel.show();
        panel.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        QApplication::processEvents();
        ASSERT_GT(panel.rowsArea()->verticalScrollBar()->maximum(), 0) << "the rows scroll";
        EXPECT_EQ(panel.rowsArea()->verticalScrollBar()->value(), 0);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(panel.rowsArea()->widget()->isAncestorOf(focus) ? inSight(panel, focus)
                                                                    : panel.isAncestorOf(focus));
        EXPECT_TRUE(quietStop(focus)) << focus->accessibleName().toStdString();
        EXPECT_TRUE(focusRingVisible(focus));
        QTest::keyClick(focus, Qt::Key_Space);
        EXPECT_EQ(std::ranges::count(recorder.calls, "forget all"), 0);
        EXPECT_EQ(std::ranges::count(recorder.calls, "accessibility"), 0);
        EXPECT_EQ(std::ranges::count(recorder.calls, "pause"), 0);
    }

    // The state that comes just after it opened (the problem found as the receiver starts) keeps
    // it at its top, the focus moving to a control in sight rather than the rows to the focus.
    {
        MenuPanelView panel(linked, {});
        panel.setHeightLimit(260);
        panel.show();
        panel.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        QApplication::processEvents();
        panel.setState(problem);
        QApplication::processEvents();
        EXPECT_EQ(panel.rowsArea()->verticalScrollBar()->value(), 0);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(inSight(panel, focus));
        EXPECT_TRUE(quietStop(focus));
    }

    // A question answered: the rows come back to their top.
    MenuPanelState asked = linked;
    asked.status.device = "iPad";
    asked.status.detail = "1 link \u00B7 waiting for the Pencil";
    asked.wifiAllow = receiver::WifiAllowQuestion{"Bo's iPad", "4821-0937", "bb"};
    MenuPanelView panel(asked, {});
    panel.setHeightLimit(260);
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    QApplication::processEvents();
    ASSERT_GT(panel.rowsArea()->verticalScrollBar()->value(), 0) << "the question is in sight";
    all<WifiAllowRow>(&panel).front()->allowButton()->setFocus(Qt::TabFocusReason);
    panel.setState(linked);
    QApplication::processEvents();
    EXPECT_EQ(panel.rowsArea()->verticalScrollBar()->value(), 0);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(panel.rowsArea()->widget()->isAncestorOf(focus) ? inSight(panel, focus)
                                                                : panel.isAncestorOf(focus));
    EXPECT_TRUE(focusRingVisible(focus));
}

// A status that changes the rows' height (the linked iPad unplugged) while the focus is on a
// control scrolled down to keeps the rows where they were and that control in sight: the panel
// does not run back to its top and leave the focus out of sight.
TEST(MenuPanelViewWidget, TheFocusStaysInSightWhenTheRowsChangeUnderIt) {
    MenuPanelState linked = liveState();
    linked.accessibilityGranted = false;
    linked.settingsUnsaved = "write the settings: No space left on device";
    MenuPanelState unplugged = linked;
    unplugged.status.headline = "Waiting";
    unplugged.status.tone = Tone::waiting;
    unplugged.status.device = "No iPad connected";
    unplugged.status.detail = "Open Stylora on your iPad \u00B7 USB or Wi-Fi";
    unplugged.linkQuality.reset();
    unplugged.packetsSeen = false;
    unplugged.rates = {};
    MenuPanelView panel(linked, {});
    panel.setHeightLimit(260);
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    QApplication::processEvents();
    auto* howTo = button<MacLinkButton>(&panel, QStringLiteral("Show me how"));
    ASSERT_NE(howTo, nullptr);
    howTo->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_GT(panel.rowsArea()->verticalScrollBar()->value(), 0);
    ASSERT_TRUE(inSight(panel, howTo));
    panel.setState(unplugged);
    EXPECT_EQ(QApplication::focusWidget(), howTo);
    EXPECT_TRUE(inSight(panel, howTo)) << "at once";
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), howTo);
    EXPECT_TRUE(inSight(panel, howTo)) << "once laid out";
}

TEST(MenuPanelViewWidget, DisplayRowStopAndResume) {
    Recorder recorder;
    auto state = liveState();
    state.display = DisplayPanelState::make(true, false, display::DisplayPermission::granted, false,
                                            false, false);
    MenuPanelView panel(state, recorder.actions());
    EXPECT_TRUE(showsText(&panel, QStringLiteral("Starting Display mode…")));
    auto* stop = button<MacButton>(&panel, QStringLiteral("Stop"));
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->kind(), MacButton::Kind::secondary);
    QTest::mouseClick(stop, Qt::LeftButton, {}, stop->rect().center());

    state.display = DisplayPanelState::make(false, false, display::DisplayPermission::granted,
                                            false, true, false);
    panel.setState(state);
    auto* resume = button<MacButton>(&panel, QStringLiteral("Resume"));
    ASSERT_NE(resume, nullptr);
    EXPECT_EQ(resume->kind(), MacButton::Kind::primary);
    QTest::mouseClick(resume, Qt::LeftButton, {}, resume->rect().center());
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"stop", "resume"}));
}

TEST(MenuPanelViewWidget, KeyboardShortcuts) {
    Recorder recorder;
    MenuPanelView panel(liveState(), recorder.actions());
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    recorder.calls.clear();
    QTest::keyClick(&panel, Qt::Key_Comma, Qt::ControlModifier);
    QTest::keyClick(&panel, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"settings", "quit"}));
}

TEST(MenuBarItemTest, WithoutATrayThePanelIsAnOrdinaryWindow) {
    MenuBarItem item(new MenuPanelView(liveState(), {}));
    EXPECT_FALSE(item.hasTray());  // the offscreen platform has none
    item.openPanel();
    EXPECT_TRUE(item.panel()->isVisible());
    EXPECT_EQ(item.panel()->windowType(), Qt::Window);
    item.togglePanel();  // a window stays open
    EXPECT_TRUE(item.panel()->isVisible());
}

}  // namespace
}  // namespace vellox::companion
