#pragma once

#include <functional>

#include "CompanionUI/Presentation/MacPalette.h"

#include <QColor>
#include <QFont>
#include <QPixmap>

#include <cstddef>

class QLayout;
class QMenu;
class QPainter;
class QScrollArea;
class QWidget;

namespace vellox::companion {

// The toolkit half of the windows' visual kit: colours, the font factory, and the three values
// that carry style decisions down the widget tree. Main thread only.

QColor qcolor(Rgba colour);

// The app's typeface at a size in points (as the windows lay out, one point per device-independent
// pixel) and a weight of 100 to 900. Outfit ships in the library at 400 and 500; without it the
// system font stands in at the nearest of light, regular, medium and semibold. Cached by size and
// weight; the cache empties itself when it would grow past 64 entries.
QFont macFont(double size, double weight);
// How many fonts the cache holds now.
std::size_t macFontCacheSize();
// True once Outfit was registered with the font database (looked for once per process).
bool appFontAvailable();
// The system font's family, weighted as macFont does without Outfit.
QFont systemFallbackFont(double size, double weight);

// The system font in its monospaced design (codes, fingerprints, milliseconds).
QFont macMonoFont(double size, QFont::Weight weight);

// Behind-window blur has no portable form on Linux; where the window manager offers one (KWin on
// X11), the program hands it in here. Without it the liquid backdrop uses the solid one.
struct BehindWindowBlur {
    std::function<bool()> offered;
    // Asks for blur behind the whole top-level window (its native id), or takes it back.
    std::function<bool(uint64_t window, bool on)> request;
};
void setBehindWindowBlur(BehindWindowBlur blur);
bool behindWindowBlurAvailable();
// Asks for blur behind `window` (a top-level) while `on`, where it is offered; else nothing.
void requestBehindWindowBlur(QWidget* window, bool on);

// The values a window surface and a tile publish to everything inside them. A widget outside any
// surface sees solid glass, no tile and no compact layout.
MenuGlass menuGlass(const QWidget* widget);
bool macOnTile(const QWidget* widget);
bool macCompact(const QWidget* widget);
void setMenuGlass(QWidget* widget, MenuGlass glass);
void setMacOnTile(QWidget* widget, bool onTile);
void setMacCompact(QWidget* widget, bool compact);

// The mark drawn into the tray: width = round(height × 646 / 593), black on transparent, marked
// as a mask so the panel tints it.
inline constexpr double markAspect = 1.0893760539629005;
// Fills a capsule (a rounded rectangle whose ends are half circles) with one colour.
void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& colour);
// The kit's keyboard focus ring, drawn just inside `shape` (a rounded rectangle of `radius`; a
// capsule when the radius is half the height or more): a bright 2-wide ring over a thin dark
// one, so it shows on dark tiles and on the bright primary fill alike.
void paintFocusRing(QPainter& painter, const QRectF& shape, double radius);
// Whether `widget` should draw its focus ring: it has the focus, and the focus came from the
// keyboard (Tab, Shift+Tab, a shortcut), or came back with its window after it did. A click or a
// window opening gives the focus without a ring, as desktop toolkits do.
bool focusRingVisible(const QWidget* widget);
// Whether the keyboard put its window's focus on `widget`, whether or not that window is active
// now: what a focus moved on carries, so that a window in the back (the panel under the welcome)
// shows the ring once it is in front again.
bool keyboardFocused(const QWidget* widget);
// Starts noting where the focus comes from; each focusable kit control calls it when built.
void watchKeyboardFocus();
// Gives `widget` the focus: with its ring when `ring` (the user is at the keys: the focus moves
// on from where Tab had put it), else quietly, as after a click.
void giveFocus(QWidget* widget, bool ring);

QPixmap menuBarMarkImage(int height, qreal devicePixelRatio = 1.0);

// Dresses a pop-up menu of a window as the kit's menus look: the dark backdrop with a hairline
// edge, the kit font in the text colour, and the highlighted item on a capsule as the panel's
// menu items fill under the pointer (a pop-up takes no palette from the window it opens over).
void styleKitMenu(QMenu* menu);

// A clear, frameless vertical scroll area around `content` with the kit's thin bar (none with
// `bar` false: the wheel and the focus still scroll it). It is no Tab stop of its own, and the
// focus moving into `content` from anywhere scrolls the focused control into sight.
QScrollArea* kitScrollArea(QWidget* content, bool bar = true);
// For an area laid out to reach its window's right edge: keeps `room` of margin at the right of
// its content, the bar taking its width out of that margin while it shows. The content keeps its
// width whether the area scrolls or not, and its text stays clear of the bar.
void keepRoomForBar(QScrollArea* area, int room);

}  // namespace vellox::companion
