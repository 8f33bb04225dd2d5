/*
 * Checks at compile time that the functions and fields handing out key material use SecretBytes,
 * and at run time that such a buffer copies, moves, shrinks, compares and prints as a secret
 * should.
 */
#include "Platform/SecretBytes.h"
#include "Platform/Crypto.h"
#include "Platform/QuicTransport.h"
#include "Platform/SecretStore.h"

#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>

using namespace vellox::platform;

namespace {

// Every path that hands out key material hands it out in a buffer that wipes itself.
static_assert(std::is_same_v<decltype(std::declval<SecretStore&>().find("", "")),
                             std::optional<SecretBytes>>);
static_assert(
    std::is_same_v<decltype(std::declval<crypto::P256PrivateKey&>().pkcs8()), SecretBytes>);
static_assert(std::is_same_v<decltype(std::declval<crypto::P256PrivateKey&>().agree({})),
                             std::optional<SecretBytes>>);
static_assert(std::is_same_v<decltype(crypto::hkdf({}, {}, {}, 1)), SecretBytes>);
static_assert(std::is_same_v<decltype(QuicIdentity::privateKey), SecretBytes>);
// Shows merely that destroying a key runs some code; a trivial destructor would leave the bytes in
// memory.
static_assert(!std::is_trivially_destructible_v<crypto::SymmetricKey>);

TEST(SecretBytes, HoldsCopiesMovesAndWipesItsBytes) {
    const std::vector<uint8_t> plain{1, 2, 3, 4, 5};
    SecretBytes secret(plain);
    EXPECT_EQ(secret, plain);
    EXPECT_EQ(secret.size(), 5u);

    SecretBytes copy = secret;
    EXPECT_EQ(copy, secret);
    EXPECT_NE(copy.data(), secret.data()) << "a copy is a buffer of its own";

    // Taken before the shrink so the cut-off bytes can be read afterwards, which relies on shrink
    // keeping the same storage. Their bitwise OR is 0 just when all three are 0.
    const uint8_t* storage = secret.data();
    secret.shrink(2);
    EXPECT_EQ(secret, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(storage[2] | storage[3] | storage[4], 0) << "the cut-off tail is wiped";

    SecretBytes moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved, plain);
    moved.clear();
    EXPECT_TRUE(moved.empty());

    SecretBytes zeros(3);
    EXPECT_EQ(zeros, (std::vector<uint8_t>(3, 0)));
    // Equal content is not enough: three zeros and four zeros differ by length.
    EXPECT_FALSE(zeros == SecretBytes(std::vector<uint8_t>(4, 0)));

    std::array<uint8_t, 4> key{9, 9, 9, 9};
    wipeSecret(key);
    EXPECT_EQ(key, (std::array<uint8_t, 4>{}));

    std::ostringstream printed;
    printed << SecretBytes(plain);
    // The plain bytes begin with 1, so raw output would contain this character.
    EXPECT_EQ(printed.str().find('\x01'), std::string::npos);
    EXPECT_NE(printed.str().find("secret"), std::string::npos);
}

}  // namespace
