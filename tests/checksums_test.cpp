// The look's checksums against their published test vectors (FIPS 180-4's
// examples for SHA, RFC 7693's for BLAKE2b, the CRC catalogue's "check"
// values), and against digests made apart (Python's hashlib, the xxHash
// library's XXH64) of messages whose lengths reach each branch: empty, the
// tails shorter than a lane or a block, a block exactly (BLAKE2b's last
// block is never compressed early), one byte more, and a btrfs superblock's
// 4064 summed bytes.
#include <gtest/gtest.h>

#include <string>

#include "checksums.h"

namespace {

// Digests are compared as text, so this writes two lower-case digits a byte, in memory order.
std::string hex(const unsigned char *p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        // The width keeps a leading zero: byte 10 gives "0a", not "a", and b holds the two digits
        // and the NUL.
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The pointer lasts only as long as m does and m is not changed; the callers here use it within
// one call.
const unsigned char *bytes(const std::string &m) { return (const unsigned char *)m.data(); }

// The streaming sums fed in two pieces, split off the blocks' bounds.
std::string sha1_of(const std::string &m)
{
    Sha1 s;
    unsigned char d[SHA1_SIZE];
    sha1_start(&s);
    // "abc" is fed as 1 and 2 bytes, an empty message as two pieces of none. A million bytes split
    // at 333333, which is 21 past a 64-byte block's bound, so the second update must go on from a
    // part-filled block.
    sha1_update(&s, bytes(m), m.size() / 3);
    sha1_update(&s, bytes(m) + m.size() / 3, m.size() - m.size() / 3);
    sha1_final(&s, d);
    return hex(d, sizeof d);
}

std::string sha256_of(const std::string &m)
{
    Sha256 s;
    unsigned char d[SHA256_SIZE];
    sha256_start(&s);
    sha256_update(&s, bytes(m), m.size() / 3);
    // The 56-byte message splits into 18 and 38 bytes: neither piece fills a 64-byte block, so the
    // sum must join them.
    sha256_update(&s, bytes(m) + m.size() / 3, m.size() - m.size() / 3);
    sha256_final(&s, d);
    return hex(d, sizeof d);
}

std::string sha512_of(const std::string &m)
{
    Sha512 s;
    unsigned char d[SHA512_SIZE];
    sha512_start(&s);
    // SHA-512's blocks are 128 bytes: the 112-byte message comes as 37 and 75.
    sha512_update(&s, bytes(m), m.size() / 3);
    sha512_update(&s, bytes(m) + m.size() / 3, m.size() - m.size() / 3);
    sha512_final(&s, d);
    return hex(d, sizeof d);
}

std::string blake2b_256_of(const std::string &m)
{
    unsigned char d[32];
    // BLAKE2b mixes the digest's length into its starting state, so these 32 bytes are not the
    // first half of the 64-byte digest and need vectors of their own.
    blake2b(bytes(m), m.size(), d, sizeof d);
    return hex(d, sizeof d);
}

std::string blake2b_512_of(const std::string &m)
{
    unsigned char d[BLAKE2B_MOST];
    blake2b(bytes(m), m.size(), d, sizeof d);
    return hex(d, sizeof d);
}

std::string number(uint64_t v, int digits)
{
    // Room for the 16 digits of a full 64-bit value and the NUL, so digits must not exceed 16.
    // Zeros fill the front: 0x1f at 8 digits gives "0000001f".
    char b[17];
    snprintf(b, sizeof b, "%0*llx", digits, (unsigned long long)v);
    return b;
}

std::string xxh64_of(const std::string &m) { return number(xxh64(bytes(m), m.size(), 0), 16); }
std::string xxh64_seeded_of(const std::string &m)
{
    // A seed other than 0 shows that the seed enters the sum: pattern(100) has one expected value
    // here and another in xxh64_100.
    return number(xxh64(bytes(m), m.size(), 0x9E3779B97F4A7C15), 16);
}
// The CRC starts from all ones and is inverted at the end. Both steps are done here, around
// crc_update, and the check value comes out only with both.
std::string crc32_of(const std::string &m) { return number(~crc_update(~0u, bytes(m), m.size(), CRC32), 8); }
std::string crc32c_of(const std::string &m) { return number(~crc_update(~0u, bytes(m), m.size(), CRC32C), 8); }

// n bytes of a pattern: byte i is 7i + 3.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    // The bytes run 3, 10, 17 and so on, and wrap at 256: byte 36 is 255, byte 37 is 262 - 256 =
    // 6. As 7 is odd, no value repeats within 256 bytes, so bytes read from the wrong place there
    // would differ. The expected digests depend on this formula.
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 7 + 3);
    return s;
}

// One row of the table: a plain function pointer lets sums of different kinds share one test, and
// the message is owned, so a row can hold a built pattern.
struct Vector {
    const char *name;
    std::string (*digest)(const std::string &);
    std::string message;
    const char *expected;
};

