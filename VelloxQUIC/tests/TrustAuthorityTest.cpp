/*
 * Checks how the trust authority, its book of trusted peers and the stores that keep the book
 * behave together. Tests on the Authority fixture begin with a memory book that trusts one iPad,
 * while the store tests put KeychainTrustBookStore on a memory secret store for injected errors or
 * on real files in a temporary folder for damage, links, missing folders and second writers. A
 * rule that returns throughout is that a change counts only once it is stored, so a failed save or
 * delete leaves the authority as it was. Times are passed in as nanoseconds counted from t0, which
 * lets expiry be checked at exact instants without waiting.
 */
#include "VelloxQUIC/TrustAuthority.h"
#include "Platform/MemorySecretStore.h"
#include "PlatformLinux/FileSecretStore.h"
#include "VelloxQUIC/KeychainTrustBookStore.h"
#include "VelloxQUIC/LinkIdentityStore.h"
#include "VelloxQUIC/LinkRandom.h"
#include "VelloxQUIC/MemoryTrustBookStore.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace vellox::link;
using namespace vellox::quic;
using vellox::platform::MemorySecretStore;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t s = 1'000'000'000;
constexpr uint64_t t0 = 1'000 * s;
constexpr const char* service = KeychainTrustBookStore::defaultService;

// A fingerprint of 32 equal bytes, so different arguments give different peers.
PeerFingerprint fp(uint8_t byte) {
    std::array<uint8_t, 32> bytes{};
    bytes.fill(byte);
    return PeerFingerprint(bytes);
}

const PeerFingerprint mac = fp(0xAC), iPad = fp(0x1A), other = fp(0x2B);
// Carries the fingerprint of other, so wherever this record is loaded isTrusted(other) holds,
// while iPad and mac are still strangers.
const TrustRecord known(other, TrustOrigin::code, "Known iPad");

// Returns the TrustStoreError that f throws, for comparison. Any other exception passes through
// and fails the test. If nothing is thrown, the failure is recorded and keychain(0) only gives the
// caller something to compare.
template <typename F> TrustStoreError errorOf(F&& f) {
    try {
        f();
    } catch (const TrustStoreError& error) {
        return error;
    }
    ADD_FAILURE() << "no TrustStoreError";
    return TrustStoreError::keychain(0);
}

std::vector<uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// An authority over a memory store that already holds one trusted iPad.
class Authority : public ::testing::Test {
protected:
    // Declared before authority, which is built from it; the tests keep using this pointer to make
    // saves fail and to see what was stored.
    std::shared_ptr<MemoryTrustBookStore> store =
        std::make_shared<MemoryTrustBookStore>(TrustBook({known}));
    TrustAuthority authority{store};
};

}  // namespace

// The constructor does the loading, so a book that cannot be loaded shows up as an exception from
// it and no authority exists.
TEST(TrustAuthorityStart, LoadsTheBookOrStartsEmptyOrFails) {
    auto empty = std::make_shared<MemoryTrustBookStore>();
    EXPECT_TRUE(TrustAuthority(empty).records().isEmpty());

    auto secrets = std::make_shared<MemorySecretStore>();
    auto keychain = std::make_shared<KeychainTrustBookStore>(secrets, service, "anna");
    keychain->save(TrustBook({known}));
    TrustAuthority loaded(keychain);
    EXPECT_TRUE(loaded.isTrusted(other));
    EXPECT_EQ(loaded.records(), TrustBook({known}));

    // Bytes that were read but are no book give unreadable, whereas a read that itself fails gives
    // keychain with the error number, as the next case shows.
    secrets->update(service, "anna", bytes("not a book"));
    EXPECT_EQ(errorOf([&] { TrustAuthority{keychain}; }), TrustStoreError::unreadable());
    secrets->failNext(MemorySecretStore::Operation::find, EACCES);
    EXPECT_EQ(errorOf([&] { TrustAuthority{keychain}; }), TrustStoreError::keychain(EACCES));

    // Starting over removes the damaged item; an authority over the same store then loads.
    TrustAuthority reset(keychain, TrustAuthority::resetting);
    EXPECT_TRUE(reset.records().isEmpty());
    // The damaged item is really gone from the store, not just ignored in memory.
    EXPECT_EQ(secrets->count(), 0u);
    EXPECT_TRUE(TrustAuthority(keychain).records().isEmpty());
    // The item is already gone, yet a resetting constructor still asks for its removal, so a
    // failing removal surfaces here too.
    secrets->failNext(MemorySecretStore::Operation::remove, EIO);
    EXPECT_EQ(errorOf([&] { TrustAuthority(keychain, TrustAuthority::resetting); }),
              TrustStoreError::keychain(EIO));
}

