#pragma once

// Internal to PlatformLinux: only its .cpp files include this header.

#include <sys/socket.h>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/QuicTransport.h"
#include "PlatformLinux/NgtcpSupport.h"
#include "PlatformLinux/TlsCredentials.h"
#include "PlatformLinux/UdpEndpoint.h"

namespace vellox::platform {

class NgtcpStream;
class NgtcpDatagramFlow;

struct PendingDatagram {
    std::vector<uint8_t> bytes;
    uint64_t deadline = 0;  // 0: none
    QuicSendCompletion completion;
    uint64_t afterStreamBytes = 0;  // stream bytes handed over before it, counted by the connection
};

class NgtcpConnection final : public QuicConnection,
                              public std::enable_shared_from_this<NgtcpConnection> {
public:
    NgtcpConnection(SerialQueue& queue, std::shared_ptr<UdpEndpoint> endpoint, bool server,
                    QuicOptions options, std::shared_ptr<TlsCredentials> credentials,
                    QuicVerifyHandler verify)
        : queue(queue), endpoint(std::move(endpoint)), server(server), options(std::move(options)),
          credentials(std::move(credentials)), verify(std::move(verify)) {
        connRef.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
            return static_cast<NgtcpConnection*>(ref->user_data)->conn;
        };
        connRef.user_data = this;
    }
    ~NgtcpConnection() override;

    // Client: sets up the connection towards the remote address.
    void setUpClient(const sockaddr* remoteAddress, socklen_t remoteLength);
    // Server: sets up from the client's first Initial packet; false when it cannot be accepted.
    // originalDcid: the connection ID of the client's very first Initial, taken from a Retry
    // token the packet carried (the client's address is then proven); null without one.
    bool setUpServer(const sockaddr* remoteAddress, socklen_t remoteLength, const ngtcp2_pkt_hd& hd,
                     const ngtcp2_cid* originalDcid);
    // Server: told once, on the queue, when the handshake has finished with the peer accepted
    // (true) or the connection ended before that (false).
    void setAdmissionHandler(std::function<void(bool admitted)> handler) {
        admissionHandler = std::move(handler);
    }

    void onPacket(const sockaddr* from, socklen_t fromLength, const uint8_t* data,
                  std::size_t length);

    // QuicConnection
    void setStateHandler(QuicStateHandler handler) override { stateHandler = std::move(handler); }
    void setNewStreamHandler(std::function<void(std::shared_ptr<QuicStream>)> handler) override {
        newStreamHandler = std::move(handler);
    }
    void start() override;
    void cancel() override;
    std::shared_ptr<QuicStream> openStream() override;
    std::shared_ptr<QuicDatagramFlow> openDatagramFlow() override;
    std::vector<std::vector<uint8_t>> peerCertificateChain() const override;
    uint16_t tlsVersion() const override;
    bool earlyDataAccepted() const override { return false; }
    std::string applicationProtocol() const override;
    std::optional<std::vector<uint8_t>> exportKeyingMaterial(std::string_view label,
                                                             std::span<const uint8_t> context,
                                                             std::size_t length) const override;
    std::optional<QuicPath> currentPath() const override;
    QuicTransferReport transferReport() const override;

    // Used by streams and the datagram flow.
    bool isReady() const { return readyReported && !finished; }
    bool isFinished() const { return finished; }
    std::optional<QuicError> finalError() const { return error; }
    void scheduleFlush();
    void resetStream(int64_t id);
    void releaseStreamData(int64_t id, std::size_t length);
    void queueDatagram(PendingDatagram datagram);
    // Stream bytes handed to a stream: a datagram handed over later goes out after them.
    void streamBytesQueued(std::size_t length) { streamBytesHanded += length; }
    // Stream bytes that will never be written (the stream ended first).
    void streamBytesDropped(uint64_t length) { streamBytesWritten += length; }
    std::size_t maximumDatagramSize() const;
    // Stream bytes already read wait for their posted turn to reach a stream's reader.
    bool streamBytesWaiting() const;
    void datagramFlowGone() { datagramFlowOpened = false; }
    SerialQueue& queueRef() { return queue; }
    ngtcp2_conn* native() { return conn; }
    // The verify handler's answer, on the queue.
    void finishVerify(bool accept);

private:
    friend class UdpEndpoint;

