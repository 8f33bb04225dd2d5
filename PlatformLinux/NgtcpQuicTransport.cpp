#include "PlatformLinux/NgtcpQuicTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace vellox::platform {

namespace {

constexpr std::size_t cidLength = 18;
constexpr std::size_t maxUdpPayload = 1452;
constexpr std::size_t maxPacketsPerFlush = 64;
constexpr std::size_t maxHeldPackets = 64;       // packets kept while a verify answer is due
constexpr std::size_t maxEarlyDatagrams = 32;    // datagrams kept until the flow is opened
constexpr std::size_t maxQueuedDatagrams = 256;  // datagrams waiting for congestion room
constexpr std::size_t maxReadsPerTurn = 64;
constexpr uint8_t tlsAlertBadCertificate = 42;

// TLS 1.3 only, the QUIC way (no middlebox compatibility mode), P-256 and X25519 key shares.
constexpr const char* tlsPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-SECP256R1:+GROUP-X25519:+GROUP-SECP384R1:%DISABLE_TLS13_COMPAT_MODE";

void randomFill(uint8_t* out, std::size_t length) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, out, length) != 0) std::abort();
}

std::string cidKey(const uint8_t* data, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}

std::string addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    }
    return text;
}

uint16_t addressPort(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    }
    if (address->sa_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    }
    return 0;
}

bool isWildcard(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == INADDR_ANY;
    }
    if (address->sa_family == AF_INET6) {
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    }
    return true;
}

bool sameHost(const sockaddr* a, const sockaddr* b) {
    if (a->sa_family != b->sa_family) return false;
    if (a->sa_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
    }
    if (a->sa_family == AF_INET6) {
        return IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                                  &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr);
    }
    return false;
}

QuicInterface::Kind interfaceKind(const std::string& name, unsigned flags) {
    if (flags & IFF_LOOPBACK) return QuicInterface::Kind::loopback;
    std::filesystem::path sys = std::filesystem::path("/sys/class/net") / name;
    std::error_code ignored;
    if (std::filesystem::exists(sys / "wireless", ignored) ||
        std::filesystem::exists(sys / "phy80211", ignored)) {
        return QuicInterface::Kind::wifi;
    }
    std::ifstream typeFile(sys / "type");
    int type = 0;
    if (typeFile >> type && type == 1 && !std::filesystem::exists(sys / "tun_flags", ignored)) {
        return QuicInterface::Kind::wiredEthernet;  // ARPHRD_ETHER
    }
    return QuicInterface::Kind::other;
}

// The interfaces that hold the local address.
std::vector<QuicInterface> interfacesFor(const sockaddr* local) {
    std::vector<QuicInterface> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !sameHost(entry->ifa_addr, local)) continue;
        QuicInterface interface {
            entry->ifa_name, interfaceKind(entry->ifa_name, entry->ifa_flags)
        };
        if (std::find(found.begin(), found.end(), interface) == found.end()) {
            found.push_back(interface);
        }
    }
    freeifaddrs(list);
    return found;
}

// Resolves a numeric address only: name lookups would block the queue.
std::pair<sockaddr_storage, socklen_t> numericAddress(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* result = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0 || !result) {
        throw QuicTransportError("not a numeric address: " + host);
    }
    sockaddr_storage storage{};
    std::memcpy(&storage, result->ai_addr, result->ai_addrlen);
    socklen_t length = result->ai_addrlen;
    freeaddrinfo(result);
    return {storage, length};
}

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// GnuTLS certificate credentials holding one identity; shared by every session of a listener.
class Credentials {
public:
    explicit Credentials(const QuicIdentity& identity) {
        if (gnutls_certificate_allocate_credentials(&handle) != 0) {
            throw QuicTransportError("TLS credentials could not be made");
        }
        if (identity.certificate.empty()) return;  // a side without a certificate of its own
        gnutls_datum_t certificate{const_cast<uint8_t*>(identity.certificate.data()),
                                   static_cast<unsigned>(identity.certificate.size())};
        gnutls_datum_t key{const_cast<uint8_t*>(identity.privateKey.data()),
                           static_cast<unsigned>(identity.privateKey.size())};
        int rv = gnutls_certificate_set_x509_key_mem2(
            handle, &certificate, &key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
        if (rv < 0) {
            gnutls_certificate_free_credentials(handle);
            throw QuicTransportError(std::string("TLS identity refused: ") + gnutls_strerror(rv));
        }
    }
    ~Credentials() { gnutls_certificate_free_credentials(handle); }
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;

    gnutls_certificate_credentials_t handle = nullptr;
};

class NgtcpConnection;

// One UDP socket and the connections it carries, found by their connection IDs. A listener's
// endpoint accepts new connections while the listener runs; a client's carries one.
class UdpEndpoint : public std::enable_shared_from_this<UdpEndpoint> {
public:
    UdpEndpoint(SerialQueue& queue, int fd) : queue(queue), fd(fd) {
        localLength = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
    }
    ~UdpEndpoint() {
        if (reader) {
            reader->cancel();
        } else if (fd >= 0) {
            ::close(fd);
        }
    }

    void startReading() {
        std::weak_ptr<UdpEndpoint> weak = weak_from_this();
        int descriptor = fd;
        reader = queue.readSource(
            fd,
            [weak] {
                if (auto self = weak.lock()) self->readPackets();
            },
            [descriptor] { ::close(descriptor); });
    }

    void send(const sockaddr* to, socklen_t toLength, const uint8_t* data, std::size_t length) {
        ssize_t sent;
        do {
            sent = ::sendto(fd, data, length, 0, to, toLength);
        } while (sent < 0 && errno == EINTR);
        // A full socket buffer loses the packet; QUIC's recovery sends it again.
    }

    void add(const std::string& cid, std::weak_ptr<NgtcpConnection> connection) {
        connections[cid] = std::move(connection);
    }
    void remove(const std::string& cid) { connections.erase(cid); }
    void removeAll(const NgtcpConnection* connection) {
        std::erase_if(connections, [&](const auto& entry) {
            auto held = entry.second.lock();
            return !held || held.get() == connection;
        });
    }

    SerialQueue& queue;
    int fd;
    sockaddr_storage local{};
    socklen_t localLength = 0;
    // A packet for no known connection: the listener may accept it.
    std::function<void(const sockaddr*, socklen_t, const uint8_t*, std::size_t)> onUnknown;

private:
    void readPackets();

