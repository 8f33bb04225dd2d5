/*
 * Checks the transport's helpers without a network: reading and judging a peer's certificate, the
 * pairing binding, and the rules for contexts, interfaces and times. makeCertificate supplies real
 * certificates together with the fingerprint to expect. TlsFacts takes the place of a connection:
 * a test sets the chain and exported bytes it should answer with, then reads back what was asked
 * of it. The rest compares inputs with expected values.
 */
#include "VelloxQUIC/LinkTransport.h"

#include "Platform/Crypto.h"
#include "VelloxLink/SelfSignedCertificate.h"
#include "VelloxQUIC/PeerCertificate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellox::quic;
using vellox::link::PeerFingerprint;
using vellox::platform::QuicInterface;
namespace platform = vellox::platform;
namespace crypto = vellox::platform::crypto;
namespace cert = vellox::link::SelfSignedCertificate;
using Bytes = std::vector<uint8_t>;

namespace {

struct Made {
    Bytes der;
    PeerFingerprint fingerprint;
};

// The fingerprint is computed from the public key directly and not from the encoded certificate,
// so comparing it with one read from der really tests the parsing.
Made makeCertificate(std::string_view commonName) {
    auto key = crypto::P256PrivateKey::generate();
    const auto publicKey = key.publicKey();
    const auto tbs = cert::tbsCertificate(Bytes{0x05}, commonName, publicKey);
    return {cert::assemble(tbs, *key.sign(tbs)), PeerFingerprint::ofPublicKey(publicKey)};
}

// A connection that only answers the TLS questions.
class TlsFacts : public platform::QuicConnection {
public:
    std::vector<Bytes> chain;
    std::optional<Bytes> exported;
    // Mutable because exportKeyingMaterial is const but has to note what it was asked for.
    mutable std::string askedLabel;
    mutable std::size_t askedLength = 0;

    void setStateHandler(platform::QuicStateHandler) override {}
    void setNewStreamHandler(std::function<void(std::shared_ptr<platform::QuicStream>)>) override {}
    void start() override {}
    void cancel() override {}
    std::shared_ptr<platform::QuicStream> openStream() override { return nullptr; }
    std::shared_ptr<platform::QuicDatagramFlow> openDatagramFlow() override { return nullptr; }
    std::vector<Bytes> peerCertificateChain() const override { return chain; }
    uint16_t tlsVersion() const override { return 0x0304; }
    bool earlyDataAccepted() const override { return false; }
    std::string applicationProtocol() const override { return "vellox"; }
    std::optional<Bytes> exportKeyingMaterial(std::string_view label,
                                              std::span<const uint8_t> context,
                                              std::size_t length) const override {
        EXPECT_TRUE(context.empty());
        askedLabel = label;
        askedLength = length;
        // Returns the prepared bytes whatever length was asked for, which lets a test hand back 31
        // bytes to a caller that wanted 32.
        return exported;
    }
    std::optional<platform::QuicPath> currentPath() const override { return std::nullopt; }
    platform::QuicTransferReport transferReport() const override { return {}; }
};

TEST(PeerCertificateTest, ReadsThePeersOwnCertificateFirst) {
    const auto peer = makeCertificate("iPad of Ada");
    const auto issuer = makeCertificate("Someone else");
    auto read = PeerCertificate::fromTrust({peer.der, issuer.der});
    ASSERT_TRUE(read);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(*read, (PeerCertificate{peer.fingerprint, "iPad of Ada"}));

    TlsFacts connection;
    connection.chain = {peer.der, issuer.der};
    EXPECT_EQ(PeerCertificate::fromGroup(connection), read);

    EXPECT_FALSE(PeerCertificate::fromTrust({}));
    // An unreadable first entry is not skipped in favour of the sound one behind it. Only the
    // first certificate is the peer's own, so using a later one would identify somebody else.
    EXPECT_FALSE(PeerCertificate::fromTrust({Bytes{0x30, 0x00}, peer.der}));
    connection.chain.clear();
    EXPECT_FALSE(PeerCertificate::fromGroup(connection));
}

TEST(PeerCertificateTest, VerifyAnswersWithTheDecisionOnce) {
    const auto peer = makeCertificate("iPad");
    for (bool verdict : {true, false}) {
        std::optional<PeerCertificate> seen;
        int answers = 0;
        // Starts as the opposite of the verdict, so an answer that never comes cannot pass for the
        // right one.
        bool answer = !verdict;
        verifyPeer(
            {peer.der},
            [&](const std::optional<PeerCertificate>& certificate) {
                seen = certificate;
                return verdict;
            },
            [&](bool accept) {
                ++answers;
                answer = accept;
            });
        // The count is read straight after the call, so the answer has to be given before
        // verifyPeer returns.
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(answer, verdict);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->fingerprint, peer.fingerprint);
    }
    // No certificate reaches the decision as nothing, which then refuses.
    bool asked = false, accepted = true;
    verifyPeer(
        {},
        [&](const std::optional<PeerCertificate>& certificate) {
            asked = true;
            return certificate.has_value();
        },
        [&](bool accept) { accepted = accept; });
    // Both flags started out as the opposite of what is expected, so a verifyPeer that called
    // nothing would fail these checks.
    EXPECT_TRUE(asked);
    EXPECT_FALSE(accepted);
}

