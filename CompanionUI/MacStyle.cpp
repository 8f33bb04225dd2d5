#include "CompanionUI/MacStyle.h"

#include "CompanionUI/BrandArt.h"
#include "CompanionUI/Presentation/MacFontRules.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

namespace vellox::companion {

namespace {

constexpr const char* glassProperty = "velloxMenuGlass";
constexpr const char* onTileProperty = "velloxOnTile";
constexpr const char* compactProperty = "velloxCompact";

// Looked up once per process, found or not.
const QString& appFamily() {
    static const QString family = [] {
        int regular =
            QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Outfit-Regular.ttf"));
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Outfit-Medium.ttf"));
        if (regular < 0) return QString();
        QStringList families = QFontDatabase::applicationFontFamilies(regular);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

// Layout sizes are device-independent pixels at the standard 96 per inch. The conversion stays
// at 96 whatever the screen reports, so a desktop that scales its text (a larger font DPI) makes
// the kit's text larger too, as it does every other application's.
double pointsFor(double size) {
    return size * 72.0 / 96.0;
}

QFont::Weight qtWeight(MacFontRules::SystemWeight weight) {
    switch (weight) {
    case MacFontRules::SystemWeight::light: return QFont::Light;
    case MacFontRules::SystemWeight::regular: return QFont::Normal;
    case MacFontRules::SystemWeight::medium: return QFont::Medium;
    case MacFontRules::SystemWeight::semibold: return QFont::DemiBold;
    }
    return QFont::Normal;
}

std::unordered_map<std::string, QFont>& fontCache() {
    static std::unordered_map<std::string, QFont> cache;
    return cache;
}

template <typename Value> Value inherited(const QWidget* widget, const char* name, Value fallback) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        QVariant value = w->property(name);
        if (value.isValid()) return static_cast<Value>(value.toInt());
    }
    return fallback;
}

void publish(QWidget* widget, const char* name, int value) {
    if (!widget) return;
    if (widget->property(name) == QVariant(value)) return;
    widget->setProperty(name, value);
    widget->update();
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->update();
}

}  // namespace

QColor qcolor(Rgba colour) {
    QColor c(colour.red, colour.green, colour.blue);
    c.setAlphaF(static_cast<float>(std::clamp(colour.alpha, 0.0, 1.0)));
    return c;
}

QFont systemFallbackFont(double size, double weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(pointsFor(size));
    font.setWeight(qtWeight(MacFontRules::fallbackWeight(weight)));
    return font;
}

QFont macFont(double size, double weight) {
    auto& cache = fontCache();
    std::string key = MacFontRules::key(size, weight);
    if (auto found = cache.find(key); found != cache.end()) return found->second;

    QFont font;
    if (const QString& family = appFamily(); !family.isEmpty()) {
        font = QFont(family);
        font.setPointSizeF(pointsFor(size));
        double w = std::isfinite(weight) ? std::clamp(weight, 1.0, 1000.0) : 400.0;
        font.setWeight(static_cast<QFont::Weight>(std::lround(w)));
        font.setHintingPreference(QFont::PreferNoHinting);
    } else {
        font = systemFallbackFont(size, weight);
    }
    if (cache.size() >= MacFontRules::cacheLimit + 1) cache.clear();
    cache.emplace(std::move(key), font);
    return font;
}

std::size_t macFontCacheSize() {
    return fontCache().size();
}

bool appFontAvailable() {
    return !appFamily().isEmpty();
}

QFont macMonoFont(double size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointsFor(size));
    font.setWeight(weight);
    return font;
}

namespace {

BehindWindowBlur& installedBlur() {
    static BehindWindowBlur blur;
    return blur;
}

}  // namespace

void setBehindWindowBlur(BehindWindowBlur blur) {
    installedBlur() = std::move(blur);
}

bool behindWindowBlurAvailable() {
    const BehindWindowBlur& blur = installedBlur();
    return blur.offered && blur.request && blur.offered();
}

void requestBehindWindowBlur(QWidget* window, bool on) {
    if (!window || !window->isWindow() || !behindWindowBlurAvailable()) return;
    installedBlur().request(static_cast<uint64_t>(window->winId()), on);
}

MenuGlass menuGlass(const QWidget* widget) {
    return inherited(widget, glassProperty, MenuGlass::solid);
}
bool macOnTile(const QWidget* widget) {
    return inherited(widget, onTileProperty, false);
}
bool macCompact(const QWidget* widget) {
    return inherited(widget, compactProperty, false);
}

