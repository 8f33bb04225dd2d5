/*
 * Moves packets between a UDP endpoint and one ngtcp2 connection, and ends that connection when
 * the peer, a timer or the application says so. Received packets go into ngtcp2, then lead to a
 * flush, which writes what ngtcp2, the streams and the datagram queue have to send and arms the
 * one timer for ngtcp2's next expiry. All of this belongs on the connection's serial queue;
 * application handlers called from here are posted to it, so they do not run in the middle of a
 * write. The endings shown here meet in terminate(), which sets the finished flag that the other
 * methods test first. States and streams that come before start() are kept and told by it.
 */
#include "PlatformLinux/NgtcpConnection.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>

#include "PlatformLinux/NgtcpDatagramFlow.h"
#include "PlatformLinux/NgtcpStream.h"
#include "PlatformLinux/NgtcpSupport.h"

namespace vellox::platform {

// ---- reading, writing, timers

void NgtcpConnection::onPacket(const sockaddr* from, socklen_t fromLength, const uint8_t* data,
                               std::size_t length) {
    if (finished) return;
    // While the verify handler's answer is awaited, ngtcp2 is left untouched: flush() and
    // onTimer() return early too. Packets are copied, since the caller's buffer need not outlive
    // this call, and those above the limit are dropped as if the network had lost them.
    if (verdict == Verdict::pending) {
        if (heldPackets.size() < maxHeldPackets) {
            sockaddr_storage storage{};
            std::memcpy(&storage, from, std::min<std::size_t>(fromLength, sizeof storage));
            heldPackets.emplace_back(storage, std::vector<uint8_t>(data, data + length));
        }
        return;
    }
    // What runs below may let go of the last other reference to this connection, while members are
    // still used afterwards.
    auto keep = shared_from_this();
    ngtcp2_path thePath = path();
    ngtcp2_pkt_info info{};
    // ngtcp2 runs the connection's callbacks inside this call, so streams, handshake flags and
    // stored datagrams may have changed when it returns.
    int rv = ngtcp2_conn_read_pkt(conn, &thePath, &info, data, length, queue.now());
    if (rv != 0) {
        // Draining means the peer's close has arrived. Nothing may be sent in that state, so this
        // branch terminates without closeWith().
        if (rv == NGTCP2_ERR_DRAINING) {
            ngtcp2_connection_close_error closeError;
            ngtcp2_conn_get_connection_close_error(conn, &closeError);
            std::string text = "closed by the peer";
            if (closeError.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT &&
                closeError.error_code >= 0x100 && closeError.error_code < 0x200) {
                // TLS alerts travel as 0x100 plus the alert number: code 0x128 becomes "TLS alert
                // 40".
                text = "refused by the peer (TLS alert " +
                       std::to_string(closeError.error_code - 0x100) + ")";
            } else if (closeError.error_code != 0) {
                text += " (code " + std::to_string(closeError.error_code) + ")";
            }
            // The reason is the peer's own text: never passed on as it came.
            std::string reason = peerReasonText(closeError.reason, closeError.reasonlen);
            if (!reason.empty()) text += ": " + reason;
            // The datagrams the peer sent before its close reach their reader before the close
            // reaches anyone: read with it in one turn (after a stall here), they would otherwise
            // come after the link they belong to had ended.
            if (auto flow = datagramFlow.lock()) flow->peerClosed();
            if (finished) return;
            terminate(QuicState::failed, QuicError{text});
            return;
        }
        // ngtcp2 asks here for the connection to be dropped silently, so no close packet is
        // written.
        if (rv == NGTCP2_ERR_DROP_CONN) {
            terminate(QuicState::failed, QuicError{"connection dropped"});
            return;
        }
        // For the remaining errors the peer is told why. The close packet is written before
        // terminate() takes the connection off the endpoint.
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
    // Datagrams the packet carried go to their handler now, outside ngtcp2's callbacks and with no
    // turn of the queue in between, unless stream bytes that came before them still wait for
    // theirs.
    if (auto flow = datagramFlow.lock()) flow->deliverArrived();
    // A datagram handler may have ended the connection during the delivery.
    if (finished) return;
    // Reading from the socket: the endpoint flushes once the turn's packets are read, which
    // spares a posted task per packet.
    if (!endpoint->flushAfterReads(keep)) scheduleFlush();
}

bool NgtcpConnection::streamBytesWaiting() const {
    return std::any_of(streams.begin(), streams.end(),
                       [](const auto& entry) { return entry.second->deliveryPending(); });
}

// Collapses many requests into one posted flush. The flag is cleared before flush() runs, so that
// a flush which reaches its packet limit can post the next one.
void NgtcpConnection::scheduleFlush() {
    if (flushPosted || finished) return;
    flushPosted = true;
    // The posted task holds only a weak reference, so a waiting flush does not keep a released
    // connection alive.
    std::weak_ptr<NgtcpConnection> weak = weak_from_this();
    queue.post([weak] {
        if (auto owner = weak.lock()) {
            owner->flushPosted = false;
            owner->flush();
        }
    });
}

void NgtcpConnection::send(const uint8_t* data, std::size_t length) {
    // Counts whole UDP payloads, so packet overhead, retransmissions and close packets are part of
    // the total in transferReport().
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
    // With streams 0, 4 and 8 and stream 4 written last, the split is at 8: the search tries 8,
    // then 0, then 4. The initial -1 puts the split at the first stream.
    auto split = streams.upper_bound(lastWrittenStream);
    if (auto* stream = pick(split, streams.end())) return stream;
    return pick(streams.begin(), split);
}

void NgtcpConnection::flush() {
    // A flush asked for by reads between this connection's own packets: the write under way
    // goes on and covers it.
    if (finished || !conn || verdict == Verdict::pending || flushing) return;
    auto keep = shared_from_this();
    flushing = true;
    // Clears the flag on every way out, early returns included; left set, it would block all later
    // flushes. It refers to a member, so it is declared after keep and thus destroyed before it.
    struct Done {
        bool& flushing;
        ~Done() { flushing = false; }
    } done{flushing};
    if (!writePackets()) return;
    // An expiry that passed while the packets went out (mostly the pacing of what was just sent,
    // due a few microseconds after the write began) is handled now, once: through the timer it
    // would cost a turn of the queue and two resets of the kernel's timer for each packet.
    if (ngtcp2_conn_get_expiry(conn) <= queue.now()) {
        // A false result means that the connection has ended, and no timer may be armed for it any
        // more.
        if (!handleExpiry() || !writePackets()) return;
    }
    armTimer();
}

// Each round offers ngtcp2 one datagram, one stream's data or nothing. The MORE flags let several
// of these share a packet: ngtcp2 then answers WRITE_MORE, and the unfinished packet stays in the
// buffer until a later round completes it. The same buffer must therefore serve the whole loop,
// and nothing is sent before a positive size comes back.
bool NgtcpConnection::writePackets() {
    uint8_t buffer[maxUdpPayload];
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    uint64_t now = queue.now();
    // Streams that ngtcp2 refused during this write. Without the set, the round robin would pick
    // the same refused stream again and never end.
    std::set<int64_t> blocked;
    std::size_t packets = 0;
    bool packetLeft = false;
    while (packets < maxPacketsPerFlush) {
        // Between two whole packets (never inside one ngtcp2 is still building), what came in
        // meanwhile is read first: a pen datagram waits behind one packet of a long write (a
        // frame of video), not behind all of it. What it brings may unblock streams.
        if (packetLeft) {
            packetLeft = false;
            if (endpoint->readBetweenWrites(*this)) {
                if (finished) return false;
                // The packets just read gave ngtcp2 newer timestamps, and its clock must not run
                // backwards.
                now = queue.now();
                blocked.clear();
            }
        }
        // Datagrams past their expiry are dropped before they take room.
        while (!outgoingDatagrams.empty() && outgoingDatagrams.front().deadline != 0 &&
               outgoingDatagrams.front().deadline <= now) {
            // Only the front is checked, so a datagram with an earlier deadline further back is
            // dropped once it gets to the front. The completion is posted, as it could otherwise
            // queue a new datagram in the middle of this loop.
            auto expired = std::move(outgoingDatagrams.front());
            outgoingDatagrams.pop_front();
            queue.post([completion = std::move(expired.completion)] {
                if (completion) completion(QuicError{"datagram expired"});
            });
        }
        ngtcp2_ssize written;
        // The front datagram goes once the stream bytes handed over before it are out, or when
        // no stream can write now (blocked, reset), so that it never waits on a stalled stream.
        NgtcpStream* stream = nullptr;
        bool datagram = !outgoingDatagrams.empty() && readyReported &&
                        streamBytesWritten >= outgoingDatagrams.front().afterStreamBytes;
        // Stream data may go as soon as the handshake has completed, whereas datagrams wait until
        // the ready state has been reported.
        if (!datagram && (readyReported || handshakeCompleted)) {
            stream = nextStreamToWrite(blocked);
            datagram = !stream && !outgoingDatagrams.empty() && readyReported;
        }
        if (datagram) {
            auto& front = outgoingDatagrams.front();
            ngtcp2_vec vector{front.bytes.data(), front.bytes.size()};
            int accepted = 0;
            written = ngtcp2_conn_writev_datagram(conn, &storage.path, &info, buffer, sizeof buffer,
                                                  &accepted, NGTCP2_WRITE_DATAGRAM_FLAG_MORE,
                                                  nextDatagramId, &vector, 1, now);
            // An invalid argument is taken as a datagram that is too large. It fails alone and
            // leaves the queue, and the connection goes on.
            bool refused = written == NGTCP2_ERR_INVALID_ARGUMENT;
            // Accepted means placed in a packet, not received by the peer, and that is all a
            // successful completion says. If it was not accepted but a packet came back, that
            // packet had no room for it: the packet is sent and the datagram is offered again in
            // the next round.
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
                return false;
            }
            // Not taken and nothing written: no congestion room now; the datagram waits.
        } else if (stream) {
            ngtcp2_vec vectors[16];
            bool fin = false;
            // At most 16 pieces are offered at a time; the rest follows in later rounds.
            std::size_t count = stream->unsent(vectors, 16, fin);
            uint32_t flags =
                NGTCP2_WRITE_STREAM_FLAG_MORE | (fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0);
            // Stays at -1 when the packet carries no frame of this stream. Zero is a real result,
            // for instance a frame that only ends the stream, so the test below is for zero or
            // more.
            ngtcp2_ssize accepted = -1;
            written =
                ngtcp2_conn_writev_stream(conn, &storage.path, &info, buffer, sizeof buffer,
                                          &accepted, flags, stream->id(), vectors, count, now);
            if (written < 0) {
                // These errors concern this stream alone: it is out of flow control credit, its
                // write side is shut or ngtcp2 no longer knows it. It is passed over and the
                // others go on.
                if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED ||
                    written == NGTCP2_ERR_STREAM_SHUT_WR ||
                    written == NGTCP2_ERR_STREAM_NOT_FOUND) {
                    blocked.insert(stream->id());
                    continue;
                }
                if (written == NGTCP2_ERR_WRITE_MORE) {
                    streamBytesWritten += static_cast<uint64_t>(accepted);
                    stream->wrote(static_cast<std::size_t>(accepted), fin);
                    continue;
                }
                fail(ngtcp2_strerror(static_cast<int>(written)));
                return false;
            }
            if (accepted >= 0) {
                streamBytesWritten += static_cast<uint64_t>(accepted);
                stream->wrote(static_cast<std::size_t>(accepted), fin);
            }
        } else {
            // Stream -1 means no stream data. This call completes a packet begun with the MORE
            // flags and also writes what ngtcp2 has of its own, such as handshake data,
            // acknowledgements and retransmissions.
            written = ngtcp2_conn_writev_stream(conn, &storage.path, &info, buffer, sizeof buffer,
                                                nullptr, NGTCP2_WRITE_STREAM_FLAG_NONE, -1, nullptr,
                                                0, now);
            if (written < 0) {
                fail(ngtcp2_strerror(static_cast<int>(written)));
                return false;
            }
        }
        // Zero means there is nothing to send, or that congestion control or pacing does not allow
        // it now.
        if (written == 0) break;
        send(buffer, static_cast<std::size_t>(written));
        ++packets;
        packetLeft = true;
    }
    // At the limit there may be more to send. It goes in a posted flush, so that other work on the
    // queue gets its turn.
    if (packets == maxPacketsPerFlush) scheduleFlush();
    // Tells ngtcp2 that the burst is over, from which it works out when pacing allows the next
    // one. That time is part of the expiry, so flush() reads the expiry only after this call.
    ngtcp2_conn_update_pkt_tx_time(conn, now);
    return true;
}

