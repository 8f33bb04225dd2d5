/*
 * Builds the diagnostics page in the constructor and afterwards refills it: the source's observer
 * calls refresh(), which reads the log and the summary again and pushes them into the widgets kept
 * as members. The record button changes the source and then refreshes. The share button makes an
 * export, keeps it in share_ and shows it in a sheet; share_, dialog_ and sheet_ are emptied
 * together once that dialog finishes. The widgets must exist before the first refresh(), which
 * uses them without null checks.
 */
#include "CompanionUI/DiagnosticsBlock.h"

#include "CompanionUI/DelayCard.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacDisplays.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacSwitch.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/MacTile.h"
#include "CompanionUI/MacWindowSurface.h"
#include "CompanionUI/Presentation/KitMetrics.h"

#include <QBoxLayout>
#include <QDialog>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vellox::companion {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A full-width secondary button with a small mark before its title: the record dot (glowing while
// a session records) or the share arrow.
class MarkedButton : public MacButton {
public:
    enum class Mark : uint8_t { recordDot, share };

    MarkedButton(Mark mark, const QString& title, std::function<void()> action)
        : MacButton(title, Kind::secondary, true, false, std::move(action)), mark_(mark) {}

    void setGlowing(bool glowing) {
        glowing_ = glowing;
        update();
    }
    bool glowing() const { return glowing_; }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The base class paints first, so the mark lands on top of the button's face.
        MacButton::paintEvent(event);
        const auto m = KitMetrics::button(false, macOnTile(this));
        const double textWidth = QFontMetricsF(macFont(m.textSize, 500)).horizontalAdvance(text());
        const double markWidth = mark_ == Mark::recordDot ? 6 : 13;
        // The mark ends 7 points before the centred title. In a button 200 wide with a title of
        // 100, right is 100 - 50 - 7 = 43, so the dot spans 37 to 43 and the share mark 30 to 43.
        const double right = width() / 2.0 - textWidth / 2 - 7;
        const QRectF box(right - markWidth, height() / 2.0 - markWidth / 2, markWidth, markWidth);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The mark is painted separately from the base class and so has to fade by itself when the
        // button is disabled.
        painter.setOpacity(isEnabled() ? 1.0 : 0.45);
        if (mark_ == Mark::recordDot) {
            if (glowing_) {
                QRadialGradient glow(box.center(), 6);
                glow.setColorAt(0, QColor(255, 255, 255, 166));
                glow.setColorAt(1, QColor(255, 255, 255, 0));
                painter.setPen(Qt::NoPen);
                painter.setBrush(glow);
                // The glow reaches 6 points out, twice the dot's radius, and is painted before the
                // dot so that the dot covers its bright middle.
                painter.drawEllipse(box.center(), 6, 6);
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(qcolor(MacPalette::bright));
            painter.drawEllipse(box);
            return;
        }
        // An open tray with an arrow rising out of it.
        QPen pen(qcolor(MacPalette::text), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        const double cx = box.center().x();
        QPainterPath tray(QPointF(box.left() + 3.5, box.top() + 5.5));
        tray.lineTo(box.left() + 1.5, box.top() + 5.5);
        tray.lineTo(box.left() + 1.5, box.bottom());
        tray.lineTo(box.right() - 1.5, box.bottom());
        tray.lineTo(box.right() - 1.5, box.top() + 5.5);
        tray.lineTo(box.right() - 3.5, box.top() + 5.5);
        painter.drawPath(tray);
        // The shaft starts 1 point above the 13-point box and stops at 8.5, leaving 4.5 points
        // above the tray's bottom line.
        painter.drawLine(QPointF(cx, box.top() - 1), QPointF(cx, box.top() + 8.5));
        QPainterPath head(QPointF(cx - 2.6, box.top() + 1.6));
        head.lineTo(cx, box.top() - 1);
        head.lineTo(cx + 2.6, box.top() + 1.6);
        painter.drawPath(head);
    }

private:
    Mark mark_;
    bool glowing_ = false;
};

// A label of fixed width (wider when its text needs it: a larger text size, a longer name) and a
// value of up to two lines on a plain tile.
MacTile* statTile(const QString& label, int labelWidth, KitLabel** value) {
    auto* tile = new MacTile(false, false, false, false);
    tile->setHorizontal(true);
    auto* row = tile->contentLayout();
    row->setSpacing(10);
    auto* name = new KitLabel(label, 14, 400, MacPalette::secondaryText, KitLabel::Lines::one);
    name->setFixedWidth(
        std::max(labelWidth, QFontMetrics(name->font()).horizontalAdvance(label) + 1));
    row->addWidget(name);
    *value = new KitLabel({}, 14, 400, MacPalette::text, KitLabel::Lines::wrap);
    (*value)->setMaximumHeight(QFontMetrics(macFont(14, 400)).lineSpacing() * 2 + 2);
    // The value takes the width the label leaves. The tile owns both labels; the caller's pointer
    // is only for setting the text later.
    row->addWidget(*value, 1);
    tile->setAccessibleName(label);
    return tile;
}

}  // namespace

