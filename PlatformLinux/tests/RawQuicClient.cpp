/*
 * Drives QUIC client connections by hand over non-blocking loopback UDP sockets, with ngtcp2 for
 * the transport and GnuTLS for TLS. ClientState ties one ngtcp2 connection to one TLS session, and
 * both public classes build on it. RawQuicClient keeps a single connection and advances only when
 * its caller pumps it: datagrams go in, a due timer is handled, then packets go out. InitialFlood
 * instead starts many connections on one socket, sends just the first packet of each, and sorts
 * the replies by reading their headers.
 */
#include "PlatformLinux/tests/RawQuicClient.h"

#include <arpa/inet.h>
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
#include <ctime>
#include <stdexcept>

namespace vellox::platform {

namespace {

// Exactly one version, cipher and group are offered, so the handshake cannot settle on others.
// Compatibility mode is off because QUIC does not allow TLS 1.3's middlebox compatibility.
constexpr const char* priorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:-GROUP-ALL:+GROUP-X25519:"
    "%DISABLE_TLS13_COMPAT_MODE";

// Nanoseconds, the unit ngtcp2 expects: 2 s and 5 ns give 2'000'000'005. Timestamps passed to a
// connection must all come from this one clock, since ngtcp2 compares them with each other.
uint64_t monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000 + uint64_t(ts.tv_nsec);
}

void fill(uint8_t* out, std::size_t length) {
    gnutls_rnd(GNUTLS_RND_NONCE, out, length);
}

void onRand(uint8_t* dest, size_t length, const ngtcp2_rand_ctx*) {
    fill(dest, length);
}

// ngtcp2 chooses the ID length, while the reset token has a fixed size. Returning 0 reports
// success; another value would make the ngtcp2 call fail.
int onNewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length, void*) {
    cid->datalen = length;
    fill(cid->data, length);
    fill(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
}

// The stock crypto callbacks do the TLS and packet protection work. No handshake_completed is set
// here, so a caller that wants to know adds its own to the returned copy.
ngtcp2_callbacks clientCallbacks() {
    ngtcp2_callbacks c{};
    c.client_initial = ngtcp2_crypto_client_initial_cb;
    c.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    c.encrypt = ngtcp2_crypto_encrypt_cb;
    c.decrypt = ngtcp2_crypto_decrypt_cb;
    c.hp_mask = ngtcp2_crypto_hp_mask_cb;
    c.recv_retry = ngtcp2_crypto_recv_retry_cb;
    c.update_key = ngtcp2_crypto_update_key_cb;
    c.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    c.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    c.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    c.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    c.rand = onRand;
    c.get_new_connection_id = onNewConnectionId;
    return c;
}

// One client connection's ngtcp2 and GnuTLS state over a connected socket.
struct ClientState {
    // The GnuTLS hooks get from the session to the connection through this, so its address is
    // stored in the session. A ClientState must therefore stay where it was built and not be
    // copied or moved.
    ngtcp2_crypto_conn_ref ref{};
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t session = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;
    sockaddr_in local{}, remote{};

    // The socket must already be bound, because the local half of the path is read back from it.
    // The user pointer is handed to the ngtcp2 callbacks and may be null if none of them uses it.
    ClientState(int fd, const sockaddr_in& to, const QuicIdentity& identity,
                const std::string& alpn, const ngtcp2_callbacks& callbacks, void* user) {
        remote = to;
        socklen_t length = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        ngtcp2_cid dcid{}, scid{};
        // A client invents the server's first connection ID too. QUIC wants at least 8
        // unpredictable bytes there and allows at most 20 in an ID.
        dcid.datalen = 18;
        fill(dcid.data, dcid.datalen);
        scid.datalen = 18;
        fill(scid.data, scid.datalen);
        ngtcp2_settings settings;
        ngtcp2_settings_default(&settings);
        settings.initial_ts = monotonicNow();
        ngtcp2_transport_params params;
        ngtcp2_transport_params_default(&params);
        // These limit what the server may send: 4 streams of its own, 1 MiB per stream and 4 MiB
        // over the connection. After 10 s without traffic the connection times out.
        params.initial_max_streams_bidi = 4;
        params.initial_max_stream_data_bidi_local = 1 << 20;
        params.initial_max_stream_data_bidi_remote = 1 << 20;
        params.initial_max_data = 4 << 20;
        params.max_idle_timeout = 10'000 * NGTCP2_MILLISECONDS;
        ngtcp2_path path = thePath();
        if (ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
                                   &settings, &params, nullptr, user) != 0) {
            throw std::runtime_error("ngtcp2 client");
        }
        ref.get_conn = [](ngtcp2_crypto_conn_ref* r) {
            return static_cast<ClientState*>(r->user_data)->conn;
        };
        ref.user_data = this;
        // QUIC has no EndOfEarlyData message, so GnuTLS must not produce one.
        gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NO_TICKETS | GNUTLS_NO_END_OF_EARLY_DATA);
        ngtcp2_crypto_gnutls_configure_client_session(session);
        gnutls_priority_set_direct(session, priorities, nullptr);
        gnutls_certificate_allocate_credentials(&credentials);
        // With an empty certificate the client has none to present, but the credentials object is
        // still set on the session below. Certificate and key are read as DER, without a password.
        if (!identity.certificate.empty()) {
            gnutls_datum_t certificate{const_cast<uint8_t*>(identity.certificate.data()),
                                       unsigned(identity.certificate.size())};
            gnutls_datum_t key{const_cast<uint8_t*>(identity.privateKey.data()),
                               unsigned(identity.privateKey.size())};
            gnutls_certificate_set_x509_key_mem2(credentials, &certificate, &key,
                                                 GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
        }
        gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
        gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                                unsigned(alpn.size())};
        gnutls_alpn_set_protocols(session, &protocol, 1, 0);
        gnutls_session_set_ptr(session, &ref);
        ngtcp2_conn_set_tls_native_handle(conn, session);
    }
    // The connection goes first, while the session it refers to still exists. The credentials go
    // last because the session uses them without owning them.
    ~ClientState() {
        ngtcp2_conn_del(conn);
        gnutls_deinit(session);
        gnutls_certificate_free_credentials(credentials);
    }
    // The path only points at this object's addresses, so it must not outlive the object.
    ngtcp2_path thePath() {
        ngtcp2_path path{};
        path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local);
        path.local.addrlen = sizeof local;
        path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&remote);
        path.remote.addrlen = sizeof remote;
        return path;
    }
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binding to port 0 lets the kernel pick a free port. Connecting fixes the peer, so plain send
// works and recv yields only that peer's datagrams.
int openSocket(const sockaddr_in* connectTo) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in any = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    if (connectTo) ::connect(fd, reinterpret_cast<const sockaddr*>(connectTo), sizeof *connectTo);
    return fd;
}

}  // namespace