void NgtcpConnection::armTimer() {
    if (finished) return;
    if (!timer) {
        // The connection owns the timer, so a strong reference in its handler would keep both
        // alive for ever.
        std::weak_ptr<NgtcpConnection> weak = weak_from_this();
        timer = queue.oneShot([weak] {
            if (auto owner = weak.lock()) owner->onTimer();
        });
    }
    ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
    // Most packets leave the expiry where it was: the timer is left alone then.
    if (timer->isArmed() && expiry == armedExpiry) return;
    armedExpiry = expiry;
    // The largest value means that ngtcp2 has no timer running.
    if (expiry == UINT64_MAX) {
        timer->disarm();
    } else {
        timer->arm(expiry);
    }
}

void NgtcpConnection::onTimer() {
    if (finished || verdict == Verdict::pending) return;
    // Handling an expiry only changes ngtcp2's state. The flush sends what became due, such as a
    // probe, and arms the timer again.
    if (handleExpiry()) flush();
}

bool NgtcpConnection::handleExpiry() {
    int rv = ngtcp2_conn_handle_expiry(conn, queue.now());
    // Both timeouts end the connection without a close packet; other errors go through fail(),
    // which tries to send one.
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
        terminate(QuicState::failed, QuicError{"idle timeout"});
        return false;
    }
    if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        terminate(QuicState::failed, QuicError{"handshake timed out"});
        return false;
    }
    if (rv != 0) {
        fail(ngtcp2_strerror(rv));
        return false;
    }
    return true;
}

