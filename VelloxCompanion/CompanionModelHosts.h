#pragma once

// What the model's own files share beyond its public header: the model as the host of its parts.

#include "VelloxCompanion/CompanionModel.h"

namespace vellox::companion {

// The model as its suspension's host; see CompanionModelSuspension.cpp.
class CompanionModel::SuspensionHost final : public ReceiverSuspension::Host {
public:
    explicit SuspensionHost(CompanionModel& model) : model_(model) {}

    const std::shared_ptr<receiver::TabletReceiver>& heldReceiver() const override;
    DisplayControl& displayControl() override;
    bool receiverRunning() const override;
    platform::LoginSessionState lockState() const override;

private:
    CompanionModel& model_;
};

}  // namespace vellox::companion
