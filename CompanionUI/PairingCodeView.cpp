#include "CompanionUI/PairingCodeView.h"

#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/PairingQR.h"
#include "CompanionUI/Presentation/KitMetrics.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace vellox::companion {

namespace {

// The QR image at 140 × 140 on a white card with 10 of padding, drawn without smoothing.
class QRCard : public QWidget {
public:
    explicit QRCard(QImage image) : image_(std::move(image)) {
        setFixedSize(160, 160);
        setAccessibleName(
            QStringLiteral("Pairing QR code. Scan it with Stylora on the iPad."));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(card, Qt::white);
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
        if (auto image = makePairingQRImage(*qrText)) {
            qr_ = new QRCard(std::move(*image));
            row->addWidget(qr_, 0, Qt::AlignVCenter);
        }
    }
    auto* column = new QVBoxLayout;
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
    row->addLayout(column, 1);
}

}  // namespace vellox::companion