// ---- closing

void NgtcpConnection::closeWith(const ngtcp2_connection_close_error& closeError) {
    // Once closing or draining has begun, no further close is written. A failed write is ignored,
    // because the callers terminate the connection in any case.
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
    // The peer gets only a general internal error; the text stays on this side.
    ngtcp2_connection_close_error_set_transport_error(&closeError, NGTCP2_INTERNAL_ERROR, nullptr,
                                                      0);
    closeWith(closeError);
    terminate(QuicState::failed, QuicError{std::move(text)});
}

void NgtcpConnection::terminate(QuicState state, std::optional<QuicError> finalError) {
    if (finished) return;
    auto keep = shared_from_this();
    // Set before anything is told, so that calls coming back from streams or the datagram flow
    // find the connection finished and this method runs only once.
    finished = true;
    error = finalError;
    if (timer) timer->cancel();
    heldPackets.clear();
    withheldStreams.clear();
    // Datagrams still queued get their completion too, with the final error or, after a plain
    // cancel, "connection cancelled".
    auto lost = std::move(outgoingDatagrams);
    outgoingDatagrams.clear();
    for (auto& datagram : lost) {
        queue.post([completion = std::move(datagram.completion), finalError] {
            if (completion)
                completion(finalError ? *finalError : QuicError{"connection cancelled"});
        });
    }
    // Moved out first, so that the loop does not depend on a map which the streams' reactions
    // could reach.
    auto open = std::move(streams);
    streams.clear();
    for (auto& [id, stream] : open)
        stream->connectionFinished(finalError);
    if (auto flow = datagramFlow.lock()) flow->connectionFinished(finalError);
    endpoint->removeAll(this);
    cids.clear();
    report(state, std::move(finalError));
    tellAdmission(false);
}

