// The checksums other systems keep over their structures, for the look:
// each format's prober feeds them the bytes its system sums.
#ifndef IDSECTOR_CHECKSUMS_H
#define IDSECTOR_CHECKSUMS_H

#include <stddef.h>
#include <stdint.h>

// CRC (reflected) of any 32-bit polynomial, without the usual inversions:
// the caller seeds it and inverts where its format does.
uint32_t crc_update(uint32_t crc, const unsigned char *p, size_t n, uint32_t polynomial);
enum : uint32_t {
    CRC32 = 0xEDB88320,  // GPT, F2FS, LVM
    CRC32C = 0x82F63B78, // ext4, XFS
    CRC16 = 0xA001,      // ext's group descriptors before metadata_csum
};

// SHA-256, as LUKS2 sums its headers.
struct Sha256 {
    uint32_t h[8];
    unsigned char block[64];
    uint64_t length;
};
enum { SHA256_SIZE = 32 };
void sha256_start(Sha256 *s);
void sha256_update(Sha256 *s, const unsigned char *p, size_t n);
void sha256_final(Sha256 *s, unsigned char digest[SHA256_SIZE]);

// Fletcher-64 as APFS sums its objects (apfsprogs' lib/checksum.c): two
// sums of 32-bit little-endian words modulo 2^32 - 1, from zero; bytes
// short of a word at the end are not summed.
struct Fletcher64 {
    uint64_t low, high;
    uint32_t word;
    unsigned filled; // the bytes of `word` given so far
};
void fletcher64_update(Fletcher64 *f, const unsigned char *p, size_t n);
// The checksum as APFS stores it, little-endian, in an object's first 8 bytes.
uint64_t fletcher64_final(const Fletcher64 *f);

// SHA-1 and SHA-512 (FIPS 180-4), as dm-verity hashes the trees veritysetup
// makes with --hash=sha1 or sha512.
struct Sha1 {
    uint32_t h[5];
    unsigned char block[64];
    uint64_t length;
};
enum { SHA1_SIZE = 20 };
void sha1_start(Sha1 *s);
void sha1_update(Sha1 *s, const unsigned char *p, size_t n);
void sha1_final(Sha1 *s, unsigned char digest[SHA1_SIZE]);
struct Sha512 {
    uint64_t h[8];
    unsigned char block[128];
    uint64_t length;
};
enum { SHA512_SIZE = 64 };
void sha512_start(Sha512 *s);
void sha512_update(Sha512 *s, const unsigned char *p, size_t n);
void sha512_final(Sha512 *s, unsigned char digest[SHA512_SIZE]);

// BLAKE2b (RFC 7693), unkeyed, of a digest `size` bytes long (1 to
// BLAKE2B_MOST): btrfs's "blake2b" checksum is BLAKE2b-256.
enum { BLAKE2B_MOST = 64 };
void blake2b(const unsigned char *p, size_t n, unsigned char *digest, size_t size);

// XXH64 (as xxHash's own documentation lays it out): btrfs's "xxhash64"
// checksum, of seed 0, stored little-endian.
uint64_t xxh64(const unsigned char *p, size_t n, uint64_t seed);

// A checksum over a range of the disk that may reach beyond the head
// (probe.h's sum_range reads it): a CRC of any polynomial, exFAT's boot
// region sum (a rotate and add of each byte but the volume flags and the
// percentage in use, which change without the sum), SHA-256, or Fletcher-64.
enum SumKind { SUM_CRC, SUM_EXFAT, SUM_SHA256, SUM_FLETCHER64 };
struct Sum {
    SumKind kind;
    uint32_t polynomial;
    uint32_t value;
    uint64_t at;   // the offset of the next byte
    uint64_t base; // where the summed region begins
    union {
        Sha256 sha;
        Fletcher64 fletcher;
    };
};
void sum_update(Sum *sum, const unsigned char *p, size_t n);

// md's version-1 superblock sum (Linux's drivers/md/md.c, calc_sb_1_csum()):
// the little-endian 32-bit words of p[0..n), a last half word as such, the
// word at `checksum` (the field itself) as zero, and the carry above 32 bits
// added back once.
uint32_t md1_sum(const unsigned char *p, size_t n, size_t checksum);

// The Amiga's block sum (Linux's block/partitions/amiga.c): the first
// `longs` big-endian longs added.
uint32_t be32_sum(const unsigned char *p, size_t longs);

#endif
