#pragma once

#include "CompanionUI/SettingsPageModels.h"
#include "VelloxCompanionCore/DisplayArrangement.h"

#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace vellox::companion {

class MacFoot;
class ArrangementView;

// The settings page that shows how the iPad maps onto this computer's displays: a picture of the
// display arrangement with the covered area outlined, the mode, speed and keep-shape read-outs,
// and a summary. The mapping is chosen on the iPad; this page has no controls. It redraws on every
// new status of the model and on every change of the screens.
class MappingSection : public QWidget {
public:
    using Screens = std::vector<DisplayArrangement::Display>;

    // `screens` is asked once now and again whenever a screen is added, removed, moved or resized;
    // left empty it reads the desktop's screens (currentScreens).
    MappingSection(MappingPageModel& model, std::function<Screens()> screens = {},
                   QWidget* parent = nullptr);
    ~MappingSection() override;

    // The desktop's screens, the primary one first and marked main; y grows upwards.
    static Screens currentScreens();

    const Screens& screens() const { return screens_; }
    // Reads the screens again (also done by itself on every screen change).
    void refreshScreens();

private:
    void followScreens();
    void rebuild();

    MappingPageModel& model_;
    std::function<Screens()> source_;
    Screens screens_;
    PageObservers::Token token_ = 0;
    ArrangementView* picture_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    MacFoot* summary_ = nullptr;
};

}  // namespace vellox::companion