void NgtcpConnection::tellAdmission(bool admitted) {
    if (!admissionHandler) return;
    queue.post([handler = std::move(admissionHandler), admitted] { handler(admitted); });
    // A moved-from function has no guaranteed state; the explicit null ensures that the handler is
    // told once. After an admission, the call from terminate() thus does nothing.
    admissionHandler = nullptr;
}

void NgtcpConnection::report(QuicState state, std::optional<QuicError> reportedError) {
    // Kept in order for start(), which reports them again once the flag is set.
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
    // Must come before the loop: report() would otherwise store the states again instead of
    // posting them. States are posted ahead of the early streams, so the application hears of them
    // first.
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
    // QUIC does not allow an application close in handshake packets, so before completion the
    // default transport close with no error is used.
    if (handshakeCompleted) {
        ngtcp2_connection_close_error_set_application_error(&closeError, 0, nullptr, 0);
    }
    closeWith(closeError);
    terminate(QuicState::cancelled, std::nullopt);
}

// ---- streams and datagrams, connection side

std::shared_ptr<NgtcpStream> NgtcpConnection::adoptStream(int64_t id) {
    // The map owns the stream and the stream refers back weakly, so the two do not keep each other
    // alive.
    auto stream = std::make_shared<NgtcpStream>(weak_from_this(), queue, id);
    streams[id] = stream;
    return stream;
}

