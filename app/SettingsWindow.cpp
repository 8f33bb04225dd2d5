/*
 * Builds the settings window on first show and keeps it for later ones. Showing makes the frame,
 * then the page factories with the adapters they read from, then the view inside the frame, and
 * last the link that keeps the view's shell in step with the model. Pages read the model through
 * callbacks or adapters, and are told to reread when a property they depend on changes. Closing
 * hides the frame and tells the host; the view and its pages stay until the window object is
 * destroyed, which takes the frame down before the adapters.
 */
#include "app/SettingsWindow.h"

#include "CompanionUI/AboutSection.h"
#include "CompanionUI/AppKeysSection.h"
#include "CompanionUI/DiagnosticsBlock.h"
#include "CompanionUI/GeneralSection.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MappingSection.h"
#include "CompanionUI/PenTestSection.h"
#include "CompanionUI/SettingsRail.h"
#include "CompanionUI/SettingsView.h"
#include "CompanionUI/WindowFit.h"
#include "app/ModelDiagnosticsSource.h"
#include "app/SettingsPageAdapters.h"

#include <QCloseEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace vellox::app {

using companion::CompanionModel;
using companion::SettingsTab;
using companion::SettingsView;

// The top-level window around the settings view: kept when closed, telling its host.
class SettingsFrame : public QWidget {
public:
    explicit SettingsFrame(std::function<void()> closed) : closed_(std::move(closed)) {
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                       Qt::WindowMinimizeButtonHint);
        setWindowTitle(QStringLiteral("Stylora Settings"));
        // The frame is owned by a unique_ptr, so Qt must not delete it on close as well.
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        companion::setKitRole(this, companion::KitRole::window);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        // The base class accepts the event first; the host is then told, also when the close came
        // from SettingsWindow::close and not from the user.
        QWidget::closeEvent(event);
        if (closed_) closed_();
    }

private:
    std::function<void()> closed_;
};

namespace {

// Calls `refresh` on the model's changes of `properties` until `widget` goes.
void followWhileAlive(QWidget* widget, CompanionModel& model,
                      std::initializer_list<companion::ModelProperty> properties,
                      std::function<void()> refresh) {
    // The properties are copied into a vector, since the array behind an initializer_list does not
    // outlive the call while the observer does.
    const auto token =
        model.observe([alive = QPointer<QWidget>(widget), wanted = std::vector(properties),
                       refresh = std::move(refresh)](companion::ModelProperty property) {
            // The pointer is checked before `refresh` runs, as that holds a raw pointer to the
            // page.
            if (alive && std::ranges::find(wanted, property) != wanted.end()) refresh();
        });
    QObject::connect(widget, &QObject::destroyed, [&model, token] { model.stopObserving(token); });
}

}  // namespace

companion::PenTestModel penTestModel(CompanionModel& model) {
    // Each entry asks the model when called, so the page sees current values without being handed
    // a new model object.
    return companion::PenTestModel{
        .status = [&model] { return model.status(); },
        .allowlist = [&model] { return model.allowlist(); },
        .openApp = [&model](const std::string& bundleID) { model.openApp(bundleID); },
        .inputAccessLimit =
            [&model] { return companion::InputAccessRow::limit(model.postingReach()); },
    };
}

companion::GeneralModel generalModel(CompanionModel& model, bool inTray) {
    using Kind = companion::LaunchAtLogin::State::Kind;
    companion::GeneralModel general;
    general.inTray = inTray;
    general.menuGlass = [&model] { return model.preferences().menuGlass; };
    general.launchAtLogin = [&model] {
        const auto& state = model.launchAtLogin();
        companion::LoginItemState shown;
        // Translates the model's state kinds one by one into the page's own type; a kind added to
        // the model needs a case here, or the page shows the default kind.
        switch (state.kind) {
        case Kind::unavailable: shown.kind = companion::LoginItemState::Kind::unavailable; break;
        case Kind::on: shown.kind = companion::LoginItemState::Kind::on; break;
        case Kind::off: shown.kind = companion::LoginItemState::Kind::off; break;
        case Kind::needsApproval:
            shown.kind = companion::LoginItemState::Kind::needsApproval;
            break;
        }
        shown.reason = state.reason;
        return shown;
    };
    general.setMenuGlass = [&model](companion::MenuGlass glass) { model.setMenuGlass(glass); };
    general.setLaunchAtLogin = [&model](bool on) { model.setLaunchAtLogin(on); };
    general.refreshLaunchAtLogin = [&model] { model.refreshLaunchAtLogin(); };
    // This desktop has no list of login programs to open: the autostart entry is the switch.
    return general;
}

