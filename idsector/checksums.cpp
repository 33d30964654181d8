// The checksums other systems keep over their structures.
#include "checksums.h"

#include <string.h>

static uint32_t be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

uint32_t crc_update(uint32_t crc, const unsigned char *p, size_t n, uint32_t polynomial)
{
    // A byte at a time, from a table of the polynomial's 256 remainders
    // made for the call (2,048 steps): the most the look sums, a 16 MiB
    // cramfs image, then costs a lookup a byte rather than eight steps.
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; bit++)
            r = (r >> 1) ^ (polynomial & (0u - (r & 1)));
        table[i] = r;
    }
    while (n--)
        crc = table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}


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
    for (int i = 16; i < 64; i++)
        w[i] = w[i - 16] + (rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ w[i - 15] >> 3) + w[i - 7] +
               (rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ w[i - 2] >> 10);
    memcpy(v, h, sizeof v);
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = v[7] + (rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25)) +
                      ((v[4] & v[5]) ^ (~v[4] & v[6])) + k[i] + w[i];
        uint32_t t2 = (rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22)) +
                      ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
        memmove(v + 1, v, 7 * sizeof v[0]);
        v[4] += t1;
        v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; i++)
        h[i] += v[i];
}

void sha256_start(Sha256 *s)
{
    static const uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(s->h, h, sizeof h);
    s->length = 0;
}

void sha256_update(Sha256 *s, const unsigned char *p, size_t n)
{
    while (n--) {
        s->block[s->length++ % 64] = *p++;
        if (s->length % 64 == 0)
            sha256_block(s->h, s->block);
    }
}

void sha256_final(Sha256 *s, unsigned char digest[SHA256_SIZE])
{
    static const unsigned char pad = 0x80, zero = 0;
    unsigned char bits[8];
    for (int i = 0; i < 8; i++)
        bits[i] = (unsigned char)(s->length * 8 >> (56 - 8 * i));
    sha256_update(s, &pad, 1);
    while (s->length % 64 != 56)
        sha256_update(s, &zero, 1);
    sha256_update(s, bits, sizeof bits);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = (unsigned char)(s->h[i] >> (24 - 8 * j));
}

void fletcher64_update(Fletcher64 *f, const unsigned char *p, size_t n)
{
    enum : uint64_t { MOD = 0xFFFFFFFF };
    while (n--) {
        f->word |= (uint32_t)*p++ << (8 * f->filled);
        if (++f->filled == 4) {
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
    uint64_t low = MOD - (f->low + f->high) % MOD;
    uint64_t high = MOD - (f->low + low) % MOD;
    return high << 32 | low;
}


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
            uint64_t at = sum->at + i - sum->base;
            if (at != VOLUME_FLAGS && at != VOLUME_FLAGS + 1 && at != PERCENT_IN_USE)
                sum->value = (sum->value >> 1 | sum->value << 31) + p[i];
        }
    sum->at += n;
}

uint32_t md1_sum(const unsigned char *p, size_t n, size_t checksum)
{
    uint64_t sum = 0;
    size_t at = 0;
    for (; at + 4 <= n; at += 4)
        if (at != checksum)
            sum += (uint32_t)p[at] | (uint32_t)p[at + 1] << 8 | (uint32_t)p[at + 2] << 16 |
                   (uint32_t)p[at + 3] << 24;
    if (n - at == 2)
        sum += (uint32_t)p[at] | (uint32_t)p[at + 1] << 8;
    return (uint32_t)((sum & 0xffffffff) + (sum >> 32));
}

uint32_t be32_sum(const unsigned char *p, size_t longs)
{
    uint32_t sum = 0;
    for (; longs--; p += 4)
        sum += be32(p);
    return sum;
}