std::shared_ptr<QuicStream> NgtcpConnection::openStream() {
    if (!isReady()) return nullptr;
    int64_t id = -1;
    // Fails when the peer's limit on open streams is reached; the caller then gets null, as it
    // does before the connection is ready.
    if (ngtcp2_conn_open_bidi_stream(conn, &id, nullptr) != 0) return nullptr;
    return adoptStream(id);
}

void NgtcpConnection::resetStream(int64_t id) {
    if (finished) return;
    // Ends both directions with application code 0. The flush below sends the frames that tell the
    // peer.
    ngtcp2_conn_shutdown_stream(conn, id, 0);
    streams.erase(id);
    scheduleFlush();
}

void NgtcpConnection::releaseStreamData(int64_t id, std::size_t length) {
    if (finished || length == 0) return;
    // Gives the peer credit for bytes that were consumed: after 4096 bytes, both limits rise by
    // 4096. If only the stream's limit rose, the connection's limit would run out in time and
    // stall all streams.
    ngtcp2_conn_extend_max_stream_offset(conn, id, length);
    ngtcp2_conn_extend_max_offset(conn, length);
    scheduleFlush();
}

std::shared_ptr<QuicDatagramFlow> NgtcpConnection::openDatagramFlow() {
    if (!isReady() || datagramFlowOpened) return nullptr;
    const ngtcp2_transport_params* peer = ngtcp2_conn_get_remote_transport_params(conn);
    // Both sides must have offered datagrams with a size above zero.
    if (!peer || peer->max_datagram_frame_size == 0 || options.maxDatagramFrameSize == 0) {
        return nullptr;
    }
    auto flow = std::make_shared<NgtcpDatagramFlow>(weak_from_this(), queue);
    datagramFlowOpened = true;
    // Held weakly, since the caller owns the flow. After datagramFlowGone() another one can be
    // opened.
    datagramFlow = flow;
    auto early = std::move(earlyDatagrams);
    earlyDatagrams.clear();
    for (const auto& datagram : early)
        flow->received(datagram.data(), datagram.size(), false);
    return flow;
}