    std::unique_ptr<QueueSource> reader;
    // Weak: a connection lives as long as its owner holds it; dropping it closes it.
    std::map<std::string, std::weak_ptr<NgtcpConnection>> connections;
};

class NgtcpStream;
class NgtcpDatagramFlow;

struct PendingDatagram {
    std::vector<uint8_t> bytes;
    uint64_t deadline = 0;  // 0: none
    QuicSendCompletion completion;
};

class NgtcpConnection final : public QuicConnection,
                              public std::enable_shared_from_this<NgtcpConnection> {
public:
    NgtcpConnection(SerialQueue& queue, std::shared_ptr<UdpEndpoint> endpoint, bool server,
                    QuicOptions options, std::shared_ptr<Credentials> credentials,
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
    bool setUpServer(const sockaddr* remoteAddress, socklen_t remoteLength,
                     const ngtcp2_pkt_hd& hd);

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
    std::size_t maximumDatagramSize() const;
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
    void send(const uint8_t* data, std::size_t length);
    void armTimer();
    void onTimer();
    void beginVerify();
    void maybeReady();
    void closeWith(const ngtcp2_connection_close_error& closeError);
    void fail(std::string text);
    void terminate(QuicState state, std::optional<QuicError> error);
    void report(QuicState state, std::optional<QuicError> error);
    std::shared_ptr<NgtcpStream> adoptStream(int64_t id);
    NgtcpStream* nextStreamToWrite(const std::set<int64_t>& blocked);

    SerialQueue& queue;
    std::shared_ptr<UdpEndpoint> endpoint;
    bool server;
    QuicOptions options;
    std::shared_ptr<Credentials> credentials;
    QuicVerifyHandler verify;

    ngtcp2_crypto_conn_ref connRef{};
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t session = nullptr;
    sockaddr_storage remote{};
    socklen_t remoteLength = 0;
    std::unique_ptr<OneShotTimer> timer;
    std::vector<std::string> cids;

    QuicStateHandler stateHandler;
    std::function<void(std::shared_ptr<QuicStream>)> newStreamHandler;
    bool started = false;
    bool flushPosted = false;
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

    std::map<int64_t, std::shared_ptr<NgtcpStream>> streams;
    int64_t lastWrittenStream = -1;
    bool datagramFlowOpened = false;
    std::weak_ptr<NgtcpDatagramFlow> datagramFlow;
    std::deque<std::vector<uint8_t>> earlyDatagrams;
    std::deque<PendingDatagram> outgoingDatagrams;
    uint64_t nextDatagramId = 0;
    uint64_t bytesSent = 0;
};

// One stream's buffers. Sent bytes stay here until the peer acknowledges them: ngtcp2 points into
// them for retransmission.
class NgtcpStream final : public QuicStream, public std::enable_shared_from_this<NgtcpStream> {
public:
    NgtcpStream(std::weak_ptr<NgtcpConnection> connection, SerialQueue& queue, int64_t id)
        : connection(std::move(connection)), queue(queue), streamId(id) {}

    int64_t id() const override { return streamId; }
    void setStateHandler(QuicStateHandler handler) override { stateHandler = std::move(handler); }
    void start() override;
    void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override;
    void send(std::vector<uint8_t> bytes, const QuicSendContext& context, bool isComplete,
              QuicSendCompletion completion) override;
    void cancel() override;

    // From the connection.
    void received(const uint8_t* data, std::size_t length, bool fin);
    void acknowledged(uint64_t end);
    void reset(std::string text);
    void closed();
    void connectionFinished(const std::optional<QuicError>& error);
    bool hasDataToWrite() const {
        return !done && (sentOffset < endOffset || (finQueued && !finSent));
    }
    // The unsent bytes as vectors into the kept chunks; fin when they end the stream.
    std::size_t unsent(ngtcp2_vec* vectors, std::size_t capacity, bool& fin) const;
    void wrote(std::size_t length, bool fin);

private:
    struct Chunk {
        std::vector<uint8_t> bytes;
        uint64_t end = 0;  // stream offset just past this chunk
        QuicSendCompletion completion;
        bool isFin = false;
    };

    void deliver();
    void finishAll(const QuicError& error);
    void post(std::function<void()> task);

    std::weak_ptr<NgtcpConnection> connection;
    SerialQueue& queue;
    int64_t streamId;
    QuicStateHandler stateHandler;
    bool started = false;
    bool done = false;  // failed, reset or cancelled: no further reads or sends
    std::optional<QuicError> failure;

    std::deque<Chunk> chunks;  // not yet acknowledged, in order
    uint64_t ackedOffset = 0;
    uint64_t sentOffset = 0;
    uint64_t endOffset = 0;
    bool finQueued = false;
    bool finSent = false;
    std::size_t completedChunks = 0;  // chunks at the front whose completion has run

    std::deque<uint8_t> inbound;
    bool finReceived = false;
    bool completeDelivered = false;
    struct Read {
        std::size_t minimum;
        std::size_t maximum;
        ReceiveCompletion completion;
    };
    std::optional<Read> pendingRead;
    bool deliverPosted = false;
};

class NgtcpDatagramFlow final : public QuicDatagramFlow,
                                public std::enable_shared_from_this<NgtcpDatagramFlow> {
public:
    NgtcpDatagramFlow(std::weak_ptr<NgtcpConnection> connection, SerialQueue& queue)
        : connection(std::move(connection)), queue(queue) {}
    ~NgtcpDatagramFlow() override {
        if (auto owner = connection.lock()) owner->datagramFlowGone();
    }

    void setStateHandler(QuicStateHandler handler) override { stateHandler = std::move(handler); }
    void start() override;
    void receive(ReceiveCompletion completion) override;
    void send(std::vector<uint8_t> datagram, const QuicSendContext& context,
              QuicSendCompletion completion) override;
    std::size_t maximumDatagramSize() const override {
        auto owner = connection.lock();
        return owner && !cancelled ? owner->maximumDatagramSize() : 0;
    }
    void cancel() override;

    void received(std::vector<uint8_t> datagram);
    void connectionFinished(const std::optional<QuicError>& error);

private:
    void deliver();

    std::weak_ptr<NgtcpConnection> connection;
    SerialQueue& queue;
    QuicStateHandler stateHandler;
    bool started = false;
    bool cancelled = false;
    std::optional<QuicError> failure;
    std::deque<std::vector<uint8_t>> inbound;
    ReceiveCompletion pendingReceive;
    bool deliverPosted = false;
};

// ---- UdpEndpoint

void UdpEndpoint::readPackets() {
    auto keep = shared_from_this();
    uint8_t buffer[65536];
    for (std::size_t count = 0; count < maxReadsPerTurn; ++count) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        ssize_t length = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 0) {
            if (errno == EINTR) continue;
            return;  // drained (or an ICMP error, which QUIC's timers cover)
        }
        ngtcp2_version_cid versionCid{};
        int rv = ngtcp2_pkt_decode_version_cid(&versionCid, buffer,
                                               static_cast<std::size_t>(length), cidLength);
        if (rv != 0) continue;  // not QUIC, or a version we do not speak: dropped
        auto found = connections.find(cidKey(versionCid.dcid, versionCid.dcidlen));
        auto connection = found != connections.end() ? found->second.lock() : nullptr;
        if (found != connections.end() && !connection) connections.erase(found);
        if (connection) {
            connection->onPacket(reinterpret_cast<sockaddr*>(&from), fromLength, buffer,
                                 static_cast<std::size_t>(length));
        } else if (onUnknown) {
            onUnknown(reinterpret_cast<sockaddr*>(&from), fromLength, buffer,
                      static_cast<std::size_t>(length));
        }
    }
}

// ---- NgtcpConnection: set-up

NgtcpConnection::~NgtcpConnection() {
    if (conn && !finished) {
        // Dropped without a cancel: still tell the peer, so it does not wait for the idle timeout.
        ngtcp2_connection_close_error closeError;
        ngtcp2_connection_close_error_default(&closeError);
        if (handshakeCompleted) {
            ngtcp2_connection_close_error_set_application_error(&closeError, 0, nullptr, 0);
        }
        closeWith(closeError);
        endpoint->removeAll(this);
    }
    if (conn) ngtcp2_conn_del(conn);
    if (session) gnutls_deinit(session);
}

