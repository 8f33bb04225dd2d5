#pragma once

#include "Platform/SecretBytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/SerialQueue.h"

// The QUIC transport the Wi-Fi link stands on: a listener that accepts connections, connections
// that carry bidirectional streams and one datagram flow, and the TLS 1.3 facts the link binds
// itself to (the peer's certificate chain, the TLS version, the keying-material exporter).
//
// Every object lives on the serial queue it was made for: its operations are called there, and
// every handler and completion runs there, one at a time. A handler never runs from inside the
// operation that caused it. Stream bytes arrive in order; a datagram arrives whole or not at all;
// each send is completed exactly once; the TLS handshake waits for the verify handler's answer.
// The queue must outlive every object made on it.
namespace vellox::platform {

struct QuicError {
    std::string text;

    bool operator==(const QuicError&) const = default;
};

// Thrown when a listener or a connection cannot be made (no socket, a port in use, an identity
// the TLS library refuses, an address that is not numeric).
class QuicTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class QuicState : uint8_t { setup, waiting, ready, failed, cancelled };

// failed carries an error; the other states none. failed and cancelled are final.
using QuicStateHandler = std::function<void(QuicState state, std::optional<QuicError> error)>;

// What each end offers in its transport parameters. Both ends of the link use the same values.
struct QuicOptions {
    std::vector<std::string> applicationProtocols;  // ALPN, in order of preference
    uint64_t idleTimeoutMillis = 10'000;
    uint64_t maxDatagramFrameSize = 1200;  // 0 turns datagrams off
    uint64_t initialMaxBidiStreams = 4;    // streams the peer may open at once
    uint64_t initialMaxStreamData = 1'048'576;
    uint64_t initialMaxData = 4'194'304;
    // A handshake that has not finished after this long fails.
    uint64_t handshakeTimeoutNanos = 10'000'000'000;
};

// One side's TLS identity: a DER X.509 certificate and its P-256 private key as DER PKCS#8.
// Empty: this side shows no certificate (a server then fails every handshake).
struct QuicIdentity {
    std::vector<uint8_t> certificate;
    SecretBytes privateKey;
};

// The answer to one verify request. May be called from any thread; only the first call counts. A
// completion dropped without being called refuses, so a forgotten answer never lets a peer in.
using QuicVerifyCompletion = std::function<void(bool accept)>;
// Called on the queue once per handshake with the peer's certificate chain (DER, the peer's own
// certificate first; empty when the peer sent none). Nothing is sent to the peer after its
// certificate has arrived until the answer is given; a refusal fails the handshake on both sides.
using QuicVerifyHandler =
    std::function<void(std::vector<std::vector<uint8_t>> chain, QuicVerifyCompletion completion)>;
// The server's check: as above, with the client's numeric address (the source of its packets), so
// that what comes of a refusal can be told apart by sender.
using QuicClientVerifyHandler =
    std::function<void(const std::string& remoteAddress, std::vector<std::vector<uint8_t>> chain,
                       QuicVerifyCompletion completion)>;

// How one send is treated. A datagram not handed to the network within expirationNanos of its
// send (0: never expires) is completed with an error instead; identifier and priority only name
// the content for the caller.
struct QuicSendContext {
    std::string identifier;
    uint64_t expirationNanos = 0;
    double relativePriority = 0.5;
};

using QuicSendCompletion = std::function<void(std::optional<QuicError> error)>;

struct QuicInterface {
    enum class Kind : uint8_t { wifi, wiredEthernet, cellular, loopback, other };
    std::string name;
    Kind kind = Kind::other;

    bool operator==(const QuicInterface&) const = default;
};

// Where a connection runs: its two addresses (numeric text) and the interface that carries it.
struct QuicPath {
    std::string localAddress;
    uint16_t localPort = 0;
    std::string remoteAddress;
    uint16_t remotePort = 0;
    std::vector<QuicInterface> interfaces;
};

// A snapshot of the connection's transport figures.
struct QuicTransferReport {
    uint64_t smoothedRttNanos = 0;
    uint64_t minimumRttNanos = 0;
    uint64_t rttVarianceNanos = 0;
    uint64_t bytesSent = 0;           // UDP payload bytes handed to the network
    uint64_t bytesRetransmitted = 0;  // stream bytes sent again after a loss
};

// One bidirectional stream. Made unstarted; start() makes it ready (or failed when its connection
// is gone). Failed when the connection fails or the peer resets it; a failed stream's reads
// complete with its error, and bytes not yet read are dropped.
class QuicStream {
public:
    // bytes: what was read, in order (empty only with complete or an error); complete: the peer
    // finished its side and every byte has been delivered.
    using ReceiveCompletion = std::function<void(std::vector<uint8_t> bytes, bool complete,
                                                 std::optional<QuicError> error)>;

    virtual ~QuicStream() = default;

    virtual int64_t id() const = 0;
    virtual void setStateHandler(QuicStateHandler handler) = 0;
    virtual void start() = 0;
    // One read: completes once at least minimum bytes (at most maximum) are there, or the stream
    // is complete, or it fails. One read at a time; a second while one waits fails at once.
    virtual void receive(std::size_t minimum, std::size_t maximum,
                         ReceiveCompletion completion) = 0;
    // Queues the bytes behind earlier sends; isComplete finishes this side of the stream. The
    // completion runs once the bytes are on the network (or failed).
    virtual void send(std::vector<uint8_t> bytes, const QuicSendContext& context, bool isComplete,
                      QuicSendCompletion completion) = 0;
    // Resets both directions; pending reads and sends fail.
    virtual void cancel() = 0;
};

// The connection's datagram flow: one datagram per send and per call of the receive handler.
class QuicDatagramFlow {
public:
    // One datagram (error empty), or the flow's failure (datagram empty), after which the handler
    // is called no more. The bytes belong to the flow and are valid during the call only: a
    // receiver that keeps them copies them. In steady state receiving allocates nothing.
    using ReceiveHandler =
        std::function<void(std::span<const uint8_t> datagram, std::optional<QuicError> error)>;