struct RawQuicClient::Impl {
    int fd = -1;
    std::unique_ptr<ClientState> state;
    // ngtcp2 refers to accepted stream bytes rather than copying them, and may need them again for
    // a retransmission. This buffer must stay unchanged once sending has begun.
    std::vector<uint8_t> pending;
    std::size_t pendingSent = 0;
    int64_t stream = -1;
    bool completed = false;
    bool streamDataLeft = false;

    // This is the one place a stream is opened, so bytes queued after it has run are never sent.
    // If the stream cannot be opened, stream stays -1 and write sends no stream data.
    static int onHandshakeCompleted(ngtcp2_conn* conn, void* user) {
        auto* self = static_cast<Impl*>(user);
        self->completed = true;
        if (!self->pending.empty()) ngtcp2_conn_open_bidi_stream(conn, &self->stream, nullptr);
        return 0;
    }

    // Sends until ngtcp2 has nothing more to give, with 64 packets as the limit for one call. The
    // choice between stream data and other frames is made anew for each packet.
    void write() {
        uint8_t buffer[1452];
        uint64_t now = monotonicNow();
        for (int packets = 0; packets < 64; ++packets) {
            ngtcp2_path_storage storage;
            ngtcp2_path_storage_zero(&storage);
            ngtcp2_pkt_info info{};
            ngtcp2_ssize accepted = -1;
            ngtcp2_ssize written;
            bool withStream = stream >= 0 && pendingSent < pending.size();
            if (withStream) {
                ngtcp2_vec vector{pending.data() + pendingSent, pending.size() - pendingSent};
                // One packet may take only part of the data: of 3000 bytes it might accept 1100,
                // and the next round offers the other 1900. ngtcp2 sets FIN only on the packet
                // that carries the last byte, so passing the flag each time is right.
                written = ngtcp2_conn_writev_stream(
                    state->conn, &storage.path, &info, buffer, sizeof buffer, &accepted,
                    NGTCP2_WRITE_STREAM_FLAG_FIN, stream, &vector, 1, now);
            } else {
                // Stream -1 means no stream data; handshake messages, acknowledgements and
                // retransmissions still go out this way.
                written = ngtcp2_conn_writev_stream(
                    state->conn, &storage.path, &info, buffer, sizeof buffer, nullptr,
                    NGTCP2_WRITE_STREAM_FLAG_NONE, -1, nullptr, 0, now);
            }
            if (written <= 0) break;
            if (withStream && accepted > 0) {
                pendingSent += std::size_t(accepted);
                streamDataLeft = true;
            }
            ::send(fd, buffer, std::size_t(written), 0);
        }
        ngtcp2_conn_update_pkt_tx_time(state->conn, now);
    }
};

// The socket comes before the state, which reads its local address. Impl lives on the heap, so the
// pointer given to the callbacks stays valid. The closing write sends the first handshake packet
// without waiting for a pump.
RawQuicClient::RawQuicClient(uint16_t port, const QuicIdentity& identity, const std::string& alpn)
    : impl(std::make_unique<Impl>()) {
    sockaddr_in remote = loopback(port);
    impl->fd = openSocket(&remote);
    auto callbacks = clientCallbacks();
    callbacks.handshake_completed = Impl::onHandshakeCompleted;
    impl->state =
        std::make_unique<ClientState>(impl->fd, remote, identity, alpn, callbacks, impl.get());
    impl->write();
}

