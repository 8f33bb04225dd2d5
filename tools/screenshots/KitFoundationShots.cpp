// The foundation of the visual kit: palette, fonts and the fills of both glass styles.

#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacWindowSurface.h"
#include "tools/screenshots/Shots.h"

#include <QPainter>
#include <QWidget>

#include <utility>
#include <vector>

namespace vellox::screenshots {

namespace {

using companion::MenuGlass;
using companion::Rgba;
namespace Palette = companion::MacPalette;

// A board painted in one go: rows of swatches or samples with their names.
class Board : public QWidget {
public:
    // The size is fixed because the paint functions work with absolute coordinates: a layout can
    // neither stretch the board nor cut off its last rows.
    Board(QSize size, std::function<void(QPainter&, QWidget*)> paint)
        : paint_(std::move(paint)) {
        setFixedSize(size);
    }

protected:
    // Runs again on each repaint, so a paint function has to start from its own local positions
    // and leave nothing behind for the next run.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paint_(painter, this);
    }

private:
    // Must hold a function: calling an empty std::function throws. The boards below ignore the
    // widget argument and draw with the painter alone.
    std::function<void(QPainter&, QWidget*)> paint_;
};

// Written by hand in the order it is drawn, so a new palette colour shows up on the board once it
// is added here. Being a local static, the table is built on the first call and then reused.
const std::vector<std::pair<const char*, Rgba>>& paletteEntries() {
    static const std::vector<std::pair<const char*, Rgba>> entries = {
        {"text", Palette::text},
        {"secondaryText", Palette::secondaryText},
        {"tertiaryText", Palette::tertiaryText},
        {"alert", Palette::alert},
        {"bright", Palette::bright},
        {"onBright", Palette::onBright},
        {"primaryButtonFill", Palette::primaryButtonFill},
        {"primaryButtonText", Palette::primaryButtonText},
        {"segmentText", Palette::segmentText},
        {"statusCapsule", Palette::statusCapsule},
        {"graphInk", Palette::graphInk},
        {"guideText", Palette::guideText},
        {"brandCircle", Palette::brandCircle},
        {"previewBackground", Palette::previewBackground},
        {"hairline", Palette::hairline},
        {"barTrack", Palette::barTrack},
        {"solidBackdrop", Palette::solidBackdrop},
        {"glassTint", Palette::glassTint},
        {"softText", Palette::softText},
    };
    return entries;
}

// The height follows from the table: 19 entries of 28 pixels make a board 532 high.
QWidget* paletteBoard() {
    int rows = static_cast<int>(paletteEntries().size());
    return new Board(QSize(360, rows * 28), [](QPainter& p, QWidget*) {
        int y = 0;
        for (const auto& [name, colour] : paletteEntries()) {
            // The faint outline keeps a swatch visible when its colour is close to the backdrop or
            // mostly transparent. It is set again for each row because the text below changes the
            // pen.
            p.setPen(QPen(companion::qcolor(companion::white(0.16)), 1));
            p.setBrush(companion::qcolor(colour));
            // The half-pixel offsets centre the one-pixel outline on whole pixels, which keeps its
            // straight edges sharp under antialiasing.
            p.drawRoundedRect(QRectF(0.5, y + 2.5, 44, 20), 6, 6);
            p.setPen(companion::qcolor(Palette::text));
            p.setFont(companion::macFont(13, 400));
            // The arg() calls bind to the literal before the name is joined on, so a name is not
            // searched for placeholders.
            p.drawText(QRectF(58, y, 300, 26), Qt::AlignVCenter,
                       QString::fromLatin1(name) + QStringLiteral("  %1, %2, %3 · %4")
                                                       .arg(colour.red)
                                                       .arg(colour.green)
                                                       .arg(colour.blue)
                                                       .arg(colour.alpha));
            // Must equal the row height in the board's size above, or rows run off the bottom or
            // leave a gap.
            y += 28;
        }
    });
}

QWidget* fontBoard() {
    return new Board(QSize(460, 330), [](QPainter& p, QWidget*) {
        double y = 4;
        for (double size : {10.5, 12.0, 13.0, 14.0, 15.0, 17.0, 19.0}) {
            // Both weights share a line: 400 on the left in the secondary colour, 500 starting at
            // 230 in the main text colour.
            for (double weight : {400.0, 500.0}) {
                p.setFont(companion::macFont(size, weight));
                p.setPen(companion::qcolor(weight == 400 ? Palette::secondaryText : Palette::text));
                double x = weight == 400 ? 0 : 230;
                p.drawText(QRectF(x, y, 230, size * 1.6), Qt::AlignVCenter,
                           QStringLiteral("Stylora %1/%2").arg(size).arg(weight));
            }
            // Steps by the line height of the largest size, 19 * 1.6 = 30.4, whatever the current
            // size. Seven rows from 4 end at 216.8, which leaves room for the typeface note in a
            // board 330 high.
            y += 19 * 1.6;
        }
        p.setFont(companion::macFont(12, 400));
        p.setPen(companion::qcolor(Palette::tertiaryText));
        // Tells which typeface the samples above were drawn with, as the same board looks
        // different where Outfit isn't found.
        p.drawText(QRectF(0, y + 8, 460, 40), Qt::AlignLeft | Qt::TextWordWrap,
                   companion::appFontAvailable()
                       ? QStringLiteral("Typeface: Outfit (shipped with the app)")
                       : QStringLiteral("Typeface: system font (Outfit not found)"));
    });
}

// Four tiles 76 wide at steps of 88 leave gaps of 12 and end at 3 * 88 + 76 = 340, the board's
// width. A fifth fill needs a wider board.
QWidget* fillBoard(MenuGlass glass) {
    return new Board(QSize(340, 150), [glass](QPainter& p, QWidget*) {
        const std::pair<const char*, Rgba> fills[] = {
            {"raised", companion::raisedFill(glass)},
            {"inset", companion::insetFill(glass)},
            {"lifted", companion::liftedFill(glass)},
            {"hovered", companion::hoveredControlFill(glass)},
        };
        int x = 0;
        for (const auto& [name, colour] : fills) {
            // The tile has no outline, so the pen is switched off here and set again before the
            // name is drawn.
            p.setPen(Qt::NoPen);
            p.setBrush(companion::qcolor(colour));
            p.drawRoundedRect(QRectF(x, 0, 76, 100), 22, 22);
            p.setPen(companion::qcolor(Palette::secondaryText));
            p.setFont(companion::macFont(12, 400));
            p.drawText(QRectF(x, 108, 76, 20), Qt::AlignHCenter, QString::fromLatin1(name));
            x += 88;
        }
        p.setPen(companion::qcolor(Palette::tertiaryText));
        p.drawText(QRectF(0, 128, 340, 20), Qt::AlignLeft,
                   glass == MenuGlass::solid ? QStringLiteral("solid")
                                             : QStringLiteral("liquid (blur unavailable: solid backdrop)"));
    });
}

void addFoundation(ShotList& shots) {
    shots.push_back({"kit-palette", [] { return onSurface(paletteBoard(), 0); }});
    shots.push_back({"kit-fonts", [] { return onSurface(fontBoard(), 0); }});
    shots.push_back({"kit-fills-solid", [] { return onSurface(fillBoard(MenuGlass::solid), 0); }});
    // The style is passed twice: to the board, which picks the fills, and to the surface they are
    // drawn on. Both must match for the fills to be seen on their own backdrop.
    shots.push_back({"kit-fills-liquid",
                     [] { return onSurface(fillBoard(MenuGlass::liquid), 0, MenuGlass::liquid); }});
}

const ShotRegistration registration(&addFoundation);

}  // namespace

}  // namespace vellox::screenshots