TEST(LinkTransportTest, PairingBindingIsExactly32ExportedBytes) {
    TlsFacts connection;
    connection.exported = Bytes(32, 0x5A);
    EXPECT_EQ(pairingBinding(connection), Bytes(32, 0x5A));
    // A TLS exporter gives both ends the same bytes only if they use the same label, context and
    // length, so changing the label on one side changes the result.
    EXPECT_EQ(connection.askedLabel.size(), 23u);
    EXPECT_EQ(connection.askedLength, 32u);

    // No export, one byte too few and zero bytes all end as an empty binding. A short export is
    // not padded, so callers have a single failure value to test for.
    for (auto exported : {std::optional<Bytes>{}, std::optional<Bytes>{Bytes(31, 1)},
                          std::optional<Bytes>{Bytes{}}}) {
        connection.exported = exported;
        EXPECT_TRUE(pairingBinding(connection).empty());
    }
}

TEST(LinkTransportTest, ContentContexts) {
    EXPECT_EQ(penContext().identifier, "vellox.pen");
    // 40,000,000 nanoseconds are 40 milliseconds.
    EXPECT_EQ(penContext().expirationNanos, 40'000'000u);
    EXPECT_EQ(penContext().relativePriority, 1.0);
    EXPECT_EQ(controlContext().identifier, "vellox.control");
    EXPECT_EQ(controlContext().expirationNanos, 0u);
    EXPECT_EQ(controlContext().relativePriority, 0.5);
    // Equal addresses show that each call returns the same object, not a fresh copy.
    EXPECT_EQ(&penContext(), &penContext());
}

TEST(LinkTransportTest, InterfaceRules) {
    const QuicInterface en0{"en0", QuicInterface::Kind::wiredEthernet};
    struct Case {
        bool peerToPeer, wifiRequired;
        std::optional<QuicInterface> interface;
        LinkInterfaceParameters expected;
    };
    // A given interface switches the first expected field to true even where peerToPeer was false,
    // as in the last two rows. Without one, that field follows peerToPeer.
    const Case cases[] = {
        {false, false, std::nullopt, {false, std::nullopt, std::nullopt}},
        {true, false, std::nullopt, {true, std::nullopt, std::nullopt}},
        {false, true, std::nullopt, {false, std::nullopt, QuicInterface::Kind::wifi}},
        {false, false, en0, {true, en0, std::nullopt}},
        {false, true, en0, {true, en0, std::nullopt}},  // the interface wins over Wi-Fi only
    };
    for (const auto& c : cases) {
        // A fresh object for each row keeps the settings of one case from leaking into the next.
        LinkInterfaceParameters parameters;
        WifiLinkInterfaces::apply(parameters, c.peerToPeer, c.wifiRequired, c.interface);
        EXPECT_EQ(parameters, c.expected)
            << c.peerToPeer << c.wifiRequired << c.interface.has_value();
    }
}

TEST(LinkTransportTest, NanosFromSeconds) {
    // Negative and non-finite times give 0, and finite ones are capped at an hour: 5000 s becomes
    // 3600 s, or 3,600,000,000,000 ns. Positive infinity gives 0 and not the cap, so it has to be
    // sorted out before the limit applies. Converting NaN or a negative whole number of
    // nanoseconds straight to an unsigned integer would be undefined in C++.
    const std::pair<double, uint64_t> cases[] = {
        {0.0, 0},
        {-1.0, 0},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {0.0405, 40'500'000},
        {1.5, 1'500'000'000},
        {5000.0, 3'600'000'000'000},
        {3600.0, 3'600'000'000'000},
    };
    for (auto [seconds, nanos] : cases)
        EXPECT_EQ(nanosFromSeconds(seconds), nanos) << seconds;
    const uint64_t before = LinkClock::now();
    // Two readings may be equal when the clock has not moved between them, so the check only
    // demands that time does not run backwards.
    EXPECT_LE(before, LinkClock::now());
}

}  // namespace
