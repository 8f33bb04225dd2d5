/*
 * Reads the Wi-Fi channel and signal from the kernel in two netlink dumps over one socket. read()
 * first picks a station interface through onInterface, then asks for that interface's scan
 * results, where onNetwork keeps the joined network, and sampleOf() merges the two. Each handler
 * writes into the optional that its void pointer names, and one left empty means nothing suitable
 * was seen. The interface dump has to succeed, but a failed scan dump does not end the reading.
 */
#include "PlatformLinux/Nl80211WifiRadio.h"

#include <linux/nl80211.h>
#include <memory>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace vellox::platform {

namespace {

// Lets each early return in read() release the socket, which also closes its connection.
struct SocketFree {
    void operator()(nl_sock* sock) const { nl_socket_free(sock); }
};
using Socket = std::unique_ptr<nl_sock, SocketFree>;

struct MessageFree {
    void operator()(nl_msg* msg) const { nlmsg_free(msg); }
};
using Message = std::unique_ptr<nl_msg, MessageFree>;

struct Interface {
    uint32_t index = 0;
    std::optional<uint32_t> frequency;
};

struct Network {
    std::optional<uint32_t> frequency;
    std::optional<int32_t> signalMbm;
};

// The attributes of one nl80211 message.
bool parse(nl_msg* msg, nlattr** table) {
    auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
    return nla_parse(table, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0),
                     genlmsg_attrlen(header, 0), nullptr) == 0;
}

int onInterface(nl_msg* msg, void* arg) {
    auto& found = *static_cast<std::optional<Interface>*>(arg);
    // nla_parse fills entries up to and including the maximum index, hence the extra slot. Absent
    // attributes stay null, which the checks below rely on.
    nlattr* table[NL80211_ATTR_MAX + 1] = {};
    if (!parse(msg, table) || !table[NL80211_ATTR_IFINDEX] || !table[NL80211_ATTR_IFTYPE]) {
        // NL_SKIP drops this message alone; the dump goes on with the next one.
        return NL_SKIP;
    }
    if (nla_get_u32(table[NL80211_ATTR_IFTYPE]) != NL80211_IFTYPE_STATION) return NL_SKIP;
    Interface interface;
    interface.index = nla_get_u32(table[NL80211_ATTR_IFINDEX]);
    // An interface without a channel can still be kept, as the scan results may supply the
    // frequency.
    if (table[NL80211_ATTR_WIPHY_FREQ]) {
        interface.frequency = nla_get_u32(table[NL80211_ATTR_WIPHY_FREQ]);
    }
    // Prefer an interface that is on a channel.
    if (!found || (!found->frequency && interface.frequency)) found = interface;
    return NL_SKIP;
}

int onNetwork(nl_msg* msg, void* arg) {
    auto& network = *static_cast<std::optional<Network>*>(arg);
    nlattr* table[NL80211_ATTR_MAX + 1] = {};
    if (!parse(msg, table) || !table[NL80211_ATTR_BSS]) return NL_SKIP;
    nlattr* bss[NL80211_BSS_MAX + 1] = {};
    if (nla_parse_nested(bss, NL80211_BSS_MAX, table[NL80211_ATTR_BSS], nullptr) != 0) {
        return NL_SKIP;
    }
    // The kernel puts a status on the network in use, so neighbouring networks from the scan drop
    // out here.
    if (!bss[NL80211_BSS_STATUS]) return NL_SKIP;
    const uint32_t status = nla_get_u32(bss[NL80211_BSS_STATUS]);
    if (status != NL80211_BSS_STATUS_ASSOCIATED && status != NL80211_BSS_STATUS_IBSS_JOINED) {
        return NL_SKIP;
    }
    Network joined;
    if (bss[NL80211_BSS_FREQUENCY]) joined.frequency = nla_get_u32(bss[NL80211_BSS_FREQUENCY]);
    if (bss[NL80211_BSS_SIGNAL_MBM]) {
        // The attribute carries a signed value in unsigned form: 4294961646 becomes -5650.
        joined.signalMbm = static_cast<int32_t>(nla_get_u32(bss[NL80211_BSS_SIGNAL_MBM]));
    }
    network = joined;
    return NL_SKIP;
}

// Sends one dump request and hands every answer to the handler; false on any failure.
bool dump(nl_sock* sock, int family, uint8_t command, std::optional<uint32_t> interface,
          nl_recvmsg_msg_cb_t handler, void* arg) {
    Message msg(nlmsg_alloc());
    if (!msg) return false;
    if (!genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, NLM_F_DUMP, command, 0)) {
        return false;
    }
    if (interface && nla_put_u32(msg.get(), NL80211_ATTR_IFINDEX, *interface) < 0) return false;
    // Replaces the previous handler, which lets one socket serve both dumps. The handler writes
    // through arg while the answers are received below, so arg must stay valid until this function
    // returns.
    if (nl_socket_modify_cb(sock, NL_CB_VALID, NL_CB_CUSTOM, handler, arg) < 0) return false;
    if (nl_send_auto(sock, msg.get()) < 0) return false;
    // A receive timeout comes back negative. Answers that arrived before it have already reached
    // the handler, so arg may be filled even when this returns false.
    return nl_recvmsgs_default(sock) >= 0;
}

}  // namespace

std::optional<WifiRadioSample>
Nl80211WifiRadio::sampleOf(std::optional<uint32_t> interfaceFrequencyMHz,
                           std::optional<uint32_t> networkFrequencyMHz,
                           std::optional<int32_t> signalMbm) {
    const std::optional<uint32_t> frequency =
        interfaceFrequencyMHz ? interfaceFrequencyMHz : networkFrequencyMHz;
    std::optional<int> signal;
    // Integer division cuts toward zero, so -5650 becomes -56. A missing signal stays missing
    // instead of turning into 0.
    if (signalMbm) signal = static_cast<int>(*signalMbm / 100);
    return WifiRadioSample::of(frequency, signal);
}

std::optional<WifiRadioSample> Nl80211WifiRadio::read() {
    Socket sock(nl_socket_alloc());
    if (!sock || genl_connect(sock.get()) < 0) return std::nullopt;
    // Set before the family lookup, so that request is bounded as well as the two dumps.
    const timeval timeout{1, 0};
    (void)setsockopt(nl_socket_get_fd(sock.get()), SOL_SOCKET, SO_RCVTIMEO, &timeout,
                     sizeof timeout);
    // No nl80211 family: no wireless driver at all.
    const int family = genl_ctrl_resolve(sock.get(), "nl80211");
    if (family < 0) return std::nullopt;

    std::optional<Interface> interface;
    if (!dump(sock.get(), family, NL80211_CMD_GET_INTERFACE, std::nullopt, onInterface,
              &interface) ||
        !interface) {
        return std::nullopt;
    }
    // Without scan results the sample can still rest on the interface's own frequency, and a
    // network found before a late failure is still used.
    std::optional<Network> network;
    (void)dump(sock.get(), family, NL80211_CMD_GET_SCAN, interface->index, onNetwork, &network);
    return sampleOf(interface->frequency, network ? network->frequency : std::nullopt,
                    network ? network->signalMbm : std::nullopt);
}

}  // namespace vellox::platform
