// The checksums other systems keep over their structures.
#include "checksums.h"

#include <string.h>

// Computes the CRCs, digests and word sums that on-disk structures carry. The SHA hashes run
// start, then update as often as wanted, then final; their state keeps a partly filled block
// between calls, so how the input is split does not matter. SHA-1 and SHA-256 share one buffering
// and padding path, while SHA-512 has its own for 128-byte blocks. blake2b, xxh64, md1_sum and
// be32_sum take the whole input in one call. sum_update sends bytes to one of the running sums by
// its kind and tracks the disk offset as it goes.
static uint32_t be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Passing one call's result as the next call's crc gives the same value as a single call over both
// ranges. With n of 0, crc comes back unchanged.
uint32_t crc_update(uint32_t crc, const unsigned char *p, size_t n, uint32_t polynomial)
{
    // A byte at a time, from a table of the polynomial's 256 remainders
    // made for the call (2,048 steps): the most the look sums, a 16 MiB
    // cramfs image, then costs a lookup a byte rather than eight steps.
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i;
        // 0u - (r & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial goes
        // in only then, without a branch. For i = 128, seven shifts bring r to 1 and the eighth
        // leaves the polynomial itself, so table[128] is the polynomial.
        for (int bit = 0; bit < 8; bit++)
            r = (r >> 1) ^ (polynomial & (0u - (r & 1)));
        table[i] = r;
    }
    while (n--)
        crc = table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}


// n must be 1 to 31: with 0 the other shift would be by 32, which is undefined for a 32-bit value.
static uint32_t rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }

static void sha256_block(uint32_t h[8], const unsigned char *p)
{
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t w[64], v[8];
    for (int i = 0; i < 16; i++)
        w[i] = be32(p + 4 * i);
    // Each word is built from four earlier ones, so the schedule has to be filled in ascending
    // order.
    for (int i = 16; i < 64; i++)
        w[i] = w[i - 16] + (rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ w[i - 15] >> 3) + w[i - 7] +
               (rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ w[i - 2] >> 10);
    memcpy(v, h, sizeof v);
    for (int i = 0; i < 64; i++) {
        // t1 and t2 read the working words as the last round left them, so both are taken before
        // the shift below.
        uint32_t t1 = v[7] + (rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25)) +
                      ((v[4] & v[5]) ^ (~v[4] & v[6])) + k[i] + w[i];
        uint32_t t2 = (rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22)) +
                      ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
        // Moves v[0..6] up to v[1..7]; the ranges overlap, hence memmove. v[4] then holds the old
        // v[3], to which t1 is added, and v[0] is stale until it is set.
        memmove(v + 1, v, 7 * sizeof v[0]);
        v[4] += t1;
        v[0] = t1 + t2;
    }
    // Adding the result to the state the block began with chains the blocks, and keeps the rounds
    // from simply being run backwards.
    for (int i = 0; i < 8; i++)
        h[i] += v[i];
}

// The block buffer needs no clearing, since with length 0 its 64 bytes are all written before the
// first compression.
void sha256_start(Sha256 *s)
{
    static const uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(s->h, h, sizeof h);
    s->length = 0;
}

// What SHA-1 and SHA-256 share: 64-byte blocks, each compressed into the
// state `h` once whole, the message's length in bits padded on at the end,
// big-endian, and the digest the state's first `words` words, big-endian.
typedef void Compress(uint32_t *h, const unsigned char *block);

// The message's length doubles as the write position: its remainder by 64 is the next free byte of
// the block. After 70 bytes, one block is compressed and six bytes wait in block[0..5].
static void blocks_update(uint32_t *h, unsigned char block[64], uint64_t *length, Compress *compress,
                          const unsigned char *p, size_t n)
{
    while (n--) {
        block[(*length)++ % 64] = *p++;
        if (*length % 64 == 0)
            compress(h, block);
    }
}