TEST(KeychainTrustBookStore, KeepsTheBookInOneSecretItem) {
    auto secrets = std::make_shared<MemorySecretStore>();
    KeychainTrustBookStore store(secrets, service, "anna");
    // No stored item loads as nullopt, which is distinct from a stored book with no records.
    EXPECT_EQ(store.load(), std::nullopt);
    store.delete_();                 // a missing book is not an error
    store.save(TrustBook({known}));  // adds
    const TrustBook two({known, TrustRecord(iPad, TrustOrigin::wired, "Anna's iPad")});
    store.save(two);  // updates
    // Still one item after two saves: the second replaced the first.
    EXPECT_EQ(secrets->count(), 1u);
    EXPECT_EQ(store.load(), two);
    // The item holds exactly the book's own bytes, with nothing wrapped around them.
    EXPECT_EQ(secrets->find(service, "anna"), two.bytes());
    // The account name is part of the key, so bob does not see anna's book.
    EXPECT_EQ(KeychainTrustBookStore(secrets, service, "bob").load(), std::nullopt);

    secrets->failNext(MemorySecretStore::Operation::save, ENOSPC);
    EXPECT_EQ(errorOf([&] { store.save(TrustBook()); }), TrustStoreError::keychain(ENOSPC));
    // The failed save left the earlier book whole, not emptied or half written.
    EXPECT_EQ(store.load(), two);
    secrets->failNext(MemorySecretStore::Operation::remove, EIO);
    EXPECT_EQ(errorOf([&] { store.delete_(); }), TrustStoreError::keychain(EIO));
    // Works on the secret store directly, so a book can be removed without loading it or having a
    // store object for it.
    KeychainTrustBookStore::deleteItem(*secrets, service, "anna");
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST(KeychainTrustBookStore, ADamagedFileIsAnUnreadableBook) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/vellox-trust-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    // The test does not create this folder; the first save does.
    const fs::path folder = fs::path(pattern) / "vellox";
    auto secrets = std::make_shared<vellox::platform::FileSecretStore>(folder);
    KeychainTrustBookStore store(secrets, service, "anna");
    store.save(TrustBook({known}));
    EXPECT_EQ(KeychainTrustBookStore(secrets, service, "anna").load(), TrustBook({known}));

    // itemName gives the file name that the store uses for this service and account, so the test
    // damages the real book.
    const auto path = folder / vellox::platform::FileSecretStore::itemName(service, "anna");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "garbage";
    EXPECT_EQ(errorOf([&] { store.load(); }), TrustStoreError::unreadable());
    // The receiver's repair: forget everything, then start a new authority.
    KeychainTrustBookStore::deleteItem(*secrets, service, "anna");
    EXPECT_TRUE(TrustAuthority(std::make_shared<KeychainTrustBookStore>(secrets, service, "anna"))
                    .records()
                    .isEmpty());

    // A book that is a link now is never followed; reading it is not storing it, and the text
    // says which it was.
    store.save(TrustBook({known}));
    // The link leads to a perfectly good book, so the error can only come from refusing to follow
    // it.
    fs::rename(path, folder / "moved");
    fs::create_symlink(folder / "moved", path);
    const auto error = errorOf([&] { store.load(); });
    // The expected error carries no path and still compares equal, so the wording and the path are
    // checked separately below.
    EXPECT_EQ(error, TrustStoreError::keychain(ELOOP));
    EXPECT_EQ(std::string(error.what()),
              "The trusted-iPad list could not be read: it is a symbolic link: " + path.string());
    fs::remove_all(pattern);
}

