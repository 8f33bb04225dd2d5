// The settings window's Mapping and App keys pages, with the app picker, in the states a user
// meets: no iPad, each mapping, empty and full lists, a drag under way, searches and pages; each
// in the window as the program puts it up.

#include "CompanionUI/AppKeysSection.h"
#include "CompanionUI/MacAppPicker.h"
#include "CompanionUI/MappingSection.h"
#include "CompanionUI/SettingsView.h"
#include "tools/screenshots/Shots.h"

#include <QBuffer>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace vellox::screenshots {

namespace {

using namespace companion;
using Mapping = receiver::ReceiverStatus::Mapping;
using DisplayArrangement::Display;

// Holds a page's model for as long as the page lives: the page goes first, then the model.
template <typename Model> class ModelHolder : public QWidget {
public:
    // The zero margins let the page fill the holder to its edges, so the holder leaves no trace in
    // the picture.
    ModelHolder() {
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
    }
    // Members are destroyed before the QWidget base deletes its children, so without this the page
    // would outlive the model it refers to. Only direct children are listed, because each of them
    // deletes its own; listing deeper ones too would delete them twice.
    ~ModelHolder() override { qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }
    // Adding the page to the layout also makes the holder its parent. The destructor finds the
    // page that way, and callers get from the page back to the holder with parentWidget().
    void hold(QWidget* page) { layout()->addWidget(page); }
    Model model;
};

std::vector<Display> oneScreen() {
    return {{"Built-in Display", {0, 0, 1512, 982}, true}};
}

// The second screen begins at x = 1512, right where the first ends, and 200 higher. Together they
// span 4072 by 1440, from y = -200 to 1240, so the drawing has to cope with negative coordinates
// and uneven heights.
std::vector<Display> twoScreens() {
    return {{"Built-in Display", {0, 0, 1512, 982}, true},
            {"DELL U2723QE", {1512, -200, 2560, 1440}, false}};
}

// The screen at the origin is in the middle here: the left one runs from -1512 to 0, and the
// upright one on the right starts at 2560. The whole is 5512 wide and reaches from y = -300 to
// 2560.
std::vector<Display> threeScreens() {
    return {{"DELL U2723QE", {0, 0, 2560, 1440}, true},
            {"Built-in Display", {-1512, -300, 1512, 982}, false},
            {"LG HDR 4K", {2560, 0, 1440, 2560}, false}};
}

// The mapping is set before the page is built on the model; an empty one stands for no iPad. The
// lambda holds its own copy of the screens, since the page can ask for them after this function
// has returned.
QWidget* mappingPage(std::optional<Mapping> mapping, std::vector<Display> screens) {
    auto* holder = new ModelHolder<MemoryMappingPageModel>;
    holder->model.setMapping(mapping);
    holder->hold(new MappingSection(holder->model, [screens] { return screens; }));
    return settingsWindowWith(SettingsTab::mapping, holder);
}

// Three flags in a row are easy to swap: they are all displays, aspect correction and waiting for
// lift. The stretched centre shot passes false, false, true, so only the wait for the lift is on.
Mapping screenMapping(mapping::MapArea area, bool allDisplays, bool aspect, bool lift = false) {
    Mapping m;
    m.mode = mapping::MappingMode::screen;
    m.area = area;
    m.allDisplays = allDisplays;
    m.aspectCorrect = aspect;
    m.waitingForLift = lift;
    return m;
}

// A stand-in icon: a coloured rounded square with the app's initial.
std::vector<uint8_t> iconPNG(QColor colour, QChar letter) {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 64);
    fill.setColorAt(0, colour.lighter(130));
    fill.setColorAt(1, colour.darker(120));
    painter.setBrush(fill);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(6, 6, 52, 52), 12, 12);
    QFont font = painter.font();
    font.setPixelSize(30);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(6, 6, 52, 52), Qt::AlignCenter, QString(letter));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