// Padding goes through blocks_update and so alters h, block and length: a state gives its digest
// once, and must be started again before another message.
static void blocks_final(uint32_t *h, unsigned char block[64], uint64_t *length, Compress *compress,
                         int words, unsigned char *digest)
{
    static const unsigned char pad = 0x80, zero = 0;
    unsigned char bits[8];
    // Taken before any padding, because each padding byte advances the length. A 3-byte message
    // gives 24 bits, so the last byte is 0x18.
    for (int i = 0; i < 8; i++)
        bits[i] = (unsigned char)(*length * 8 >> (56 - 8 * i));
    blocks_update(h, block, length, compress, &pad, 1);
    // Stopping at 56 leaves exactly the 8 bytes of the length to complete a block. A 3-byte
    // message takes 0x80 and 52 zeros; a 60-byte one has no room left, so its 0x80 and 59 zeros
    // run on into a second block.
    while (*length % 64 != 56)
        blocks_update(h, block, length, compress, &zero, 1);
    blocks_update(h, block, length, compress, bits, sizeof bits);
    for (int i = 0; i < words; i++)
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = (unsigned char)(h[i] >> (24 - 8 * j));
}

void sha256_update(Sha256 *s, const unsigned char *p, size_t n)
{
    blocks_update(s->h, s->block, &s->length, sha256_block, p, n);
}

void sha256_final(Sha256 *s, unsigned char digest[SHA256_SIZE])
{
    blocks_final(s->h, s->block, &s->length, sha256_block, 8, digest);
}

// Bytes gather in `word` until there are four, so a call may end in the middle of a word. There is
// no start function: the caller begins with every field zero.
void fletcher64_update(Fletcher64 *f, const unsigned char *p, size_t n)
{
    enum : uint64_t { MOD = 0xFFFFFFFF };
    while (n--) {
        f->word |= (uint32_t)*p++ << (8 * f->filled);
        if (++f->filled == 4) {
            // Both sums stay below MOD, so neither addition can overflow 64 bits. The high sum
            // adds the low one just updated, which makes the result depend on the order of the
            // words.
            f->low = (f->low + f->word) % MOD;
            f->high = (f->high + f->low) % MOD;
            f->word = 0;
            f->filled = 0;
        }
    }
}

uint64_t fletcher64_final(const Fletcher64 *f)
{
    enum : uint64_t { MOD = 0xFFFFFFFF };
    // The two halves are chosen so that summing on over low and then high would bring both sums to
    // 0. After the single word 1, both sums are 1: low is 0xFFFFFFFD and high is 1. Each half lies
    // in 1 to MOD, so all-zero input gives all ones, not 0.
    uint64_t low = MOD - (f->low + f->high) % MOD;
    uint64_t high = MOD - (f->low + low) % MOD;
    return high << 32 | low;
}


static uint32_t rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

static void sha1_block(uint32_t h[5], const unsigned char *p)
{
    uint32_t w[80], v[5];
    for (int i = 0; i < 16; i++)
        w[i] = be32(p + 4 * i);
    // The rotation by one bit is what sets SHA-1's schedule apart from SHA-0's.
    for (int i = 16; i < 80; i++)
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    memcpy(v, h, sizeof v);
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        // Four stages of 20 rounds, each with its own constant: v[1] choosing between v[2] and
        // v[3], parity, majority, then parity again.
        if (i < 20)
            f = (v[1] & v[2]) | (~v[1] & v[3]), k = 0x5a827999;
        else if (i < 40)
            f = v[1] ^ v[2] ^ v[3], k = 0x6ed9eba1;
        else if (i < 60)
            f = (v[1] & v[2]) | (v[1] & v[3]) | (v[2] & v[3]), k = 0x8f1bbcdc;
        else
            f = v[1] ^ v[2] ^ v[3], k = 0xca62c1d6;
        uint32_t t = rotl(v[0], 5) + f + v[4] + k + w[i];
        // Shifted from the last word down, so that each is copied before it is overwritten; t
        // already holds what the round needs of the old values.
        v[4] = v[3];
        v[3] = v[2];
        v[2] = rotl(v[1], 30);
        v[1] = v[0];
        v[0] = t;
    }
    for (int i = 0; i < 5; i++)
        h[i] += v[i];
}

void sha1_start(Sha1 *s)
{
    static const uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    memcpy(s->h, h, sizeof h);
    s->length = 0;
}

void sha1_update(Sha1 *s, const unsigned char *p, size_t n)
{
    blocks_update(s->h, s->block, &s->length, sha1_block, p, n);
}

void sha1_final(Sha1 *s, unsigned char digest[SHA1_SIZE])
{
    blocks_final(s->h, s->block, &s->length, sha1_block, 5, digest);
}