// Two receivers on one data folder (the app and tablet-probe, say): each writes back only what it
// changed, so neither loses a pairing the other stored, and a forget removes only its record.
TEST(KeychainTrustBookStore, TwoProgramsOnOneFolderLoseNoPairing) {
    char pattern[] = "/tmp/vellox-trust-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const fs::path folder = fs::path(pattern) / "vellox";
    // Each call builds its own stores, so two programs share nothing but the files in the folder.
    auto program = [&] {
        return std::make_shared<KeychainTrustBookStore>(
            std::make_shared<vellox::platform::FileSecretStore>(folder), service, "anna");
    };
    // Reads the folder through a new store, so it shows what is on disk and not what either
    // authority remembers. No book gives an empty list.
    auto stored = [&] {
        std::vector<PeerFingerprint> out;
        if (auto book = program()->load())
            for (const auto& record : book->records())
                out.push_back(record.fingerprint);
        return out;
    };
    TrustAuthority first(program()), second(program());  // both start from the empty book

    EXPECT_EQ(first.pinWired(iPad, "Anna's iPad", false), WiredPin::pinned());
    // The second authority still holds the empty book it loaded, so its save has to add to the
    // file, not replace it, for iPad to survive.
    EXPECT_EQ(second.pinWired(other, "Known iPad", false), WiredPin::pinned());
    EXPECT_EQ(stored(), (std::vector<PeerFingerprint>{iPad, other}));

    first.forget(iPad);
    EXPECT_EQ(stored(), (std::vector<PeerFingerprint>{other}));
    // A record the first program never saw is not its to remove, even when it saves again.
    EXPECT_EQ(first.pinWired(mac, "Another iPad", false), WiredPin::pinned());
    EXPECT_EQ(stored(), (std::vector<PeerFingerprint>{other, mac}));
    fs::remove_all(pattern);
}

// A save names where the book lives and what went wrong in words, not as a number.
TEST(KeychainTrustBookStore, AFailedSaveSaysWhyInWordsWithThePath) {
    char pattern[] = "/tmp/vellox-trust-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    // A file where the data folder's parent should be: the folder cannot be made, whoever runs.
    std::ofstream(fs::path(pattern) / "share") << "not a folder";
    const fs::path folder = fs::path(pattern) / "share" / "vellox";
    KeychainTrustBookStore store(std::make_shared<vellox::platform::FileSecretStore>(folder),
                                 service, "anna");
    const auto error = errorOf([&] { store.save(TrustBook({known})); });
    // "share" is a plain file, so nothing can be created beneath it and the system answers
    // ENOTDIR.
    EXPECT_EQ(error, TrustStoreError::keychain(ENOTDIR));
    // The message names the folder that could not be made, not the book's file inside it.
    EXPECT_EQ(std::string(error.what()),
              "The trusted-iPad list could not be stored: a part of the path is not a folder: " +
                  folder.string());
    fs::remove_all(pattern);
}