std::size_t NgtcpConnection::maximumDatagramSize() const {
    if (!readyReported || finished) return 0;
    const ngtcp2_transport_params* peer = ngtcp2_conn_get_remote_transport_params(conn);
    if (!peer || peer->max_datagram_frame_size == 0) return 0;
    // A DATAGRAM frame: type and a 2-byte length. A short-header packet: flags, the peer's
    // connection ID, up to 4 bytes of packet number, the AEAD tag.
    constexpr std::size_t frameOverhead = 3;
    // With an 8-byte connection ID this is 1 + 8 + 4 + 16 = 29 bytes. A UDP payload of 1200 then
    // leaves 1200 - 29 - 3 = 1168 bytes for a datagram, unless the peer's frame limit is lower.
    // Both subtractions are guarded, as the sizes are unsigned and would wrap around.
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
    // A full queue refuses the new datagram and keeps the older ones. The failure is posted, so
    // the completion does not run inside the caller's own call.
    if (outgoingDatagrams.size() >= maxQueuedDatagrams) {
        queue.post([completion = std::move(datagram.completion)] {
            if (completion) completion(QuicError{"datagram queue full"});
        });
        return;
    }
    // Marks the datagram's place among the stream bytes. If 3000 bytes were handed over before it
    // and 2000 are written, writePackets() serves streams first, until the written count reaches
    // 3000 or no stream can write.
    datagram.afterStreamBytes = streamBytesHanded;
    outgoingDatagrams.push_back(std::move(datagram));
    scheduleFlush();
}

// ---- TLS facts and path

std::vector<std::vector<uint8_t>> NgtcpConnection::peerCertificateChain() const {
    std::vector<std::vector<uint8_t>> chain;
    if (!session) return chain;
    unsigned count = 0;
    // The list belongs to the GnuTLS session, so each certificate is copied. Without a session or
    // peer certificates the chain is empty.
    const gnutls_datum_t* certificates = gnutls_certificate_get_peers(session, &count);
    for (unsigned i = 0; certificates && i < count; ++i) {
        chain.emplace_back(certificates[i].data, certificates[i].data + certificates[i].size);
    }
    return chain;
}

uint16_t NgtcpConnection::tlsVersion() const {
    if (!session || !handshakeCompleted) return 0;
    // Returns the protocol's own version numbers; 0 stands for no finished handshake or another
    // version.
    switch (gnutls_protocol_get_version(session)) {
    case GNUTLS_TLS1_3: return 0x0304;
    case GNUTLS_TLS1_2: return 0x0303;
    default: return 0;
    }
}

std::string NgtcpConnection::applicationProtocol() const {
    gnutls_datum_t selected{};
    if (!session || gnutls_alpn_get_selected_protocol(session, &selected) != 0) return {};
    // The selected name is not null-terminated and points into the session's memory, hence the
    // copy by size.
    return std::string(reinterpret_cast<const char*>(selected.data), selected.size);
}

std::optional<std::vector<uint8_t>>
NgtcpConnection::exportKeyingMaterial(std::string_view label, std::span<const uint8_t> context,
                                      std::size_t length) const {
    if (!session || !handshakeCompleted || length == 0) return std::nullopt;
    std::vector<uint8_t> out(length);
    // Both ends derive the same bytes from the same label, context and length, once the handshake
    // has set the secrets.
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
    // A copy, because the probe below overwrites it and the endpoint's own address must stay as it
    // is.
    sockaddr_storage local = endpoint->local;
    const auto* localAddress = reinterpret_cast<const sockaddr*>(&local);
    // Read before the probe, whose socket gets a port of its own that has nothing to do with this
    // connection.
    result.localPort = addressPort(localAddress);
    if (isWildcard(localAddress)) {
        // A listener bound to every address: ask the kernel which one it routes to the peer from.
        int probe = ::socket(remoteAddress->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (probe >= 0) {
            socklen_t length = sizeof local;
            // Connecting a UDP socket sends nothing; it makes the kernel choose a route and with
            // it a local address. If the probe fails, the wildcard address is reported.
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
    // The largest value means that no round trip has been measured yet, and it is reported as 0.
    result.minimumRttNanos = stat.min_rtt == UINT64_MAX ? 0 : stat.min_rtt;
    result.rttVarianceNanos = stat.rttvar;
    return result;
}
}  // namespace vellox::platform
