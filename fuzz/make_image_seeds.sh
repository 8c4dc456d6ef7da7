#!/usr/bin/env bash
# Seeds made of file-system and disk images, for the targets that read disks'
# own structures, one folder each under OUTPUT-FOLDER:
#  partition_search/      the first bytes of file systems behind
#                         partition_search_fuzzer's leading byte: each holds
#                         what its finder reads (the boot sector, the NTFS
#                         master file table's first records, ext's
#                         superblock and its backups in groups 1 and 3:
#                         group 5's lies past the 1 MiB libFuzzer's inputs
#                         keep by default)
#  exfat_rebuild/         an exFAT volume's sectors behind exfat_rebuild_fuzzer's
#                         nine leading bytes (live and deleted files, folders,
#                         long names)
#  fs_quick_scan/         small FAT12, FAT16, ext2, NTFS and exFAT images, and
#                         the HFS+ and ext2 images of the tests' external fixtures
#  partition_discovery/   MBR and GPT disks holding FAT volumes
# Made with mkfs.vfat/mtools, mke2fs/debugfs, mkntfs, mkfs.exfat (filled through
# an exfat-fuse mount of a loop device: left out where that cannot be done).
# Usage: make_image_seeds.sh OUTPUT-FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?the output folder}
mkdir -p "$out"/{partition_search,exfat_rebuild,fs_quick_scan,partition_discovery}
work=$(mktemp -d)
loop=
cleanup() {
  mountpoint -q "$work/mnt" 2>/dev/null && umount "$work/mnt"
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT
seed() {  # seed FOLDER NAME HEADER-BYTES(hex, no spaces) IMAGE BYTES
  { printf '%s' "$3" | xxd -r -p; head -c "$5" "$4"; } >"$out/$1/$2"
}
echo hello >"$work/hello.txt"

# partition_search: 0xe0 is 512-byte blocks, a 16 MiB volume and the whole
# search; 0x04 is 512-byte blocks, a 300 MiB volume and the probes at every
# sector of the input.
truncate -s 16M "$work/fat16.img" && mkfs.vfat -F 16 "$work/fat16.img" >/dev/null
mcopy -i "$work/fat16.img" "$work/hello.txt" ::/hello.txt
seed partition_search fat16-whole e0 "$work/fat16.img" 4096
seed partition_search fat16 04 "$work/fat16.img" 4096
truncate -s 40M "$work/fat32.img" && mkfs.vfat -F 32 "$work/fat32.img" >/dev/null
seed partition_search fat32 04 "$work/fat32.img" 8192
# 256 blocks of 1 KiB a group, the fewest mke2fs makes: group 3's backup
# superblock lies at 769 KiB.
truncate -s 11M "$work/ext2.img" && mke2fs -q -F -t ext2 -b 1024 -g 256 -N 128 "$work/ext2.img"
seed partition_search ext2 04 "$work/ext2.img" $((1024 * 1024 - 1))
truncate -s 210M "$work/ntfs.img" && mkntfs -F -q -Q "$work/ntfs.img" >/dev/null 2>&1
# The master file table's records 0 to 6, wherever mkntfs put it.
mft=$(python3 -c 'import struct,sys; b=open(sys.argv[1],"rb").read(512); print(struct.unpack_from("<Q",b,48)[0]*struct.unpack_from("<H",b,11)[0]*b[13])' "$work/ntfs.img")
seed partition_search ntfs 04 "$work/ntfs.img" $((mft + 8192))
zcat "$root/tests/fixtures/external/hfsplus.raw.gz" >"$work/hfsplus.img"
seed partition_search hfsplus-whole e0 "$work/hfsplus.img" 4096

# fs_quick_scan: whole small images.
truncate -s 200K "$work/fat12.img" && mkfs.vfat -F 12 "$work/fat12.img" >/dev/null
mmd -i "$work/fat12.img" ::/folder
mcopy -i "$work/fat12.img" "$work/hello.txt" ::/folder/a-long-file-name.txt
mcopy -i "$work/fat12.img" "$work/hello.txt" ::/deleted.txt
mdel -i "$work/fat12.img" ::/deleted.txt
cp "$work/fat12.img" "$out/fs_quick_scan/fat12"
head -c 262144 "$work/fat16.img" >"$out/fs_quick_scan/fat16-head"
truncate -s 128K "$work/small-ext2.img" && mke2fs -q -F -t ext2 -b 1024 -N 16 "$work/small-ext2.img"
debugfs -w -R "write $work/hello.txt hello.txt" "$work/small-ext2.img" >/dev/null 2>&1
cp "$work/small-ext2.img" "$out/fs_quick_scan/ext2"
truncate -s 2M "$work/small-ntfs.img" && mkntfs -F -q -s 512 -c 512 "$work/small-ntfs.img" >/dev/null 2>&1
cp "$work/small-ntfs.img" "$out/fs_quick_scan/ntfs"
head -c 1048576 "$work/hfsplus.img" >"$out/fs_quick_scan/hfsplus-head"
zcat "$root/tests/fixtures/external/ext2.raw.gz" >"$work/ext2-external.img"
head -c 1048576 "$work/ext2-external.img" >"$out/fs_quick_scan/ext2-external-head"

# exFAT, filled through exfat-fuse: with a 16 KiB alignment its cluster heap
# starts at 32 KiB, so the whole volume's structures fit a small seed. Where
# a loop device or FUSE is missing there are no exFAT seeds, and no failure.
fill_exfat() {
  local top=$work/mnt
  mkdir -p "$top/photos/2024" "$top/docs" || return 1
  for i in 1 2 3 4 5; do
    head -c $((i * 3000)) /dev/zero | tr '\0' "$i" >"$top/photos/2024/img_$i.jpg" || return 1
  done
  echo note >"$top/docs/readme.txt" && echo x >"$top/docs/a long file name with spaces and ünïcödé.txt" &&
    rm "$top/photos/2024/img_2.jpg" "$top/docs/readme.txt"
}
truncate -s 3M "$work/exfat.img"
mkdir "$work/mnt"
filled=0
if command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null &&
  loop=$(losetup -f --show "$work/exfat.img" 2>/dev/null) &&
  mkfs.exfat -c 4K -b 16K "$loop" >/dev/null 2>&1 && mount.exfat-fuse "$loop" "$work/mnt" 2>/dev/null; then
  fill_exfat && filled=1
  umount "$work/mnt" || filled=0
fi
if [ -n "$loop" ]; then
  losetup -d "$loop"
  loop=
fi
if [ "$filled" = 1 ]; then
  # Header: the first layout's cluster size and no jumps, then the volume's
  # length (3 MiB, little-endian).
  seed exfat_rebuild exfat 000000300000000000 "$work/exfat.img" 131072
  head -c 131072 "$work/exfat.img" >"$out/fs_quick_scan/exfat-head"
else
  echo "make_image_seeds: no exFAT volume could be made and filled here (loop device, FUSE); no exFAT seeds" >&2
fi

# partition_discovery: an MBR and a GPT disk, each with a FAT12 volume.
for label in dos gpt; do
  truncate -s 600K "$work/$label.img"
  printf 'label: %s\nstart=40,size=400\n' "$label" | sfdisk -q "$work/$label.img"
  dd if="$work/fat12.img" of="$work/$label.img" bs=512 seek=40 conv=notrunc status=none
  cp "$work/$label.img" "$out/partition_discovery/$label"
done