// Without it GoogleTest would print the parameter as raw bytes.
void PrintTo(const Vector &v, std::ostream *os) { *os << v.name; }

// These strings must stay above VECTORS: objects in one source file are initialised in order of
// definition, and the table copies them.
const std::string ABC = "abc";
// 56 bytes: with SHA-256's padding byte and 8-byte length that makes 65, one more than a block, so
// the padding spills into a second.
const std::string TWO_BLOCKS_256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, the same case for SHA-512: 112 + 1 + 16 = 129, one over its 128-byte block.
const std::string TWO_BLOCKS_512 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                                   "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// XXH64 takes stripes of 32 bytes, then 8, then 4, then single bytes: 31 is 3 * 8 + 4 + 3 with no
// stripe, 33 a stripe and one byte, 100 three stripes and 4. For BLAKE2b, 4064 is 31 blocks and 96
// bytes.
const Vector VECTORS[] = {
    {"crc32_check", crc32_of, "123456789", "cbf43926"},
    {"crc32c_check", crc32c_of, "123456789", "e3069283"},
    {"sha1_empty", sha1_of, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"sha1_abc", sha1_of, ABC, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1_two_blocks", sha1_of, TWO_BLOCKS_256, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha1_million_a", sha1_of, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"sha256_abc", sha256_of, ABC, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256_two_blocks", sha256_of, TWO_BLOCKS_256,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha512_empty", sha512_of, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"sha512_abc", sha512_of, ABC,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"sha512_two_blocks", sha512_of, TWO_BLOCKS_512,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {"sha512_million_a", sha512_of, std::string(1000000, 'a'),
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    {"blake2b_512_abc", blake2b_512_of, ABC,
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
     "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
    {"blake2b_256_empty", blake2b_256_of, "",
     "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
    {"blake2b_256_3", blake2b_256_of, pattern(3),
     "9facd640130c81e7f318a8d5c660bc1b0f5d03861ffbd4cc1358e0e904593c28"},
    {"blake2b_256_127", blake2b_256_of, pattern(127),
     "c9ae3859964b35f04c54b36d33cf299d7290ee621005d28e51598a943560aaaa"},
    {"blake2b_256_128", blake2b_256_of, pattern(128),
     "f0501d06597880592bc49234eef100ec1ff349058d0e9d9b753504e24af86dd6"},
    {"blake2b_256_129", blake2b_256_of, pattern(129),
     "a34a4e1e03c541dfbf3099c4b6c143c022ced65c28bd7e8a10e0a098461aecf0"},
    {"blake2b_256_256", blake2b_256_of, pattern(256),
     "d93ebb9c802f5630ab22516fd82b6c21bc8bd551d531349b715f046ed11ed871"},
    {"blake2b_256_4064", blake2b_256_of, pattern(4064),
     "31a87aef095427b2a1ac9e53ab32e1d562fc15685e9166883ba55e6a51e0b296"},
    {"xxh64_empty", xxh64_of, "", "ef46db3751d8e999"},
    {"xxh64_1", xxh64_of, pattern(1), "1f25c8d0bc1f4bb6"},
    {"xxh64_3", xxh64_of, pattern(3), "31d2363f52e564c9"},
    {"xxh64_4", xxh64_of, pattern(4), "9bb64b7d66ee9fda"},
    {"xxh64_7", xxh64_of, pattern(7), "9a7b149959ce60d8"},
    {"xxh64_8", xxh64_of, pattern(8), "dab99d95c6f90092"},
    {"xxh64_31", xxh64_of, pattern(31), "a2aa5f33cc4a6119"},
    {"xxh64_32", xxh64_of, pattern(32), "23c3c17ef790fd97"},
    {"xxh64_33", xxh64_of, pattern(33), "50a7cfc7ba588784"},
    {"xxh64_100", xxh64_of, pattern(100), "a61f8d4c170fe531"},
    {"xxh64_4064", xxh64_of, pattern(4064), "d5f06e1b888f6ef8"},
    {"xxh64_100_seeded", xxh64_seeded_of, pattern(100), "f6d8f65c625abb4f"},
};

class Checksum : public testing::TestWithParam<Vector> {};

TEST_P(Checksum, MatchesItsVector)
{
    const Vector &v = GetParam();
    // Compares the contents, not pointers, and case counts: a new row's digest must be in lower
    // case.
    EXPECT_EQ(v.digest(v.message), v.expected);
}

// The row's name ends the test's name, as in Vectors/Checksum.MatchesItsVector/sha1_abc.
// GoogleTest accepts only letters, digits and underscores there, and no name twice.
INSTANTIATE_TEST_SUITE_P(Vectors, Checksum, testing::ValuesIn(VECTORS),
                         [](const testing::TestParamInfo<Vector> &i) { return std::string(i.param.name); });

} // namespace