    // ngtcp2 and GnuTLS callbacks
    static int onRecvStreamData(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t,
                                const uint8_t* data, size_t length, void* self, void*);
    static int onAckedStreamData(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t length,
                                 void* self, void*);
    static int onStreamOpen(ngtcp2_conn*, int64_t id, void* self);
    static int onStreamClose(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t code, void* self,
                             void*);
    static int onStreamReset(ngtcp2_conn*, int64_t id, uint64_t, uint64_t code, void* self, void*);
    static int onRecvDatagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t length,
                              void* self);
    static int onHandshakeCompleted(ngtcp2_conn*, void* self);
    static int onHandshakeConfirmed(ngtcp2_conn*, void* self);
    static void onRand(uint8_t* dest, size_t length, const ngtcp2_rand_ctx*);
    static int onNewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length,
                                 void* self);
    static int onRemoveConnectionId(ngtcp2_conn*, const ngtcp2_cid* cid, void* self);
    static int onVerifyCertificate(gnutls_session_t session);
    static int onClientHello(gnutls_session_t session, unsigned type, unsigned when,
                             unsigned incoming, const gnutls_datum_t* message);

    ngtcp2_callbacks callbacks() const;
    ngtcp2_settings settings() const;
    ngtcp2_transport_params transportParameters() const;
    void setUpTls();
    ngtcp2_path path();

    void flush();
    // Writes what ngtcp2 has to send, one packet after another; false when the connection ended
    // meanwhile.
    bool writePackets();
    void send(const uint8_t* data, std::size_t length);
    void armTimer();
    void onTimer();
    // Lets ngtcp2 handle its timers that are due; false when that ended the connection.
    bool handleExpiry();
    void beginVerify();
    void maybeReady();
    void closeWith(const ngtcp2_connection_close_error& closeError);
    void fail(std::string text);
    void terminate(QuicState state, std::optional<QuicError> error);
    void report(QuicState state, std::optional<QuicError> error);
    void tellAdmission(bool admitted);
    std::shared_ptr<NgtcpStream> adoptStream(int64_t id);
    // Hands a peer's stream to the application (kept until start() when it comes earlier).
    void announceStream(const std::shared_ptr<NgtcpStream>& stream);
    NgtcpStream* nextStreamToWrite(const std::set<int64_t>& blocked);

    SerialQueue& queue;
    std::shared_ptr<UdpEndpoint> endpoint;
    bool server;
    QuicOptions options;
    std::shared_ptr<TlsCredentials> credentials;
    QuicVerifyHandler verify;

    ngtcp2_crypto_conn_ref connRef{};
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t session = nullptr;
    sockaddr_storage remote{};
    socklen_t remoteLength = 0;
    std::unique_ptr<OneShotTimer> timer;
    ngtcp2_tstamp armedExpiry = UINT64_MAX;  // what the timer was last armed for
    std::vector<ConnectionIdKey> cids;

    QuicStateHandler stateHandler;
    std::function<void(std::shared_ptr<QuicStream>)> newStreamHandler;
    std::function<void(bool admitted)> admissionHandler;
    bool started = false;
    bool flushPosted = false;
    bool flushing = false;
    bool handshakeCompleted = false;
    bool handshakeConfirmed = false;
    enum class Verdict : uint8_t { none, pending, accepted, refused } verdict = Verdict::none;
    std::vector<std::vector<uint8_t>> verifiedChain;
    std::vector<std::pair<sockaddr_storage, std::vector<uint8_t>>> heldPackets;
    bool readyReported = false;
    bool finished = false;
    std::optional<QuicError> error;
    // States that came before start(), told once the connection is started.
    std::vector<std::pair<QuicState, std::optional<QuicError>>> earlyStates;
    std::vector<std::shared_ptr<QuicStream>> earlyStreams;
    // Peer streams opened before the verify handler accepted; never shown on a refusal.
    std::vector<std::shared_ptr<NgtcpStream>> withheldStreams;

    std::map<int64_t, std::shared_ptr<NgtcpStream>> streams;
    int64_t lastWrittenStream = -1;
    bool datagramFlowOpened = false;
    std::weak_ptr<NgtcpDatagramFlow> datagramFlow;
    std::deque<std::vector<uint8_t>> earlyDatagrams;
    std::deque<PendingDatagram> outgoingDatagrams;
    // Stream bytes handed to streams and first written, over all streams: datagrams and stream
    // bytes leave in the order they were handed over, so a record never overtakes a datagram
    // given before it, nor a datagram the bytes given before it.
    uint64_t streamBytesHanded = 0;
    uint64_t streamBytesWritten = 0;
    uint64_t nextDatagramId = 0;
    uint64_t bytesSent = 0;
};

}  // namespace vellox::platform