ngtcp2_callbacks NgtcpConnection::callbacks() const {
    ngtcp2_callbacks c{};
    if (server) {
        c.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
        c.client_initial = ngtcp2_crypto_client_initial_cb;
        c.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    c.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    c.encrypt = ngtcp2_crypto_encrypt_cb;
    c.decrypt = ngtcp2_crypto_decrypt_cb;
    c.hp_mask = ngtcp2_crypto_hp_mask_cb;
    c.update_key = ngtcp2_crypto_update_key_cb;
    c.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    c.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    c.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    c.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    c.rand = onRand;
    c.get_new_connection_id = onNewConnectionId;
    c.remove_connection_id = onRemoveConnectionId;
    c.recv_stream_data = onRecvStreamData;
    c.acked_stream_data_offset = onAckedStreamData;
    c.stream_open = onStreamOpen;
    c.stream_close = onStreamClose;
    c.stream_reset = onStreamReset;
    c.recv_datagram = onRecvDatagram;
    c.handshake_completed = onHandshakeCompleted;
    c.handshake_confirmed = onHandshakeConfirmed;
    return c;
}

ngtcp2_settings NgtcpConnection::settings() const {
    ngtcp2_settings s;
    ngtcp2_settings_default(&s);
    s.initial_ts = queue.now();
    s.max_tx_udp_payload_size = maxUdpPayload;
    s.handshake_timeout = options.handshakeTimeoutNanos;
    return s;
}

ngtcp2_transport_params NgtcpConnection::transportParameters() const {
    ngtcp2_transport_params p;
    ngtcp2_transport_params_default(&p);
    p.initial_max_streams_bidi = options.initialMaxBidiStreams;
    p.initial_max_streams_uni = 0;
    p.initial_max_stream_data_bidi_local = options.initialMaxStreamData;
    p.initial_max_stream_data_bidi_remote = options.initialMaxStreamData;
    p.initial_max_stream_data_uni = 0;
    p.initial_max_data = options.initialMaxData;
    p.max_idle_timeout = options.idleTimeoutMillis * NGTCP2_MILLISECONDS;
    p.max_datagram_frame_size = options.maxDatagramFrameSize;
    p.disable_active_migration = 1;
    return p;
}

void NgtcpConnection::setUpTls() {
    unsigned flags =
        server ? GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET : GNUTLS_CLIENT | GNUTLS_NO_TICKETS;
    if (gnutls_init(&session, flags | GNUTLS_NO_END_OF_EARLY_DATA) != 0) {
        throw QuicTransportError("TLS session could not be made");
    }
    int rv = server ? ngtcp2_crypto_gnutls_configure_server_session(session)
                    : ngtcp2_crypto_gnutls_configure_client_session(session);
    if (rv != 0) throw QuicTransportError("TLS session could not be set up for QUIC");
    if (gnutls_priority_set_direct(session, tlsPriorities, nullptr) != 0) {
        throw QuicTransportError("TLS priorities refused");
    }
    if (gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials->handle) != 0) {
        throw QuicTransportError("TLS credentials refused");
    }
    std::vector<gnutls_datum_t> protocols;
    for (const auto& name : options.applicationProtocols) {
        protocols.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(name.data())),
                             static_cast<unsigned>(name.size())});
    }
    if (!protocols.empty()) {
        gnutls_alpn_set_protocols(session, protocols.data(),
                                  static_cast<unsigned>(protocols.size()),
                                  server ? GNUTLS_ALPN_MANDATORY : 0);
    }
    if (server) {
        // Asked, not required: a client without a certificate reaches the verify handler with an
        // empty chain, so the refusal is the link's to make and to report.
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUEST);
        gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST,
                                           onClientHello);
    }
    gnutls_session_set_verify_function(session, onVerifyCertificate);
    gnutls_session_set_ptr(session, &connRef);
    ngtcp2_conn_set_tls_native_handle(conn, session);
}

ngtcp2_path NgtcpConnection::path() {
    ngtcp2_path p{};
    p.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&endpoint->local);
    p.local.addrlen = endpoint->localLength;
    p.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&remote);
    p.remote.addrlen = remoteLength;
    return p;
}

void NgtcpConnection::setUpClient(const sockaddr* remoteAddress, socklen_t length) {
    std::memcpy(&remote, remoteAddress, length);
    remoteLength = length;
    ngtcp2_cid dcid{}, scid{};
    dcid.datalen = cidLength;
    randomFill(dcid.data, cidLength);
    scid.datalen = cidLength;
    randomFill(scid.data, cidLength);
    auto c = callbacks();
    auto s = settings();
    auto p = transportParameters();
    auto thePath = path();
    if (ngtcp2_conn_client_new(&conn, &dcid, &scid, &thePath, NGTCP2_PROTO_VER_V1, &c, &s, &p,
                               nullptr, this) != 0) {
        throw QuicTransportError("QUIC connection could not be made");
    }
    setUpTls();
    cids.push_back(cidKey(scid.data, scid.datalen));
    endpoint->add(cids.back(), weak_from_this());
}

bool NgtcpConnection::setUpServer(const sockaddr* remoteAddress, socklen_t length,
                                  const ngtcp2_pkt_hd& hd) {
    std::memcpy(&remote, remoteAddress, length);
    remoteLength = length;
    ngtcp2_cid scid{};
    scid.datalen = cidLength;
    randomFill(scid.data, cidLength);
    auto c = callbacks();
    auto s = settings();
    auto p = transportParameters();
    p.original_dcid = hd.dcid;
    p.stateless_reset_token_present = 1;
    randomFill(p.stateless_reset_token, sizeof p.stateless_reset_token);
    auto thePath = path();
    if (ngtcp2_conn_server_new(&conn, &hd.scid, &scid, &thePath, hd.version, &c, &s, &p, nullptr,
                               this) != 0) {
        return false;
    }
    try {
        setUpTls();
    } catch (const QuicTransportError&) {
        return false;
    }
    // The client keeps addressing its first packets to the ID it made up.
    cids.push_back(cidKey(hd.dcid.data, hd.dcid.datalen));
    endpoint->add(cids.back(), weak_from_this());
    cids.push_back(cidKey(scid.data, scid.datalen));
    endpoint->add(cids.back(), weak_from_this());
    return true;
}

// ---- callbacks

void NgtcpConnection::onRand(uint8_t* dest, size_t length, const ngtcp2_rand_ctx*) {
    randomFill(dest, length);
}

int NgtcpConnection::onNewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length,
                                       void* user) {
    auto* self = static_cast<NgtcpConnection*>(user);
    cid->datalen = length;
    randomFill(cid->data, length);
    randomFill(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    self->cids.push_back(cidKey(cid->data, cid->datalen));
    self->endpoint->add(self->cids.back(), self->weak_from_this());
    return 0;
}

int NgtcpConnection::onRemoveConnectionId(ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
    auto* self = static_cast<NgtcpConnection*>(user);
    auto key = cidKey(cid->data, cid->datalen);
    self->endpoint->remove(key);
    std::erase(self->cids, key);
    return 0;
}

int NgtcpConnection::onRecvStreamData(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t,
                                      const uint8_t* data, size_t length, void* user, void*) {
    auto* self = static_cast<NgtcpConnection*>(user);
    auto found = self->streams.find(id);
    if (found == self->streams.end()) {
        // A stream we no longer keep: take the bytes off the window so the peer is not stalled.
        self->releaseStreamData(id, length);
        return 0;
    }
    found->second->received(data, length, flags & NGTCP2_STREAM_DATA_FLAG_FIN);
    return 0;
}

int NgtcpConnection::onAckedStreamData(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t length,
                                       void* user, void*) {
    auto* self = static_cast<NgtcpConnection*>(user);
    auto found = self->streams.find(id);
    if (found != self->streams.end()) found->second->acknowledged(offset + length);
    return 0;
}

int NgtcpConnection::onStreamOpen(ngtcp2_conn*, int64_t id, void* user) {
    auto* self = static_cast<NgtcpConnection*>(user);
    if (!ngtcp2_is_bidi_stream(id)) return 0;
    auto stream = self->adoptStream(id);
    std::weak_ptr<NgtcpConnection> weak = self->weak_from_this();
    self->queue.post([weak, stream] {
        auto owner = weak.lock();
        if (!owner || owner->finished) return;
        if (!owner->started) {
            owner->earlyStreams.push_back(stream);
        } else if (owner->newStreamHandler) {
            owner->newStreamHandler(stream);
        }
    });
    return 0;
}

int NgtcpConnection::onStreamClose(ngtcp2_conn*, uint32_t, int64_t id, uint64_t, void* user,
                                   void*) {
    auto* self = static_cast<NgtcpConnection*>(user);
    auto found = self->streams.find(id);
    if (found != self->streams.end()) {
        found->second->closed();
        self->streams.erase(found);
    }
    // A closed stream of the peer's makes room for another one.
    if (!ngtcp2_conn_is_local_stream(self->conn, id) && ngtcp2_is_bidi_stream(id)) {
        ngtcp2_conn_extend_max_streams_bidi(self->conn, 1);
    }
    return 0;
}

int NgtcpConnection::onStreamReset(ngtcp2_conn*, int64_t id, uint64_t, uint64_t code, void* user,
                                   void*) {
    auto* self = static_cast<NgtcpConnection*>(user);
    auto found = self->streams.find(id);
    if (found != self->streams.end()) {
        found->second->reset("stream reset by the peer (code " + std::to_string(code) + ")");
    }
    return 0;
}

int NgtcpConnection::onRecvDatagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t length,
                                    void* user) {
    auto* self = static_cast<NgtcpConnection*>(user);
    std::vector<uint8_t> datagram(data, data + length);
    if (auto flow = self->datagramFlow.lock()) {
        flow->received(std::move(datagram));
    } else if (self->earlyDatagrams.size() < maxEarlyDatagrams) {
        self->earlyDatagrams.push_back(std::move(datagram));
    }
    return 0;
}