// The list is kept beside the link identity in use: a folder put back empty, or with the list
// alone, or holding another identity, takes no save and no removal, and says what it lacks, so
// nothing there reads later as iPads removed by another program. One that holds the identity in
// use, even damaged, takes them; so does none while its owner holds it for what it lacks.
TEST(KeychainTrustBookStore, APlaceWithoutTheIdentityInUseTakesNothing) {
    char pattern[] = "/tmp/vellox-trust-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const fs::path folder = fs::path(pattern) / "vellox", away = fs::path(pattern) / "away";
    auto secrets = std::make_shared<vellox::platform::FileSecretStore>(folder);
    const KeychainScope scope{secrets, {}};
    const std::string label = "identity";
    // Made through the same secret store as the book, so both live in the one folder that is moved
    // about below.
    const auto identity = LinkIdentityStore::loadOrCreate(label, "Studio", scope);
    KeychainTrustBookStore store(secrets, service, "anna",
                                 KeychainTrustBookStore::Place::onlyWhereItIs);
    // From here on each save or removal first looks for this label's identity, and for this
    // fingerprint, next to the book.
    store.keepBeside(KeychainTrustBookStore::IdentityInUse{label, identity.fingerprint()});
    store.save(TrustBook({known}));
    const TrustBook two({known, TrustRecord(iPad, TrustOrigin::code, "Anna's iPad")});
    const std::string book = vellox::platform::FileSecretStore::itemName(service, "anna");
    // A plain store without the place rule, so it reads the book even where store refuses to
    // write.
    const auto stored = [&] { return KeychainTrustBookStore(secrets, service, "anna").load(); };
    // Expected when the folder holds neither item; the one below is for a folder that holds the
    // list but not the identity.
    const auto both =
        TrustStoreError::incomplete("the trusted-iPad list and this computer's link identity", {});
    const auto noIdentity = TrustStoreError::incomplete("this computer's link identity", {});

    // Swaps the whole folder for an empty one of the same name, as if it had been put back without
    // its contents.
    fs::rename(folder, away);
    fs::create_directory(folder);
    EXPECT_EQ(errorOf([&] { store.save(two); }), both);
    EXPECT_EQ(errorOf([&] { store.delete_(); }), both);
    EXPECT_TRUE(fs::is_empty(folder)) << "nothing is written there";

    // Brings back the list alone, so the error now names only the identity as lacking.
    fs::copy_file(away / book, folder / book);
    const auto error = errorOf([&] { store.save(two); });
    EXPECT_EQ(error, noIdentity);
    EXPECT_EQ(std::string(error.what()),
              "The trusted-iPad list could not be stored: its folder is there without this "
              "computer's link identity: " +
                  (folder / book).string());
    EXPECT_EQ(errorOf([&] { store.delete_(); }), noIdentity);
    EXPECT_EQ(stored(), TrustBook({known}));

    (void)LinkIdentityStore::create(label, "Another", scope);
    // The label is the same but the key is new, so finding an item under the label is not enough:
    // the fingerprint has to match.
    EXPECT_EQ(errorOf([&] { store.save(two); }), noIdentity) << "another identity is not ours";

    // With the original folder back, the same save that was refused above goes through.
    fs::remove_all(folder);
    fs::rename(away, folder);
    store.save(two);
    EXPECT_EQ(stored(), two);
    // Damaged there, it is there all the same: its own checks say so.
    const fs::path certificate =
        folder / vellox::platform::FileSecretStore::itemName(label, "certificate");
    ASSERT_TRUE(fs::exists(certificate));
    // Only the contents are spoiled and the file stays, which still counts as the identity being
    // there.
    std::ofstream(certificate, std::ios::binary | std::ios::trunc) << "garbage";
    store.save(TrustBook({known}));
    EXPECT_EQ(stored(), TrustBook({known}));

    // Refuses saves although the folder is complete, and the error names what the caller passed
    // in. Passing nullopt lifts the hold.
    store.holdWhileLacking("the trusted-iPad list");
    EXPECT_EQ(errorOf([&] { store.save(two); }),
              TrustStoreError::incomplete("the trusted-iPad list", {}));
    store.holdWhileLacking(std::nullopt);
    store.save(two);
    EXPECT_EQ(stored(), two);
    fs::remove_all(pattern);
}

