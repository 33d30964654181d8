// The formats the look knows, one row each: adding a format is a file in
// formats/ and a row here. docs/formats.md says, for every format
// util-linux's libblkid knows, whether and why it can lie over sector 2.
#include "probe.h"

#define HOLDS(what) "holds " what ", not an id info sector!\n"

const Prober PROBERS[] = {
    {"ext4", HOLDS("an ext4 file system"), holds_ext4},
    {"ext3", HOLDS("an ext3 file system"), holds_ext3},
    {"ext2", HOLDS("an ext2 file system"), holds_ext2},
    {"jbd", HOLDS("an external ext3/ext4 journal"), holds_jbd},
    {"xfs", HOLDS("an XFS file system"), holds_xfs},
    {"gpt", HOLDS("a GPT partition table"), holds_gpt},
    {"vfat", HOLDS("a FAT file system"), holds_vfat},
    {"exfat", HOLDS("an exFAT file system"), holds_exfat},
    {"f2fs", HOLDS("an F2FS file system"), holds_f2fs},
    {"crypto_LUKS", HOLDS("a LUKS2 volume"), holds_luks2},
    // libblkid names both versions crypto_LUKS; their lines tell them apart.
    {"crypto_LUKS1", HOLDS("a LUKS1 volume"), holds_luks1},
    {"LVM2_member", HOLDS("an LVM physical volume"), holds_lvm2},
    {"linux_raid_member", HOLDS("an md RAID member"), holds_md},
    {"amiga", HOLDS("an Amiga rigid disk block"), holds_amiga},
    {"zonefs", HOLDS("a zonefs file system"), holds_zonefs},
    {"ubifs", HOLDS("a UBIFS file system"), holds_ubifs},
    {"nilfs2", HOLDS("a NILFS2 file system"), holds_nilfs2},
    {"erofs", HOLDS("an EROFS file system"), holds_erofs},
    {"ocfs2", HOLDS("an OCFS2 file system"), holds_ocfs2},
    {"cramfs", HOLDS("a cramfs file system"), holds_cramfs},
    // Before HFS: an HFS wrapper is named for the HFS+ volume inside it.
    {"hfsplus", HOLDS("an HFS+ file system"), holds_hfsplus},
    {"hfs", HOLDS("an HFS file system"), holds_hfs},
    {"apfs", HOLDS("an APFS container"), holds_apfs},
    // dm-thin's pool metadata, which libblkid does not know.
    {"thin", HOLDS("thin-provisioning metadata"), holds_thin},
    {"cache", HOLDS("dm-cache metadata"), holds_cache},
    {"era", HOLDS("dm-era metadata"), holds_era},
    {"clone", HOLDS("dm-clone metadata"), holds_clone},
    {"xfs_external_log", HOLDS("an external XFS log"), holds_xfs_external_log},
    {"DM_verity_hash", HOLDS("a dm-verity hash tree"), holds_verity},
    {"btrfs", HOLDS("a btrfs file system"), holds_btrfs},
    {"ubi", HOLDS("a UBI volume"), holds_ubi},
    // Labels in a DOS partition from LBA 1 (the look gives their type).
    {"bsd", HOLDS("a BSD disk label"), holds_bsd},
    {"solaris", HOLDS("a Solaris VTOC"), holds_solaris},
};
const size_t PROBER_COUNT = sizeof PROBERS / sizeof PROBERS[0];
