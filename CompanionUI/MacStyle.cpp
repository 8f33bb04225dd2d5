#include "CompanionUI/MacStyle.h"

#include "CompanionUI/BrandArt.h"
#include "CompanionUI/Presentation/MacFontRules.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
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

// Layout sizes are device-independent pixels; Qt fonts take points of the screen's logical DPI.
double pointsFor(double size) {
    double dpi = 96;
    if (auto* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
    if (!(dpi > 0)) dpi = 96;
    return size * 72.0 / dpi;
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

bool behindWindowBlurAvailable() {
    return false;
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

}  // namespace vellox::companion
