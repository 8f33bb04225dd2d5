// The Diagnostics page with an empty, a sparse and a full delay history, in the settings window,
// and its share sheet; each as the program puts it up.

#include "CompanionUI/DiagnosticsBlock.h"
#include "CompanionUI/DiagnosticsShareSheet.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/Presentation/DiagnosticsSource.h"
#include "CompanionUI/Presentation/FileSharing.h"
#include "CompanionUI/SettingsView.h"
#include "tools/screenshots/Shots.h"

#include <QDir>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <deque>

namespace vellox::screenshots {

namespace {

using namespace companion;
using diagnostics::DelayPoint;
using diagnostics::DiagRoute;
using diagnostics::HistoryRange;

constexpr uint64_t second = 1'000'000'000;

// The pages hold on to their source; these live as long as the tool.
std::deque<MemoryDiagnosticsSource>& sources() {
    static std::deque<MemoryDiagnosticsSource> all;
    return all;
}

DiagnosticsSummary idleSummary() {
    DiagnosticsSummary s;
    s.counters = {
        {"Posted", "0"}, {"Post failures", "0"}, {"Release failures", "0"}, {"Malformed", "0"}};
    s.lastError = "None";
    s.targetApp = "None yet";
    return s;
}

DiagnosticsSummary busySummary() {
    DiagnosticsSummary s;
    s.counters = {{"Posted", "48,213"},
                  {"Post failures", "2"},
                  {"Release failures", "0"},
                  {"Malformed", "1"}};
    s.lastError = "Posting failed: the input device went away";
    s.targetApp = "Krita";
    s.frameRates = {{"Screen capture", "60 fps"}, {"iPad present", "58 fps"}};
    return s;
}

// Gaps of no drawing, single seconds between gaps, a single second at the very end, and a change
// from the cable to Wi-Fi.
diagnostics::DelayHistory sparseHistory() {
    diagnostics::DelayHistory h;
    auto add = [&](uint32_t t, std::optional<DiagRoute> route, std::optional<double> ms) {
        h.append(DelayPoint(t, route, ms, ms ? std::optional(*ms + 4) : std::nullopt, 0));
    };
    for (uint32_t t = 100; t <= 159; ++t) {
        std::optional<double> ms;
        if (t >= 104 && t <= 114) ms = 3 + 2 * std::sin(t * 0.7);
        if (t == 120 || t == 126)  // single seconds between gaps
            ms = t == 120 ? 9 : 14;
        if (t >= 132 && t <= 150) ms = 8 + 6 * std::sin(t * 0.4) + (t == 140 ? 60 : 0);
        if (t == 159)  // a single second at the end
            ms = 6;
        add(t, t < 136 ? DiagRoute::usb : DiagRoute::wifi, ms);
    }
    return h;
}

// Ten minutes of drawing over every route, with a spike beyond the scale.
diagnostics::DelayHistory fullHistory() {
    diagnostics::DelayHistory h;
    for (uint32_t t = 1000; t < 1600; ++t) {
        const DiagRoute route = t < 1200   ? DiagRoute::usb
                                : t < 1420 ? DiagRoute::wifi
                                           : DiagRoute::direct;
        const double base = route == DiagRoute::usb ? 2.5 : route == DiagRoute::wifi ? 14 : 9;
        double ms = base + 3 * std::sin(t * 0.21) + 2 * std::sin(t * 0.057);
        if (t == 1310) ms = 85;
        h.append(DelayPoint(t, route, std::max(ms, 0.2), ms + 6, t % 97 == 0 ? 2 : 0));
    }
    return h;
}

QWidget* page(HistoryRange range, diagnostics::DelayHistory history, DiagnosticsSummary summary,
              std::optional<std::string> format, bool recording) {
    auto& source = sources().emplace_back();
    source.log.history = std::move(history);
    source.summary = std::move(summary);
    source.format = std::move(format);
    if (recording) {
        source.log.startSession();
        source.log.session->origin = 5 * second;
        source.log.session->latest = 5 * second + 3'725 * second;
    }
    return settingsWindowWith(SettingsTab::diagnostics, new DiagnosticsBlock(source, range, {}));
}

QWidget* sheet(bool includesSession, bool failed, bool saved) {
    ExportedDiagnostics exported;
    exported.id = 1;
    exported.includesSession = includesSession;
    exported.failed = failed;
    if (!failed)
        exported.file =
            DiagnosticsFile{{'{', '}', '\n'}, "Stylora-diagnostics-2026-12-13-1318.json"};
    DiagnosticsShareServices services;
    services.chooseSavePath = [](QWidget*, const QString& name) {
        return std::optional(std::filesystem::path(QDir::tempPath().toStdString()) /
                             name.toStdString());
    };
    auto* view = new DiagnosticsShareSheet(exported, {}, services);
    if (saved) view->save();
    // As the program puts it up: whole where the screen has room, its lists scrolling where
    // there is none.
    view->setMaximumHeight(view->sizeHint().height());
    return asOnScreen(onSurface(view, DiagnosticsShareSheet::sheetWidth, MenuGlass::solid, 0));
}

// A translucent layer that dims what lies under it.
class Dim : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor(0, 0, 0, 115));
    }
};