int NgtcpConnection::onHandshakeCompleted(ngtcp2_conn*, void* user) {
    auto* self = static_cast<NgtcpConnection*>(user);
    self->handshakeCompleted = true;
    // A client that sent no certificate never reached the verify function: ask about the empty
    // chain before anything more goes out.
    if (self->verdict == Verdict::none) self->beginVerify();
    std::weak_ptr<NgtcpConnection> weak = self->weak_from_this();
    self->queue.post([weak] {
        if (auto owner = weak.lock()) owner->maybeReady();
    });
    return 0;
}

int NgtcpConnection::onHandshakeConfirmed(ngtcp2_conn*, void* user) {
    auto* self = static_cast<NgtcpConnection*>(user);
    self->handshakeConfirmed = true;
    std::weak_ptr<NgtcpConnection> weak = self->weak_from_this();
    self->queue.post([weak] {
        if (auto owner = weak.lock()) owner->maybeReady();
    });
    return 0;
}

int NgtcpConnection::onClientHello(gnutls_session_t session, unsigned, unsigned, unsigned,
                                   const gnutls_datum_t*) {
    // With ALPN mandatory GnuTLS refuses a client that offers none of ours; one that offers no
    // ALPN at all is refused here.
    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(session, &selected) != 0) {
        return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    }
    return 0;
}

int NgtcpConnection::onVerifyCertificate(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto* self = static_cast<NgtcpConnection*>(ref->user_data);
    if (self->verdict == Verdict::none) self->beginVerify();
    return 0;
}

// ---- verification gate

// Calls back once, on the connection's queue; an answer dropped unanswered refuses.
struct VerifyAnswer {
    std::weak_ptr<NgtcpConnection> connection;
    SerialQueue* queue = nullptr;
    std::atomic<bool> answered{false};

    void answer(bool accept) {
        if (answered.exchange(true)) return;
        std::weak_ptr<NgtcpConnection> weak = connection;
        queue->post([weak, accept] {
            if (auto owner = weak.lock()) owner->finishVerify(accept);
        });
    }
    ~VerifyAnswer() { answer(false); }
};

void NgtcpConnection::beginVerify() {
    // From here nothing is sent and arriving packets wait, so the peer learns nothing of our side
    // of the handshake's end until the answer is in.
    verdict = Verdict::pending;
    verifiedChain = peerCertificateChain();
    auto answer = std::make_shared<VerifyAnswer>();
    answer->connection = weak_from_this();
    answer->queue = &queue;
    std::weak_ptr<NgtcpConnection> weak = weak_from_this();
    queue.post([weak, answer] {
        auto owner = weak.lock();
        if (!owner || owner->finished) return;
        if (!owner->verify) return;  // nobody to ask: the dropped answer refuses
        owner->verify(owner->verifiedChain, [answer](bool accept) { answer->answer(accept); });
    });
}

void NgtcpConnection::finishVerify(bool accept) {
    if (finished || verdict != Verdict::pending) return;
    if (!accept) {
        verdict = Verdict::refused;
        heldPackets.clear();
        ngtcp2_connection_close_error closeError;
        ngtcp2_connection_close_error_default(&closeError);
        ngtcp2_connection_close_error_set_transport_error_tls_alert(
            &closeError, tlsAlertBadCertificate, nullptr, 0);
        closeWith(closeError);
        terminate(QuicState::failed, QuicError{"peer certificate refused"});
        return;
    }
    verdict = Verdict::accepted;
    auto held = std::move(heldPackets);
    heldPackets.clear();
    for (auto& [from, bytes] : held) {
        if (finished) return;
        onPacket(reinterpret_cast<sockaddr*>(&from), remoteLength, bytes.data(), bytes.size());
    }
    flush();
    maybeReady();
}

void NgtcpConnection::maybeReady() {
    if (finished || readyReported || verdict != Verdict::accepted) return;
    // A TLS 1.3 client only knows the server took its certificate once the handshake is
    // confirmed; before that the server may still refuse it.
    if (!(server ? handshakeCompleted : handshakeConfirmed)) return;
    if (!options.applicationProtocols.empty()) {
        std::string chosen = applicationProtocol();
        if (std::find(options.applicationProtocols.begin(), options.applicationProtocols.end(),
                      chosen) == options.applicationProtocols.end()) {
            ngtcp2_connection_close_error closeError;
            ngtcp2_connection_close_error_default(&closeError);
            ngtcp2_connection_close_error_set_transport_error_tls_alert(&closeError, 120, nullptr,
                                                                        0);
            closeWith(closeError);
            terminate(QuicState::failed, QuicError{"no common application protocol"});
            return;
        }
    }
    readyReported = true;
    report(QuicState::ready, std::nullopt);
}

// ---- reading, writing, timers

void NgtcpConnection::onPacket(const sockaddr* from, socklen_t fromLength, const uint8_t* data,
                               std::size_t length) {
    if (finished) return;
    if (verdict == Verdict::pending) {
        if (heldPackets.size() < maxHeldPackets) {
            sockaddr_storage storage{};
            std::memcpy(&storage, from, std::min<std::size_t>(fromLength, sizeof storage));
            heldPackets.emplace_back(storage, std::vector<uint8_t>(data, data + length));
        }
        return;
    }
    auto keep = shared_from_this();
    ngtcp2_path thePath = path();
    ngtcp2_pkt_info info{};
    int rv = ngtcp2_conn_read_pkt(conn, &thePath, &info, data, length, queue.now());
    if (rv != 0) {
        if (rv == NGTCP2_ERR_DRAINING) {
            ngtcp2_connection_close_error closeError;
            ngtcp2_conn_get_connection_close_error(conn, &closeError);
            std::string text = "closed by the peer";
            if (closeError.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT &&
                closeError.error_code >= 0x100 && closeError.error_code < 0x200) {
                text = "refused by the peer (TLS alert " +
                       std::to_string(closeError.error_code - 0x100) + ")";
            } else if (closeError.error_code != 0) {
                text += " (code " + std::to_string(closeError.error_code) + ")";
            }
            if (closeError.reasonlen > 0) {
                text += ": " + std::string(reinterpret_cast<const char*>(closeError.reason),
                                           closeError.reasonlen);
            }
            terminate(QuicState::failed, QuicError{text});
            return;
        }
        if (rv == NGTCP2_ERR_DROP_CONN) {
            terminate(QuicState::failed, QuicError{"connection dropped"});
            return;
        }
        ngtcp2_connection_close_error closeError;
        ngtcp2_connection_close_error_default(&closeError);
        std::string text;
        if (rv == NGTCP2_ERR_CRYPTO) {
            uint8_t alert = ngtcp2_conn_get_tls_alert(conn);
            ngtcp2_connection_close_error_set_transport_error_tls_alert(&closeError, alert, nullptr,
                                                                        0);
            text = "TLS handshake failed (alert " + std::to_string(alert) + ")";
        } else {
            ngtcp2_connection_close_error_set_transport_error_liberr(&closeError, rv, nullptr, 0);
            text = ngtcp2_strerror(rv);
        }
        closeWith(closeError);
        terminate(QuicState::failed, QuicError{text});
        return;
    }
    scheduleFlush();
}

