// The model's side of its conversation with the receiver: the configuration it builds, what it
// does with every event, and what it tells the receiver about the desktop by itself.

#include "VelloxCompanion/CompanionModel.h"

#include "VelloxCompanionCore/CatalogBuilder.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <type_traits>

namespace vellox::companion {

using receiver::ReceiverEvent;
using receiver::TabletReceiver;

// In public scope the computer's own name stays hidden behind privateServiceName_. setPairingScope
// makes that name before it changes the scope, so a configuration built afterwards already carries
// the new one.
std::string CompanionModel::serviceName() const {
    if (pairingScope_ == PairingScope::public_) return privateServiceName_;
    std::string host = env_.hostName ? env_.hostName() : std::string();
    // iPads list this computer by it: a machine that reports no name is still named for what it is.
    return host.empty() ? std::string("Linux computer") : host;
}

// Gives a full snapshot of the current settings, not a difference, so each push replaces what the
// receiver had. Change the model's fields first and call this afterwards, or the receiver gets the
// old values.
receiver::ReceiverConfiguration CompanionModel::receiverConfiguration() const {
    receiver::ReceiverConfiguration configuration(
        serviceName(), preferences_.useWiFi, preferences_.useUSB, false, "Vellox",
        allowlist_.bundleIDs(), receiver::MacLinkKeychain::companion, false);
    configuration.allowedShortcuts.clear();
    configuration.allowedChords = allowedKeys_.effective();
    configuration.opensPairingWhenEmpty = PairingScopes::opensPairingWhenEmpty(pairingScope_);
    // A switch for whoever tunes the link by hand; nothing in the app writes it.
    configuration.wifiPlayout = !env_.defaults.boolean(wifiPlayoutOffKey);
    return configuration;
}

// Besides returning the bytes, this updates catalogBytes_ and notifies its observers if the size
// changed, which is why it is not const. When no catalog could be built, the size becomes 0 and
// the caller gets nullopt.
std::optional<std::vector<uint8_t>> CompanionModel::catalog() {
    SystemAdapters& adapters = env_.adapters;
    std::optional<std::vector<uint8_t>> built = CatalogBuilder::build(
        allowlist_.apps, [&adapters](std::string_view bundleID, std::string_view, int edge) {
            return adapters.appIconPNG(std::string(bundleID), edge);
        });
    assign(catalogBytes_, built ? static_cast<int64_t>(built->size()) : int64_t{0},
           ModelProperty::catalogBytes);
    return built;
}

void CompanionModel::handleReceiverEvent(const ReceiverEvent& event) {
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ReceiverEvent::Log>) {
                // The message goes in as private text and only the level prefix as plain text.
                // Diagnostic events below pass their text as plain.
                logLine("output", CompanionLog::Level::debug,
                        std::string(receiver::rawValue(e.level)) + ": ", e.text);
            } else if constexpr (std::is_same_v<E, ReceiverEvent::Status>) {
                // Must come before the assignment, while status_ still holds the previous value:
                // going from 0 links to 1 starts a scan, going from 1 to 0 does not.
                if (e.status.links > status_.links) scanApps();
                assign(status_, e.status, ModelProperty::status);
                display_->receiverStatusChanged(status_);
                // Recorded for every status, even one equal to the last, because time has passed
                // although the count has not moved. A negative count is raised to 0 first; cast
                // directly, -1 would become 18446744073709551615.
                activity_.record(static_cast<uint64_t>(std::max<int64_t>(status_.packets, 0)),
                                 env_.main.now());
                changed(ModelProperty::activity);
            } else if constexpr (std::is_same_v<E, ReceiverEvent::OpenApp>) {
                // The request comes from the iPad, so it counts only for apps on this computer's
                // allowlist.
                if (!allowlist_.contains(e.bundleID)) return;
                // Before the first scan there are no app URLs to launch from. The request is held,
                // and applyScan opens it once the list is in.
                if (!apps_.scannedOnce()) {
                    apps_.holdLaunch(e.bundleID);
                    return;
                }
                openApp(e.bundleID);
            } else if constexpr (std::is_same_v<E, ReceiverEvent::RunShortcut>) {
                // Shortcuts are not offered on this desktop.
            } else if constexpr (std::is_same_v<E, ReceiverEvent::Diagnostic>) {
                logLine("output",
                        e.diagnostic.level == receiver::ReceiverLogLevel::info
                            ? CompanionLog::Level::info
                            : CompanionLog::Level::error,
                        e.diagnostic.text);
            } else if constexpr (std::is_same_v<E, ReceiverEvent::Display>) {
                display_->handleLinkEvent(e.event);
            } else if constexpr (std::is_same_v<E, ReceiverEvent::AppKeyEdit>) {
                applyAppKeyEdit(e.edit, e.from);
            } else if constexpr (std::is_same_v<E, ReceiverEvent::AppIconRequested>) {
                sendAppIcon(e.bundleID, e.from);
            } else if constexpr (std::is_same_v<E, ReceiverEvent::KeyChordRefused>) {
                keyRequests_.offer(e.chord, allowedKeys_);
                changed(ModelProperty::keyRequests);
            } else if constexpr (std::is_same_v<E, ReceiverEvent::Coaching>) {
                assign(coaching_, std::optional<link::LinkCoaching>(e.coaching),
                       ModelProperty::coaching);
            }
        },
        event.value);
}