void setMenuGlass(QWidget* widget, MenuGlass glass) {
    publish(widget, glassProperty, static_cast<int>(glass));
}
void setMacOnTile(QWidget* widget, bool onTile) {
    publish(widget, onTileProperty, onTile);
}
void setMacCompact(QWidget* widget, bool compact) {
    publish(widget, compactProperty, compact);
}

QPixmap menuBarMarkImage(int height, qreal devicePixelRatio) {
    int width = static_cast<int>(std::lround(height * markAspect));
    QPixmap pixmap(QSize(width, height) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    BrandArt::paintMark(painter, QRectF(0, 0, width, height), Qt::black);
    return pixmap;
}

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& colour) {
    QPainterPath capsule;
    const double r = std::min(rect.width(), rect.height()) / 2;
    capsule.addRoundedRect(rect, r, r);
    painter.fillPath(capsule, colour);
}

namespace {

constexpr const char* keyboardFocusProperty = "velloxKeyboardFocus";

// Notes on each widget that gains the focus whether the keyboard brought it there.
class FocusReasonWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            bool keyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                            reason == Qt::ShortcutFocusReason;
            if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
                keyboard = watched->property(keyboardFocusProperty).toBool();
            watched->setProperty(keyboardFocusProperty, keyboard);
        } else if (event->type() == QEvent::MouseButtonPress) {
            // A click puts the ring away, wherever the focus stays (a rail item that takes no
            // focus from the pointer keeps it), until the keyboard moves the focus again.
            QWidget* focused = QApplication::focusWidget();
            if (focused && focused->property(keyboardFocusProperty).toBool()) {
                focused->setProperty(keyboardFocusProperty, false);
                focused->update();
                // A field draws the ring of the text inside it.
                if (focused->parentWidget()) focused->parentWidget()->update();
            }
        }
        return false;
    }
};

}  // namespace

void watchKeyboardFocus() {
    static QObject* watching = nullptr;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || watching) return;
    watching = new FocusReasonWatch;
    watching->setParent(app);
    app->installEventFilter(watching);
    QObject::connect(watching, &QObject::destroyed, [] { watching = nullptr; });
}

bool focusRingVisible(const QWidget* widget) {
    watchKeyboardFocus();
    return widget->hasFocus() && widget->property(keyboardFocusProperty).toBool();
}

bool keyboardFocused(const QWidget* widget) {
    watchKeyboardFocus();
    return widget && widget->window()->focusWidget() == widget &&
           widget->property(keyboardFocusProperty).toBool();
}

void giveFocus(QWidget* widget, bool ring) {
    if (!widget) return;
    watchKeyboardFocus();
    widget->setFocus(Qt::OtherFocusReason);
    if (widget->property(keyboardFocusProperty).toBool() == ring) return;
    widget->setProperty(keyboardFocusProperty, ring);
    widget->update();
    // A field draws the ring of the text inside it.
    if (widget->parentWidget()) widget->parentWidget()->update();
}

void paintFocusRing(QPainter& painter, const QRectF& shape, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1);
    painter.setBrush(Qt::NoBrush);
    auto ring = [&](double inset, const QColor& colour, double width) {
        QRectF r = shape.adjusted(inset, inset, -inset, -inset);
        double rr = std::max(0.0, std::min(radius - inset, std::min(r.width(), r.height()) / 2));
        painter.setPen(QPen(colour, width));
        painter.drawRoundedRect(r, rr, rr);
    };
    ring(2.75, qcolor(MacPalette::onBright), 1.5);
    ring(1, qcolor(MacPalette::bright), 2);
    painter.restore();
}

namespace {

// Content whose height follows its width (wrapping texts) is as tall as it needs at the area's
// width. Its least size would be its narrowest shape, a word a line, far taller: counted, it
// shows a bar and cuts off the last row of an area sized to fit. Other content keeps its least
// size, which is what the area scrolls by.
class WrapHeightOnly : public QObject {
public:
    explicit WrapHeightOnly(QObject* parent) : QObject(parent) {}
    static void apply(QWidget* content) {
        const bool wraps = content->layout() && content->layout()->hasHeightForWidth();
        const int least = wraps ? 1 : 0;
        if (content->minimumHeight() != least) content->setMinimumHeight(least);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) apply(static_cast<QWidget*>(watched));
        return false;
    }
};