    virtual ~QuicDatagramFlow() = default;

    virtual void setStateHandler(QuicStateHandler handler) = 0;
    virtual void start() = 0;
    // The one receiver: every datagram that arrives, in order, one call each. Datagrams that came
    // before the handler was set (also before the flow was opened) are kept, a few, in order, and
    // handed over first, never from inside this call. Setting another handler replaces it; an
    // empty one stops delivery, and datagrams are kept again until the next handler.
    virtual void setReceiveHandler(ReceiveHandler handler) = 0;
    // A datagram larger than maximumDatagramSize() fails at once ("datagram too large").
    virtual void send(std::vector<uint8_t> datagram, const QuicSendContext& context,
                      QuicSendCompletion completion) = 0;
    // The largest datagram that fits a packet on the current path and the peer's frame limit; 0
    // when the peer takes no datagrams or the connection is not ready.
    virtual std::size_t maximumDatagramSize() const = 0;
    virtual void cancel() = 0;
};

// One QUIC connection (the link's connection group). Made unstarted: a client connection dials
// at start(); a server connection comes from its listener only once its handshake is done and the
// verify handler accepted, and reports ready from start() on. A client is ready once the
// handshake is done, the verify handler accepted and the server has confirmed the handshake (so
// the server has accepted the client's certificate).
class QuicConnection {
public:
    virtual ~QuicConnection() = default;

    virtual void setStateHandler(QuicStateHandler handler) = 0;
    // Streams that the peer opens, in the order they appear; none before the verify handler has
    // accepted the peer (a refused peer's streams are dropped unseen).
    virtual void setNewStreamHandler(std::function<void(std::shared_ptr<QuicStream>)> handler) = 0;
    virtual void start() = 0;
    // Closes the connection (telling the peer) and reports cancelled.
    virtual void cancel() = 0;

    // A new stream of our own, unstarted; nothing when the connection is not ready or the peer's
    // stream limit is reached.
    virtual std::shared_ptr<QuicStream> openStream() = 0;
    // The datagram flow; nothing when not ready, when the peer takes no datagrams or when it was
    // opened already.
    virtual std::shared_ptr<QuicDatagramFlow> openDatagramFlow() = 0;

    // TLS facts, valid once the handshake has carried them (empty, 0 or nothing before).
    virtual std::vector<std::vector<uint8_t>> peerCertificateChain() const = 0;
    virtual uint16_t tlsVersion() const = 0;  // 0x0304 for TLS 1.3
    virtual bool earlyDataAccepted() const = 0;
    virtual std::string applicationProtocol() const = 0;
    // The TLS exporter (RFC 8446 section 7.5); no context and an empty one differ in TLS 1.2
    // only. Nothing before the handshake is done or when the library refuses.
    virtual std::optional<std::vector<uint8_t>>
    exportKeyingMaterial(std::string_view label, std::span<const uint8_t> context,
                         std::size_t length) const = 0;

    virtual std::optional<QuicPath> currentPath() const = 0;
    virtual QuicTransferReport transferReport() const = 0;
};

// Accepts connections on one UDP port. A connection is handed on only once its handshake is done
// and the verify handler accepted the peer; handshakes under way are capped, and past a few a
// client must first prove its address (a QUIC Retry).
class QuicListener {
public:
    virtual ~QuicListener() = default;

    virtual void setStateHandler(QuicStateHandler handler) = 0;
    virtual void
    setNewConnectionHandler(std::function<void(std::shared_ptr<QuicConnection>)> handler) = 0;
    // Reports ready and begins accepting.
    virtual void start() = 0;
    // Stops accepting; connections already handed on go on, handshakes under way end.
    virtual void cancel() = 0;
    virtual uint16_t port() const = 0;
};

// Which network a listener or connection may use and how its packets are marked. Peer-to-peer
// Wi-Fi and a required interface have no counterpart on every system: an implementation that
// cannot honour them accepts them and runs on the machine's ordinary routes.
struct QuicRouteOptions {
    enum class ServiceClass : uint8_t { bestEffort, interactiveVoice };

    bool includePeerToPeer = false;
    std::optional<QuicInterface> requiredInterface;
    std::optional<QuicInterface::Kind> requiredInterfaceKind;
    ServiceClass serviceClass = ServiceClass::bestEffort;

    bool operator==(const QuicRouteOptions&) const = default;
};

struct QuicListenerParameters {
    QuicOptions options;
    QuicRouteOptions route;
    QuicIdentity identity;
    QuicClientVerifyHandler verify;  // the server asks every client for a certificate
    std::string host = "::";         // numeric; "::" takes IPv4 and IPv6
    uint16_t port = 0;               // 0: any
};

struct QuicClientParameters {
    QuicOptions options;
    QuicRouteOptions route;
    QuicIdentity identity;
    QuicVerifyHandler verify;
    std::string host;  // numeric IPv4 or IPv6 address of the server
    uint16_t port = 0;
};

// Makes listeners and client connections. Both throw QuicTransportError when they cannot be made.
class QuicTransport {
public:
    virtual ~QuicTransport() = default;
    virtual std::shared_ptr<QuicListener> makeListener(const QuicListenerParameters& parameters,
                                                       SerialQueue& queue) = 0;
    virtual std::shared_ptr<QuicConnection> makeConnection(const QuicClientParameters& parameters,
                                                           SerialQueue& queue) = 0;
};

}  // namespace vellox::platform