// Runs each kind of change against a store that refuses, and then compares the book in memory and
// in the store with the one at the start.
TEST_F(Authority, AFailedSaveRollsEveryChangeBack) {
    // Unlike failNext, which fails a single operation, this stays on until it is switched off.
    store->setFailSaves(true);
    const TrustBook before = authority.records();

    // Pinning passes the error on.
    EXPECT_EQ(errorOf([&] { authority.pinWired(iPad, "Anna's iPad", false); }),
              TrustStoreError::keychain(MemoryTrustBookStore::failedSaveStatus));
    EXPECT_FALSE(authority.isTrusted(iPad));
    // Forgetting passes it on and keeps the record.
    EXPECT_EQ(errorOf([&] { authority.forget(other); }),
              TrustStoreError::keychain(MemoryTrustBookStore::failedSaveStatus));
    EXPECT_TRUE(authority.isTrusted(other));

    // An allow answer becomes a storage refusal for the same request.
    authority.setAllowListening(true);
    // An allow request goes through claim, code and answer in that order. nullopt from claimAllow
    // means the claim was taken; a refusal would come back as a result.
    ASSERT_EQ(authority.claimAllow(7, iPad, "Anna's iPad", t0), std::nullopt);
    ASSERT_TRUE(authority.setAllowCode(7, AllowCode(0x1234), t0));
    EXPECT_EQ(authority.answerAllow(iPad, true, t0),
              AllowDecision::refused(7, AllowResult::storageFailed()));

    // A correct pairing proof becomes a storage refusal.
    const auto offer = authority.openPairingOffer(mac, "Studio", t0);
    const PairingTranscript transcript(2, PairingMethod::code, mac, iPad,
                                       std::vector<uint8_t>(32, 1), std::vector<uint8_t>(32, 2),
                                       std::vector<uint8_t>(32, 3));
    const auto proof = PairingKey(PairingMethod::code, PairingCode::parse(offer.code).secretBytes())
                           .proof(transcript);
    EXPECT_EQ(authority.checkPairingProof(iPad, "Anna's iPad", PairingMethod::code, transcript,
                                          proof, t0),
              PairingVerdict::refused(PairResult::storageFailed()));

    // Both copies are compared: the authority's own book and the one in the store.
    EXPECT_EQ(authority.records(), before);
    EXPECT_EQ(store->stored(), before);

    // Once the store works again the same changes go through and are stored.
    store->setFailSaves(false);
    EXPECT_EQ(authority.pinWired(iPad, "Anna's iPad", false), WiredPin::pinned());
    EXPECT_TRUE(authority.isTrusted(iPad));
    EXPECT_EQ(store->stored(), authority.records());
}

TEST_F(Authority, ChangesThatLeaveTheBookAloneAreNotSaved) {
    // Every save would now fail, so each success below shows that no save was tried.
    store->setFailSaves(true);
    // Already trusted: pinning and a correct proof both succeed without touching the store.
    EXPECT_EQ(authority.pinWired(other, "Known iPad", false), WiredPin::alreadyTrusted());
    const auto offer = authority.openPairingOffer(mac, "Studio", t0);
    const PairingTranscript transcript(2, PairingMethod::qr, mac, other,
                                       std::vector<uint8_t>(32, 1), std::vector<uint8_t>(32, 2),
                                       std::vector<uint8_t>(32, 3));
    // The QR route takes its secret from the invitation text, where the code route uses the digits
    // shown.
    const auto invitation = PairingInvitation::parse(offer.qrText);
    const auto proof = PairingKey(PairingMethod::qr, invitation.secret).proof(transcript);
    EXPECT_TRUE(
        authority.checkPairingProof(other, "Known iPad", PairingMethod::qr, transcript, proof, t0)
            .isAccepted());
    authority.forget(iPad);  // nothing to remove, nothing to save
    EXPECT_TRUE(authority.isTrusted(other));
}

