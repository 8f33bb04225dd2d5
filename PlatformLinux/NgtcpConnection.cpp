#include "PlatformLinux/NgtcpConnection.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "PlatformLinux/NgtcpDatagramFlow.h"
#include "PlatformLinux/NgtcpStream.h"
#include "PlatformLinux/NgtcpSupport.h"

namespace vellox::platform {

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
    // The server acknowledges what the iPad sends in the turn that reads it. Left to ngtcp2, an
    // acknowledgement waits an eighth of the round trip for a second packet; pen samples come
    // 4 ms apart, so none comes, and on a Wi-Fi round trip that wait is a second wake-up of the
    // receiver for every sample, for the same number of acknowledgements. Packets read in one
    // turn still share one.
    if (server) s.ack_thresh = 1;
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
    cids.emplace_back(scid.data, scid.datalen);
    endpoint->add(cids.back(), weak_from_this());
}

bool NgtcpConnection::setUpServer(const sockaddr* remoteAddress, socklen_t length,
                                  const ngtcp2_pkt_hd& hd, const ngtcp2_cid* originalDcid) {
    std::memcpy(&remote, remoteAddress, length);
    remoteLength = length;
    ngtcp2_cid scid{};
    scid.datalen = cidLength;
    randomFill(scid.data, cidLength);
    auto c = callbacks();
    auto s = settings();
    auto p = transportParameters();
    p.original_dcid = hd.dcid;
    if (originalDcid) {
        // After a Retry: the client now addresses the ID our Retry gave it, and its token proves
        // the address it writes from.
        p.original_dcid = *originalDcid;
        p.retry_scid = hd.dcid;
        p.retry_scid_present = 1;
        s.token = hd.token;
    }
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
    cids.emplace_back(hd.dcid.data, hd.dcid.datalen);
    endpoint->add(cids.back(), weak_from_this());
    cids.emplace_back(scid.data, scid.datalen);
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
    self->cids.emplace_back(cid->data, cid->datalen);
    self->endpoint->add(self->cids.back(), self->weak_from_this());
    return 0;
}

int NgtcpConnection::onRemoveConnectionId(ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
    auto* self = static_cast<NgtcpConnection*>(user);
    ConnectionIdKey key(cid->data, cid->datalen);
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
    // A peer can open a stream in the very packet that ends its handshake, before we have judged
    // its certificate: the stream and its bytes stay here until the verdict is in.
    if (self->verdict != Verdict::accepted) {
        self->withheldStreams.push_back(stream);
    } else {
        self->announceStream(stream);
    }
    return 0;
}

void NgtcpConnection::announceStream(const std::shared_ptr<NgtcpStream>& stream) {
    std::weak_ptr<NgtcpConnection> weak = weak_from_this();
    queue.post([weak, stream] {
        auto owner = weak.lock();
        if (!owner || owner->finished) return;
        if (!owner->started) {
            owner->earlyStreams.push_back(stream);
        } else if (owner->newStreamHandler) {
            owner->newStreamHandler(stream);
        }
    });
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
    // Only kept here: the handler hears of it once ngtcp2 has returned (see onPacket).
    if (auto flow = self->datagramFlow.lock()) {
        flow->received(data, length, self->streamBytesWaiting());
    } else if (self->earlyDatagrams.size() < maxEarlyDatagrams) {
        self->earlyDatagrams.emplace_back(data, data + length);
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

namespace {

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

}  // namespace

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
        withheldStreams.clear();  // dropped unseen with the connection
        ngtcp2_connection_close_error closeError;
        ngtcp2_connection_close_error_default(&closeError);
        ngtcp2_connection_close_error_set_transport_error_tls_alert(
            &closeError, tlsAlertBadCertificate, nullptr, 0);
        closeWith(closeError);
        terminate(QuicState::failed, QuicError{"peer certificate refused"});
        return;
    }
    verdict = Verdict::accepted;
    auto withheld = std::move(withheldStreams);
    withheldStreams.clear();
    for (auto& stream : withheld)
        announceStream(stream);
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
    tellAdmission(true);
}
}  // namespace vellox::platform