DiagnosticsBlock::DiagnosticsBlock(DiagnosticsSource& source, diagnostics::HistoryRange range,
                                   DiagnosticsShareServices services, QWidget* parent)
    : QWidget(parent), source_(source), range_(range), services_(std::move(services)), now_([] {
          // Cut to whole seconds, since the finer system clock does not convert to sys_seconds
          // implicitly.
          return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
      }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* cap = new MacCap(QStringLiteral("Delay"));
    cap->setContentsMargins(0, 0, 0, 4);  // sits 4 points higher than the row would put it
    header->addWidget(cap, 0, Qt::AlignVCenter);
    header->addSpacing(8);
    header->addStretch(1);
    std::vector<QString> titles;
    for (auto option : diagnostics::allHistoryRanges)
        titles.push_back(qstring(diagnostics::title(option)));
    // Positions in the switch are positions in allHistoryRanges, while the selection counts one
    // minute as 0 and anything else as 1. The two agree only as long as one minute comes first in
    // that list.
    switch_ = new MacSwitch(
        titles, range == diagnostics::HistoryRange::oneMinute ? 0 : 1, MacSwitch::Size::small,
        false, [this](std::size_t index) { setRange(diagnostics::allHistoryRanges.at(index)); });
    switch_->setFixedWidth(150);
    switch_->setAccessibleName(QStringLiteral("Graph span"));
    header->addWidget(switch_);
    column->addLayout(header);

    const auto& log = source_.diagnosticsLog();
    card_ = new DelayCard(log.history, range_);
    column->addWidget(card_);

    stats_ = new MacStats({});
    column->addWidget(stats_);

    column->addWidget(statTile(QStringLiteral("Video"), 80, &video_));

    auto* errors = new QHBoxLayout;
    errors->setSpacing(6);
    errors->addWidget(statTile(QStringLiteral("Last error"), 80, &lastError_), 1);
    errors->addWidget(statTile(QStringLiteral("Drawing in"), 80, &drawingIn_), 1);
    column->addLayout(errors);

    // Starts empty; refresh() adds one tile for each frame rate in the summary.
    frameRates_ = new QHBoxLayout;
    frameRates_->setSpacing(6);
    column->addLayout(frameRates_);

    column->addWidget(new MacFoot(qstring(DiagnosticsPage::footnote)));

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    // The title stays empty until refresh() sets it from the session's state.
    record_ = new MarkedButton(MarkedButton::Mark::recordDot, {}, [this] {
        source_.setSessionRecording();
        refresh();
    });
    shareButton_ =
        new MarkedButton(MarkedButton::Mark::share, QStringLiteral("Share diagnostics\u2026"),
                         [this] { shareDiagnostics(); });
    actions->addWidget(record_, 1);
    actions->addWidget(shareButton_, 1);
    column->addLayout(actions);
    column->addStretch(1);

    // Observing starts once the widgets stand, so a notification cannot meet a null pointer. The
    // refresh after it gives the page its first contents.
    token_ = source_.observe([this] { refresh(); });
    refresh();
}

DiagnosticsBlock::~DiagnosticsBlock() {
    // Stops first, so that no notification reaches a page already being taken apart.
    source_.stopObserving(token_);
    // The sheet goes first, while the share state it reports to still exists.
    if (dialog_) {
        // Cuts the finished handler, which must not run on a page being destroyed.
        dialog_->disconnect(this);
        delete dialog_;
    }
}

void DiagnosticsBlock::setRange(diagnostics::HistoryRange range) {
    range_ = range;
    // Callers other than the switch also come through here, so the switch is moved to match the
    // range.
    switch_->setSelection(range == diagnostics::HistoryRange::oneMinute ? 0 : 1);
    card_->setHistory(source_.diagnosticsLog().history, range_);
}