void NgtcpConnection::scheduleFlush() {
    if (flushPosted || finished) return;
    flushPosted = true;
    std::weak_ptr<NgtcpConnection> weak = weak_from_this();
    queue.post([weak] {
        if (auto owner = weak.lock()) {
            owner->flushPosted = false;
            owner->flush();
        }
    });
}

void NgtcpConnection::send(const uint8_t* data, std::size_t length) {
    bytesSent += length;
    endpoint->send(reinterpret_cast<sockaddr*>(&remote), remoteLength, data, length);
}

NgtcpStream* NgtcpConnection::nextStreamToWrite(const std::set<int64_t>& blocked) {
    // Round robin from the stream after the last one written, so one busy stream does not starve
    // the others.
    auto pick = [&](auto begin, auto end) -> NgtcpStream* {
        for (auto it = begin; it != end; ++it) {
            if (!blocked.contains(it->first) && it->second->hasDataToWrite()) {
                lastWrittenStream = it->first;
                return it->second.get();
            }
        }
        return nullptr;
    };
    auto split = streams.upper_bound(lastWrittenStream);
    if (auto* stream = pick(split, streams.end())) return stream;
    return pick(streams.begin(), split);
}

void NgtcpConnection::flush() {
    if (finished || !conn || verdict == Verdict::pending) return;
    auto keep = shared_from_this();
    uint8_t buffer[maxUdpPayload];
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    uint64_t now = queue.now();
    std::set<int64_t> blocked;
    std::size_t packets = 0;
    while (packets < maxPacketsPerFlush) {
        // Datagrams past their expiry are dropped before they take room.
        while (!outgoingDatagrams.empty() && outgoingDatagrams.front().deadline != 0 &&
               outgoingDatagrams.front().deadline <= now) {
            auto expired = std::move(outgoingDatagrams.front());
            outgoingDatagrams.pop_front();
            queue.post([completion = std::move(expired.completion)] {
                if (completion) completion(QuicError{"datagram expired"});
            });
        }
        ngtcp2_ssize written;
        NgtcpStream* stream =
            readyReported || handshakeCompleted ? nextStreamToWrite(blocked) : nullptr;
        if (stream) {
            ngtcp2_vec vectors[16];
            bool fin = false;
            std::size_t count = stream->unsent(vectors, 16, fin);
            uint32_t flags =
                NGTCP2_WRITE_STREAM_FLAG_MORE | (fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0);
            ngtcp2_ssize accepted = -1;
            written =
                ngtcp2_conn_writev_stream(conn, &storage.path, &info, buffer, sizeof buffer,
                                          &accepted, flags, stream->id(), vectors, count, now);
            if (written < 0) {
                if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED ||
                    written == NGTCP2_ERR_STREAM_SHUT_WR ||
                    written == NGTCP2_ERR_STREAM_NOT_FOUND) {
                    blocked.insert(stream->id());
                    continue;
                }
                if (written == NGTCP2_ERR_WRITE_MORE) {
                    stream->wrote(static_cast<std::size_t>(accepted), fin);
                    continue;
                }
                fail(ngtcp2_strerror(static_cast<int>(written)));
                return;
            }
            if (accepted >= 0) stream->wrote(static_cast<std::size_t>(accepted), fin);
        } else if (!outgoingDatagrams.empty() && readyReported) {
            auto& front = outgoingDatagrams.front();
            ngtcp2_vec vector{front.bytes.data(), front.bytes.size()};
            int accepted = 0;
            written = ngtcp2_conn_writev_datagram(conn, &storage.path, &info, buffer, sizeof buffer,
                                                  &accepted, NGTCP2_WRITE_DATAGRAM_FLAG_MORE,
                                                  nextDatagramId, &vector, 1, now);
            bool refused = written == NGTCP2_ERR_INVALID_ARGUMENT;
            if (accepted || refused) {
                ++nextDatagramId;
                auto done = std::move(front);
                outgoingDatagrams.pop_front();
                queue.post([completion = std::move(done.completion), refused] {
                    if (!completion) return;
                    completion(refused ? std::optional<QuicError>(QuicError{"datagram too large"})
                                       : std::nullopt);
                });
            }
            if (written == NGTCP2_ERR_WRITE_MORE || refused) continue;
            if (written < 0) {
                fail(ngtcp2_strerror(static_cast<int>(written)));
                return;
            }
            // Not taken and nothing written: no congestion room now; the datagram waits.
        } else {
            written = ngtcp2_conn_writev_stream(conn, &storage.path, &info, buffer, sizeof buffer,
                                                nullptr, NGTCP2_WRITE_STREAM_FLAG_NONE, -1, nullptr,
                                                0, now);
            if (written < 0) {
                fail(ngtcp2_strerror(static_cast<int>(written)));
                return;
            }
        }
        if (written == 0) break;
        send(buffer, static_cast<std::size_t>(written));
        ++packets;
    }
    if (packets == maxPacketsPerFlush) scheduleFlush();
    ngtcp2_conn_update_pkt_tx_time(conn, now);
    armTimer();
}

void NgtcpConnection::armTimer() {
    if (finished) return;
    if (!timer) {
        std::weak_ptr<NgtcpConnection> weak = weak_from_this();
        timer = queue.oneShot([weak] {
            if (auto owner = weak.lock()) owner->onTimer();
        });
    }
    ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
    if (expiry == UINT64_MAX) {
        timer->disarm();
    } else {
        timer->arm(expiry);
    }
}

void NgtcpConnection::onTimer() {
    if (finished || verdict == Verdict::pending) return;
    int rv = ngtcp2_conn_handle_expiry(conn, queue.now());
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
        terminate(QuicState::failed, QuicError{"idle timeout"});
        return;
    }
    if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        terminate(QuicState::failed, QuicError{"handshake timed out"});
        return;
    }
    if (rv != 0) {
        fail(ngtcp2_strerror(rv));
        return;
    }
    flush();
}

// ---- closing

void NgtcpConnection::closeWith(const ngtcp2_connection_close_error& closeError) {
    if (!conn || ngtcp2_conn_is_in_closing_period(conn) ||
        ngtcp2_conn_is_in_draining_period(conn)) {
        return;
    }
    uint8_t buffer[maxUdpPayload];
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    ngtcp2_ssize written = ngtcp2_conn_write_connection_close(
        conn, &storage.path, &info, buffer, sizeof buffer, &closeError, queue.now());
    if (written > 0) send(buffer, static_cast<std::size_t>(written));
}

void NgtcpConnection::fail(std::string text) {
    ngtcp2_connection_close_error closeError;
    ngtcp2_connection_close_error_default(&closeError);
    ngtcp2_connection_close_error_set_transport_error(&closeError, NGTCP2_INTERNAL_ERROR, nullptr,
                                                      0);
    closeWith(closeError);
    terminate(QuicState::failed, QuicError{std::move(text)});
}

void NgtcpConnection::terminate(QuicState state, std::optional<QuicError> finalError) {
    if (finished) return;
    auto keep = shared_from_this();
    finished = true;
    error = finalError;
    if (timer) timer->cancel();
    heldPackets.clear();
    auto lost = std::move(outgoingDatagrams);
    outgoingDatagrams.clear();
    for (auto& datagram : lost) {
        queue.post([completion = std::move(datagram.completion), finalError] {
            if (completion)
                completion(finalError ? *finalError : QuicError{"connection cancelled"});
        });
    }
    auto open = std::move(streams);
    streams.clear();
    for (auto& [id, stream] : open)
        stream->connectionFinished(finalError);
    if (auto flow = datagramFlow.lock()) flow->connectionFinished(finalError);
    endpoint->removeAll(this);
    cids.clear();
    report(state, std::move(finalError));
}

void NgtcpConnection::report(QuicState state, std::optional<QuicError> reportedError) {
    if (!started) {
        earlyStates.emplace_back(state, std::move(reportedError));
        return;
    }
    std::weak_ptr<NgtcpConnection> weak = weak_from_this();
    queue.post([weak, state, reportedError] {
        if (auto owner = weak.lock()) {
            if (owner->stateHandler) owner->stateHandler(state, reportedError);
        }
    });
}