// The iPad's side: a ticket or an allow intent is used up only when the Mac it led to has been
// stored.
TEST(TrustAuthorityIPad, FailedSavesRestoreTheTicketAndTheIntent) {
    // An empty store whose saves fail from the start.
    auto store = std::make_shared<MemoryTrustBookStore>(std::nullopt, true);
    TrustAuthority authority(store);
    const PairingTranscript transcript(2, PairingMethod::code, mac, iPad,
                                       std::vector<uint8_t>(32, 1), std::vector<uint8_t>(32, 2),
                                       std::vector<uint8_t>(32, 3));
    const PairingTicket ticket(PairingCode(0x0BADC0D, mac), "Studio", t0);
    authority.storeTicket(ticket);
    const auto confirmation = ticket.key().confirmation(transcript);
    EXPECT_EQ(authority.completePairing(mac, transcript, confirmation, t0),
              PairingCompletion::storageFailed());
    // The ticket survives the failure, so the same confirmation can be tried again below.
    EXPECT_EQ(authority.ticket(), ticket);
    EXPECT_TRUE(authority.records().isEmpty());

    const AllowTranscript allow(7, mac, iPad, std::vector<uint8_t>(32, 1),
                                std::vector<uint8_t>(32, 2), std::vector<uint8_t>(32, 3),
                                "Anna's iPad");
    authority.openAllowIntent(t0);
    EXPECT_EQ(authority.checkAllowConfirmation(mac, "Studio", allow, allow.macAcceptance(), t0),
              PairingCompletion::storageFailed());
    // The intent is back with its first deadline: opened at t0, it lasts 180 seconds and is
    // already over at exactly t0 + 180 s.
    EXPECT_TRUE(authority.hasAllowIntent(t0 + 179 * s));
    EXPECT_FALSE(authority.hasAllowIntent(t0 + 180 * s));

    // The same transcript and confirmation now succeed, and only this uses up the ticket.
    store->setFailSaves(false);
    EXPECT_EQ(authority.completePairing(mac, transcript, confirmation, t0).kind(),
              PairingCompletion::Kind::paired);
    EXPECT_EQ(authority.ticket(), std::nullopt);
    EXPECT_EQ(store->stored(), authority.records());
}

TEST_F(Authority, PairingOffersAreShownUntilTheyExpire) {
    // With no offer open and allow listening off, there is no way to pair.
    EXPECT_FALSE(authority.canOfferPairing(t0));
    EXPECT_EQ(authority.offerDisplay(t0), std::nullopt);
    const auto display = authority.openPairingOffer(mac, "Studio", t0);
    EXPECT_EQ(display.attemptsLeft, 5);
    EXPECT_EQ(display.expiresAt, t0 + 120 * s);
    EXPECT_EQ(PairingCode::parse(display.code).text(), display.code);
    EXPECT_EQ(PairingInvitation::parse(display.qrText).macFingerprint, mac);
    // Looking at the offer later changes nothing: the attempts left and the deadline stay the
    // same.
    EXPECT_EQ(authority.offerDisplay(t0 + 10 * s), display);
    EXPECT_TRUE(authority.canOfferPairing(t0 + 10 * s));
    EXPECT_EQ(authority.pairingAvailability(t0), PairingAvailability::open());
    // Printing never shows the secrets.
    std::ostringstream printed;
    printed << display;
    EXPECT_EQ(printed.str().find(display.code), std::string::npos);

    // Each new offer has fresh secrets.
    EXPECT_NE(authority.openPairingOffer(mac, "Studio", t0).qrText, display.qrText);

    // The deadline itself is already too late: an offer opened at t0 is gone at exactly t0 + 120
    // s.
    EXPECT_EQ(authority.offerDisplay(t0 + 120 * s), std::nullopt);
    EXPECT_EQ(authority.offerDisplay(t0 + 120 * s), std::nullopt);
    // Asks about a time when the offer was still good, so false shows that it was removed and not
    // just hidden by the clock.
    EXPECT_FALSE(authority.canOfferPairing(t0 + 10 * s)) << "the expired offer was dropped";
    authority.setAllowListening(true);
    // Listening for allow requests is enough by itself, with no offer open.
    EXPECT_TRUE(authority.canOfferPairing(t0 + 200 * s));
}

