/*
 * Drives a streamer through whole sessions against a scripted iPad, a recording source and
 * encoder, and a queue whose time moves only when a test advances it. A test sets fixture fields
 * and options, starts the streamer, feeds pictures or iPad bytes, runs the queue, and then
 * compares the recorded events, counters, log lines or decoded frames. Settings such as permitted,
 * route and the prepared errors have to be in place before the start that should meet them. Work
 * sits on the queue until it is run, so checks follow runReady(), advance() or exchange(). Tables
 * of rows cover the ways a connection or a share can end, and further fixtures add adaptation to
 * heat and the shared Wi-Fi stream.
 */
#include "DisplayStream/tests/StreamerFixture.h"

#include <cctype>
#include <filesystem>

namespace vellox::display::testing {
namespace {

using Events = std::vector<std::string>;

class DisplayStreamerTest : public StreamerFixture {};

TEST_F(DisplayStreamerTest, PermissionRefusedAtStartEndsBeforeItsFatalAndConnectsNothing) {
    permitted = false;
    startWith(makeOptions());
    // The whole list is compared, so a status line about looking for the iPad would fail this too:
    // permission is checked before any connecting starts.
    EXPECT_EQ(events, (Events{"ended: not_permitted", "fatal: screen sharing is not allowed"}));
    EXPECT_EQ(connects, 0);
    EXPECT_FALSE(streamer->isRunning());
    // A later start tries again.
    permitted = true;
    streamer->start();
    queue.runReady();
    EXPECT_EQ(connects, 1);
}

TEST_F(DisplayStreamerTest, ConnectFailuresReportTheirCodeAndRetryOnlyWhenAsked) {
    // One prepared failure is enough here: without reconnect the first failed attempt is final and
    // ends with its own code.
    connectFailures.push_back(std::make_exception_ptr(VideoConnectError::noDevice()));
    startWith(makeOptions());
    EXPECT_EQ(events, (Events{"status: Looking for the iPad…",
                              "status: Waiting for the iPad: no iPad on the cable",
                              "ended: no_device", "fatal: no iPad on the cable"}));

    events.clear();
    streamer.reset();
    auto options = makeOptions();
    options.reconnect = true;
    // The process id in the name keeps test processes that run side by side from sharing a log
    // file.
    logPath = (std::filesystem::temp_directory_path() /
               ("vellox-log-" + std::to_string(::getpid()) + ".jsonl"))
                  .string();
    std::filesystem::remove(logPath);
    options.logURL = logPath;
    for (int i = 0; i < 3; ++i)
        connectFailures.push_back(
            std::make_exception_ptr(VideoConnectError::usbmuxd("no answer to Connect")));
    connectFailures.push_back(
        std::make_exception_ptr(VideoConnectError::refused("usbmuxd result badDevice")));
    connects = 0;
    startWith(std::move(options));
    // Attempts fall at 0, 1, 2, 3 and 4 s, so 4.5 s covers the four prepared failures and the
    // success after them, but no sixth second.
    queue.advance(4'500 * ms);
    EXPECT_EQ(connects, 5);  // every 1 s, until the fifth succeeds
    const std::string waiting = "status: Waiting for the iPad: usbmuxd: no answer to Connect";
    // Three and not four: the fourth failure is the refused one, which is reported with a
    // different text.
    EXPECT_EQ(std::count(events.begin(), events.end(), waiting), 3);
    EXPECT_EQ(
        std::count(events.begin(), events.end(), std::string("status: Looking for the iPad…")), 5);
    streamer->stop();
    queue.runReady();
    std::vector<std::string> lines;
    // Other kinds of log line are left out, so the indexes below count link events alone.
    for (const auto& line : logLines())
        if (line.find("\"event\":\"link\"") != std::string::npos) lines.push_back(line);
    ASSERT_GE(lines.size(), 3u);
    // Three usbmuxd failures in a row leave a single line, since the refusal already stands at
    // index 1. A repeated failure code is not logged again, though its status event is.
    EXPECT_EQ(lines[0], "{\"time\":\"2027-01-15T08:00:00Z\",\"event\":\"link\",\"state\":\"connect_"
                        "failed\",\"detail\":\"usbmuxd\"}");
    EXPECT_NE(lines[1].find("\"connect_failed\",\"detail\":\"refused\""), std::string::npos);
    EXPECT_NE(lines[2].find("\"stream_open\",\"detail\":\"usb\""), std::string::npos);
    std::filesystem::remove(logPath);
}

TEST_F(DisplayStreamerTest, AScreenIsNeverSentToTheSimulatorButTheTestPatternIs) {
    route = VideoRoute::simulator;
    auto options = makeOptions();
    options.source = {FrameSourceKind::Screen{ShareTarget::main(), CaptureScale::native}};
    startWith(std::move(options));
    // tail() takes the index to start from, not a count: tail(1) skips the first event, and
    // tail(events.size() - 3) gives the last three.
    EXPECT_EQ(tail(1), (Events{"ended: route_refused",
                               "fatal: screen capture is sent only to a paired iPad"}));
    EXPECT_EQ(streamer->shareGate().lastStopReason(),
              "screen capture is sent only to a paired iPad");

    events.clear();
    streamer.reset();
    // The simulator route stays set from above. Only the source differs, which shows that the
    // refusal depends on what is shared and not on the route alone.
    startStreaming(makeOptions(), VideoSecurity::unsealed());
    EXPECT_EQ(events[1], "connected: iPad under test");
}

// One row per way a connection ends: what the iPad does, and the events that follow.
struct EndingRow {
    // Also becomes the test's name once everything but letters and digits is stripped, so rows
    // must still differ after that.
    const char* name;
    VideoSecurity security;
    // Runs after startWith(), with the streamer already started under the row's security and no
    // hello sent yet; an action that needs an accepted hello has to send it itself.
    std::function<void(StreamerFixture&)> act;
    std::string code;
    std::string text;
};

class StreamerEndingTest : public StreamerFixture,
                           public ::testing::WithParamInterface<EndingRow> {};

TEST_P(StreamerEndingTest, EndsTheConnectionWithItsCodeAndText) {
    const auto& row = GetParam();
    auto options = makeOptions();
    options.security = row.security;
    startWith(std::move(options));
    row.act(*this);
    // The order is part of the contract: the connection is reported gone first, then the share's
    // end with its code, then the fatal text.
    const Events expected = {"disconnected: " + row.text, "ended: " + row.code,
                             "fatal: " + row.text};
    // Stops here when there are too few events, because the unsigned size() - 3 below would wrap
    // to a huge start index.
    ASSERT_GE(events.size(), 3u) << row.name;
    EXPECT_EQ(tail(events.size() - 3), expected) << row.name;
    EXPECT_FALSE(streamer->isConnected());
    EXPECT_FALSE(streamer->isCapturing());
}

// These two are used by endingRows further down. Objects at namespace scope are initialised in the
// order they are defined within a file, so they must stay above the table.
const VideoSecurity cable = VideoSecurity::cable(keyOf(7), 9, proofs());
const VideoSecurity wifi = VideoSecurity::wifi(proofs());

// Puts the iPad's hello and the bytes after it into one buffer and writes them with a single send.
// The queue runs before it to settle pending work and after it so that the streamer has dealt with
// the bytes on return. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a
// signal that would kill the test process.
void helloThen(StreamerFixture& f, const VideoSecurity& security, const Bytes& next) {
    auto bytes = iPadHello(security);
    bytes.insert(bytes.end(), next.begin(), next.end());
    // Sent apart so the hello is accepted first.
    f.queue.runReady();
    ::send(f.iPadFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    f.queue.runReady();
}

const EndingRow endingRows[] = {
    {"no hello", wifi, [](StreamerFixture& f) { f.queue.advance(2'250 * ms); }, "hello_timeout",
     "no hello from the iPad"},
    {"silence", wifi,
     [](StreamerFixture& f) {
         // An empty second part sends the hello alone, so this row gets past the hello timeout and
         // measures silence on an accepted connection.
         helloThen(f, wifi, {});
         f.queue.advance(3'250 * ms);
     },
     "silence", "the iPad went silent"},
    {"closed", wifi,
     [](StreamerFixture& f) {
         ::shutdown(f.iPadFd, SHUT_WR);
         // Shutting the sending side makes the streamer read an end of stream. No hello came
         // before, and the end is still reported as a close, not as a missing hello.
         f.queue.runReady();
     },
     "ipad_closed", "the iPad closed the video stream"},
    {"write refused", wifi,
     [](StreamerFixture& f) {
         helloThen(f, wifi, {});
         ::shutdown(f.iPadFd, SHUT_RD);
         // The ping asks for a pong, and writing that answer to a peer that no longer reads is
         // what fails. The second hello sent along with it is harmless, as repeated hellos are
         // accepted.
         helloThen(f, wifi, encoded({ClockPing{1, 5}}));
     },
     "write_failed", "video stream write failed"},
    {"versions 3-4", wifi,
     [](StreamerFixture& f) {
         // The range 3-4 leaves out version 2, which the accepted ranges in the version test all
         // contain.
         f.sendIPad(iPadHello(wifi, 3, 4));
         f.queue.runReady();
     },
     "incompatible_version", "the iPad speaks video channel 3-4"},
    {"Mac role", wifi,
     [](StreamerFixture& f) {
         // The range 2-3 would be acceptable, so the role alone causes this refusal; the text
         // still names the versions.
         f.sendIPad(iPadHello(wifi, 2, 3, VideoPeer::mac));
         f.queue.runReady();
     },
     "incompatible_version", "the iPad speaks video channel 2-3"},
    {"wrong proof", wifi,
     [](StreamerFixture& f) {
         // The two proofs have changed places, so each is a genuine value in the wrong role.
         f.sendIPad(iPadHello(VideoSecurity::wifi({proofs().iPad, proofs().mac})));
         f.queue.runReady();
     },
     "bad_proof", "the video stream did not prove it belongs to this session"},
    {"sealed on TLS", wifi,
     [](StreamerFixture& f) {
         // The code is protocol_error and not bad_seal: the message is turned down for being
         // sealed at all, before its contents matter.
         helloThen(f, wifi, encoded({SealedMessage{0, Bytes(20), Bytes(16)}}));
     },
     "protocol_error", "a sealed video message on a TLS stream"},
    {"unsealed ping on a sealed stream", cable,
     [](StreamerFixture& f) {
         // The mirror case: once a cable session has keys, even a well-formed plain ping ends it.
         helloThen(f, cable, encoded({ClockPing{1, 5}}));
     },
     "protocol_error", "an unsealed video message on a sealed stream"},
    {"sealed before hello", cable,
     [](StreamerFixture& f) {
         // Sealed with the session's own key, so the missing hello is the one thing wrong.
         auto iPadCipher = VideoCipher::make(cable, false);
         f.sendIPad(iPadCipher->seal(encoded({ClockPing{1, 5}})));
         f.queue.runReady();
     },
     "protocol_error", "video before the iPad's hello"},
    {"forged seal", cable,
     [](StreamerFixture& f) {
         // Key 8 instead of 7, with the same number and proofs, so that verification is what fails
         // and not the hello.
         auto forged = VideoCipher::make(VideoSecurity::cable(keyOf(8), 9, proofs()), false);
         helloThen(f, cable, forged->seal(encoded({ClockPing{1, 5}})));
     },
     "bad_seal", "a sealed video message did not verify"},
    {"bad magic", wifi,
     [](StreamerFixture& f) {
         // The hello in front is good, so parsing fails on the second message. The expected text
         // is built from the error class, which keeps the row in step with its wording.
         helloThen(f, wifi, Bytes{'X', 'V', 2, 4, 0, 0, 0, 0});
     },
     "protocol_error",
     std::string("video stream protocol error: ") +
         VideoChannelError(VideoChannelError::BadMagic{}).what()},
    {"control lane full", wifi,
     [](StreamerFixture& f) {
         Bytes pings;
         // The pings arrive in one send and each is owed a pong, so the answers pile up until the
         // control lane has no room left.
         for (uint32_t i = 0; i < 65; ++i) {
             const auto ping = encoded({ClockPing{i, 5}});
             pings.insert(pings.end(), ping.begin(), ping.end());
         }
         helloThen(f, wifi, pings);
     },
     "control_lane_full", "control lane full"},
};

INSTANTIATE_TEST_SUITE_P(Rows, StreamerEndingTest, ::testing::ValuesIn(endingRows),
                         [](const ::testing::TestParamInfo<EndingRow>& info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names: "versions 3-4" becomes "versions34". The cast is needed
                             // because isalnum is undefined for negative char values.
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_F(DisplayStreamerTest, VersionRangesAroundTwoAreAcceptedAndRepeatedHellosChangeNothing) {
    // Each range contains version 2, at its upper end, alone, and at its lower end. A fresh
    // streamer per pair keeps an earlier hello from counting.
    for (auto [low, high] : {std::pair{1, 2}, {2, 2}, {2, 3}}) {
        events.clear();
        streamer.reset();
        startWith(makeOptions());
        sendIPad(iPadHello(wifi.hello.iPad.isZero() ? VideoSecurity::unsealed()
                                                    : VideoSecurity::unsealed(),
                           static_cast<uint8_t>(low), static_cast<uint8_t>(high)));
        queue.runReady();
        EXPECT_TRUE(streamer->peerReady()) << low << "-" << high;
    }
    // Goes to the streamer left from the last pass, which already has its hello; a second one must
    // not end the connection.
    sendIPad(iPadHello(VideoSecurity::unsealed()));
    queue.runReady();
    EXPECT_TRUE(streamer->isConnected());
}

TEST_F(DisplayStreamerTest, ASharedStreamIgnoresForeignAndRepeatedHellos) {
    auto options = makeOptions();
    options.sharedStream = true;
    options.security = wifi;
    startWith(std::move(options));
    // On a stream of its own this hello would end the connection with bad_proof. On a shared
    // stream it is passed over: the connection stays up, and the peer is not ready until the right
    // hello comes.
    sendIPad(iPadHello(VideoSecurity::wifi({proofs().iPad, proofs().mac})));
    queue.runReady();
    EXPECT_TRUE(streamer->isConnected());
    EXPECT_FALSE(streamer->peerReady());
    sendIPad(iPadHello(wifi));
    queue.runReady();
    EXPECT_TRUE(streamer->peerReady());
    // The foreign hello is tried again after the right one, since accepting a peer must not make
    // later strangers fatal.
    sendIPad(iPadHello(VideoSecurity::wifi({proofs().iPad, proofs().mac})));
    queue.runReady();
    EXPECT_TRUE(streamer->isConnected());
}

TEST_F(DisplayStreamerTest, LeftoverBytesAreHandledBeforeTheFirstSend) {
    // Stands for bytes that were read together with the connect answer. The test writes nothing to
    // the socket, so peerReady() below can only come from these.
    leftover = iPadHello(wifi);
    auto options = makeOptions();
    options.security = wifi;
    startWith(std::move(options));
    EXPECT_TRUE(streamer->peerReady());
    EXPECT_EQ(events[1], "connected: iPad under test");
}

TEST_F(DisplayStreamerTest, SealedStreamCarriesFramesInOrderFromIdOne) {
    startStreaming(makeOptions(), cable);
    // The streamed operand is evaluated only when the assertion fails, and then iPadClosed holds a
    // value, so the dereference is sound.
    ASSERT_FALSE(iPadClosed) << *iPadClosed;
    ASSERT_TRUE(iPad->peerReady());
    for (int i = 0; i < 3; ++i) {
        source->deliverPicture(queue.now());
        exchange();
        queue.advance(16 * ms);
    }
    // One more round after the loop picks up whatever the last picture still had in flight.
    exchange();
    ASSERT_FALSE(iPadClosed) << *iPadClosed;
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[0].frame.frameID, 1u);
    EXPECT_TRUE(decoded[0].frame.isKeyframe);
    EXPECT_EQ(decoded[2].frame.frameID, 3u);
    EXPECT_EQ(decoded[0].format.codec, VideoCodecKind::h264);
    const Events head(events.begin(), events.begin() + 5);
    EXPECT_EQ(head[1], "connected: iPad under test");
    // rfind with position 0 tests for a prefix, leaving the rest of the encoder's description free
    // to change.
    EXPECT_EQ(head[2].rfind("encoder: H.264 4:2:0 640x360", 0), 0u) << head[2];
    EXPECT_EQ(head[3], "format: H.264 640x360");
    EXPECT_EQ(head[4], "streaming: 640x360");
}

TEST_F(DisplayStreamerTest, ASealedSessionKeyServesOneConnectionOnly) {
    auto options = makeOptions();
    // Reconnecting is asked for and still must not happen: a cable session's key is good for one
    // connection, so the close is fatal.
    options.reconnect = true;
    startStreaming(std::move(options), cable);
    ASSERT_TRUE(streamer->peerReady());
    ::shutdown(iPadFd, SHUT_WR);
    queue.runReady();
    EXPECT_EQ(tail(events.size() - 3),
              (Events{"disconnected: the iPad closed the video stream", "ended: ipad_closed",
                      "fatal: the iPad closed the video stream"}));
    // Retries come 1 s apart, so 2 s would show at least one further connect.
    queue.advance(2'000 * ms);
    EXPECT_EQ(connects, 1);
}

TEST_F(DisplayStreamerTest, FramesWaitingForTheEncoderKeepTheNewestTwo) {
    holdEncoderMakes = true;
    startStreaming(makeOptions(), wifi);
    ASSERT_EQ(heldEncoderMakes.size(), 1u);
    // Capture times are now+0 to now+4 while the encoder is still being made. Two pictures may
    // wait, so +0, +1 and +2 are pushed out, which gives the three counted as skippedBusy.
    for (int i = 0; i < 5; ++i)
        source->deliverPicture(queue.now() + static_cast<uint64_t>(i));
    queue.runReady();
    EXPECT_EQ(streamer->currentStats().skippedBusy, 3);
    heldEncoderMakes[0]();
    exchange();
    ASSERT_NE(encoder, nullptr);
    const auto submissions = encoder->submissions();
    ASSERT_GE(submissions.size(), 1u);
    // The older of the two survivors goes first. The comparison works because nothing has advanced
    // the queue's clock since the pictures were delivered.
    EXPECT_EQ(submissions[0].captureTime, queue.now() + 3);
    EXPECT_TRUE(submissions[0].forceKeyframe);
}

TEST_F(DisplayStreamerTest, KeyframeRequestsForceAtMostOneKeyframeIn200Milliseconds) {
    startStreaming(makeOptions(), wifi);
    source->deliverPicture(queue.now());
    exchange();
    auto request = encoded({KeyframeRequest{KeyframeRequest::Reason::frameLost, 1}});
    // Leaves the 200 ms limit behind, counted from the first keyframe at time 0, so the request at
    // 300 ms is granted.
    queue.advance(300 * ms);
    sendIPad(request);
    queue.runReady();
    source->deliverPicture(queue.now());
    exchange();
    // Now 350 ms, just 50 ms after the last forced keyframe: the request is counted but the
    // picture is encoded normally.
    queue.advance(50 * ms);
    sendIPad(request);
    queue.runReady();
    source->deliverPicture(queue.now());
    exchange();
    const auto submissions = encoder->submissions();
    ASSERT_EQ(submissions.size(), 3u);
    EXPECT_TRUE(submissions[0].forceKeyframe);
    EXPECT_TRUE(submissions[1].forceKeyframe);
    EXPECT_FALSE(submissions[2].forceKeyframe);
    // The iPad's stream-start request and the two above.
    EXPECT_EQ(streamer->currentStats().keyframeRequestsReceived, 3);
}

TEST_F(DisplayStreamerTest, AFrameBeforeAnyFormatIsDroppedAndForcesAKeyframe) {
    auto options = makeOptions();
    // Strips the parameter sets from each encoded frame, so the streamer never learns a format it
    // could announce.
    options.encoderResultFilter = [](EncodeResult result) {
        if (auto* frame = std::get_if<EncodedFrame>(&result)) frame->parameterSets.reset();
        return result;
    };
    startStreaming(std::move(options), wifi);
    source->deliverPicture(queue.now());
    exchange();
    // The encoder did produce a frame, yet it is not counted as encoded because it was dropped
    // before sending.
    EXPECT_EQ(streamer->currentStats().encoded, 0);
    queue.advance(16 * ms);
    source->deliverPicture(queue.now());
    exchange();
    ASSERT_EQ(encoder->submissions().size(), 2u);
    EXPECT_TRUE(encoder->submissions()[1].forceKeyframe);
    EXPECT_TRUE(decoded.empty());
}

TEST_F(DisplayStreamerTest, CaptureAndEncoderFailuresEndTheShare) {
    struct Row {
        const char* name;
        // arrange runs before the start and prepares errors; act runs on a live share. A row uses
        // one and leaves the other empty.
        std::function<void(DisplayStreamerTest&)> arrange;
        std::function<void(DisplayStreamerTest&)> act;
        Events expected;
    };
    const Row rows[] = {
        {"source cannot start",
         [](DisplayStreamerTest& t) {
             t.sourceStartError = std::make_exception_ptr(CaptureError::targetGone("Window 7"));
         },
         [](DisplayStreamerTest&) {},
         {"ended: target_gone", "fatal: Window 7 is no longer available"}},
        {"encoder cannot be made",
         [](DisplayStreamerTest& t) {
             t.encoderError = std::make_exception_ptr(VideoEncodeError(-22));
         },
         [](DisplayStreamerTest&) {},
         {"ended: encoder_start", "fatal: the video encoder could not start: " +
                                      std::string(VideoEncodeError(-22).what())}},
        {"source failed",
         [](DisplayStreamerTest&) {},
         [](DisplayStreamerTest& t) {
             t.source->stopBySelf(SourceStop::failed("X server went away"));
         },
         {"ended: sck_stopped", "fatal: Screen capture stopped: X server went away"}},
        {"user stopped",
         [](DisplayStreamerTest&) {},
         [](DisplayStreamerTest& t) { t.source->stopBySelf(SourceStop::userStopped()); },
         {"ended: user_stopped", "fatal: sharing was stopped from the desktop"}},
        {"portal refused",
         [](DisplayStreamerTest& t) {
             t.sourceStartError = std::make_exception_ptr(CaptureError::notPermitted());
         },
         [](DisplayStreamerTest&) {},
         {"ended: not_permitted", "fatal: screen sharing is not allowed"}},
        {"permission taken back by the desktop",
         [](DisplayStreamerTest&) {},
         [](DisplayStreamerTest& t) { t.source->stopBySelf(SourceStop::revoked()); },
         {"ended: permission_revoked", "fatal: screen sharing was turned off"}},
    };
    for (const auto& row : rows) {
        events.clear();
        streamer.reset();
        queue.runReady();
        // Errors prepared by an earlier row would otherwise stop the next row's start as well.
        sourceStartError = nullptr;
        encoderError = nullptr;
        row.arrange(*this);
        startStreaming(makeOptions(), wifi);
        row.act(*this);
        queue.runReady();
        ASSERT_GE(events.size(), 2u) << row.name;
        EXPECT_EQ(tail(events.size() - 2), row.expected) << row.name;
        EXPECT_FALSE(streamer->shareGate().isSharing()) << row.name;
        EXPECT_FALSE(streamer->isCapturing()) << row.name;
        // Only the share ends. The link to the iPad stays up, unlike in the connection endings
        // above, where it goes down too.
        EXPECT_TRUE(streamer->isConnected()) << row.name;
    }
}

TEST_F(DisplayStreamerTest, RevokedPermissionEndsOnceCaptureIsIdle) {
    startStreaming(makeOptions(), wifi);
    ASSERT_TRUE(streamer->isCapturing());
    permitted = false;
    // Nothing tells the streamer about the change; it has to notice by itself within these 300 ms.
    advance(300 * ms);
    EXPECT_FALSE(streamer->isCapturing());
    EXPECT_EQ(tail(events.size() - 2),
              (Events{"ended: permission_revoked", "fatal: screen sharing was turned off"}));
}

TEST_F(DisplayStreamerTest, StopWaitsForCaptureAndWritesTheLogInOrder) {
    logPath = (std::filesystem::temp_directory_path() /
               ("vellox-stop-" + std::to_string(::getpid()) + ".jsonl"))
                  .string();
    std::filesystem::remove(logPath);
    auto options = makeOptions();
    options.logURL = logPath;
    startStreaming(std::move(options), wifi);
    source->deliverPicture(queue.now());
    exchange();
    bool stopped = false;
    // The callback is the signal that capture has really stopped. It comes through the queue,
    // never from inside stop(), as the check on the next line shows.
    streamer->stop([&] { stopped = true; });
    EXPECT_FALSE(stopped);  // capture is still stopping
    queue.runReady();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(streamer->isCapturing());
    std::vector<std::string> kinds;
    for (const auto& line : logLines()) {
        const auto event = line.find("\"event\":\"");
        // The 9 is the length of the searched key with its quotes and colon. A line with event
        // link and state stream_open becomes "link stream_open"; one without a state keeps just
        // its event.
        auto kind = line.substr(event + 9, line.find('"', event + 9) - event - 9);
        const auto state = line.find("\"state\":\"");
        if (state != std::string::npos)
            kind.append(" ").append(line.substr(state + 9, line.find('"', state + 9) - state - 9));
        kinds.push_back(kind);
    }
    // The disconnect is logged before the end of capture, because the connection closes at once
    // while the source takes a turn of the queue to stop.
    EXPECT_EQ(kinds, (std::vector<std::string>{"link stream_open", "link ipad_hello",
                                               "link capture_started", "encoder", "format",
                                               "link disconnected", "link capture_stopped"}));
    const auto lines = logLines();
    EXPECT_NE(lines[5].find("\"detail\":\"stopped\""), std::string::npos);
    // Compared whole, to show that a link event without a detail leaves the key out.
    EXPECT_EQ(
        lines[2],
        "{\"time\":\"2027-01-15T08:00:00Z\",\"event\":\"link\",\"state\":\"capture_started\"}");
    std::filesystem::remove(logPath);
}

TEST_F(DisplayStreamerTest, StatisticsWindowsCountAndReachTheOwnerEverySecond) {
    startStreaming(makeOptions(), wifi);
    for (int i = 0; i < 4; ++i) {
        // The second argument says whether the picture changed. The third of the four did not, so
        // the window should read 4 captured, 1 skipped and 3 encoded.
        source->deliverPicture(queue.now(), i != 2);
        exchange();
        queue.advance(16 * ms);
    }
    // The loop took 64 ms, so another second is sure to carry the clock past the end of the first
    // window.
    advance(1'000 * ms);
    ASSERT_GE(statsEvents.size(), 1u);
    const auto& first = statsEvents[0];
    EXPECT_EQ(first.captured, 4);
    EXPECT_EQ(first.skippedUnchanged, 1);
    EXPECT_EQ(first.encoded, 3);
    EXPECT_EQ(first.keyframes, 1);
    // With four pictures in the window, 60 cannot be a measured count; it is the rate the capture
    // runs at.
    EXPECT_EQ(first.captureRate, 60);
    EXPECT_GT(first.bytesSent, 0);
    EXPECT_EQ(first.scheduler.framesCompleted, 3);
    EXPECT_EQ(first.captureToEncoded.count(), 3u);
    // Receiver reports arrive once a second too.
    EXPECT_NE(std::find(events.begin(), events.end(), "report"), events.end());
}

TEST_F(DisplayStreamerTest, AnUnchangedPictureIsRepairedOnceAKeyframeIsOwedFor200Milliseconds) {
    startStreaming(makeOptions(), wifi);
    source->deliverPicture(queue.now());
    exchange();
    ASSERT_EQ(encoder->submissions().size(), 1u);
    sendIPad(encoded({KeyframeRequest{KeyframeRequest::Reason::frameLost, 1}}));
    queue.runReady();
    // Ten unchanged pictures over 500 ms. They would normally be skipped, but the owed keyframe
    // lets one through after 200 ms; the debt is then paid and the rest are skipped.
    for (int i = 0; i < 10; ++i) {
        source->deliverPicture(queue.now(), false);
        advance(50 * ms);
    }
    ASSERT_EQ(encoder->submissions().size(), 2u);
    EXPECT_TRUE(encoder->submissions()[1].forceKeyframe);
    // The sum holds whether the skips are still in the running counts or a finished window has
    // already been handed to the owner.
    EXPECT_GE(streamer->currentStats().skippedUnchanged + statsEvents.size(), 1u);
}

TEST_F(DisplayStreamerTest, AnEncoderWithout444FallsBackAndSwitchesTheCaptureTo420) {
    // Plays an encoder that was asked for 4:4:4 and settles for 4:2:0: the streamer has to go by
    // the settings it gets back, not by those it requested.
    encoderSettingsFilter = [](EncoderSettings settings) {
        settings.chroma = ChromaFormat::yuv420;
        return settings;
    };
    logPath = (std::filesystem::temp_directory_path() /
               ("vellox-chroma-" + std::to_string(::getpid()) + ".jsonl"))
                  .string();
    std::filesystem::remove(logPath);
    auto options = makeOptions(VideoCodecKind::hevc);
    options.logURL = logPath;
    startStreaming(std::move(options), wifi, VideoDecodeCapabilities::hevc444());
    ASSERT_TRUE(streamer->isCapturing());
    // The iPad can decode 4:4:4, so the fallback comes from the encoder alone. Format, source and
    // streamer must agree afterwards, or the capture would deliver pictures the encoder does not
    // take.
    EXPECT_EQ(streamer->chosenFormat(), VideoFormatChoice::hevc());
    EXPECT_EQ(source->chroma(), ChromaFormat::yuv420);
    EXPECT_EQ(streamer->captureChroma(), ChromaFormat::yuv420);
    bool logged = false, chromaLogged = false;
    for (const auto& line : logLines()) {
        // The log keeps what was asked for, even though the stream runs with something else.
        if (line.find("\"event\":\"encoder\",\"asked\":\"HEVC 4:4:4\"") != std::string::npos)
            logged = true;
        if (line.find("capture_chroma\",\"chroma\":\"4:2:0\"") != std::string::npos)
            chromaLogged = true;
    }
    EXPECT_TRUE(chromaLogged);
    EXPECT_TRUE(logged);
    std::filesystem::remove(logPath);
}

}  // namespace
}  // namespace vellox::display::testing

namespace vellox::display::testing {
namespace {

class StreamerAdaptationTest : public StreamerFixture {
protected:
    void SetUp() override {
        // A large picture at 120 frames per second leaves room to go down in both size and rate.
        sourceSize = {1920, 1080};
        refreshRate = 120;
        logPath = (std::filesystem::temp_directory_path() /
                   ("vellox-adapt-" + std::to_string(::getpid()) + ".jsonl"))
                      .string();
        std::filesystem::remove(logPath);
    }
    void TearDown() override { std::filesystem::remove(logPath); }

    // Heat stays serious for the whole test, so each statistics window sees the same reason to
    // adapt. The route is what turns adaptation on.
    StreamerOptions hotOptions() {
        auto options = makeOptions();
        options.logURL = logPath;
        options.adaptiveBitrate = DisplayRoutePreset::Route::usb;
        options.thermal = [] { return ThermalLevel::serious; };
        return options;
    }

    // Frames at 60 per second for the given time, playing the iPad.
    void stream(uint64_t nanos) {
        // Whole steps of 16 ms, rounded up: 1'100 ms takes 69 passes and lasts 1'104 ms, just
        // enough to close one window of a second.
        for (uint64_t done = 0; done < nanos; done += 16 * ms) {
            source->deliverPicture(queue.now());
            advance(16 * ms, 16 * ms);
        }
    }

    // Reads the log afresh on each call. The closing quote in the search matters: without it
    // "frame_rate" would also match "frame_rate_failed" and "frame_rate_fixed".
    std::vector<std::string> linesWith(const std::string& event) {
        std::vector<std::string> found;
        for (const auto& line : logLines())
            if (line.find("\"event\":\"" + event + "\"") != std::string::npos)
                found.push_back(line);
        return found;
    }
};

TEST_F(StreamerAdaptationTest, HeatShrinksThePictureAndTheRateMidStream) {
    auto options = hotOptions();
    // A real encoder's parameter sets name the picture size; the recording one's do not.
    options.encoderResultFilter = [this](EncodeResult result) {
        auto* frame = std::get_if<EncodedFrame>(&result);
        // Appends the low byte of the encoder's width to the last parameter set, so 1920 adds 128.
        // A new size then gives different parameter sets and is announced as a new format. Widths
        // that differ by a multiple of 256 would look the same.
        if (frame && frame->parameterSets && streamer && streamer->currentEncoder())
            frame->parameterSets->back().push_back(
                static_cast<uint8_t>(streamer->currentEncoder()->settings().size.width));
        return result;
    };
    startStreaming(std::move(options), VideoSecurity::wifi(proofs()));
    stream(1'100 * ms);
    // One window: the heat asks for the next tier and half the frame rate.
    const auto resizes = linesWith("resize");
    ASSERT_EQ(resizes.size(), 1u);
    EXPECT_NE(resizes[0].find("\"reason\":\"thermal\""), std::string::npos);
    ASSERT_EQ(source->resizes().size(), 1u);
    const PixelSize smaller = source->resizes()[0];
    EXPECT_LT(smaller.width, 1920);
    // Half of the 120 set in SetUp(), on the source and in the streamer alike.
    EXPECT_EQ(source->frameRate(), 60);
    EXPECT_EQ(streamer->frameRate(), 60);
    ASSERT_EQ(linesWith("frame_rate").size(), 1u);
    EXPECT_NE(linesWith("frame_rate")[0].find("\"fps\":60,\"reason\":\"thermal\""),
              std::string::npos);

    // A late frame of the old size is still encoded by the old encoder until the new size comes.
    const auto decodedBefore = decoded.size();
    // Enough further pictures for the source's new size to arrive and for its first frames to be
    // decoded.
    stream(100 * ms);
    EXPECT_EQ(streamer->currentStats().resizes, 1);
    ASSERT_GT(decoded.size(), decodedBefore);
    EXPECT_EQ(decoded.back().format.width, smaller.width);
    EXPECT_EQ(std::count(events.begin(), events.end(), "format: H.264 " + smaller.description()),
              1);
    // From now on frames of any other size are dropped.
    auto old = PixelBuffer::make(PixelFormat::nv12, {1920, 1080});
    source->deliver({std::make_shared<const PixelBuffer>(std::move(*old)), queue.now(), true});
    queue.runReady();
    EXPECT_EQ(streamer->currentStats().skippedResize, 1);
}

TEST_F(StreamerAdaptationTest, ThreeRefusedFrameRatesFixTheRate) {
    // The source turns down each change of rate it is asked for.
    frameRateAnswer = false;
    startStreaming(hotOptions(), VideoSecurity::wifi(proofs()));
    // Three windows, each with one refused request. The first refusal is logged as failed and the
    // third fixes the rate; the second adds no line of its own.
    stream(3'300 * ms);
    EXPECT_EQ(linesWith("frame_rate_failed").size(), 1u);
    const auto fixed = linesWith("frame_rate_fixed");
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_NE(fixed[0].find("\"fps\":120,\"failures\":3"), std::string::npos);
    EXPECT_EQ(streamer->frameRate(), 120);
    stream(1'100 * ms);
    // A fourth window has passed and the heat is unchanged, but the source was not asked again.
    EXPECT_EQ(source->frameRates().size(), 3u);
}

TEST_F(StreamerAdaptationTest, WithoutARouteNothingAdapts) {
    auto options = hotOptions();
    // The heat remains in the options; with no route to adapt for, it has no effect.
    options.adaptiveBitrate.reset();
    startStreaming(std::move(options), VideoSecurity::wifi(proofs()));
    stream(2'100 * ms);
    EXPECT_TRUE(linesWith("bitrate").empty());
    EXPECT_TRUE(linesWith("resize").empty());
    EXPECT_TRUE(linesWith("frame_rate").empty());
    // The two windows in 2.1 s still write their statistics, so it is adaptation that is off and
    // not the log.
    EXPECT_EQ(linesWith("sender").size(), 2u);
}

}  // namespace
}  // namespace vellox::display::testing

namespace vellox::display::testing {
namespace {

TEST_F(DisplayStreamerTest, WiFiVideoIsPacedButControlMessagesNeverWaitForThePacer) {
    route = VideoRoute::wifi;
    auto options = makeOptions();
    options.encoderResultFilter = [](EncodeResult result) {
        // Inflates each frame to 400'000 bytes, so that a paced stream cannot send it in one go
        // and the test can look at it half sent.
        if (auto* frame = std::get_if<EncodedFrame>(&result)) frame->data.resize(400'000, 0x11);
        return result;
    };
    startStreaming(std::move(options), wifi);
    streamer->setPlayout(VideoPacer::Smoothing::lowestDelay);
    queue.runReady();
    ASSERT_TRUE(streamer->pacer()->isPaced());
    source->deliverPicture(queue.now());
    queue.runReady();
    // Takes the frame's first bytes off the socket, so that the pong below is searched for only in
    // what came after the ping.
    readIPad();
    // The frame waits for the pacer; a ping that arrives now is answered at once.
    ASSERT_GT(streamer->scheduler()->counters().slicesWritten, 0);
    EXPECT_LT(streamer->scheduler()->counters().framesCompleted, 1);
    sendIPad(encoded({ClockPing{9, 1234}}));
    // The clock does not move here, so a pong that had to wait for the pacer would be missing.
    queue.runReady();
    VideoChannelDeframer deframer(VideoPeer::iPad);
    bool pong = false;
    for (const auto& message : deframer.feed(readIPad()))
        if (const auto* answer = std::get_if<ClockPong>(&message.value)) pong = answer->id == 9;
    EXPECT_TRUE(pong);
    // Time alone releases the remaining slices; no new picture or message is needed.
    queue.advance(200 * ms);
    EXPECT_EQ(streamer->scheduler()->counters().framesCompleted, 1);
}

TEST_F(DisplayStreamerTest, TheCableIsNeverPaced) {
    startStreaming(makeOptions(), cable);
    // The same playout setting that turns pacing on in the Wi-Fi test leaves it off here.
    streamer->setPlayout(VideoPacer::Smoothing::lowestDelay);
    queue.runReady();
    EXPECT_FALSE(streamer->pacer()->isPaced());
}

TEST_F(DisplayStreamerTest, AConnectResultThatComesAfterStopIsClosed) {
    std::function<void()> held;
    auto options = makeOptions();
    // Keeps the connect work instead of running it, which lets the test finish it after the
    // streamer has stopped.
    options.runBlocking = [&held](uint64_t, std::function<void()> work) { held = std::move(work); };
    startWith(std::move(options));
    ASSERT_TRUE(held);
    streamer->stop();
    queue.runReady();
    // The connect succeeds only now, with nobody left to use it. The streamer has to close the
    // socket it is handed, or the iPad would keep an open stream with no one behind it.
    held();
    queue.runReady();
    EXPECT_FALSE(streamer->isConnected());
    uint8_t byte;
    // A result of 0 means an orderly close with no bytes before it, so no hello was sent either.
    // An open socket would give -1, and MSG_DONTWAIT keeps that case from hanging.
    EXPECT_EQ(::recv(iPadFd, &byte, 1, MSG_DONTWAIT), 0);  // the Mac's end was closed
}

}  // namespace
}  // namespace vellox::display::testing

namespace vellox::display::testing {
namespace {

// The Wi-Fi route: the streamer attaches to a shared stream of the iPad's link.
class StreamerOnSharedStreamTest : public StreamerFixture {
protected:
    // Not owned here: the connection belongs to the shared stream after SetUp(), and this pointer
    // is replaced each time SetUp() runs again.
    MemoryVideoStreamConnection* link = nullptr;
    std::shared_ptr<SharedVideoStream> shared;

    void SetUp() override {
        auto made = std::make_unique<MemoryVideoStreamConnection>();
        link = made.get();
        shared = SharedVideoStream::make(std::move(made), queue);
    }

    StreamerOptions sharedOptions(const VideoSecurity& security) {
        auto options = makeOptions();
        options.security = security;
        // Replaces the fixture's socket connect with one that hands out the shared stream,
        // counting attempts in the same way.
        options.connect = [this] {
            ++connects;
            return ConnectedVideoSocket(shared, VideoRoute::wifi, "iPad on Wi-Fi");
        };
        return options;
    }
};

TEST_F(StreamerOnSharedStreamTest, StreamErrorsEndWithTheirNumbers) {
    struct Row {
        const char* name;
        std::function<void(MemoryVideoStreamConnection&)> act;
        std::string code;
        std::string text;
    };
    const Row rows[] = {
        {"read", [](MemoryVideoStreamConnection& c) { c.failReceive(104); }, "read_failed",
         "video stream read failed (error 104)"},
        {"write", [](MemoryVideoStreamConnection& c) { c.completeSend(32); }, "write_failed",
         "video stream write failed (error 32)"},
        {"finished", [](MemoryVideoStreamConnection& c) { c.finish(); }, "ipad_closed",
         "the iPad closed the video stream"},
    };
    for (const auto& row : rows) {
        events.clear();
        streamer.reset();
        // Each row breaks its link for good, so the next needs a new one. The old streamer is
        // dropped first, since it is attached to the stream being replaced.
        SetUp();
        startWith(sharedOptions(wifi));
        ASSERT_TRUE(streamer->isConnected()) << row.name;
        // The write row depends on this: it fails the completion of a send that is still
        // outstanding.
        ASSERT_FALSE(link->sent().empty()) << row.name;  // the Mac's hello went out
        link->deliver(iPadHello(wifi));
        queue.runReady();
        ASSERT_TRUE(streamer->peerReady()) << row.name;
        row.act(*link);
        queue.runReady();
        ASSERT_GE(events.size(), 3u) << row.name;
        EXPECT_EQ(tail(events.size() - 3),
                  (Events{"disconnected: " + row.text, "ended: " + row.code, "fatal: " + row.text}))
            << row.name;
    }
}

TEST_F(StreamerOnSharedStreamTest, NothingIsSealedInsideTheLinksTls) {
    // Seal keys that come along on Wi-Fi are not used: the iPad reads a plain stream.
    startWith(sharedOptions(cable));
    link->deliver(iPadHello(cable));
    queue.runReady();
    ASSERT_TRUE(streamer->peerReady());
    source->deliverPicture(queue.now());
    queue.runReady();
    // Sends finish only when the test completes them, and a completion may let the streamer send
    // more. The loop runs until none is left, so the whole frame is in sent().
    while (link->completeSend())
        queue.runReady();
    VideoChannelDeframer deframer(VideoPeer::iPad);
    std::vector<VideoMessageKind> kinds;
    for (const auto& bytes : link->sent())
        for (const auto& message : deframer.feed(bytes))
            kinds.push_back(message.kind());
    // Without a failure the bytes were readable as plain messages from start to end, so the counts
    // below cover everything that was sent.
    ASSERT_FALSE(deframer.failure().has_value());
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), VideoMessageKind::sealed), 0);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), VideoMessageKind::videoSlice), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), VideoMessageKind::streamFormat), 1);
}

}  // namespace
}  // namespace vellox::display::testing