void NgtcpConnection::start() {
    if (started) return;
    started = true;
    auto states = std::move(earlyStates);
    earlyStates.clear();
    for (auto& [state, stateError] : states)
        report(state, stateError);
    auto arrived = std::move(earlyStreams);
    earlyStreams.clear();
    std::weak_ptr<NgtcpConnection> weak = weak_from_this();
    for (auto& stream : arrived) {
        queue.post([weak, stream] {
            auto owner = weak.lock();
            if (owner && !owner->finished && owner->newStreamHandler)
                owner->newStreamHandler(stream);
        });
    }
    if (!server && !finished) {
        flush();  // the client's first Initial
    }
}

void NgtcpConnection::cancel() {
    if (finished) return;
    ngtcp2_connection_close_error closeError;
    ngtcp2_connection_close_error_default(&closeError);
    if (handshakeCompleted) {
        ngtcp2_connection_close_error_set_application_error(&closeError, 0, nullptr, 0);
    }
    closeWith(closeError);
    terminate(QuicState::cancelled, std::nullopt);
}

// ---- streams and datagrams, connection side

std::shared_ptr<NgtcpStream> NgtcpConnection::adoptStream(int64_t id) {
    auto stream = std::make_shared<NgtcpStream>(weak_from_this(), queue, id);
    streams[id] = stream;
    return stream;
}

std::shared_ptr<QuicStream> NgtcpConnection::openStream() {
    if (!isReady()) return nullptr;
    int64_t id = -1;
    if (ngtcp2_conn_open_bidi_stream(conn, &id, nullptr) != 0) return nullptr;
    return adoptStream(id);
}

void NgtcpConnection::resetStream(int64_t id) {
    if (finished) return;
    ngtcp2_conn_shutdown_stream(conn, id, 0);
    streams.erase(id);
    scheduleFlush();
}

void NgtcpConnection::releaseStreamData(int64_t id, std::size_t length) {
    if (finished || length == 0) return;
    ngtcp2_conn_extend_max_stream_offset(conn, id, length);
    ngtcp2_conn_extend_max_offset(conn, length);
    scheduleFlush();
}

std::shared_ptr<QuicDatagramFlow> NgtcpConnection::openDatagramFlow() {
    if (!isReady() || datagramFlowOpened) return nullptr;
    const ngtcp2_transport_params* peer = ngtcp2_conn_get_remote_transport_params(conn);
    if (!peer || peer->max_datagram_frame_size == 0 || options.maxDatagramFrameSize == 0) {
        return nullptr;
    }
    auto flow = std::make_shared<NgtcpDatagramFlow>(weak_from_this(), queue);
    datagramFlowOpened = true;
    datagramFlow = flow;
    auto early = std::move(earlyDatagrams);
    earlyDatagrams.clear();
    for (auto& datagram : early)
        flow->received(std::move(datagram));
    return flow;
}

std::size_t NgtcpConnection::maximumDatagramSize() const {
    if (!readyReported || finished) return 0;
    const ngtcp2_transport_params* peer = ngtcp2_conn_get_remote_transport_params(conn);
    if (!peer || peer->max_datagram_frame_size == 0) return 0;
    // A DATAGRAM frame: type and a 2-byte length. A short-header packet: flags, the peer's
    // connection ID, up to 4 bytes of packet number, the AEAD tag.
    constexpr std::size_t frameOverhead = 3;
    std::size_t packetOverhead = 1 + ngtcp2_conn_get_dcid(conn)->datalen + 4 + 16;
    std::size_t byFrame =
        peer->max_datagram_frame_size > frameOverhead
            ? static_cast<std::size_t>(peer->max_datagram_frame_size) - frameOverhead
            : 0;
    std::size_t udp = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn);
    std::size_t byPacket =
        udp > packetOverhead + frameOverhead ? udp - packetOverhead - frameOverhead : 0;
    return std::min(byFrame, byPacket);
}

void NgtcpConnection::queueDatagram(PendingDatagram datagram) {
    if (finished) {
        queue.post([completion = std::move(datagram.completion), failure = error] {
            if (completion) completion(failure ? *failure : QuicError{"connection cancelled"});
        });
        return;
    }
    if (outgoingDatagrams.size() >= maxQueuedDatagrams) {
        queue.post([completion = std::move(datagram.completion)] {
            if (completion) completion(QuicError{"datagram queue full"});
        });
        return;
    }
    outgoingDatagrams.push_back(std::move(datagram));
    scheduleFlush();
}

// ---- TLS facts and path

std::vector<std::vector<uint8_t>> NgtcpConnection::peerCertificateChain() const {
    std::vector<std::vector<uint8_t>> chain;
    if (!session) return chain;
    unsigned count = 0;
    const gnutls_datum_t* certificates = gnutls_certificate_get_peers(session, &count);
    for (unsigned i = 0; certificates && i < count; ++i) {
        chain.emplace_back(certificates[i].data, certificates[i].data + certificates[i].size);
    }
    return chain;
}

uint16_t NgtcpConnection::tlsVersion() const {
    if (!session || !handshakeCompleted) return 0;
    switch (gnutls_protocol_get_version(session)) {
    case GNUTLS_TLS1_3: return 0x0304;
    case GNUTLS_TLS1_2: return 0x0303;
    default: return 0;
    }
}

std::string NgtcpConnection::applicationProtocol() const {
    gnutls_datum_t selected{};
    if (!session || gnutls_alpn_get_selected_protocol(session, &selected) != 0) return {};
    return std::string(reinterpret_cast<const char*>(selected.data), selected.size);
}

std::optional<std::vector<uint8_t>>
NgtcpConnection::exportKeyingMaterial(std::string_view label, std::span<const uint8_t> context,
                                      std::size_t length) const {
    if (!session || !handshakeCompleted || length == 0) return std::nullopt;
    std::vector<uint8_t> out(length);
    int rv = gnutls_prf_rfc5705(session, label.size(), label.data(), context.size(),
                                reinterpret_cast<const char*>(context.data()), length,
                                reinterpret_cast<char*>(out.data()));
    if (rv != 0) return std::nullopt;
    return out;
}

std::optional<QuicPath> NgtcpConnection::currentPath() const {
    if (finished || remoteLength == 0) return std::nullopt;
    QuicPath result;
    const auto* remoteAddress = reinterpret_cast<const sockaddr*>(&remote);
    result.remoteAddress = addressText(remoteAddress);
    result.remotePort = addressPort(remoteAddress);
    sockaddr_storage local = endpoint->local;
    const auto* localAddress = reinterpret_cast<const sockaddr*>(&local);
    result.localPort = addressPort(localAddress);
    if (isWildcard(localAddress)) {
        // A listener bound to every address: ask the kernel which one it routes to the peer from.
        int probe = ::socket(remoteAddress->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (probe >= 0) {
            socklen_t length = sizeof local;
            if (::connect(probe, remoteAddress, remoteLength) == 0) {
                getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length);
            }
            ::close(probe);
        }
    }
    result.localAddress = addressText(localAddress);
    result.interfaces = interfacesFor(localAddress);
    return result;
}

QuicTransferReport NgtcpConnection::transferReport() const {
    QuicTransferReport result;
    result.bytesSent = bytesSent;
    if (!conn) return result;
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn, &stat);
    result.smoothedRttNanos = stat.smoothed_rtt;
    result.minimumRttNanos = stat.min_rtt == UINT64_MAX ? 0 : stat.min_rtt;
    result.rttVarianceNanos = stat.rttvar;
    return result;
}

// ---- NgtcpStream

void NgtcpStream::post(std::function<void()> task) {
    queue.post(std::move(task));
}

