// The companion model with the real Display controller behind it: an iPad on the Wi-Fi link
// (the link server in memory) asks for a display and is told "stopped" when the app quits,
// before the receiver closes its links.

#include "VelloxCompanion/tests/ModelRig.h"

#include "DisplayCapture/MemoryFrameSource.h"
#include "DisplayCodec/RecordingVideoEncoder.h"
#include "DisplayCore/DisplayReply.h"
#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/MemoryDisplaySources.h"
#include "DisplayCore/MemoryVirtualDisplayShim.h"
#include "TestSupport/EncoderTestQueues.h"
#include "VelloxCompanion/DisplayController.h"

using namespace vellox;
using namespace vellox::companion;
using namespace vellox::companion::testing;
using display::DisplayReply;
using display::DisplayStopReason;
using Bytes = std::vector<uint8_t>;

namespace {

// One accepted command, with its bytes copied so that they can be decoded after the server is
// gone.
struct Sent {
    Bytes payload;
    bool afterStop = false;
};

// The memory link server, with every command the receiver sends written down together with
// whether the server had been stopped by then (stopping drops the peers and what they got, and
// the receiver lets go of its server).
class WatchedLinkServer final : public receiver::LinkServer {
public:
    // The record and the flag are references to the fixture's fields, so the test can read them
    // after the receiver has dropped this server.
    WatchedLinkServer(std::unique_ptr<receiver::MemoryLinkServer> inner, std::vector<Sent>& sent,
                      bool& stopped)
        : inner(std::move(inner)), sent(sent), stopped(stopped) {}

    void setDelegate(receiver::LinkServerDelegate* d) override { inner->setDelegate(d); }
    void start(platform::QuicStateHandler handler) override { inner->start(std::move(handler)); }
    void stop(bool quitting) override {
        // Set before the inner server stops, so a command sent during the stop itself already
        // counts as late.
        stopped = true;
        inner->stop(quitting);
    }
    std::optional<uint16_t> port() const override { return inner->port(); }
    std::vector<quic::LinkPeerID> establishedPeers() const override {
        return inner->establishedPeers();
    }
    std::optional<link::LinkMetrics> metrics(quic::LinkPeerID p) const override {
        return inner->metrics(p);
    }
    std::optional<link::PenDelayWindow::Summary>
    penDelaySummary(quic::LinkPeerID p) const override {
        return inner->penDelaySummary(p);
    }
    std::optional<uint8_t> negotiatedVersion(quic::LinkPeerID p) const override {
        return inner->negotiatedVersion(p);
    }
    bool hasOpenStreams(quic::LinkPeerID p) const override { return inner->hasOpenStreams(p); }
    std::optional<link::WifiPathChooser::Path> wifiPath(quic::LinkPeerID p) const override {
        return inner->wifiPath(p);
    }
    std::shared_ptr<platform::QuicStream> openStream(quic::LinkPeerID p) override {
        return inner->openStream(p);
    }
    bool sendCommand(std::span<const uint8_t> payload, quic::LinkPeerID p) override {
        const bool ok = inner->sendCommand(payload, p);
        // Only accepted commands are recorded. The span is borrowed from the caller, so its bytes
        // are copied.
        if (ok) sent.push_back({Bytes(payload.begin(), payload.end()), stopped});
        return ok;
    }
    // Bulk payloads are passed on without being recorded, so replies() cannot see them.
    bool sendBulk(const std::vector<Bytes>& payloads, quic::LinkPeerID p, bool replacing) override {
        return inner->sendBulk(payloads, p, replacing);
    }
    void networkPathChanged() override { inner->networkPathChanged(); }
    void disconnect(quic::LinkPeerID p, link::ControlRecord::GoodbyeReason reason) override {
        inner->disconnect(p, reason);
    }
    void setAllowListening(bool on) override { inner->setAllowListening(on); }
    link::AllowDecision answerAllow(const link::PeerFingerprint& f, bool allow) override {
        return inner->answerAllow(f, allow);
    }
    void setPeerToPeer(bool on) override { inner->setPeerToPeer(on); }

