/*
 * Paints a capsule and lays a mark and one line of text over it. makeMark chooses the mark's
 * widget for a kind, for the constructor and for setPill alike, and the row layout keeps it in
 * front of the label.
 */
#include "CompanionUI/StatusPill.h"

#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacStatus.h"
#include "CompanionUI/MacStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace vellox::companion {

namespace {

// The done mark: a bright disc with a heavy check mark.
class CheckMark : public QWidget {
public:
    CheckMark() {
        setFixedSize(16, 16);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath disc;
        disc.addEllipse(QRectF(0, 0, 16, 16));
        p.fillPath(disc, qcolor(MacPalette::bright));
        QPainterPath tick;
        // With round caps the 1.9 pen adds 0.95 at each end, so the tick spans 3.95 to 12.05 and
        // is centred across the 16-wide disc.
        tick.moveTo(4.9, 8.3);
        tick.lineTo(7.0, 10.4);
        tick.lineTo(11.1, 5.8);
        p.strokePath(tick, QPen(qcolor(MacPalette::onBright), 1.9, Qt::SolidLine, Qt::RoundCap,
                                Qt::RoundJoin));
    }
};

QWidget* makeMark(StatusPill::Kind kind) {
    switch (kind) {
    case StatusPill::Kind::waiting: return new MacStatusDot(Signal::waiting, MacPalette::bright);
    case StatusPill::Kind::connected: return new MacStatusDot(Signal::on);
    case StatusPill::Kind::done: return new CheckMark;
    }
    // Reached only by a value outside the enum; it still yields a widget, so mark_ is not null.
    return new CheckMark;
}

}  // namespace

StatusPill::StatusPill(const QString& text, Kind kind, QWidget* parent)
    : QWidget(parent), kind_(kind) {
    setFixedHeight(40);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(16, 0, 16, 0);
    row_->setSpacing(7);
    mark_ = makeMark(kind);
    label_ = new KitLabel(text, 13, 400, MacPalette::text, KitLabel::Lines::one);
    row_->addWidget(mark_, 0, Qt::AlignVCenter);
    row_->addWidget(label_, 0, Qt::AlignVCenter);
    row_->addStretch(1);
    setAccessibleName(text);
}

void StatusPill::setPill(const QString& text, Kind kind) {
    label_->setText(text);
    setAccessibleName(text);
    // A change of text alone keeps the mark, and a running pulse goes on undisturbed.
    if (kind == kind_) return;
    kind_ = kind;
    QWidget* old = mark_;
    mark_ = makeMark(kind);
    // replaceWidget hands back the old layout item, which is the caller's to delete. The item does
    // not own its widget, so the old mark is deleted separately.
    delete row_->replaceWidget(old, mark_);
    delete old;
}

QString StatusPill::text() const {
    return label_->text();
}

void StatusPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF r = rect();
    // A radius of half the height makes each end a half circle: 20 at the fixed height of 40.
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, qcolor(insetFill(menuGlass(this))));
}

}  // namespace vellox::companion
