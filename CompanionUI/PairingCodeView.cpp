/*
 * Lays out the tile for pairing an iPad: a QR card, when one can be made, beside a column of
 * instruction, code and remark. The constructor builds these parts once, while the notice is built
 * by the first setNotice() that carries words and then reused with new texts. Focus changes on the
 * notice's words reach eventFilter(), which repaints the tile so that paintEvent() can draw or
 * clear the ring round them.
 */
#include "CompanionUI/PairingCodeView.h"

#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacStatus.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/PairingQR.h"
#include "CompanionUI/Presentation/IPadPageState.h"
#include "CompanionUI/Presentation/KitMetrics.h"
#include "VelloxCompanionCore/PairingSurfaces.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace vellox::companion {

namespace {

// The QR image at 140 × 140 on a white card with 10 of padding, drawn without smoothing.
class QRCard : public QWidget {
public:
    explicit QRCard(QImage image) : image_(std::move(image)) {
        // 10 + 140 + 10 on each side, matching the rectangle paintEvent() draws the image into.
        setFixedSize(160, 160);
        setAccessibleName(QStringLiteral("Pairing QR code. Scan it with Stylora on the iPad."));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(card, Qt::white);
        // Scaling to 140 × 140 without blending keeps the edges of the code's squares hard for the
        // camera.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRectF(10, 10, 140, 140), image_);
    }

private:
    QImage image_;
};

}  // namespace

PairingCodeView::PairingCodeView(const std::string& code, const std::optional<std::string>& qrText,
                                 std::optional<int> attemptsLeft, QWidget* parent)
    : MacTile(false, false, true, false, parent) {
    auto* row = new QHBoxLayout;
    row->setSpacing(18);
    contentLayout()->addLayout(row);

    if (qrText) {
        // A text that yields no image leaves `qr_` null and the column alone in the row, so
        // callers of qrView() must allow for null.
        if (auto image = makePairingQRImage(*qrText)) {
            qr_ = new QRCard(std::move(*image));
            row->addWidget(qr_, 0, Qt::AlignVCenter);
        }
    }
    auto* column = column_ = new QVBoxLayout;
    column->setSpacing(12);
    column->addWidget(new KitLabel(
        QStringLiteral("On the iPad, open Stylora, choose Pair a Mac, and scan this QR code. Or "
                       "type:"),
        12, 400, MacPalette::secondaryText, KitLabel::Lines::wrap));
    code_ = new MacCode(QString::fromStdString(code), QStringLiteral("Pairing code"));
    column->addWidget(code_);
    if (auto text = KitTexts::pairingAttemptsRemark(attemptsLeft)) {
        remark_ = new KitLabel(QString::fromStdString(*text), 12, 400, MacPalette::text,
                               KitLabel::Lines::wrap);
        column->addWidget(remark_);
    }
    // Joining the row also gives the column's widgets, made without a parent, their owner. The
    // stretch of 1 hands the column the width the fixed QR card leaves.
    row->addLayout(column, 1);
}

// Fills or clears the notice but never shows it: after a clear, new words stay hidden until the
// caller shows notice().
void PairingCodeView::setNotice(const std::optional<std::pair<QString, QString>>& notice) {
    if (!notice) {
        if (notice_) {
            noticeTitle_->setText(QString());
            noticeText_->setText(QString());
            notice_->hide();
        }
        return;
    }
    if (!notice_) {
        notice_ = new QWidget;
        notice_->setObjectName(QString::fromUtf8(PairingReveal::besideCodeName().data()));
        auto* lines = new QVBoxLayout(notice_);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(3);
        auto* head = new QHBoxLayout;
        head->setSpacing(8);
        head->addWidget(new MacStatusDot(Signal::failed), 0, Qt::AlignVCenter);
        noticeTitle_ = new KitLabel(QString(), 12, 500, MacPalette::text, KitLabel::Lines::wrap);
        setKitRole(noticeTitle_, KitRole::heading);
        head->addWidget(noticeTitle_, 1);
        lines->addLayout(head);
        noticeText_ =
            new KitLabel(QString(), 12, 400, MacPalette::secondaryText, KitLabel::Lines::wrap);
        noticeText_->makeReadStop();
        noticeText_->installEventFilter(this);
        watchKeyboardFocus();
        lines->addWidget(noticeText_);
        notice_->hide();  // until the window finds no room for the rows that say it
        // Hidden before it is inserted, because a layout shows a widget added under a visible
        // parent unless it was explicitly hidden.
        column_->insertWidget(0, notice_);
    }
    if (noticeTitle_->text() != notice->first) noticeTitle_->setText(notice->first);
    // A path in it may break after each "/"; it is read as written.
    const QString shown =
        QString::fromStdString(IPadPageTexts::wrappable(notice->second.toStdString()));
    // The label holds the wrappable form, so that is what is compared; setting the same notice
    // again then changes nothing.
    if (noticeText_->text() != shown) {
        noticeText_->setText(shown);
        noticeText_->setAccessibleName(notice->second);
    }
}

void PairingCodeView::paintEvent(QPaintEvent* event) {
    MacTile::paintEvent(event);
    if (!noticeText_ || !focusRingVisible(noticeText_)) return;
    // Round the notice's words, with room to breathe.
    QPainter painter(this);
    // The label sits inside `notice_`, so its corner is mapped to the tile's coordinates: words of
    // 200 × 30 at (20, 16) get a ring of 212 × 38 at (14, 12).
    const QRect words(noticeText_->mapTo(this, QPoint()), noticeText_->size());
    paintFocusRing(painter, QRectF(words).adjusted(-6, -4, 6, 4), 8);
}

// The ring lies outside the label, whose own repaint would not reach it, so the tile is updated.
// The event is only observed here and still goes on to the base class.
bool PairingCodeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == noticeText_ &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return MacTile::eventFilter(watched, event);
}

}  // namespace vellox::companion