// Qt keeps a bar it showed while the area was narrower (as it was first laid out) when the
// content, at the full width the bar's going gives back, would fit: an area sized to its content
// then shows a bar and cuts off its last row. The area drops such a bar.
class KitScrollArea : public QScrollArea {
protected:
    bool event(QEvent* event) override {
        const bool handled = QScrollArea::event(event);
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            dropNeedlessBar();
        return handled;
    }

private:
    void dropNeedlessBar() {
        if (!verticalScrollBar()->isVisible() || !widget() ||
            verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded)
            return;
        const QSize full = maximumViewportSize();
        QLayout* layout = widget()->layout();
        if (!layout || !layout->hasHeightForWidth() ||
            layout->totalHeightForWidth(full.width()) > full.height())
            return;
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
};

// Sets the content's right margin as the bar comes and goes.
class RoomForBar : public QObject {
public:
    RoomForBar(QScrollArea* area, int room) : QObject(area), area_(area), room_(room) {
        area->verticalScrollBar()->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) apply();
        return false;
    }

private:
    void apply() {
        QWidget* content = area_->widget();
        if (!content) return;
        QScrollBar* bar = area_->verticalScrollBar();
        const int taken = bar->isVisibleTo(area_) ? bar->sizeHint().width() : 0;
        QMargins margins = content->contentsMargins();
        margins.setRight(std::max(0, room_ - taken));
        if (margins != content->contentsMargins()) content->setContentsMargins(margins);
    }

    QScrollArea* area_;
    int room_;
};

}  // namespace

void keepRoomForBar(QScrollArea* area, int room) {
    new RoomForBar(area, room);
}

void styleKitMenu(QMenu* menu) {
    auto css = [](Rgba c) {
        return QStringLiteral("rgba(%1,%2,%3,%4)")
            .arg(c.red)
            .arg(c.green)
            .arg(c.blue)
            .arg(static_cast<int>(std::lround(c.alpha * 255)));
    };
    menu->setFont(macFont(14, 400));
    menu->setStyleSheet(
        QStringLiteral("QMenu { background: %1; border: 1px solid %2; padding: 5px; }"
                       "QMenu::item { color: %3; background: transparent; padding: 7px 14px;"
                       " border-radius: 15px; }"
                       "QMenu::item:selected { background: %4; }"
                       "QMenu::item:disabled { color: %5; }"
                       "QMenu::separator { height: 1px; background: %6; margin: 4px 8px; }")
            .arg(css(MacPalette::solidBackdrop), css(white(0.18)), css(MacPalette::text),
                 css(white(0.12)), css(MacPalette::tertiaryText), css(MacPalette::hairline)));
}

QScrollArea* kitScrollArea(QWidget* content, bool bar) {
    auto* area = new KitScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(bar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The area is no stop of its own: an unnamed, invisible one to the keyboard and to screen
    // readers. The keys scroll it through the controls inside.
    area->setFocusPolicy(Qt::NoFocus);
    // Only the bar is styled: a style sheet on the area would restyle everything inside it.
    area->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,0.18); border-radius: 3px;"
        " min-height: 24px; margin: 0 1px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    QPalette clear = area->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    area->setPalette(clear);
    area->viewport()->setPalette(clear);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    content->installEventFilter(new WrapHeightOnly(content));
    WrapHeightOnly::apply(content);
    area->setWidget(content);
    // Tab from outside the area (the rail, the menu below the rows) does not pass through the
    // area's own focus handling, which would scroll: follow the focus here, at once and again
    // once laid out. A focus moved as rows come and go (an answered question, Forget all) lands
    // where the rows are laid out only afterwards, and the window may change its height with them.
    QObject::connect(qApp, &QApplication::focusChanged, area, [area](QWidget*, QWidget* now) {
        if (!now || !area->widget() || !area->widget()->isAncestorOf(now)) return;
        area->ensureWidgetVisible(now, 0, 12);
        QTimer::singleShot(0, area, [area, focused = QPointer<QWidget>(now)] {
            QWidget* content = area->widget();
            if (!focused || !content || !focused->hasFocus() || !content->isAncestorOf(focused))
                return;
            for (QWidget* w = focused; w && w != content; w = w->parentWidget())
                if (w->layout()) w->layout()->activate();
            if (content->layout()) content->layout()->activate();
            area->ensureWidgetVisible(focused, 0, 12);
        });
    });
    return area;
}

}  // namespace vellox::companion