    // Public so that the fixture can report states, add peers and call the delegate on the memory
    // server directly.
    std::unique_ptr<receiver::MemoryLinkServer> inner;
    std::vector<Sent>& sent;
    bool& stopped;
};

// Builds a model whose controller and receiver are real while the screen, encoder and link are in
// memory, then admits one iPad. Requests enter through fromPeer(), cross the receiver and the
// controller, and the answers are collected in sent by the watched server, where replies() turns
// them into short texts.
class ModelDisplay : public ModelRig {
protected:
    void SetUp() override {
        // The single display has id 1, the one startRequest() asks for.
        sources->displays = {
            {1, {0, 0, 1920, 1080}, "Studio", display::DisplayModeInfo{1920, 1080, 1920, 1080}}};
        DisplayControllerServices services;
        // The main queue also serves the streamer and the video stream, so their work runs in one
        // order with the controller's.
        services.main = &main;
        services.defaults = &defaults;
        services.sources = sources;
        services.shim = shim;
        // Access is granted by default in the memory version, so a request is not turned away for
        // want of permission.
        services.access = std::make_shared<MemoryScreenCaptureAccess>();
        services.streamerQueue = &main;
        services.videoStreamQueue = &main;
        services.encoderQueues = display::testEncoderQueues();
        // Called for each streamer the controller wants. It counts the call and replaces the parts
        // of the options that would need a real screen or encoder, leaving the rest as the
        // controller set them.
        services.makeStreamer = [this](display::StreamerOptions options,
                                       display::DisplayStreamer::EventHandler onEvent) {
            ++streamersMade;
            // Frames come from memory at 640 by 360, whatever display the request named.
            options.source = display::FrameSourceKind{display::FrameSourceKind::Injected{
                "memory", [] {
                    return std::unique_ptr<display::FrameSource>(
                        std::make_unique<display::MemoryFrameSource>(display::PixelSize{640, 360}));
                }}};
            // Nothing blocks here: the work is posted to the main queue after its delay.
            options.runBlocking = [this](uint64_t delay, std::function<void()> work) {
                main.postAfter(delay, std::move(work));
            };
            options.encoderFactory = display::RecordingVideoEncoder::maker(&encoder);
            // Support is reported within the call, so the start does not wait for a check of the
            // hardware.
            options.encoderSupport = [](uint64_t, std::function<void(display::EncoderSupport)> d) {
                d(display::EncoderSupport{true, true});
            };
            return display::DisplayStreamer::make(main, std::move(options), std::move(onEvent));
        };
        auto made = std::make_unique<DisplayController>(std::move(services));
        // Taken before ownership moves into the model; usable for as long as the model keeps the
        // controller.
        controller = made.get();
        auto env = environment();
        // The rig's own maker is copied out first, because the replacement calls it and then
        // changes only the link server.
        auto servicesOf = env.receiverServices;
        env.receiverServices = [this, servicesOf] {
            receiver::ReceiverServices services = servicesOf();
            services.linkServer = [this](const receiver::LinkServer::Parameters& parameters) {
                auto server = std::make_unique<WatchedLinkServer>(
                    std::make_unique<receiver::MemoryLinkServer>(parameters), sent, serverStopped);
                // The receiver becomes the owner; this pointer is for the test and ends with the
                // server.
                watched = server.get();
                return server;
            };
            return services;
        };
        model = std::make_unique<CompanionModel>(std::move(env), std::move(made));
        start();
        // The server is made during start(), so without this check the next line could dereference
        // null.
        ASSERT_TRUE(watched);
        receiver::MemoryLinkServer& server = *watched->inner;
        // The bytes 7, 7, 7 are followed by 29 zeros. Pinning, peer and admission must all use
        // this same fingerprint to mean one device.
        const link::PeerFingerprint fingerprint(std::array<uint8_t, 32>{7, 7, 7});
        // The order matters: the server is reported ready and the iPad pinned as trusted before it
        // is added and asks to be admitted.
        onReceiver([&] {
            server.report(platform::QuicState::ready);
            (void)model->receiver()->trust()->pinWired(fingerprint, "Sofa iPad", false);
        });
        peer = server.addPeer(
            receiver::MemoryLinkServer::Peer(quic::PeerCertificate{fingerprint, "Sofa iPad"}));
        onReceiver(
            [&] { ASSERT_TRUE(server.delegate->shouldAdmit(peer, fingerprint, "Sofa iPad")); });
    }

