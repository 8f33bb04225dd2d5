/*
 * Adapts the companion model to what two settings pages read and observe. Each adapter registers
 * one observer with the model, filters the changes by property and passes the rest on through its
 * own observer list, so pages subscribe here and not at the model. Both drop their registration
 * when destroyed.
 */
#include "app/SettingsPageAdapters.h"

namespace vellox::app {

using companion::ModelProperty;

ModelMappingPage::ModelMappingPage(companion::CompanionModel& model)
    : model_(model), shown_(model.status().mapping) {
    token_ = model_.observe([this](ModelProperty property) {
        if (property != ModelProperty::status) return;
        // The status changes with every packet count; the page only redraws for a new mapping.
        if (model_.status().mapping == shown_) return;
        // Stored before the observers are told, so a status change arriving during the
        // notification is compared with the new mapping.
        shown_ = model_.status().mapping;
        observers_.notify();
    });
}

ModelMappingPage::~ModelMappingPage() {
    // The registered closure captures this, so it must be gone before the members are.
    model_.stopObserving(token_);
}

std::optional<receiver::ReceiverStatus::Mapping> ModelMappingPage::mapping() const {
    return model_.status().mapping;
}

companion::PageObservers::Token ModelMappingPage::observe(std::function<void()> changed) {
    return observers_.add(std::move(changed));
}

void ModelMappingPage::stopObserving(companion::PageObservers::Token token) {
    observers_.remove(token);
}

ModelAppKeysPage::ModelAppKeysPage(companion::CompanionModel& model,
                                   companion::SystemAdapters& adapters)
    : model_(model), adapters_(adapters) {
    token_ = model_.observe([this](ModelProperty property) {
        // These three are the model properties the page reads through this adapter; other changes
        // cause no redraw.
        if (property == ModelProperty::allowlist || property == ModelProperty::installed ||
            property == ModelProperty::isScanning)
            observers_.notify();
    });
}

ModelAppKeysPage::~ModelAppKeysPage() {
    model_.stopObserving(token_);
}

companion::PageObservers::Token ModelAppKeysPage::observe(std::function<void()> changed) {
    return observers_.add(std::move(changed));
}

void ModelAppKeysPage::stopObserving(companion::PageObservers::Token token) {
    observers_.remove(token);
}

}  // namespace vellox::app
