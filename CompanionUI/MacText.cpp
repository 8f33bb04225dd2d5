#include "CompanionUI/MacText.h"

#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/Presentation/KitMetrics.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace vellox::companion {

MacCap::MacCap(const QString& title, std::optional<QString> note, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 0);
    row->setSpacing(8);
    auto* heading = new KitLabel(title, 12, 400, MacPalette::secondaryText, KitLabel::Lines::one);
    heading->setAccessibleDescription(QStringLiteral("heading"));
    row->addWidget(heading, 0, Qt::AlignBaseline);
    row->addStretch(1);
    if (note) {
        row->addWidget(
            new KitLabel(*note, 12, 400, MacPalette::tertiaryText, KitLabel::Lines::one), 0,
            Qt::AlignBaseline);
    }
}

MacFoot::MacFoot(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* box = new QHBoxLayout(this);
    // The negative top padding is taken by the host's spacing; laid out here as none.
    box->setContentsMargins(4, 0, 4, 0);
    label_ = new KitLabel(text, 12, 400, MacPalette::secondaryText, KitLabel::Lines::wrap);
    box->addWidget(label_);
}

MacCode::MacCode(const QString& code, const QString& spokenPrefix, QWidget* parent)
    : QWidget(parent), prefix_(spokenPrefix) {
    setFixedHeight(46);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setCode(code);
}

void MacCode::setCode(const QString& code) {
    code_ = code;
    setAccessibleName(QString::fromStdString(
        KitTexts::spokenCode(prefix_.toStdString(), code.toStdString())));
    update();
}

namespace {

QFont codeFont(double size) {
    QFont font = macMonoFont(size, QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 3.6);
    return font;
}

}  // namespace

QSize MacCode::sizeHint() const {
    QFontMetricsF metrics(codeFont(20));
    return QSize(static_cast<int>(metrics.horizontalAdvance(code_) + 32 + 1), 46);
}

QSize MacCode::minimumSizeHint() const {
    QFontMetricsF metrics(codeFont(14));
    return QSize(static_cast<int>(metrics.horizontalAdvance(code_) + 32 + 1), 46);
}

void MacCode::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    MenuGlass glass = menuGlass(this);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(capsule, qcolor(macOnTile(this) ? raisedFill(glass) : insetFill(glass)));

    // Shrinks down to 70 % before the code would be cut.
    double available = width() - 32;
    double size = 20;
    QFont font = codeFont(size);
    while (size > 14 && QFontMetricsF(font).horizontalAdvance(code_) > available) {
        size -= 0.5;
        font = codeFont(size);
    }
    QFontMetricsF metrics(font);
    QString shown = metrics.elidedText(code_, Qt::ElideRight, available);
    painter.setFont(font);
    painter.setPen(qcolor(MacPalette::text));
    // Tracking adds space after the last character too; centre on the ink, not the advance.
    QRectF area(16 + 1.8, 0, available, height());
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

MacLinkButton::MacLinkButton(const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
    setText(title);
    setFont(macFont(12, 400));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (action) QObject::connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

QSize MacLinkButton::sizeHint() const {
    QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 1, metrics.height());
}

void MacLinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont f = font();
    f.setUnderline(hovering_);
    painter.setFont(f);
    painter.setPen(qcolor(hovering_ ? MacPalette::text : MacPalette::secondaryText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void MacLinkButton::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void MacLinkButton::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

}  // namespace vellox::companion