static uint64_t rotr64(uint64_t x, int n) { return x >> n | x << (64 - n); }
static uint64_t rotl64(uint64_t x, int n) { return x << n | x >> (64 - n); }
static uint64_t be64(const unsigned char *p) { return (uint64_t)be32(p) << 32 | be32(p + 4); }
static uint64_t le64(const unsigned char *p)
{
    uint64_t v = 0;
    // Goes from the highest byte down, so p[0] ends lowest: bytes 01 02 followed by zeros give
    // 0x0201.
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

// SHA-512's first hash value; BLAKE2b's IV is the same.
static const uint64_t SHA512_H[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                     0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                     0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// The same shape as sha256_block, with 64-bit words, 80 rounds and rotation counts of its own.
static void sha512_block(uint64_t h[8], const unsigned char *p)
{
    static const uint64_t k[80] = {
        0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
        0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
        0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
        0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
        0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
        0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
        0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
        0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
        0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
        0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
        0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
        0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
        0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
        0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
        0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
        0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
        0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
        0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
        0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
        0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};
    uint64_t w[80], v[8];
    for (int i = 0; i < 16; i++)
        w[i] = be64(p + 8 * i);
    for (int i = 16; i < 80; i++)
        w[i] = w[i - 16] + (rotr64(w[i - 15], 1) ^ rotr64(w[i - 15], 8) ^ w[i - 15] >> 7) +
               w[i - 7] + (rotr64(w[i - 2], 19) ^ rotr64(w[i - 2], 61) ^ w[i - 2] >> 6);
    memcpy(v, h, sizeof v);
    for (int i = 0; i < 80; i++) {
        uint64_t t1 = v[7] + (rotr64(v[4], 14) ^ rotr64(v[4], 18) ^ rotr64(v[4], 41)) +
                      ((v[4] & v[5]) ^ (~v[4] & v[6])) + k[i] + w[i];
        uint64_t t2 = (rotr64(v[0], 28) ^ rotr64(v[0], 34) ^ rotr64(v[0], 39)) +
                      ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
        memmove(v + 1, v, 7 * sizeof v[0]);
        v[4] += t1;
        v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; i++)
        h[i] += v[i];
}

void sha512_start(Sha512 *s)
{
    memcpy(s->h, SHA512_H, sizeof SHA512_H);
    s->length = 0;
}

// Buffers as blocks_update does, with the length's remainder by 128 as the write position; that
// function cannot serve here, as its block is 64 bytes and its state 32-bit words.
void sha512_update(Sha512 *s, const unsigned char *p, size_t n)
{
    while (n--) {
        s->block[s->length++ % 128] = *p++;
        if (s->length % 128 == 0)
            sha512_block(s->h, s->block);
    }
}

void sha512_final(Sha512 *s, unsigned char digest[SHA512_SIZE])
{
    static const unsigned char pad = 0x80, zero = 0;
    // The length in bits, 128 of them: the bytes' count times 8.
    unsigned char bits[16] = {};
    // The multiplication drops the count's top three bits, which bits[7] takes back from length >>
    // 61. The bytes before it stay 0, as a 64-bit byte count reaches no higher.
    for (int i = 0; i < 8; i++)
        bits[8 + i] = (unsigned char)(s->length * 8 >> (56 - 8 * i));
    bits[7] = (unsigned char)(s->length >> 61);
    sha512_update(s, &pad, 1);
    // 112 leaves room for the 16 length bytes at the end of a 128-byte block.
    while (s->length % 128 != 112)
        sha512_update(s, &zero, 1);
    sha512_update(s, bits, sizeof bits);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            digest[8 * i + j] = (unsigned char)(s->h[i] >> (56 - 8 * j));
}

// RFC 7693, 3.2: BLAKE2b's compression of one 128-byte block, `t` the
// bytes fed so far (this block's with them), `last` for the final block.
static void blake2b_block(uint64_t h[8], const unsigned char *block, uint64_t t, bool last)
{
    // Each row orders the 16 message words for one round. Rows 10 and 11 repeat rows 0 and 1, so
    // the round number indexes the table directly.
    static const unsigned char sigma[12][16] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
        {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
        {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
        {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
        {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
        {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
        {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
        {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
        {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
        {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
        {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};
    // The columns, then the diagonals, of the 4x4 words of v.
    static const unsigned char lanes[8][4] = {{0, 4, 8, 12},  {1, 5, 9, 13}, {2, 6, 10, 14},
                                              {3, 7, 11, 15}, {0, 5, 10, 15}, {1, 6, 11, 12},
                                              {2, 7, 8, 13},  {3, 4, 9, 14}};
    uint64_t v[16], m[16];
    for (int i = 0; i < 16; i++)
        m[i] = le64(block + 8 * i);
    memcpy(v, h, 8 * sizeof v[0]);
    memcpy(v + 8, SHA512_H, sizeof SHA512_H);
    v[12] ^= t; // the counter's high word, t >> 64, is 0 here
    // Without this flip, the final block would be mixed just like one with more input after it.
    if (last)
        v[14] = ~v[14];
    for (int round = 0; round < 12; round++)
        for (int g = 0; g < 8; g++) {
            // References, so the mixing writes straight into v. Lanes 0 to 3 share no word, nor do
            // 4 to 7, but the diagonals need the columns' results and must come after them.
            uint64_t &a = v[lanes[g][0]], &b = v[lanes[g][1]], &c = v[lanes[g][2]],
                     &d = v[lanes[g][3]];
            a += b + m[sigma[round][2 * g]];
            d = rotr64(d ^ a, 32);
            c += d;
            b = rotr64(b ^ c, 24);
            a += b + m[sigma[round][2 * g + 1]];
            d = rotr64(d ^ a, 16);
            c += d;
            b = rotr64(b ^ c, 63);
        }
    for (int i = 0; i < 8; i++)
        h[i] ^= v[i] ^ v[i + 8];
}

// `size` must be 1 to BLAKE2B_MOST: the state holds only 64 bytes to take the digest from.
void blake2b(const unsigned char *p, size_t n, unsigned char *digest, size_t size)
{
    enum { BLOCK = 128 };
    uint64_t h[8];
    memcpy(h, SHA512_H, sizeof h);
    // For size 32 this XORs in 0x01010020. As the size enters the starting state, a shorter digest
    // is not a prefix of a longer one.
    h[0] ^= 0x01010000 ^ size; // no key: the parameter block's depth, fanout and length
    uint64_t t = 0;
    // Every full block but the last; the last (or the empty message's one
    // block) padded with zeros.
    while (n > BLOCK) {
        // Counted before compressing, since the counter includes the block at hand. The loop stops
        // with 1 to 128 bytes left of a message that is not empty, so a full last block still gets
        // the final flag: 256 bytes make one block here with t = 128, and the last with 256.
        t += BLOCK;
        blake2b_block(h, p, t, false);
        p += BLOCK;
        n -= BLOCK;
    }
    unsigned char last[BLOCK] = {};
    memcpy(last, p, n);
    // The counter takes the n real bytes only, not the zeros, which tells a short message from the
    // same one with zeros at its end.
    blake2b_block(h, last, t + n, true);
    for (size_t i = 0; i < size; i++)
        digest[i] = (unsigned char)(h[i / 8] >> (8 * (i % 8)));
}

// xxHash's primes, as its own documentation gives them for XXH64.
enum : uint64_t { XXH_P1 = 0x9E3779B185EBCA87, XXH_P2 = 0xC2B2AE3D27D4EB4F,
                  XXH_P3 = 0x165667B19E3779F9, XXH_P4 = 0x85EBCA77C2B2AE63,
                  XXH_P5 = 0x27D4EB2F165667C5 };

static uint64_t xxh64_round(uint64_t acc, uint64_t lane)
{
    return rotl64(acc + lane * XXH_P2, 31) * XXH_P1;
}

uint64_t xxh64(const unsigned char *p, size_t n, uint64_t seed)
{
    // Kept because n counts down as input is consumed, while the hash mixes in the full length.
    const uint64_t length = n;
    uint64_t acc;
    if (n >= 32) {
        // Four accumulators over the 32-byte stripes, converged and merged.
        uint64_t v[4] = {seed + XXH_P1 + XXH_P2, seed + XXH_P2, seed, seed - XXH_P1};
        // Each accumulator takes its own 8-byte lane of every stripe. An input of 45 bytes makes
        // one stripe and leaves 13: one 8-byte lane, one 4-byte lane and a single byte.
        for (; n >= 32; p += 32, n -= 32)
            for (int i = 0; i < 4; i++)
                v[i] = xxh64_round(v[i], le64(p + 8 * i));
        acc = rotl64(v[0], 1) + rotl64(v[1], 7) + rotl64(v[2], 12) + rotl64(v[3], 18);
        for (int i = 0; i < 4; i++)
            acc = (acc ^ xxh64_round(0, v[i])) * XXH_P1 + XXH_P4;
    } else {
        acc = seed + XXH_P5;
    }
    acc += length;
    // The input left, in 8-byte lanes, a 4-byte one, then bytes.
    for (; n >= 8; p += 8, n -= 8)
        acc = rotl64(acc ^ xxh64_round(0, le64(p)), 27) * XXH_P1 + XXH_P4;
    if (n >= 4) {
        // The casts keep the top byte from being shifted into an int's sign bit and spreading into
        // the upper half.
        uint64_t lane = (uint64_t)p[0] | (uint64_t)p[1] << 8 | (uint64_t)p[2] << 16 | (uint64_t)p[3] << 24;
        acc = rotl64(acc ^ lane * XXH_P1, 23) * XXH_P2 + XXH_P3;
        p += 4;
        n -= 4;
    }
    for (; n > 0; p++, n--)
        acc = rotl64(acc ^ (uint64_t)*p * XXH_P5, 11) * XXH_P1;
    // Multiplication carries only upward, so these shifts bring the high bits back down to affect
    // the low ones.
    acc ^= acc >> 33;
    acc *= XXH_P2;
    acc ^= acc >> 29;
    acc *= XXH_P3;
    return acc ^ acc >> 32;
}

// Ranges must come in disk order, without gaps. The caller sets up the state its kind uses
// beforehand, and afterwards does any inversion or finishing, as nothing here marks the end.
void sum_update(Sum *sum, const unsigned char *p, size_t n)
{
    enum { VOLUME_FLAGS = 106, PERCENT_IN_USE = 112 };
    if (sum->kind == SUM_CRC)
        sum->value = crc_update(sum->value, p, n, sum->polynomial);
    else if (sum->kind == SUM_SHA256)
        sha256_update(&sum->sha, p, n);
    else if (sum->kind == SUM_FLETCHER64)
        fletcher64_update(&sum->fletcher, p, n);
    else
        for (size_t i = 0; i < n; i++) {
            // The position within the summed region, so the skipped bytes are found however the
            // region is cut into calls: with base 0 and at 100, i = 6 is byte 106.
            uint64_t at = sum->at + i - sum->base;
            // A skipped byte causes no rotation either; it is passed over as if it were not there.
            if (at != VOLUME_FLAGS && at != VOLUME_FLAGS + 1 && at != PERCENT_IN_USE)
                sum->value = (sum->value >> 1 | sum->value << 31) + p[i];
        }
    sum->at += n;
}

// `checksum` has to be a multiple of 4, for `at` takes no other values and the field would
// otherwise be summed.
uint32_t md1_sum(const unsigned char *p, size_t n, size_t checksum)
{
    // 64 bits wide, to collect the carries out of the low 32 for the fold at the end.
    uint64_t sum = 0;
    size_t at = 0;
    for (; at + 4 <= n; at += 4)
        if (at != checksum)
            sum += (uint32_t)p[at] | (uint32_t)p[at + 1] << 8 | (uint32_t)p[at + 2] << 16 |
                   (uint32_t)p[at + 3] << 24;
    if (n - at == 2)
        sum += (uint32_t)p[at] | (uint32_t)p[at + 1] << 8;
    // Words 0xFFFFFFFF and 2 sum to 0x100000001, which folds to 1 + 1 = 2. The cast drops any
    // carry from this last addition.
    return (uint32_t)((sum & 0xffffffff) + (sum >> 32));
}

// Reads 4 * longs bytes, which the caller must have. The sum wraps modulo 2^32, so a block's
// checksum long can bring the total to 0: 0xFFFFFFFF and 1 do.
uint32_t be32_sum(const unsigned char *p, size_t longs)
{
    uint32_t sum = 0;
    for (; longs--; p += 4)
        sum += be32(p);
    return sum;
}
