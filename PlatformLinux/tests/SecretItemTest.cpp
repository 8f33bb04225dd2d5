/*
 * Data of 0, 1 and 300 bytes goes through encode and back through decode, which must return the
 * same bytes, while a copy that is cut, lengthened or has a flipped bit must give no value.
 */
#include "PlatformLinux/SecretItem.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vellox::platform;

TEST(SecretItem, RoundTripsAndRefusesAnythingElse) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300}}) {
        const std::vector<uint8_t> data(size, 0xA5);
        const auto secret = SecretItem::encode(data);
        const std::vector<uint8_t> item(secret.begin(), secret.end());
        EXPECT_EQ(item.size(), SecretItem::overheadBytes + size);
        EXPECT_EQ(SecretItem::decode(item), data);
        // The three cuts leave size - 1, 1 and 0 bytes.
        for (std::size_t cut : {std::size_t{1}, item.size() - 1, item.size()})
            EXPECT_FALSE(SecretItem::decode(std::span(item).first(item.size() - cut)));
        auto longer = item;
        longer.push_back(0);
        EXPECT_FALSE(SecretItem::decode(longer));
        // A step of 7 samples bytes from the front onwards, whatever the size.
        for (std::size_t at = 0; at < item.size(); at += 7) {
            auto flipped = item;
            flipped[at] ^= 0x10;
            EXPECT_FALSE(SecretItem::decode(flipped)) << "byte " << at;
        }
    }
    EXPECT_THROW(SecretItem::encode(std::vector<uint8_t>(SecretItem::maxDataBytes + 1)),
                 std::length_error);
}