SettingsWindow::SettingsWindow(CompanionModel& model, Hooks hooks)
    : model_(model), hooks_(std::move(hooks)) {}

SettingsWindow::~SettingsWindow() {
    // The pages first, while what they read is still here; no close is reported.
    hooks_.closed = nullptr;
    frame_.reset();
}

companion::SettingsPages SettingsWindow::pages() {
    companion::SettingsPages pages;
    wireSettingsPages(pages, model_, hooks_.links);

    // The adapters are made here, before any factory can run, because the factories dereference
    // them through this. Calling this function again would replace adapters that live pages still
    // refer to, so it is called only while there is no frame.
    mapping_ = std::make_unique<ModelMappingPage>(model_);
    pages[SettingsTab::mapping] = [this] { return new companion::MappingSection(*mapping_); };

    pages[SettingsTab::pencilTest] = [this] {
        auto* page = new companion::PenTestSection(penTestModel(model_));
        // Besides the status, this page depends on the allowlist and on the accessibility right,
        // from which its input access limit may change.
        followWhileAlive(page, model_,
                         {companion::ModelProperty::status, companion::ModelProperty::allowlist,
                          companion::ModelProperty::accessibilityGranted},
                         [page] { page->modelChanged(); });
        return page;
    };

    // Without adapters no factory is set for this tab, and appKeys_ stays null.
    if (hooks_.adapters) {
        appKeys_ = std::make_unique<ModelAppKeysPage>(model_, *hooks_.adapters);
        pages[SettingsTab::appKeys] = [this] { return new companion::AppKeysSection(*appKeys_); };
    }

    pages[SettingsTab::general] = [this] {
        auto* page =
            new companion::GeneralSection(generalModel(model_, !hooks_.inTray || hooks_.inTray()));
        followWhileAlive(
            page, model_,
            {companion::ModelProperty::preferences, companion::ModelProperty::launchAtLogin},
            [page] { page->modelChanged(); });
        return page;
    };

    diagnostics_ = std::make_unique<ModelDiagnosticsSource>(model_, hooks_.videoFormat);
    pages[SettingsTab::diagnostics] = [this] {
        return new companion::DiagnosticsBlock(*diagnostics_, diagnostics::HistoryRange::oneMinute,
                                               companion::DiagnosticsShareServices::desktop());
    };

    pages[SettingsTab::about] = [this] {
        return new companion::AboutSection(
            [this] {
                // The hook is looked up at the click, so an empty one makes the button do nothing.
                if (hooks_.showWelcome) hooks_.showWelcome();
            },
            hooks_.buildInfo);
    };
    return pages;
}

void SettingsWindow::show(std::optional<SettingsTab> tab) {
    if (!frame_) {
        // The closure reads hooks_.closed at each close instead of copying it, which is why
        // clearing the hook in the destructor takes effect.
        frame_ = std::make_unique<SettingsFrame>([this] {
            if (hooks_.closed) hooks_.closed();
        });
        // The frame is the view's parent and deletes it, so view_ is a plain pointer valid as long
        // as frame_ is. An absent tab means the iPad page.
        view_ = new SettingsView(settingsShellState(model_), pages(),
                                 tab.value_or(SettingsTab::ipad), frame_.get());
        frame_->layout()->addWidget(view_);
        // The view was built from the state read just above; from here on the model's changes
        // reach it.
        followModel(*view_, model_);
        view_->placeWindow(frame_.get());
        // It opens on its page's rail item, ringed, as the panel and the welcome open on theirs:
        // the keyboard finds where it is.
        companion::giveFocus(view_->rail()->item(view_->tab()), true);
    } else if (tab) {
        // An existing window keeps its view, so only the tab turns; without a tab the page last
        // shown stays.
        view_->selectTab(*tab);
    }
    // Runs for a new and a kept window alike, so a window closed earlier comes back here.
    companion::presentWindow(frame_.get());
}

void SettingsWindow::close() {
    // Goes through closeEvent, so the host's closed hook runs for this call too; before the first
    // show nothing happens.
    if (frame_) frame_->close();
}

bool SettingsWindow::isOpen() const {
    // A closed window still has its frame, so visibility decides, not existence.
    return frame_ && frame_->isVisible();
}

QWidget* SettingsWindow::window() const {
    return frame_.get();
}

}  // namespace vellox::app