void DiagnosticsBlock::refresh() {
    const auto& log = source_.diagnosticsLog();
    card_->setHistory(log.history, range_);
    const DiagnosticsSummary summary = source_.diagnosticsSummary();

    std::vector<MacStats::Item> items;
    for (const auto& counter : summary.counters)
        items.push_back({QString::fromStdString(counter.title),
                         QString::fromStdString(counter.value), std::nullopt});
    // Lists of different length skip the loop and count as changed. Otherwise the first differing
    // label or value ends it, and setItems() runs only on a difference.
    bool same = items.size() == stats_->items().size();
    for (std::size_t i = 0; same && i < items.size(); ++i)
        same = items[i].label == stats_->items()[i].label &&
               items[i].value == stats_->items()[i].value;
    if (!same) stats_->setItems(items);

    video_->setText(QString::fromStdString(DiagnosticsPage::videoText(source_.videoFormat())));
    lastError_->setText(QString::fromStdString(summary.lastError));
    // Set on every refresh in both directions, so the alert colour goes away with the error.
    lastError_->setColour(DiagnosticsPage::lastErrorIsAlert(summary.lastError) ? MacPalette::alert
                                                                               : MacPalette::text);
    drawingIn_->setText(QString::fromStdString(summary.targetApp));

    std::vector<std::string> titles;
    for (const auto& rate : summary.frameRates)
        titles.push_back(rate.title);
    // Tiles are rebuilt only when the titles or their order change; new values alone go into the
    // existing labels.
    if (titles != frameRateTitles_) {
        while (auto* item = frameRates_->takeAt(0)) {
            // A layout item does not own its widget, so both are deleted.
            delete item->widget();
            delete item;
        }
        // These pointers went with the deleted tiles and must not be used again.
        frameRateValues_.clear();
        for (const auto& title : titles) {
            KitLabel* value = nullptr;
            frameRates_->addWidget(statTile(QString::fromStdString(title), 92, &value), 1);
            frameRateValues_.push_back(value);
        }
        frameRateTitles_ = titles;
    }
    // The titles now match the summary's, so both lists have the same length and index i is valid
    // in each.
    for (std::size_t i = 0; i < frameRateValues_.size(); ++i)
        frameRateValues_[i]->setText(QString::fromStdString(summary.frameRates[i].value));

    const RecordButtonFace face = DiagnosticsPage::recordButton(log.session);
    record_->setText(QString::fromStdString(face.title));
    record_->setToolTip(QString::fromStdString(face.help));
    const QString name = QString::fromStdString(face.accessibility);
    const QString description = QString::fromStdString(face.description);
    // Qt announces a change each time these are set, so an unchanged text is left alone rather
    // than reported on every refresh.
    if (record_->accessibleName() != name) record_->setAccessibleName(name);
    if (record_->accessibleDescription() != description)
        record_->setAccessibleDescription(description);
    // The cast holds because the constructor creates record_ as a MarkedButton.
    static_cast<MarkedButton*>(record_)->setGlowing(face.recording);
}

void DiagnosticsBlock::shareDiagnostics() {
    const bool sessionExists = source_.diagnosticsLog().session.has_value();
    // Read once, before the export is made, so the export gets a single fixed time.
    const auto now = now_();
    share_ = DiagnosticsPage::makeExport(nextExportId_++, sessionExists,
                                         [&] { return source_.exportDiagnostics(now); });
    if (dialog_) {
        // A new export replaces a sheet still up.
        dialog_->disconnect(this);
        // Disconnected before closing: share_ already holds the new export, and the old dialog's
        // handler would empty it just before it is read below. The old dialog deletes itself on
        // close.
        dialog_->close();
    }
    // The sheet takes its own copy of the export, while share_ stays for callers of share().
    sheet_ = new DiagnosticsShareSheet(
        *share_, [this] { closeShare(); }, services_);
    dialog_ = sheet_->putUp(this);
    // Dismissed by the window system: the page's share empties all the same.
    QObject::connect(dialog_, &QDialog::finished, this, [this, dialog = dialog_] {
        // A late signal from an earlier dialog must not clear the state of the one that replaced
        // it.
        if (dialog_ != dialog) return;
        share_.reset();
        dialog_ = nullptr;
        sheet_ = nullptr;
    });
    // The sheet opens on its default control, ringed, as every window does.
    giveFocus(sheet_->firstFocus(), true);
}

// The sheet runs this for Cancel and Escape. With no dialog up it does nothing.
void DiagnosticsBlock::closeShare() {
    if (dialog_) dialog_->close();  // finished() empties the share; the dialog deletes itself later
}

}  // namespace vellox::companion