// Nothing is sent here; the server learns of the end only if close was called before.
RawQuicClient::~RawQuicClient() {
    impl->state.reset();
    ::close(impl->fd);
}

// Must be called before the handshake completes, as that is when the stream for these bytes is
// opened.
void RawQuicClient::sendWithFinished(std::vector<uint8_t> bytes) {
    impl->pending = std::move(bytes);
}

// Never waits, so the caller has to repeat it until the state it wants is reached. Received
// packets are read before the timer check, since they can move or cancel the timer, and write
// comes last to send what both steps made due.
void RawQuicClient::pump() {
    uint8_t buffer[65536];
    for (;;) {
        ssize_t length = ::recv(impl->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (length <= 0) break;
        ngtcp2_path path = impl->state->thePath();
        ngtcp2_pkt_info info{};
        if (ngtcp2_conn_read_pkt(impl->state->conn, &path, &info, buffer, std::size_t(length),
                                 monotonicNow()) != 0) {
            return;  // closed or draining: nothing more to send
        }
    }
    if (ngtcp2_conn_get_expiry(impl->state->conn) <= monotonicNow()) {
        if (ngtcp2_conn_handle_expiry(impl->state->conn, monotonicNow()) != 0) return;
    }
    impl->write();
}

bool RawQuicClient::handshakeCompleted() const {
    return impl->completed;
}

// Tells that ngtcp2 put at least one byte into a packet, not that the server received it.
bool RawQuicClient::sawStreamDataLeave() const {
    return impl->streamDataLeft;
}

// Sends an application close once; this method does not repeat it if the datagram is lost.
void RawQuicClient::close(uint64_t code, std::string_view reason) {
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_default(&error);
    ngtcp2_connection_close_error_set_application_error(
        &error, code, reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
    uint8_t buffer[1452];
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    ngtcp2_ssize written = ngtcp2_conn_write_connection_close(
        impl->state->conn, &storage.path, &info, buffer, sizeof buffer, &error, monotonicNow());
    if (written > 0) ::send(impl->fd, buffer, std::size_t(written), 0);
}

InitialFlood::InitialFlood(uint16_t port) {
    sockaddr_in remote = loopback(port);
    fd = openSocket(&remote);
}

InitialFlood::~InitialFlood() {
    ::close(fd);
}

// Each connection lives for one round of the loop, so its handshake never goes further. With a
// count of 40, replies are drained after the 16th and 32nd, and those to the last 8 wait for
// another collect.
void InitialFlood::send(std::size_t count) {
    sockaddr_in remote{};
    socklen_t length = sizeof remote;
    getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length);
    auto callbacks = clientCallbacks();
    uint8_t buffer[1452];
    for (std::size_t i = 0; i < count; ++i) {
        ClientState state(fd, remote, QuicIdentity{}, "vellox/1", callbacks, nullptr);
        ngtcp2_path_storage storage;
        ngtcp2_path_storage_zero(&storage);
        ngtcp2_pkt_info info{};
        ngtcp2_ssize written = ngtcp2_conn_writev_stream(
            state.conn, &storage.path, &info, buffer, sizeof buffer, nullptr,
            NGTCP2_WRITE_STREAM_FLAG_NONE, -1, nullptr, 0, monotonicNow());
        if (written > 0) {
            ::send(fd, buffer, std::size_t(written), 0);
            ++sent;
        }
        if (i % 16 == 15) collect();  // keep the socket's receive buffer from filling
    }
}

// Retries are counted per packet, but answered holds each connection ID once, as a server may send
// several datagrams to one connection. Only the first packet of a datagram is looked at.
void InitialFlood::collect() {
    uint8_t buffer[65536];
    for (;;) {
        ssize_t length = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (length <= 0) return;
        // A long header: form bit, packet type in bits 4-5 (3: Retry), version, then the
        // destination connection ID, which is the source ID of one of our connections.
        if (length < 7 || !(buffer[0] & 0x80)) continue;
        // A first byte of 0xF0 gives 0x30 >> 4 = 3, a Retry; 0xC0 gives 0, an Initial.
        int type = (buffer[0] & 0x30) >> 4;
        if (type == 3) {
            ++retries;
            continue;
        }
        // The ID length follows the first byte and the four version bytes, and the ID starts at
        // offset 6. An 18-byte ID thus needs a datagram of at least 24 bytes; shorter ones are
        // skipped before the copy.
        std::size_t idLength = buffer[5];
        if (std::size_t(length) < 6 + idLength) continue;
        std::string id(reinterpret_cast<char*>(buffer + 6), idLength);
        if (std::find(answered.begin(), answered.end(), id) == answered.end()) {
            answered.push_back(id);
        }
    }
}

}  // namespace vellox::platform