void NgtcpStream::start() {
    if (started) return;
    started = true;
    auto owner = connection.lock();
    std::weak_ptr<NgtcpStream> weak = weak_from_this();
    QuicState state = QuicState::ready;
    std::optional<QuicError> stateError;
    if (done) {
        state = QuicState::failed;
        stateError = failure ? failure : QuicError{"stream closed"};
    } else if (!owner || owner->isFinished()) {
        state = QuicState::failed;
        stateError =
            owner && owner->finalError() ? owner->finalError() : QuicError{"connection closed"};
    }
    post([weak, state, stateError] {
        if (auto self = weak.lock()) {
            if (self->stateHandler) self->stateHandler(state, stateError);
        }
    });
}

void NgtcpStream::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
    if (pendingRead) {
        post([completion = std::move(completion)] {
            completion({}, false, QuicError{"a read is already waiting"});
        });
        return;
    }
    pendingRead = Read{std::max<std::size_t>(minimum, 1), std::max<std::size_t>(maximum, 1),
                       std::move(completion)};
    deliver();
}

void NgtcpStream::deliver() {
    if (deliverPosted || !pendingRead) return;
    deliverPosted = true;
    std::weak_ptr<NgtcpStream> weak = weak_from_this();
    post([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->deliverPosted = false;
        if (!self->pendingRead) return;
        auto& read = *self->pendingRead;
        bool enough = self->inbound.size() >= read.minimum;
        bool ending = self->finReceived && !self->completeDelivered;
        if (!self->inbound.empty() && (enough || self->finReceived || self->failure)) {
            std::size_t count = std::min(read.maximum, self->inbound.size());
            std::vector<uint8_t> bytes(self->inbound.begin(), self->inbound.begin() + count);
            self->inbound.erase(self->inbound.begin(), self->inbound.begin() + count);
            bool complete = self->finReceived && self->inbound.empty();
            if (complete) self->completeDelivered = true;
            auto completion = std::move(read.completion);
            self->pendingRead.reset();
            if (auto owner = self->connection.lock())
                owner->releaseStreamData(self->streamId, count);
            completion(std::move(bytes), complete, std::nullopt);
        } else if (self->inbound.empty() && ending) {
            self->completeDelivered = true;
            auto completion = std::move(read.completion);
            self->pendingRead.reset();
            completion({}, true, std::nullopt);
        } else if (self->inbound.empty() && self->failure) {
            auto completion = std::move(read.completion);
            self->pendingRead.reset();
            completion({}, false, self->failure);
        }
    });
}

void NgtcpStream::send(std::vector<uint8_t> bytes, const QuicSendContext&, bool isComplete,
                       QuicSendCompletion completion) {
    auto owner = connection.lock();
    if (done || finQueued || !owner || owner->isFinished()) {
        QuicError why = failure     ? *failure
                        : finQueued ? QuicError{"stream already finished"}
                        : done      ? QuicError{"stream closed"}
                                    : QuicError{"connection closed"};
        post([completion = std::move(completion), why] {
            if (completion) completion(why);
        });
        return;
    }
    endOffset += bytes.size();
    Chunk chunk{std::move(bytes), endOffset, std::move(completion), isComplete};
    chunks.push_back(std::move(chunk));
    if (isComplete) finQueued = true;
    owner->scheduleFlush();
}

std::size_t NgtcpStream::unsent(ngtcp2_vec* vectors, std::size_t capacity, bool& fin) const {
    std::size_t count = 0;
    uint64_t chunkStart = ackedOffset;
    // chunks hold [ackedOffset-ish, endOffset): find each chunk's start from the previous end.
    for (std::size_t i = 0; i < chunks.size() && count < capacity; ++i) {
        const Chunk& chunk = chunks[i];
        uint64_t start = chunk.end - chunk.bytes.size();
        chunkStart = start;
        if (chunk.end <= sentOffset) continue;
        uint64_t skip = sentOffset > start ? sentOffset - start : 0;
        vectors[count].base = const_cast<uint8_t*>(chunk.bytes.data()) + skip;
        vectors[count].len = chunk.bytes.size() - skip;
        if (vectors[count].len > 0) ++count;
    }
    (void)chunkStart;
    uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += vectors[i].len;
    fin = finQueued && sentOffset + total == endOffset;
    return count;
}

void NgtcpStream::wrote(std::size_t length, bool fin) {
    sentOffset += length;
    if (fin && sentOffset == endOffset) finSent = true;
    // Every chunk now wholly on the network is completed, in order.
    while (completedChunks < chunks.size()) {
        Chunk& chunk = chunks[completedChunks];
        bool sent = chunk.end <= sentOffset && (!chunk.isFin || finSent);
        if (!sent) break;
        if (chunk.completion) {
            post([completion = std::move(chunk.completion)] { completion(std::nullopt); });
            chunk.completion = nullptr;
        }
        ++completedChunks;
    }
}

void NgtcpStream::acknowledged(uint64_t end) {
    ackedOffset = std::max(ackedOffset, end);
    // Acknowledged bytes are no longer needed for retransmission.
    while (completedChunks > 0 && !chunks.empty() && chunks.front().end <= ackedOffset &&
           !chunks.front().completion) {
        chunks.pop_front();
        --completedChunks;
    }
}

void NgtcpStream::received(const uint8_t* data, std::size_t length, bool fin) {
    inbound.insert(inbound.end(), data, data + length);
    if (fin) finReceived = true;
    deliver();
}

void NgtcpStream::finishAll(const QuicError& why) {
    if (!failure) failure = why;
    done = true;
    for (auto& chunk : chunks) {
        if (chunk.completion) {
            post([completion = std::move(chunk.completion), why] { completion(why); });
            chunk.completion = nullptr;
        }
    }
    completedChunks = chunks.size();
    deliver();
}

void NgtcpStream::reset(std::string text) {
    QuicError why{std::move(text)};
    finishAll(why);
    if (started) {
        std::weak_ptr<NgtcpStream> weak = weak_from_this();
        post([weak, why] {
            if (auto self = weak.lock()) {
                if (self->stateHandler) self->stateHandler(QuicState::failed, why);
            }
        });
    }
}

void NgtcpStream::closed() {
    // Both directions are over. Sends still waiting (the peer stopped reading) fail, and so do
    // later ones; bytes already read stay readable.
    if (sentOffset < endOffset || (finQueued && !finSent)) {
        finishAll(QuicError{"stream closed"});
    }
    done = true;
}

void NgtcpStream::connectionFinished(const std::optional<QuicError>& why) {
    if (done) return;
    QuicError error = why ? *why : QuicError{"connection cancelled"};
    finishAll(error);
    if (started) {
        std::weak_ptr<NgtcpStream> weak = weak_from_this();
        post([weak, error] {
            if (auto self = weak.lock()) {
                if (self->stateHandler) self->stateHandler(QuicState::failed, error);
            }
        });
    }
}

void NgtcpStream::cancel() {
    if (done) return;
    finishAll(QuicError{"stream cancelled"});
    if (auto owner = connection.lock()) owner->resetStream(streamId);
    std::weak_ptr<NgtcpStream> weak = weak_from_this();
    post([weak] {
        if (auto self = weak.lock()) {
            if (self->stateHandler) self->stateHandler(QuicState::cancelled, std::nullopt);
        }
    });
}

// ---- NgtcpDatagramFlow

void NgtcpDatagramFlow::start() {
    if (started) return;
    started = true;
    auto owner = connection.lock();
    QuicState state = QuicState::ready;
    std::optional<QuicError> stateError;
    if (!owner || owner->isFinished()) {
        state = QuicState::failed;
        stateError =
            owner && owner->finalError() ? owner->finalError() : QuicError{"connection closed"};
    }
    std::weak_ptr<NgtcpDatagramFlow> weak = weak_from_this();
    queue.post([weak, state, stateError] {
        if (auto self = weak.lock()) {
            if (self->stateHandler) self->stateHandler(state, stateError);
        }
    });
}

void NgtcpDatagramFlow::receive(ReceiveCompletion completion) {
    if (pendingReceive) {
        queue.post([completion = std::move(completion)] {
            completion({}, QuicError{"a receive is already waiting"});
        });
        return;
    }
    pendingReceive = std::move(completion);
    deliver();
}