void CompanionModel::sampleQuietActivity() {
    const uint64_t now = env_.main.now();
    // The first test also protects the subtraction: with unsigned values, a `now` earlier than the
    // last sample would wrap to a huge gap and pass as quiet. With a last sample at 10.0 s, a call
    // at 10.7 s does nothing, while one at 10.8 s records the unchanged count.
    if (now <= activity_.lastNanos || now - activity_.lastNanos < activityQuietNanos) return;
    activity_.record(static_cast<uint64_t>(std::max<int64_t>(status_.packets, 0)), now);
    changed(ModelProperty::activity);
}

void CompanionModel::openApp(const std::string& bundleID) {
    const auto url = allowlist_.launchURL(bundleID, apps_.urls());
    if (!url) {
        setLastError(appMissingText, diagnostics::DiagErrorCode::appMissing);
        return;
    }
    // The result may arrive after the model is gone, hence the weak handle. Success reports
    // nothing and leaves an earlier lastError_ standing.
    env_.adapters.openApp(
        *url, [weak = std::weak_ptr<CompanionModel*>(self_)](std::optional<std::string> error) {
            const auto self = weak.lock();
            if (!self || !*self || !error) return;
            (*self)->setLastError(*error, diagnostics::DiagErrorCode::appOpenFailed);
        });
}

void CompanionModel::applyAppKeyEdit(const framing::AppKeyEdit& edit,
                                     const receiver::ReceiverPeer& from) {
    // The edit is tried on a copy, so a refused or held one leaves the live list untouched. An
    // accepted edit that changes nothing ends early, without a save, a log line or a reply.
    AppKeyAllowlist copy = allowlist_;
    const std::optional<AppKeyAllowlist::EditRefusal> refusal = copy.apply(edit, apps_.byID());
    if (!refusal && copy == allowlist_) return;
    if (!refusal && edit.op() == framing::AppKeyEdit::Op::add) {
        // An iPad may not widen what it can open by itself: the user answers the request on
        // this computer, as with keys. Until then the iPad shows the stored list again.
        const auto found = apps_.byID().find(edit.bundleID());
        // An app the index does not know raises no request, yet the iPad is still sent the stored
        // list below.
        if (found != apps_.byID().end() && appRequest_.offer(found->second, from, allowlist_))
            changed(ModelProperty::appRequest);
        logLine("output", CompanionLog::Level::info,
                "app keys edit held for approval: " + edit.bundleID());
        receiverTask([from](TabletReceiver& r) { r.resendAppList(from); });
        return;
    }
    if (!refusal) {
        // Accepted edits other than additions take effect at once, as they need no approval.
        // allowlistChanged then saves the list and sends the receiver the new configuration and
        // catalog.
        allowlist_ = std::move(copy);
        changed(ModelProperty::allowlist);
        allowlistChanged();
        return;
    }
    logLine("output", CompanionLog::Level::info,
            "app keys edit refused: " + std::string(rawValue(*refusal)));
    // The iPad may already show its own edit, so it gets the stored list again.
    receiverTask([from](TabletReceiver& r) { r.resendAppList(from); });
}

void CompanionModel::sendAppIcon(const std::string& bundleID, const receiver::ReceiverPeer& to) {
    // Icons are given only for apps that are installed or allowed; a request for another one gets
    // no answer.
    if (!apps_.isInstalled(bundleID) && !allowlist_.contains(bundleID)) return;
    SystemAdapters& adapters = env_.adapters;
    // The lambdas capture locals by reference, so they may run only during this call and must not
    // be stored.
    const std::optional<framing::AppIcon> icon = apps_.pickerIcon(bundleID, [&] {
        return CatalogBuilder::pickerIcon(
            bundleID, [&](int edge) { return adapters.appIconPNG(bundleID, edge); });
    });
    if (!icon) return;
    receiverTask(
        [icon = *icon, to](TabletReceiver& r) { r.sendAppIcon(icon.bundleID, icon.png, to); });
}

void CompanionModel::setFrontApp(const std::optional<std::string>& bundleID) {
    // The app in front, as the receiver knows it, is never this program.
    if (bundleID && bundleID == env_.adapters.ownBundleID()) return;
    // An empty value is passed on too, telling the receiver that no known app is in front.
    frontBundleID_ = bundleID;
    receiverTask(receiver_, [bundleID](TabletReceiver& r) { r.frontAppChanged(bundleID); });
}

void CompanionModel::frontAppChanged(const std::optional<RunningApp>& app) {
    // The target app is replaced only when the adapter names one; otherwise the previous target
    // stays, while the receiver still hears of the change in front.
    if (auto target = env_.adapters.targetAppOf(app))
        assign(targetApp_, std::optional<TargetApp>(std::move(*target)), ModelProperty::targetApp);
    setFrontApp(app ? app->bundleID : std::nullopt);
}

void CompanionModel::screensChanged() {
    display_->refreshPenArea();
    receiverTask(receiver_, [](TabletReceiver& r) { r.displaysChanged(); });
}

}  // namespace vellox::companion
