/*
 * Paints a picture of a settings window with three rows of controls, and a pointer over it, from a
 * scene, a phase and a light or dark set of colours. paintSettingsWindow draws the window and its
 * card and hands the rows to paintRow, which picks the painter for the scene's control; the widget
 * then lays the pointer on top from a cached image. setPhase repaints just the areas that differ
 * between two phases, so controlBox and pointerBounds must keep covering what the painters draw
 * there. Drawing has its origin at the window's top left corner, and the widget shifts it by its
 * margins.
 */
#include "CompanionUI/SystemSettingsPicture.h"

#include "CompanionUI/MacStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace vellox::companion {

namespace SP = SettingsPicture;

namespace {

constexpr double windowRadius = 10;
constexpr double cardRadius = 7;

QFont systemFont(double size, QFont::Weight weight) {
    QFont font = systemFallbackFont(size, 400);
    font.setWeight(weight);
    return font;
}

// A soft shadow under a rounded rectangle: rings of falling opacity stand in for a blur.
void paintShadow(QPainter& painter, const QRectF& rect, double radius, double opacity, double blur,
                 QPointF offset) {
    painter.save();
    painter.setPen(Qt::NoPen);
    const int rings = 8;
    // The rings overlap, so the shade builds up towards the middle. Each alpha falls with i, and
    // the eight add up to 0.9 of the opacity. For an opacity of 0.45 the outermost ring gets 0.09
    // * 1/8, about 3 of 255, and the innermost 0.09, about 23.
    for (int i = rings; i >= 1; --i) {
        // The growth is shared by two sides: a blur of 10 takes the outermost ring 5 past the
        // rectangle on each side, before the offset.
        const double grow = blur * i / rings;
        const double alpha = opacity / rings * 1.6 * (1.0 - double(i - 1) / rings);
        painter.setBrush(
            QColor(0, 0, 0, static_cast<int>(std::lround(std::min(alpha, 1.0) * 255))));
        const QRectF r = rect.translated(offset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2);
        painter.drawRoundedRect(r, radius + grow / 2, radius + grow / 2);
    }
    painter.restore();
}

// A person's head and shoulders, or a screen, on an 18-point tile.
void paintRowIcon(QPainter& painter, const QRectF& rect, SP::Icon icon, const SP::Colours& c) {
    QPainterPath clip;
    // This path is filled as the tile itself and is not set as a clip, so a symbol must fit the
    // tile by its own measures.
    clip.addRoundedRect(rect, 4.5, 4.5);
    painter.save();
    painter.setPen(Qt::NoPen);
    if (icon == SP::Icon::placeholder) {
        painter.fillPath(clip, qcolor(c.placeholder));
        painter.restore();
        return;
    }
    // This colour and the last branch below serve any icon that is not named in the tests before
    // them.
    QColor tile(88, 86, 214);  // a screen
    if (icon == SP::Icon::group || icon == SP::Icon::lock) tile = QColor(142, 142, 150);
    if (icon == SP::Icon::terminal) tile = QColor(48, 48, 52);
    painter.fillPath(clip, tile);
    painter.setBrush(Qt::white);
    const QPointF mid = rect.center();
    if (icon == SP::Icon::group) {
        painter.drawEllipse(QPointF(mid.x() - 2.8, mid.y() - 2.6), 2.1, 2.1);
        painter.drawEllipse(QPointF(mid.x() + 2.8, mid.y() - 2.6), 2.1, 2.1);
        // Angles are in sixteenths of a degree, counted anticlockwise from three o'clock, so 0 to
        // 180 * 16 is the upper half: a pair of shoulders. The two halves overlap by 2 in the
        // middle.
        painter.drawPie(QRectF(mid.x() - 6.6, mid.y() + 0.4, 7.6, 7.6), 0, 180 * 16);
        painter.drawPie(QRectF(mid.x() - 1.0, mid.y() + 0.4, 7.6, 7.6), 0, 180 * 16);
    } else if (icon == SP::Icon::lock) {
        // A padlock: its shackle and its body.
        painter.setPen(QPen(Qt::white, 1.3));
        painter.setBrush(Qt::NoBrush);
        // The arc's box runs from 6 above the middle to 1 below it, so the half circle ends 2.5
        // above, where the two straight legs begin. The legs run on to the middle, and the body,
        // drawn last from 0.5 above it, covers their ends.
        painter.drawArc(QRectF(mid.x() - 3, mid.y() - 6, 6, 7), 0, 180 * 16);
        painter.drawLine(QPointF(mid.x() - 3, mid.y() - 2.5), QPointF(mid.x() - 3, mid.y()));
        painter.drawLine(QPointF(mid.x() + 3, mid.y() - 2.5), QPointF(mid.x() + 3, mid.y()));
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(mid.x() - 5, mid.y() - 0.5, 10, 6.5), 1.2, 1.2);
    } else if (icon == SP::Icon::terminal) {
        // A prompt: a chevron and a cursor line.
        QPen prompt(Qt::white, 1.3);
        prompt.setCapStyle(Qt::RoundCap);
        prompt.setJoinStyle(Qt::RoundJoin);
        painter.setPen(prompt);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(
            QPolygonF({QPointF(mid.x() - 5, mid.y() - 3.5), QPointF(mid.x() - 1.5, mid.y()),
                       QPointF(mid.x() - 5, mid.y() + 3.5)}));
        painter.drawLine(QPointF(mid.x(), mid.y() + 3.5), QPointF(mid.x() + 5, mid.y() + 3.5));
    } else {
        painter.setPen(QPen(Qt::white, 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(mid.x() - 5.5, mid.y() - 4.5, 11, 7.5), 1.2, 1.2);
        painter.drawLine(QPointF(mid.x() - 3, mid.y() + 5), QPointF(mid.x() + 3, mid.y() + 5));
    }
    painter.restore();
}

// The push button's frame: its title's width and a margin, its right edge where a switch ends.
QRectF buttonFrame(const QRectF& box, const QString& title) {
    const double textWidth =
        QFontMetricsF(systemFont(10.5, QFont::Medium)).horizontalAdvance(title);
    // A short title still gets a button as wide as a switch; a longer one widens it to the left,
    // as the right edge stays put.
    const double w = std::max(SP::switchWidth, textWidth + 2 * SP::buttonTitleRoom);
    return QRectF(box.right() - w, box.center().y() - 9, w, 18);
}

// The dialog's default button: pressed as the pointer clicks, then a tick beside it shows it done.
void paintPushButton(QPainter& painter, const QRectF& box, double on, const QString& title,
                     const SP::Colours& c) {
    const double amount = SP::clampedOn(on);
    const QRectF frame = buttonFrame(box, title);
    painter.save();
    painter.setPen(Qt::NoPen);
    QColor fill = qcolor(c.accent);
    // Darker while held down, as a pressed button is.
    if (amount > 0 && amount < 1) fill = fill.darker(125);
    painter.setBrush(fill);
    painter.drawRoundedRect(frame, 5, 5);
    painter.setPen(Qt::white);
    painter.setFont(systemFont(10.5, QFont::Medium));
    painter.drawText(frame, Qt::AlignCenter, title);
    if (amount > 0) {
        QColor tick = qcolor(c.accent);
        tick.setAlphaF(amount);
        QPen pen(tick, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The tick reaches from 16 to 8 left of the button, plus 0.9 for half the pen. That fits
        // in the 20 controlBox adds on this side; a larger tick needs more there, or parts of it
        // would not be repainted.
        const QPointF at(frame.left() - 12, frame.center().y());
        painter.drawPolyline(
            QPolygonF({at + QPointF(-4, 0), at + QPointF(-1.2, 3), at + QPointF(4, -3.5)}));
    }
    painter.restore();
}

// A round choice, 15 across, centred in the switch's place.
void paintChoice(QPainter& painter, const QRectF& rect, double on, const SP::Colours& c) {
    const double amount = SP::clampedOn(on);
    const QRectF disc(rect.center().x() - 7.5, rect.center().y() - 7.5, 15, 15);
    painter.save();
    painter.setPen(QPen(qcolor(c.trackOff), 1.2));
    painter.setBrush(qcolor(c.card));
    // Inset by half the 1.2 pen, so the ring's outer edge meets the edge of the accent disc that
    // fades in over it.
    painter.drawEllipse(disc.adjusted(0.6, 0.6, -0.6, -0.6));
    painter.setPen(Qt::NoPen);
    QColor accent = qcolor(c.accent);
    accent.setAlphaF(accent.alphaF() * amount);
    painter.setBrush(accent);
    painter.drawEllipse(disc);
    QColor dot(Qt::white);
    dot.setAlphaF(amount);
    painter.setBrush(dot);
    painter.drawEllipse(disc.center(), 3, 3);
    painter.restore();
}

// What the arrow covers around its tip, with its shadow and outline, at a scale.
QRectF arrowBounds(double scale) {
    // At scale 1 the shadow's widest pen is 3 across and reaches 1.5 past the arrow; the shadow
    // also lies one lower, hence the extra unit at the foot. The allowance does not grow with the
    // scale.
    return QRectF(0, 0, SP::pointerWidth * scale, SP::pointerHeight * scale).adjusted(-3, -3, 3, 4);
}

// Where a row's control stands: a switch or a choice at the row's right end; only the middle row
// holds the push button (and its tick), and the others run to the card's edge.
QRectF controlBox(const SP::Scene& scene, int index) {
    const double midY = SP::rowTop(index) + SP::rowHeight / 2;
    const QRectF box(SP::cardRight - 10 - SP::switchWidth, midY - SP::switchHeight / 2,
                     SP::switchWidth, SP::switchHeight);
    // paintRow ends a row's text 8 short of this box, so the box decides how much room the name
    // gets as well as what setPhase repaints. In a button scene the outer rows get a box without
    // width, and their text may run almost to the card's edge.
    if (scene.control != SP::Control::button) return box;
    return index == 1
               ? buttonFrame(box, QString::fromStdString(scene.buttonTitle)).adjusted(-20, 0, 0, 0)
               : QRectF(SP::cardRight - 10, midY, 0, 0);
}

// What the pointer covers with its shadow and outline; nothing once it has faded out.
QRectF pointerBounds(const SP::Pointer& pointer) {
    // An empty rectangle adds nothing to the region setPhase collects.
    if (pointer.opacity <= 0) return {};
    const SP::Point tip = SP::pointerTip(pointer);
    return arrowBounds(pointer.scale).translated(tip.x, tip.y);
}

void paintRow(QPainter& painter, const SP::Row& row, int index, double on, const SP::Scene& scene,
              const SP::Colours& c) {
    const SP::Control control = scene.control;
    const double top = SP::rowTop(index);
    const QRectF band(SP::cardLeft, top, SP::cardRight - SP::cardLeft, SP::rowHeight);
    if (index == 1) {
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(c.highlight));
        painter.drawRoundedRect(band.adjusted(3, 3, -3, -3), 5, 5);
        painter.restore();
    }
    const double midY = top + SP::rowHeight / 2;
    const QRectF icon(SP::cardLeft + 10, midY - 9, 18, 18);
    // A row without a name is a mere filler: it gets the plain tile whatever its icon says, and a
    // bar of its own length in place of text.
    paintRowIcon(painter, icon, row.name.empty() ? SP::Icon::placeholder : row.icon, c);
    double x = icon.right() + 8;
    const QRectF box = controlBox(scene, index);
    const QString buttonTitle = QString::fromStdString(scene.buttonTitle);
    if (row.name.empty()) {
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(c.placeholder));
        painter.drawRoundedRect(QRectF(x, midY - 3, row.placeholderBar, 6), 3, 3);
        painter.restore();
    } else {
        // The name has first claim on the room, and the detail takes what is left after a gap of
        // 6.
        const double room = box.left() - 8 - x;
        painter.setPen(qcolor(c.title));
        const QFont nameFont = systemFont(11.5, QFont::Normal);
        painter.setFont(nameFont);
        const QString name = QFontMetricsF(nameFont).elidedText(QString::fromStdString(row.name),
                                                                Qt::ElideRight, room);
        const double nameWidth = QFontMetricsF(nameFont).horizontalAdvance(name);
        painter.drawText(QRectF(x, top, room, SP::rowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                         name);
        const double detailX = x + nameWidth + 6;
        // A name that fills its room puts detailX 2 short of the box, past this limit, and the
        // detail is left out.
        if (!row.detail.empty() && detailX < box.left() - 8) {
            const QFont detailFont = systemFont(10, QFont::Normal);
            painter.setFont(detailFont);
            painter.setPen(qcolor(c.detail));
            const double detailRoom = box.left() - 8 - detailX;
            painter.drawText(
                QRectF(detailX, top, detailRoom, SP::rowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetricsF(detailFont)
                    .elidedText(QString::fromStdString(row.detail), Qt::ElideRight, detailRoom));
        }
    }
    if (control == SP::Control::button) {
        // The box is already the button's frame widened for the tick. buttonFrame reads only its
        // right edge and its vertical centre, so it arrives at the same frame again.
        if (index == 1) paintPushButton(painter, box, on, buttonTitle, c);
    } else if (control == SP::Control::choice) {
        paintChoice(painter, box, on, c);
    } else {
        paintSettingsSwitch(painter, box, on, qcolor(c.accent), qcolor(c.trackOff));
    }
}

// The arrow with its shadow and outline, its tip at the painter's origin.
void paintArrow(QPainter& painter, double scale) {
    painter.save();
    painter.scale(scale, scale);
    const QPainterPath arrow = pointerArrowPath(QRectF(0, 0, SP::pointerWidth, SP::pointerHeight));
    // Shadow: black at 0.35, radius 1.5, one point down.
    painter.save();
    painter.translate(0, 1);
    // The wide pass, 3 across, comes first and the narrow one, 1.5 across, over it, so the shadow
    // is darkest close to the arrow.
    for (int i = 2; i >= 1; --i) {
        painter.setPen(
            QPen(QColor(0, 0, 0, 40), 1.5 * i, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(QColor(0, 0, 0, 45));
        painter.drawPath(arrow);
    }
    painter.restore();
    painter.fillPath(arrow, Qt::black);
    QPen outline(Qt::white, 1.3, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    outline.setMiterLimit(10);
    // The pen is centred on the edge, so half of the white lies over the black; stroked before the
    // fill, that half would be lost.
    painter.strokePath(arrow, outline);
    painter.restore();
}

}  // namespace

// Only the top left corner of rect counts, as the size comes from the picture's constants. The lit
// track is laid over the grey one with its alpha scaled by the amount, so at 0.5 the two colours
// mix half and half while the knob slides.
void paintSettingsSwitch(QPainter& painter, const QRectF& rect, double on, const QColor& blue,
                         const QColor& trackOff) {
    const double c = SP::clampedOn(on);
    const QRectF track(rect.left(), rect.top(), SP::switchWidth, SP::switchHeight);
    const double r = SP::switchHeight / 2;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackOff);
    painter.drawRoundedRect(track, r, r);
    QColor lit = blue;
    lit.setAlphaF(blue.alphaF() * c);
    painter.setBrush(lit);
    painter.drawRoundedRect(track, r, r);
    const QRectF knob(track.left() + SP::knobOffset(c), track.top() + 1, 13, 13);
    // A faint disc, 0.4 larger all round and half a unit lower, shows as a rim that lifts the
    // white knob off the track.
    painter.setBrush(QColor(0, 0, 0, 64));
    painter.drawEllipse(knob.translated(0, 0.5).adjusted(-0.4, -0.4, 0.4, 0.4));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
    painter.restore();
}

QPainterPath pointerArrowPath(const QRectF& rect) {
    const auto points = SP::arrowOutline(rect.width(), rect.height());
    QPainterPath path;
    // The outline's points are measured from the corner of the rectangle, so each is shifted by
    // it.
    path.moveTo(rect.topLeft() + QPointF(points[0].x, points[0].y));
    for (std::size_t i = 1; i < points.size(); ++i) {
        path.lineTo(rect.topLeft() + QPointF(points[i].x, points[i].y));
    }
    path.closeSubpath();
    return path;
}

// Draws all but the pointer, and gives the painter back in the state it came in. The shadow falls
// outside the frame, up to 5 at the sides and 9 below, so the caller must leave room around the
// origin.
void paintSettingsWindow(QPainter& painter, const SP::Scene& scene, const SP::Phase& phase,
                         bool dark) {
    const SP::Colours c = SP::colours(dark);
    const QRectF frame(0, 0, SP::width, SP::height);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintShadow(painter, frame, windowRadius, 0.45, 10, QPointF(0, 4));

    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(c.window));
    painter.drawRoundedRect(frame, windowRadius, windowRadius);
    painter.setPen(QPen(qcolor(c.border), 0.5));
    painter.setBrush(Qt::NoBrush);
    // Half of the 0.5 pen falls on each side of its path; the inset of 0.25 keeps the line inside
    // the frame, and the radius shrinks by as much to follow the same corner.
    painter.drawRoundedRect(frame.adjusted(0.25, 0.25, -0.25, -0.25), windowRadius - 0.25,
                            windowRadius - 0.25);

    // Title bar as a Linux window manager draws it: the pane's name at the left and a close
    // button at the right.
    const double barMid = 17;
    const QPointF close(SP::width - 17, barMid);
    {
        painter.save();
        QPen cross(qcolor(c.chevron), 1.3);
        cross.setCapStyle(Qt::RoundCap);
        painter.setPen(cross);
        painter.drawLine(close + QPointF(-3, -3), close + QPointF(3, 3));
        painter.drawLine(close + QPointF(3, -3), close + QPointF(-3, 3));
        painter.restore();
    }
    const double x = 14;
    QFont titleFont = systemFont(12, QFont::DemiBold);
    const double room = close.x() - 10 - x;
    const double natural =
        QFontMetricsF(titleFont).horizontalAdvance(QString::fromStdString(scene.pane));
    // A title that is too wide is first set smaller, then cut. With room for 160, a width of 200
    // gives 12 * 0.8 = 9.6; a width of 400 stops at 12 * 0.7 = 8.4, and the ellipsis below does
    // the rest.
    if (natural > room) titleFont.setPointSizeF(12 * std::max(0.7, room / natural));
    painter.setFont(titleFont);
    painter.setPen(qcolor(c.title));
    painter.drawText(QRectF(x, 0, room, 34), Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetricsF(titleFont).elidedText(QString::fromStdString(scene.pane),
                                                         Qt::ElideRight, room));

    // The card and its rows.
    const QRectF card(SP::cardLeft, SP::cardTop, SP::cardRight - SP::cardLeft,
                      SP::rowTop(2) + SP::rowHeight - SP::cardTop);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(c.card));
    painter.drawRoundedRect(card, cardRadius, cardRadius);
    // setPhase compares amounts worked out by these same calls. Deriving them differently here
    // could leave a moved control without a repaint.
    const auto amounts = SP::controlAmounts(scene.control, SP::switchAmount(phase));
    for (int row = 0; row < 3; ++row) {
        paintRow(painter, scene.rows[static_cast<std::size_t>(row)], row,
                 amounts[static_cast<std::size_t>(row)], scene, c);
        if (row < 2) {
            // The name starts 36 in from the card's edge (10, the icon's 18, then 8); the line
            // starts 2 further and runs to the right edge. The last row has none.
            painter.fillRect(QRectF(SP::cardLeft + 38, SP::rowTop(row) + SP::rowHeight,
                                    card.width() - 38, SP::separatorHeight),
                             qcolor(c.separator));
        }
    }
    painter.setPen(QPen(qcolor(c.border), 0.5));
    painter.setBrush(Qt::NoBrush);
    // Drawn after the rows, so the separators do not cut into the border at the right.
    painter.drawRoundedRect(card.adjusted(0.25, 0.25, -0.25, -0.25), cardRadius - 0.25,
                            cardRadius - 0.25);
    painter.restore();
}

SystemSettingsPicture::SystemSettingsPicture(SP::Scene scene, QWidget* parent)
    : QWidget(parent), scene_(std::move(scene)) {
    // The margins hold the shadow and whatever of the pointer reaches past the frame; anything
    // beyond them is cut off at the widget's edge.
    setFixedSize(static_cast<int>(SP::width) + 2 * marginSide,
                 static_cast<int>(SP::height) + marginTop + marginBottom);
    // The margins and the corners outside the rounded frame are not filled, so what lies behind
    // has to show through.
    setAttribute(Qt::WA_TranslucentBackground);
}

// Only the pointer, where it was and where it is, and the controls that moved are drawn again:
// the rest of the frame stays, and small areas keep each step of the loop a cheap one.
void SystemSettingsPicture::setPhase(const SP::Phase& phase) {
    if (phase == phase_) return;
    QRegion changed;
    // Shifts an area by the margins, as paintEvent does, rounds it outwards to whole pixels and
    // adds one more for the soft edges.
    const auto add = [&](const QRectF& area) {
        if (!area.isEmpty())
            changed +=
                area.translated(marginSide, marginTop).toAlignedRect().adjusted(-1, -1, 1, 1);
    };
    const SP::Pointer from = SP::pointer(phase_, scene_.control);
    const SP::Pointer to = SP::pointer(phase, scene_.control);
    // Two phases can give the same pointer, and then nothing of it is repainted. Otherwise both
    // places are needed: the old one to clear it, the new one to show it.
    if (from != to) {
        add(pointerBounds(from));
        add(pointerBounds(to));
    }
    const auto before = SP::controlAmounts(scene_.control, SP::switchAmount(phase_));
    const auto after = SP::controlAmounts(scene_.control, SP::switchAmount(phase));
    for (int row = 0; row < 3; ++row) {
        // An exact comparison is enough, since a control that stands still gets the same result
        // from the same calculation.
        if (before[static_cast<std::size_t>(row)] != after[static_cast<std::size_t>(row)])
            add(controlBox(scene_, row).adjusted(-2, -2, 2, 2));
    }
    phase_ = phase;
    // With nothing moved the region is empty and no repaint follows, but the phase is stored all
    // the same for the next comparison.
    update(changed);
}

void SystemSettingsPicture::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    // The colours change all over the picture, so it is repainted whole. The cached arrows stay
    // valid, because they are drawn in fixed black and white.
    update();
}