// The sheet as the program puts it up: its own dialog over the settings window, which dims
// behind it (the window manager's dimming, drawn here). As large as the window is on the screen.
class SheetOverWindow : public QWidget {
public:
    SheetOverWindow(QWidget* window, QWidget* sheet) : window_(window), sheet_(sheet) {
        const QSize size = window_->size();
        window_->setParent(this);
        dim_ = new Dim(this);
        sheet_->setParent(this);
        sheet_->raise();
        resize(size);
        withRoom(this, shotScreen().room(), shotScreen().scale);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        window_->setGeometry(rect());
        dim_->setGeometry(rect());
        // A little below the window's top, higher where the window is short.
        const QSize size = sheet_->size();
        const int top = std::max(0, std::min(40, height() - size.height()));
        sheet_->setGeometry((width() - size.width()) / 2, top, size.width(), size.height());
    }

private:
    QWidget* window_;
    QWidget* dim_ = nullptr;
    QWidget* sheet_;
};

void add(ShotList& shots) {
    shots.push_back(
        {"diagnostics-empty",
         [] { return page(HistoryRange::oneMinute, {}, idleSummary(), std::nullopt, false); }});
    shots.push_back({"diagnostics-sparse", [] {
                         return page(HistoryRange::oneMinute, sparseHistory(), busySummary(),
                                     std::string("H.264 2732\u00D72048 \u00B7 60 Hz"), true);
                     }});
    shots.push_back({"diagnostics-full-1min", [] {
                         return page(HistoryRange::oneMinute, fullHistory(), busySummary(),
                                     std::string("HEVC 2388\u00D71668 \u00B7 120 Hz"), false);
                     }});
    shots.push_back({"diagnostics-full-10min", [] {
                         return page(HistoryRange::tenMinutes, fullHistory(), busySummary(),
                                     std::string("HEVC 2388\u00D71668 \u00B7 120 Hz"), false);
                     }});
    shots.push_back({"diagnostics-share", [] { return sheet(false, false, false); }});
    shots.push_back({"diagnostics-share-over-window", [] {
                         return static_cast<QWidget*>(new SheetOverWindow(
                             page(HistoryRange::oneMinute, {}, idleSummary(), std::nullopt, false),
                             sheet(false, false, false)));
                     }});
    shots.push_back({"diagnostics-share-session-saved", [] { return sheet(true, false, true); }});
    shots.push_back({"diagnostics-share-failed", [] { return sheet(true, true, false); }});
}

const ShotRegistration registration(add);

}  // namespace

}  // namespace vellox::screenshots