TEST_F(Authority, SpentOffersShowNoAttemptsAndAreDropped) {
    PairingOffer offer(mac, "Studio", 0x0BADC0D, std::vector<uint8_t>(32, 0x42), t0);
    // An offer allows five failures, so four leave one attempt.
    offer.failures = 4;
    authority.setPairingOffer(offer);
    EXPECT_EQ(authority.offerDisplay(t0)->attemptsLeft, 1);
    // One more than allowed: the count shown stops at 0 instead of going to -1.
    offer.failures = 6;
    authority.setPairingOffer(offer);
    EXPECT_EQ(PairingOfferDisplay::of(offer).attemptsLeft, 0);
    // An offer with no attempts left is treated like an expired one, though its time is not up.
    EXPECT_EQ(authority.offerDisplay(t0), std::nullopt);
    EXPECT_FALSE(authority.canOfferPairing(t0));
}

TEST_F(Authority, TheAllowDeskThroughTheAuthority) {
    EXPECT_EQ(authority.setAllowListening(true), std::nullopt);
    ASSERT_EQ(authority.claimAllow(3, iPad, "Anna's iPad", t0), std::nullopt);
    // A claim alone is not yet a prompt; it becomes one when its code is set.
    EXPECT_EQ(authority.pendingAllowPrompt(t0), std::nullopt) << "no code yet";
    ASSERT_TRUE(authority.setAllowCode(3, AllowCode(9), t0));
    EXPECT_EQ(authority.pendingAllowPrompt(t0)->token, 3u);
    // The token comes back so that the caller knows which request was cut off. Closing again finds
    // none.
    EXPECT_EQ(authority.setAllowListening(false), 3u) << "closing returns the pending prompt";
    EXPECT_EQ(authority.setAllowListening(false), std::nullopt);

    authority.setAllowListening(true);
    ASSERT_EQ(authority.claimAllow(4, iPad, "Anna's iPad", t0), std::nullopt);
    // A claim whose code never comes is held for 5 seconds: made at t0, it is still there at 4 s
    // and handed back as expired at 5 s.
    EXPECT_EQ(authority.expireAllowPrompt(t0 + 4 * s), std::nullopt);
    EXPECT_EQ(authority.expireAllowPrompt(t0 + 5 * s), 4u);

    // Forgetting everything empties the book but leaves the desk as it was.
    ASSERT_EQ(authority.claimAllow(5, iPad, "x", t0 + 30 * s), std::nullopt);
    ASSERT_TRUE(authority.setAllowCode(5, AllowCode(1), t0 + 30 * s));
    // The refusal is remembered by the desk and not by the book, which is why claim 6 is still
    // turned down after forgetAll.
    authority.answerAllow(iPad, false, t0 + 31 * s);
    authority.forgetAll();
    EXPECT_TRUE(authority.records().isEmpty());
    EXPECT_EQ(store->stored(), std::nullopt);
    EXPECT_TRUE(authority.canOfferPairing(t0 + 60 * s)) << "the desk still listens";
    EXPECT_EQ(authority.claimAllow(6, iPad, "x", t0 + 60 * s), AllowResult::declined());
    // Claim 6 was refused, so nothing is pending when the desk closes.
    EXPECT_EQ(authority.setAllowListening(false), std::nullopt);
}

TEST(TrustAuthorityForgetAll, AFailedDeleteChangesNothing) {
    auto secrets = std::make_shared<MemorySecretStore>();
    auto store = std::make_shared<KeychainTrustBookStore>(secrets, service, "anna");
    store->save(TrustBook({known}));
    TrustAuthority authority(store);
    authority.openPairingOffer(mac, "Studio", t0);
    // The stored book is deleted before anything in memory changes, so this failure leaves both
    // the trusted iPad and the open offer in place.
    secrets->failNext(MemorySecretStore::Operation::remove, EIO);
    EXPECT_EQ(errorOf([&] { authority.forgetAll(); }), TrustStoreError::keychain(EIO));
    EXPECT_TRUE(authority.isTrusted(other));
    EXPECT_TRUE(authority.offerDisplay(t0));
    // failNext covered one removal only, so this second try succeeds and drops the offer along
    // with the book.
    authority.forgetAll();
    EXPECT_FALSE(authority.isTrusted(other));
    EXPECT_EQ(authority.offerDisplay(t0), std::nullopt);
    EXPECT_EQ(secrets->count(), 0u);
}

