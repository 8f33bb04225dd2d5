/*
 * Turns first packets from unknown clients on one UDP socket into server connections, and hands
 * over those that are admitted. The constructor opens the socket and starts reading, but packets
 * reach accept() only once start() has installed the endpoint's hook. accept() drops the packet,
 * answers with a Retry, or creates a connection, which then waits in the handshakes map until its
 * admission handler calls admit(). That map is also what the limits are counted from, so each
 * entry has to leave it through admit() or cancel().
 */
#include "PlatformLinux/NgtcpListener.h"

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>

#include "PlatformLinux/NgtcpConnection.h"
#include "PlatformLinux/NgtcpSupport.h"
#include "PlatformLinux/SocketServiceClass.h"
#include "PlatformLinux/TlsCredentials.h"
#include "PlatformLinux/UdpEndpoint.h"

namespace vellox::platform {

namespace {

// Handshakes under way before a client without a Retry token is asked to prove its address.
constexpr std::size_t handshakesBeforeRetry = 4;
// Handshakes under way at most, from all addresses and from one; packets past them are dropped
// (the client sends its Initial again and gets in once room is made).
constexpr std::size_t maxHandshakes = 32;
constexpr std::size_t maxHandshakesPerAddress = 8;
// Nanoseconds, the unit of ngtcp2 timestamps: a token is good for 10 seconds.
constexpr uint64_t retryTokenLifetime = 10'000'000'000;

}  // namespace

NgtcpListener::NgtcpListener(SerialQueue& queue, const QuicListenerParameters& parameters)
    : queue(queue), options(parameters.options), verify(parameters.verify),
      credentials(std::make_shared<TlsCredentials>(parameters.identity)) {
    auto [address, length] = numericAddress(parameters.host, parameters.port);
    int fd = openUdpSocket(reinterpret_cast<sockaddr*>(&address), length);
    markFailure = markServiceClass(fd, parameters.route.serviceClass);
    endpoint = std::make_shared<UdpEndpoint>(queue, fd);
    endpoint->startReading();
    randomFill(tokenSecret.data(), tokenSecret.size());
}

NgtcpListener::~NgtcpListener() {
    if (endpoint) endpoint->onUnknown = nullptr;
}

void NgtcpListener::start() {
    if (started || cancelled) return;
    started = true;
    std::weak_ptr<NgtcpListener> weak = weak_from_this();
    // The hook holds the listener weakly, because connections share the endpoint and can keep it
    // alive after the listener is gone.
    endpoint->onUnknown = [weak](const sockaddr* from, socklen_t length, const uint8_t* data,
                                 std::size_t size) {
        if (auto self = weak.lock()) self->accept(from, length, data, size);
    };
    reportState(QuicState::ready);
}

void NgtcpListener::cancel() {
    if (cancelled) return;
    cancelled = true;
    endpoint->onUnknown = nullptr;
    // Handshakes under way were never handed on: they end with the listener.
    auto unfinished = std::move(handshakes);
    // The map is emptied before any connection is cancelled: if cancelling one reports back to
    // admit(), that call finds no entry and cannot erase from the map being walked.
    handshakes.clear();
    for (auto& [key, handshake] : unfinished)
        handshake.connection->cancel();
    reportState(QuicState::cancelled);
}

uint16_t NgtcpListener::port() const {
    return addressPort(reinterpret_cast<const sockaddr*>(&endpoint->local));
}

void NgtcpListener::reportState(QuicState state) {
    std::weak_ptr<NgtcpListener> weak = weak_from_this();
    // Posted, so the handler never runs inside start() or cancel(); it is looked up when the turn
    // runs, so one set in the meantime still hears the state.
    queue.post([weak, state] {
        if (auto self = weak.lock()) {
            if (self->stateHandler) self->stateHandler(state, std::nullopt);
        }
    });
}

void NgtcpListener::accept(const sockaddr* from, socklen_t length, const uint8_t* data,
                           std::size_t size) {
    ngtcp2_pkt_hd header{};
    if (ngtcp2_accept(&header, data, size) != 0) return;  // not a client's first Initial
    if (header.type != NGTCP2_PKT_INITIAL) return;        // early data for a connection we lack
    std::string host = addressText(from);
    // Checked before the token, so even a client that has proven its address is dropped while the
    // limits are reached.
    if (handshakes.size() >= maxHandshakes || handshakesFrom(host) >= maxHandshakesPerAddress) {
        return;
    }
    ngtcp2_cid originalDcid{};
    bool proven = false;
    // A token of another kind is not an error; the client just counts as unproven.
    if (header.token.len > 0 && header.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
        // Succeeds only for the address, version and connection ID the Retry was made for, and
        // recovers the ID the client first chose, which setUpServer() is given.
        if (ngtcp2_crypto_verify_retry_token(&originalDcid, header.token.base, header.token.len,
                                             tokenSecret.data(), tokenSecret.size(), header.version,
                                             reinterpret_cast<const ngtcp2_sockaddr*>(from), length,
                                             &header.dcid, retryTokenLifetime, queue.now()) != 0) {
            return;  // forged, stale or from another address: dropped
        }
        proven = true;
    }
    // With 0 to 3 handshakes in the map a client goes straight on; with 4, the next one without a
    // valid token gets a Retry, and no entry is stored for it.
    if (!proven && handshakes.size() >= handshakesBeforeRetry) {
        sendRetry(from, length, header.version, header.scid.data, header.scid.datalen,
                  header.dcid.data, header.dcid.datalen);
        return;
    }
    QuicVerifyHandler check;
    if (verify) {
        check = [verify = verify, host](std::vector<std::vector<uint8_t>> chain,
                                        QuicVerifyCompletion completion) {
            verify(host, std::move(chain), std::move(completion));
        };
    }
    auto connection =
        std::make_shared<NgtcpConnection>(queue, endpoint, true, options, credentials, check);
    if (!connection->setUpServer(from, length, header, proven ? &originalDcid : nullptr)) return;
    std::weak_ptr<NgtcpListener> weak = weak_from_this();
    // Only a lookup key, never dereferenced in admit(). Capturing the shared pointer instead would
    // make the connection own itself through its own handler.
    NgtcpConnection* key = connection.get();
    connection->setAdmissionHandler([weak, key](bool admitted) {
        if (auto self = weak.lock()) self->admit(key, admitted);
    });
    // Must come before onPacket(): should the first packet already settle the admission, admit()
    // has to find the entry.
    handshakes.emplace(key, Handshake{connection, host});
    connection->onPacket(from, length, data, size);
}

void NgtcpListener::sendRetry(const sockaddr* from, socklen_t length, uint32_t version,
                              const uint8_t* clientScid, std::size_t clientScidLength,
                              const uint8_t* dcid, std::size_t dcidLength) {
    ngtcp2_cid clientId{}, firstDcid{}, retryScid{};
    ngtcp2_cid_init(&clientId, clientScid, clientScidLength);
    ngtcp2_cid_init(&firstDcid, dcid, dcidLength);
    // The client sends its next Initial to this fresh ID, so it comes back as header.dcid, against
    // which accept() verifies the token.
    retryScid.datalen = cidLength;
    randomFill(retryScid.data, cidLength);
    uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
    ngtcp2_ssize tokenLength =
        ngtcp2_crypto_generate_retry_token(token, tokenSecret.data(), tokenSecret.size(), version,
                                           reinterpret_cast<const ngtcp2_sockaddr*>(from), length,
                                           &retryScid, &firstDcid, queue.now());
    if (tokenLength < 0) return;
    uint8_t packet[maxUdpPayload];
    ngtcp2_ssize written =
        ngtcp2_crypto_write_retry(packet, sizeof packet, version, &clientId, &retryScid, &firstDcid,
                                  token, static_cast<std::size_t>(tokenLength));
    if (written > 0) endpoint->send(from, length, packet, static_cast<std::size_t>(written));
}

void NgtcpListener::admit(NgtcpConnection* key, bool admitted) {
    auto found = handshakes.find(key);
    if (found == handshakes.end()) return;
    // Taken out before the erase, so the connection stays alive for the rest of this call,
    // whichever way it ends.
    auto connection = std::move(found->second.connection);
    handshakes.erase(found);
    if (!admitted) return;  // failed or timed out: dropped here, never seen
    if (cancelled || !newConnectionHandler) {
        connection->cancel();
        return;
    }
    newConnectionHandler(connection);
}

std::size_t NgtcpListener::handshakesFrom(const std::string& host) const {
    return static_cast<std::size_t>(
        std::count_if(handshakes.begin(), handshakes.end(),
                      [&](const auto& entry) { return entry.second.host == host; }));
}

}  // namespace vellox::platform