// The arrow's many small edges, drawn afresh, would make each frame of its glide a fill that Qt
// spreads over its worker threads; drawn once into an image, a frame only places it.
const QImage& SystemSettingsPicture::arrowImage(double scale, qreal pixelRatio) {
    // One image per scale the loop draws it at (resting and pressed).
    for (const Arrow& arrow : arrows_) {
        // The pixel ratio is part of the match, so a move to a screen with another ratio draws the
        // arrow anew and does not stretch the old image.
        if (arrow.scale == scale && arrow.image.devicePixelRatio() == pixelRatio)
            return arrow.image;
    }
    // Makes room by dropping the image added first, so no more than two are kept. The returned
    // reference points into arrows_ and holds only until a later call draws a new image.
    if (arrows_.size() >= 2) arrows_.erase(arrows_.begin());
    const QRectF bounds = arrowBounds(scale);
    // toSize rounds to the nearest pixel and may round down; the extra pixel makes up for it. A
    // width of 18.2 at ratio 2 is 36.4, which becomes 36 and then 37.
    QImage image((bounds.size() * pixelRatio).toSize() + QSize(1, 1),
                 QImage::Format_ARGB32_Premultiplied);
    // Has to come before the painter is opened: from here on the painter works in logical units,
    // and paintArrow needs no scaling for the screen.
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    {
        // The inner block ends this painter before the image is moved into the cache.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The bounds begin at -3, -3, so this brings their corner to the image's own; paintEvent
        // adds the same corner back to put the tip in its place.
        painter.translate(-bounds.topLeft());
        paintArrow(painter, scale);
    }
    arrows_.push_back(Arrow{scale, std::move(image)});
    return arrows_.back().image;
}

void SystemSettingsPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.translate(marginSide, marginTop);
    // The picture is drawn in full each time, and Qt clips it to the region setPhase asked for.
    // The translation above still holds afterwards, so the pointer uses the same coordinates.
    paintSettingsWindow(painter, scene_, phase_, dark_);
    const SP::Pointer pointer = SP::pointer(phase_, scene_.control);
    if (pointer.opacity <= 0) return;
    const SP::Point tip = SP::pointerTip(pointer);
    // Applied to the finished image, so shadow, fill and outline fade as one; faded one by one,
    // they would show through each other.
    painter.setOpacity(std::min(pointer.opacity, 1.0));
    painter.drawImage(QPointF(tip.x, tip.y) + arrowBounds(pointer.scale).topLeft(),
                      arrowImage(pointer.scale, devicePixelRatioF()));
}

}  // namespace vellox::companion