void NgtcpDatagramFlow::deliver() {
    if (deliverPosted || !pendingReceive) return;
    deliverPosted = true;
    std::weak_ptr<NgtcpDatagramFlow> weak = weak_from_this();
    queue.post([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->deliverPosted = false;
        if (!self->pendingReceive) return;
        if (!self->inbound.empty()) {
            auto datagram = std::move(self->inbound.front());
            self->inbound.pop_front();
            auto completion = std::move(self->pendingReceive);
            self->pendingReceive = nullptr;
            completion(std::move(datagram), std::nullopt);
        } else if (self->failure) {
            auto completion = std::move(self->pendingReceive);
            self->pendingReceive = nullptr;
            completion({}, self->failure);
        }
    });
}

void NgtcpDatagramFlow::received(std::vector<uint8_t> datagram) {
    if (cancelled || failure) return;
    if (inbound.size() >= maxQueuedDatagrams) inbound.pop_front();  // the oldest is the stalest
    inbound.push_back(std::move(datagram));
    deliver();
}

void NgtcpDatagramFlow::send(std::vector<uint8_t> datagram, const QuicSendContext& context,
                             QuicSendCompletion completion) {
    auto owner = connection.lock();
    std::optional<QuicError> refusal;
    if (cancelled) {
        refusal = QuicError{"datagram flow cancelled"};
    } else if (failure) {
        refusal = failure;
    } else if (!owner || owner->isFinished()) {
        refusal = QuicError{"connection closed"};
    } else if (datagram.size() > owner->maximumDatagramSize()) {
        // Checked here: ngtcp2 cannot tell a datagram too large for any packet from one that
        // waits for congestion room.
        refusal = QuicError{"datagram too large"};
    }
    if (refusal) {
        queue.post([completion = std::move(completion), refusal] {
            if (completion) completion(refusal);
        });
        return;
    }
    uint64_t deadline = context.expirationNanos ? queue.now() + context.expirationNanos : 0;
    owner->queueDatagram(PendingDatagram{std::move(datagram), deadline, std::move(completion)});
}

void NgtcpDatagramFlow::connectionFinished(const std::optional<QuicError>& why) {
    if (cancelled || failure) return;
    failure = why ? *why : QuicError{"connection cancelled"};
    deliver();
    if (started) {
        std::weak_ptr<NgtcpDatagramFlow> weak = weak_from_this();
        queue.post([weak, error = *failure] {
            if (auto self = weak.lock()) {
                if (self->stateHandler) self->stateHandler(QuicState::failed, error);
            }
        });
    }
}

void NgtcpDatagramFlow::cancel() {
    if (cancelled) return;
    cancelled = true;
    failure = QuicError{"datagram flow cancelled"};
    deliver();
    if (auto owner = connection.lock()) owner->datagramFlowGone();
    std::weak_ptr<NgtcpDatagramFlow> weak = weak_from_this();
    queue.post([weak] {
        if (auto self = weak.lock()) {
            if (self->stateHandler) self->stateHandler(QuicState::cancelled, std::nullopt);
        }
    });
}

// ---- listener

int openUdpSocket(const sockaddr* address, socklen_t length) {
    int fd = ::socket(address->sa_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw QuicTransportError(errnoText("UDP socket"));
    if (address->sa_family == AF_INET6) {
        int off = 0;  // "::" takes IPv4 as well
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd, address, length) != 0) {
        std::string text = errnoText("bind");
        ::close(fd);
        throw QuicTransportError(text);
    }
    return fd;
}

class NgtcpListener final : public QuicListener,
                            public std::enable_shared_from_this<NgtcpListener> {
public:
    NgtcpListener(SerialQueue& queue, const QuicListenerParameters& parameters)
        : queue(queue), options(parameters.options), verify(parameters.verify),
          credentials(std::make_shared<Credentials>(parameters.identity)) {
        auto [address, length] = numericAddress(parameters.host, parameters.port);
        int fd = openUdpSocket(reinterpret_cast<sockaddr*>(&address), length);
        endpoint = std::make_shared<UdpEndpoint>(queue, fd);
        endpoint->startReading();
    }
    ~NgtcpListener() override {
        if (endpoint) endpoint->onUnknown = nullptr;
    }

    void setStateHandler(QuicStateHandler handler) override { stateHandler = std::move(handler); }
    void
    setNewConnectionHandler(std::function<void(std::shared_ptr<QuicConnection>)> handler) override {
        newConnectionHandler = std::move(handler);
    }
    void start() override {
        if (started || cancelled) return;
        started = true;
        std::weak_ptr<NgtcpListener> weak = weak_from_this();
        endpoint->onUnknown = [weak](const sockaddr* from, socklen_t length, const uint8_t* data,
                                     std::size_t size) {
            if (auto self = weak.lock()) self->accept(from, length, data, size);
        };
        reportState(QuicState::ready);
    }
    void cancel() override {
        if (cancelled) return;
        cancelled = true;
        endpoint->onUnknown = nullptr;
        reportState(QuicState::cancelled);
    }
    uint16_t port() const override {
        return addressPort(reinterpret_cast<const sockaddr*>(&endpoint->local));
    }

private:
    void reportState(QuicState state) {
        std::weak_ptr<NgtcpListener> weak = weak_from_this();
        queue.post([weak, state] {
            if (auto self = weak.lock()) {
                if (self->stateHandler) self->stateHandler(state, std::nullopt);
            }
        });
    }

    void accept(const sockaddr* from, socklen_t length, const uint8_t* data, std::size_t size) {
        ngtcp2_pkt_hd header{};
        if (ngtcp2_accept(&header, data, size) != 0) return;  // not a client's first Initial
        auto connection =
            std::make_shared<NgtcpConnection>(queue, endpoint, true, options, credentials, verify);
        if (!connection->setUpServer(from, length, header)) return;
        connection->onPacket(from, length, data, size);
        if (connection->isFinished()) return;
        std::weak_ptr<NgtcpListener> weak = weak_from_this();
        queue.post([weak, connection] {
            auto self = weak.lock();
            if (self && self->newConnectionHandler) {
                self->newConnectionHandler(connection);
            } else {
                connection->cancel();
            }
        });
    }

    SerialQueue& queue;
    QuicOptions options;
    QuicVerifyHandler verify;
    std::shared_ptr<Credentials> credentials;
    std::shared_ptr<UdpEndpoint> endpoint;
    QuicStateHandler stateHandler;
    std::function<void(std::shared_ptr<QuicConnection>)> newConnectionHandler;
    bool started = false;
    bool cancelled = false;
};

}  // namespace

std::shared_ptr<QuicListener>
NgtcpQuicTransport::makeListener(const QuicListenerParameters& parameters, SerialQueue& queue) {
    return std::make_shared<NgtcpListener>(queue, parameters);
}

std::shared_ptr<QuicConnection>
NgtcpQuicTransport::makeConnection(const QuicClientParameters& parameters, SerialQueue& queue) {
    auto [address, length] = numericAddress(parameters.host, parameters.port);
    const auto* remote = reinterpret_cast<const sockaddr*>(&address);
    sockaddr_storage local{};
    local.ss_family = remote->sa_family;
    socklen_t localLength =
        remote->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int fd = openUdpSocket(reinterpret_cast<sockaddr*>(&local), localLength);
    // Connected, so the kernel fixes our local address and drops packets from anyone else.
    if (::connect(fd, remote, length) != 0) {
        std::string text = errnoText("connect");
        ::close(fd);
        throw QuicTransportError(text);
    }
    auto endpoint = std::make_shared<UdpEndpoint>(queue, fd);
    endpoint->startReading();
    auto credentials = std::make_shared<Credentials>(parameters.identity);
    auto connection = std::make_shared<NgtcpConnection>(queue, endpoint, false, parameters.options,
                                                        credentials, parameters.verify);
    connection->setUpClient(remote, length);
    return connection;
}

}  // namespace vellox::platform