TEST(LinkRandom, FillsTheWholeRequest) {
    EXPECT_EQ(LinkRandom::bytes(0).size(), 0u);
    EXPECT_EQ(LinkRandom::bytes(32).size(), 32u);
    // Two equal draws of 256 random bits are too unlikely to matter.
    EXPECT_NE(LinkRandom::bytes(32), LinkRandom::bytes(32));
    // A negative count ends the process instead of returning; the death test runs it in a child
    // process.
    EXPECT_DEATH(LinkRandom::bytes(-1), "");
}

// Another program forgets an iPad, or every iPad, in the book this authority loaded: reading it
// again drops them here too, and names each iPad that is no longer trusted. The pairing offer
// open here is kept.
TEST(TrustAuthorityReload, TakesInWhatAnotherWriterChanged) {
    char pattern[] = "/tmp/vellox-trust-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const fs::path folder = fs::path(pattern) / "vellox";
    auto secrets = std::make_shared<vellox::platform::FileSecretStore>(folder);
    // Each call gives a new book store on the same folder, standing for another program that
    // writes there.
    auto program = [&] {
        return std::make_shared<KeychainTrustBookStore>(secrets, service, "anna");
    };
    TrustAuthority running(program());
    EXPECT_EQ(running.pinWired(iPad, "Anna's iPad", false), WiredPin::pinned());
    EXPECT_EQ(running.pinWired(other, "Known iPad", false), WiredPin::pinned());
    (void)running.openPairingOffer(mac, "Studio", t0);
    // An empty list means the book was read and no iPad was lost; the authority's own pins are not
    // reported as changes.
    EXPECT_EQ(running.reload(), std::vector<TrustRecord>{});

    // The folder moved away for a while (a sync or backup tool) is no forget.
    const auto folderThere = [&] { return fs::is_directory(folder); };
    fs::rename(folder, fs::path(pattern) / "away");
    // nullopt, unlike the empty list, says that nothing was taken in.
    EXPECT_EQ(running.reload(folderThere), std::nullopt);
    EXPECT_TRUE(running.isTrusted(iPad));
    fs::rename(fs::path(pattern) / "away", folder);

    TrustAuthority(program()).forget(iPad);
    // The other program's change is on disk, but this authority goes on trusting the iPad until it
    // reloads.
    EXPECT_TRUE(running.isTrusted(iPad));
    const auto forgotten = running.reload(folderThere);
    ASSERT_TRUE(forgotten);
    ASSERT_EQ(forgotten->size(), 1u);
    EXPECT_EQ((*forgotten)[0].fingerprint, iPad);
    // The record returned still has its label, so the iPad can be named after it has left the
    // book.
    EXPECT_EQ((*forgotten)[0].label, "Anna's iPad");
    EXPECT_FALSE(running.isTrusted(iPad));
    EXPECT_TRUE(running.isTrusted(other));
    EXPECT_TRUE(running.offerDisplay(t0));

    // Removed from a folder that is there: every iPad is forgotten.
    KeychainTrustBookStore::deleteItem(*secrets, service, "anna");
    // One record, because only other was left after iPad was dropped above.
    EXPECT_EQ(running.reload(folderThere)->size(), 1u);
    EXPECT_TRUE(running.records().records().empty());

    // A book damaged on disk changes nothing here.
    EXPECT_EQ(running.pinWired(iPad, "Anna's iPad", false), WiredPin::pinned());
    // Overwrites every file in the folder, so the book is damaged whatever its file is called.
    for (const auto& entry : fs::directory_iterator(folder))
        std::ofstream(entry.path(), std::ios::trunc) << "damaged";
    EXPECT_THROW(running.reload(), TrustStoreError);
    // The exception comes before the book in memory is replaced, so the pin made just above still
    // holds.
    EXPECT_TRUE(running.isTrusted(iPad));
    fs::remove_all(pattern);
}
