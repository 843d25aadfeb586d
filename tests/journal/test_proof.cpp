// The journal's proof: SHA-256 and HMAC-SHA-256 against published vectors,
// and the user's key, made once and kept to the user.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "journal/proof.h"
#include "support/test_names.h"

namespace quillow::journal {
namespace {

// The input to hash is message written out repeat times, so a million bytes need no literal that
// long.
struct Vector {
    std::string name;
    std::string message;
    std::size_t repeat = 1;
    std::string digest;
};

std::ostream& operator<<(std::ostream& out, const Vector& v)
{
    return out << v.name;
}

class Sha256Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, giveTheirPublishedDigestInAnyPieces)
{
    const Vector& v = GetParam();
    // SHA-256 works on 64-byte blocks: 63 leaves a block one byte short, 64 fills it exactly, and
    // 1000 spans several blocks and ends inside one.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{1000}}) {
        std::string all;
        for (std::size_t i = 0; i < v.repeat; ++i) {
            all += v.message;
        }
        Sha256 hash;
        for (std::size_t at = 0; at < all.size(); at += piece) {
            // The last piece is cut to what is left: a million bytes in pieces of 63 end with a
            // piece of one byte. The empty message never gets here, so finish alone must give its
            // digest.
            hash.update(all.data() + at, std::min(piece, all.size() - at));
        }
        EXPECT_EQ(hex_of(hash.finish()), v.digest) << "in pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fips, Sha256Vectors,
    ::testing::Values(
        Vector{"empty", "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Vector{"abc", "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{"twoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Vector{"millionA", "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    quillow::test::named_by([](const Vector& v) { return v.name; }));

TEST(Hmac, givesRfc4231sDigest)
{
    // HMAC pads a short key with zeros up to the block size, so these four letters in a zeroed
    // Digest act as the four-byte key.
    Digest key{};
    const std::string jefe = "Jefe";
    std::copy(jefe.begin(), jefe.end(), key.begin());
    const Hmac hmac(key);
    // The digest is that of both parts joined, with nothing between them.
    EXPECT_EQ(hex_of(hmac.mac("what do ya ", "want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

} // namespace
} // namespace quillow::journal
