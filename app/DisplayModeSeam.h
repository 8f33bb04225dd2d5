#pragma once

#include "VelloxCompanion/DisplayControl.h"

namespace vellox::app {

// Display mode's place until its controller is in this program: it keeps the host's suspension
// reasons and answers nothing, so an iPad asking for the screen waits and no stream starts.
class DisplayModeSeam final : public companion::DisplayControl {
public:
    void attachReceiver(std::shared_ptr<receiver::TabletReceiver>) override {}
    Host& host() override { return host_; }
    void performEffects(const Host::Effects&) override {}
    void handleLinkEvent(const receiver::DisplayLinkEvent&) override {}
    void receiverStatusChanged(const receiver::ReceiverStatus&) override {}
    void refreshPenArea() override {}
    void setInputPaused(bool) override {}
    std::optional<diagnostics::FrameRateReading> frameRateReading() const override {
        return std::nullopt;
    }
    void shutdown() override {}

private:
    Host host_;
};

}  // namespace vellox::app