// Returns 20 named apps in no sorted order, followed by `extra` numbered ones: 12 extra make 32.
// Each call gives an equal list, so an allowlist cut from one call matches the apps installed from
// another.
std::vector<AppKey> installedApps(int extra = 0) {
    std::vector<AppKey> apps = {
        {"org.blenderfoundation.blender", "Blender"},
        {"org.mozilla.firefox", "Firefox"},
        {"org.gimp.GIMP", "GNU Image Manipulation Program"},
        {"org.inkscape.Inkscape", "Inkscape"},
        {"org.kde.kdenlive", "Kdenlive"},
        {"org.kde.krita", "Krita"},
        {"com.figma.Desktop", "Figma"},
        {"org.libreoffice.LibreOffice.draw", "LibreOffice Draw"},
        {"org.gnome.Nautilus", "Files"},
        {"com.blackmagic-design.DaVinciResolve", "DaVinci Resolve"},
        {"org.kde.okular", "Okular"},
        {"org.gnome.TextEditor", "Text Editor"},
        {"com.obsproject.Studio", "OBS Studio"},
        {"org.darktable.Darktable", "darktable"},
        {"net.scribus.Scribus", "Scribus"},
        {"org.freecad.FreeCAD", "FreeCAD"},
        {"com.visualstudio.code", "Visual Studio Code"},
        {"org.gnome.Terminal", "Terminal"},
        {"org.kde.digikam", "digiKam"},
        {"org.synfig.SynfigStudio", "Synfig Studio"},
    };
    for (int i = 0; i < extra; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "org.example.Tool%02d", i + 1);
        char name[40];
        std::snprintf(name, sizeof name, "Tool %02d", i + 1);
        apps.push_back({id, name});
    }
    return apps;
}

// Goes through the installed apps, so the model has to have them already. The counter moves on
// only for apps that get an icon; with ten colours, the eleventh such app takes the first colour
// again. Each name must have at least one letter for the initial.
void giveIcons(MemoryAppKeysPageModel& model) {
    const QColor colours[] = {QColor(234, 118, 0),  QColor(0, 96, 223),   QColor(92, 84, 66),
                              QColor(30, 30, 30),   QColor(60, 110, 200), QColor(60, 170, 220),
                              QColor(162, 89, 255), QColor(40, 160, 90),  QColor(70, 90, 120),
                              QColor(200, 60, 60)};
    int i = 0;
    for (const auto& app : model.installed()) {
        if (app.bundleID.starts_with("org.example")) continue;  // these keep the generic icon
        model.icons[app.bundleID] =
            iconPNG(colours[i++ % std::size(colours)], QString::fromStdString(app.name).at(0));
    }
}

std::vector<AppKey> firstApps(const std::vector<AppKey>& apps, std::size_t count) {
    // The count is capped at the list's size, because an iterator moved past the end would be
    // undefined behaviour. Asking for 16 of 8 apps gives 8.
    return {apps.begin(), apps.begin() + std::min(count, apps.size())};
}

// The order matters: `setup` installs the apps, the icons are then made for them, and only then is
// the page built on the finished model. It returns the page, not the holder that owns it.
AppKeysSection* appKeysSection(const std::function<void(MemoryAppKeysPageModel&)>& setup) {
    auto* holder = new ModelHolder<MemoryAppKeysPageModel>;
    setup(holder->model);
    giveIcons(holder->model);
    auto* page = new AppKeysSection(holder->model);
    holder->hold(page);
    return page;
}

// `setup` fills the model; `then` acts on the page once the window is shown and laid out.
QWidget* appKeysPage(const std::function<void(MemoryAppKeysPageModel&)>& setup,
                     std::function<void(AppKeysSection&)> then = {}) {
    AppKeysSection* page = appKeysSection(setup);
    QWidget* view = settingsWindowWith(SettingsTab::appKeys, page->parentWidget());
    // The page is the timer's context, so the call is dropped if the page is deleted first. `then`
    // is copied because it runs from the event loop, after this function has returned.
    if (then) QTimer::singleShot(0, page, [page, then] { then(*page); });
    return view;
}