    // Runs the task on the receiver's queue and waits for it, then settles so that work it posted
    // elsewhere is done before the test looks.
    void onReceiver(const std::function<void()>& task) {
        receiverQueue.runSync(task);
        settle();
    }
    // Delivers bytes as if the admitted iPad had sent them. It goes through watched, so it may
    // only be used while the receiver still holds its server.
    void fromPeer(const Bytes& payload) {
        onReceiver([&] {
            watched->inner->delegate->didReceiveStreamMessage(payload, peer, receiverQueue.now());
        });
    }
    // The replies the iPad was sent: state, reason and whether the server was stopped by then.
    std::vector<std::string> replies() const {
        std::vector<std::string> out;
        for (const auto& one : sent) {
            const auto reply = DisplayReply::decode(one.payload);
            // The receiver may send other commands on the same link; those that do not decode as a
            // display reply are left out.
            if (!reply) continue;
            std::string text = reply->state() == DisplayReply::State::stopped    ? "stopped"
                               : reply->state() == DisplayReply::State::starting ? "starting"
                                                                                 : "other";
            // The number appears only when there is a reason. A stop with reason 4 reads "stopped
            // 4", and "stopped 4 (after stop)" if it was sent once the server had been stopped.
            if (reply->reason() != DisplayStopReason::none)
                text += " " + std::to_string(static_cast<int>(reply->reason()));
            if (one.afterStop) text += " (after stop)";
            out.push_back(text);
        }
        return out;
    }

    std::shared_ptr<display::MemoryDisplaySources> sources =
        std::make_shared<display::MemoryDisplaySources>();
    std::shared_ptr<display::MemoryVirtualDisplayShim> shim =
        std::make_shared<display::MemoryVirtualDisplayShim>();
    display::RecordingVideoEncoder* encoder = nullptr;
    DisplayController* controller = nullptr;
    WatchedLinkServer* watched = nullptr;  // while the receiver holds it
    // Kept in the fixture and not in the server, so the replies can still be read after shutdown.
    std::vector<Sent> sent;
    bool serverStopped = false;
    quic::LinkPeerID peer{};
    int streamersMade = 0;
};

// Encodes a request to start display 1 under the given session number. The two proofs are filler
// of 16 bytes each, different from one another; the dereferences rely on these fixed values being
// accepted.
Bytes startRequest(uint32_t session) {
    const display::VideoProofs proofs{*display::VideoProof::make(Bytes(16, 0x11)),
                                      *display::VideoProof::make(Bytes(16, 0x22))};
    return display::DisplayRequest::start(session, {2732, 2048}, proofs,
                                          display::VideoCodecKind::h264,
                                          display::DisplaySource::display(1))
        ->encode();
}

// Follows one session from its start through the quit, then checks that a late request changes
// nothing.
TEST_F(ModelDisplay, QuittingTellsTheIPadStoppedBeforeTheReceiverClosesItsLinks) {
    fromPeer(startRequest(21));
    // The session must exist before the quit, or there would be nothing to stop and the later
    // checks would prove little.
    ASSERT_TRUE(controller->host().current());
    EXPECT_EQ(streamersMade, 1);
    ASSERT_EQ(replies(), (std::vector<std::string>{"starting"}));

    model->shutdown();
    // There is no settle() between the shutdown and these checks: a reply that was only queued
    // would be missing from the list.
    EXPECT_TRUE(serverStopped);
    // The number is taken from the enum, so the expected text follows it if its values change.
    const std::string macStopped =
        "stopped " + std::to_string(static_cast<int>(DisplayStopReason::macStopped));
    // Comparing whole texts also proves the timing: a reply sent after the server stopped would
    // carry the "(after stop)" ending and fail.
    EXPECT_EQ(replies(), (std::vector<std::string>{"starting", macStopped}))
        << "the reply is sent before shutdown returns, while the link is still up";
    EXPECT_FALSE(controller->host().current());
    EXPECT_FALSE(controller->streamer());

    // Nothing is left behind for the queues, and a request that was still on its way when the
    // app quit is not answered.
    settle();
    // Handed straight to the controller, because the receiver no longer has a server to deliver
    // it. Session 22 differs from 21, so it cannot pass for a repeat of the first request.
    controller->handleLinkEvent({receiver::DisplayLinkEvent::Request{
        *display::DisplayRequest::decode(startRequest(22)),
        receiver::DisplayEndpoint{receiver::ReceiverEndpoint::wifi(peer)}, true}});
    settle();
    // Still the two replies from before and one streamer: the late request was neither answered
    // nor started.
    EXPECT_EQ(replies().size(), 2u);
    EXPECT_EQ(streamersMade, 1);
}

}  // namespace