// The picker below the App keys list, `then` acting on it, scrolled into sight.
QWidget* pickerShown(const std::function<void(MemoryAppKeysPageModel&)>& setup,
                     const std::function<void(MacAppPicker&)>& then) {
    AppKeysSection* page = appKeysSection(setup);
    // Unlike in appKeysPage(), this acts at once, before the page is in a window, so the query or
    // page number is already set when the window is laid out.
    then(*page->picker());
    SettingsView* view = settingsWindowWith(SettingsTab::appKeys, page->parentWidget());
    scrollPageSoon(view, page->picker());
    return view;
}

void addSettingsApps(ShotList& shots) {
    using mapping::MapArea;
    shots.push_back({"settings-mapping-no-ipad", [] { return mappingPage({}, oneScreen()); }});
    shots.push_back(
        {"settings-mapping-left-half",
         [] { return mappingPage(screenMapping(MapArea::leftHalf, false, true), twoScreens()); }});
    shots.push_back(
        {"settings-mapping-all-displays",
         [] { return mappingPage(screenMapping(MapArea::whole, true, true), threeScreens()); }});
    shots.push_back({"settings-mapping-centre-stretched-on-lift", [] {
                         return mappingPage(screenMapping(MapArea::centreHalf, false, false, true),
                                            twoScreens());
                     }});
    shots.push_back({"settings-mapping-mouse", [] {
                         Mapping m;
                         m.mode = mapping::MappingMode::mouse;
                         m.gain = 1.5;
                         m.aspectCorrect = true;
                         return mappingPage(m, twoScreens());
                     }});

    shots.push_back({"settings-appkeys-empty-scanning",
                     [] { return appKeysPage([](auto& m) { m.setScanning(true); }); }});
    shots.push_back({"settings-appkeys-empty",
                     [] { return appKeysPage([](auto& m) { m.setInstalled(installedApps()); }); }});
    shots.push_back({"settings-appkeys-five", [] {
                         return appKeysPage([](auto& m) {
                             m.setInstalled(installedApps());
                             m.setAllowlist(AppKeyAllowlist(firstApps(installedApps(), 5)));
                         });
                     }});
    // The list is filled in `setup` and the drag starts in `then`, because there has to be a laid
    // out row to move.
    shots.push_back({"settings-appkeys-dragging", [] {
                         return appKeysPage(
                             [](auto& m) {
                                 m.setInstalled(installedApps());
                                 m.setAllowlist(AppKeyAllowlist(firstApps(installedApps(), 5)));
                             },
                             [](AppKeysSection& page) { page.dragChanged(0, 80); });
                     }});
    // With 30 apps installed and 16 of them listed, 14 remain that are not on the list.
    shots.push_back({"settings-appkeys-full", [] {
                         return appKeysPage([](auto& m) {
                             m.setInstalled(installedApps(10));
                             m.setAllowlist(AppKeyAllowlist(firstApps(installedApps(10), 16)));
                         });
                     }});
    shots.push_back({"settings-picker-all-listed", [] {
                         return pickerShown(
                             [](auto& m) {
                                 m.setInstalled(firstApps(installedApps(), 8));
                                 m.setAllowlist(AppKeyAllowlist(firstApps(installedApps(), 8)));
                             },
                             [](MacAppPicker&) {});
                     }});
    shots.push_back({"settings-picker-no-match", [] {
                         return pickerShown([](auto& m) { m.setInstalled(installedApps()); },
                                            [](MacAppPicker& p) { p.setQuery("zebra paint"); });
                     }});
    // Four of the ids contain "kde" but only one name does, Kdenlive, so the result also shows
    // whether ids are searched.
    shots.push_back({"settings-picker-search", [] {
                         return pickerShown([](auto& m) { m.setInstalled(installedApps()); },
                                            [](MacAppPicker& p) { p.setQuery("kde"); });
                     }});
    shots.push_back({"settings-picker-second-page", [] {
                         return pickerShown([](auto& m) { m.setInstalled(installedApps(12)); },
                                            [](MacAppPicker& p) { p.setPage(1); });
                     }});
}

// Runs before main, so addSettingsApps() only stores lambdas; the pages and the icons' painting
// wait until a shot is taken.
const ShotRegistration registration(&addSettingsApps);

}  // namespace

}  // namespace vellox::screenshots
