#!/usr/bin/env python3
"""Small images and saved scans whose metadata asks for unbounded work.

Each case is a real file system made by its own tool (mkfs.vfat,
mkfs.exfat, mkfs.ext4 with debugfs) with a few structures written over it,
or the text rows of a saved scan for `qxscan write-scan`. The counts scale
the cases: the tests use small ones, the benchmarks ten times more.

  crafted_metadata.py fat32-folders OUT COUNT      COUNT deleted folders naming one cluster run of COUNT files
  crafted_metadata.py fat32-crosslink OUT COUNT    COUNT live files whose chains are one chain
  crafted_metadata.py fat32-names OUT COUNT [distinct]  COUNT deleted files, one name (or each its own)
  crafted_metadata.py fat32-clash OUT              a live file "_OCS" and a deleted folder "_OCS" with _A.TXT
  crafted_metadata.py exfat-selfloop OUT COUNT     a folder holding COUNT folder entries that name itself
  crafted_metadata.py ext4-dag OUT LEVELS [LINKS]  LEVELS folders, each linked LINKS times (2) from the one above
  crafted_metadata.py deep-paths OUT COUNT DEPTH   saved-scan rows: COUNT files, each under its own chain
"""
import os
import struct
import subprocess
import sys
import tempfile

MIB = 1024 * 1024
EOC = 0x0FFFFFFF
# 2020-01-01 12:00:00 as FAT stamps.
FAT_DATE = ((2020 - 1980) << 9) | (1 << 5) | 1
FAT_TIME = 12 << 11


def run(argv, **kwargs):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kwargs)


class Fat32:
    """A FAT32 volume made by mkfs.vfat with 512-byte clusters, written over."""

    def __init__(self, path, size_bytes):
        if os.path.exists(path):
            os.remove(path)
        run(["mkfs.vfat", "-F", "32", "-s", "1", "-n", "CRAFTED", "-C", path, str(size_bytes // 1024)])
        self.file = open(path, "r+b")
        boot = self.read(0, 512)
        self.bps = struct.unpack_from("<H", boot, 11)[0]
        self.spc = boot[13]
        self.reserved = struct.unpack_from("<H", boot, 14)[0]
        self.fats = boot[16]
        total = struct.unpack_from("<I", boot, 32)[0]
        self.spf = struct.unpack_from("<I", boot, 36)[0]
        self.root = struct.unpack_from("<I", boot, 44)[0]
        self.first_data = self.reserved + self.fats * self.spf
        self.cluster_size = self.bps * self.spc
        self.clusters = (total - self.first_data) // self.spc
        self.next_free = self.root + 1

    def read(self, offset, length):
        self.file.seek(offset)
        return self.file.read(length)

    def write(self, offset, data):
        self.file.seek(offset)
        self.file.write(data)

    def offset(self, cluster):
        return (self.first_data + (cluster - 2) * self.spc) * self.bps

    def set_fat(self, cluster, value):
        for copy in range(self.fats):
            self.write((self.reserved + copy * self.spf) * self.bps + 4 * cluster, struct.pack("<I", value))

    def allocate(self, count):
        first = self.next_free
        self.next_free += count
        if self.next_free > self.clusters + 1:
            raise SystemExit("volume too small")
        return first

    def chain(self, first, count):
        for i in range(count):
            self.set_fat(first + i, first + i + 1 if i + 1 < count else EOC)

    def write_root(self, entries):
        """The root folder as a chain of as many clusters as the entries need."""
        data = b"".join(entries)
        clusters = max(1, -(-len(data) // self.cluster_size))
        extra = self.allocate(clusters - 1) if clusters > 1 else None
        order = [self.root] + ([extra + i for i in range(clusters - 1)] if extra else [])
        for i, cluster in enumerate(order):
            self.set_fat(cluster, order[i + 1] if i + 1 < len(order) else EOC)
            piece = data[i * self.cluster_size:(i + 1) * self.cluster_size]
            self.write(self.offset(cluster), piece.ljust(self.cluster_size, b"\0"))

    def close(self):
        self.file.close()


def fat_entry(name11, attributes, cluster, size):
    assert len(name11) == 11
    return (name11 + bytes([attributes, 0, 0]) + struct.pack("<HHH", FAT_TIME, FAT_DATE, FAT_DATE) +
            struct.pack("<H", cluster >> 16) + struct.pack("<HH", FAT_TIME, FAT_DATE) +
            struct.pack("<HI", cluster & 0xFFFF, size))


def fat32_size(clusters_needed):
    return max(64 * MIB, (clusters_needed * 512 * 3 // 2 + 8 * MIB) // MIB * MIB)


def fat32_folders(out, count):
    """COUNT deleted folder entries in the root naming one run of clusters
    that holds "." and ".." and COUNT file entries."""
    folder_clusters = -(-(count + 2) * 32 // 512)
    volume = Fat32(out, fat32_size(3 * count + folder_clusters + 64))
    root_clusters = -(-count * 32 // 512)
    volume.next_free += root_clusters
    folder = volume.allocate(folder_clusters + 1)  # one zero cluster after it ends the guessed run
    data = volume.allocate(count)
    volume.next_free = volume.root + 1
    entries = [fat_entry(b".          ", 0x10, folder, 0), fat_entry(b"..         ", 0x10, 0, 0)]
    for i in range(count):
        entries.append(fat_entry(b"F%07dBIN" % i, 0x20, data + i, 100))
        volume.write(volume.offset(data + i), (b"file %07d " % i) * 8)
    volume.write(volume.offset(folder), b"".join(entries).ljust((folder_clusters + 1) * 512, b"\0"))
    volume.write_root([fat_entry(b"\xe5%07d   " % i, 0x10, folder, 0) for i in range(count)])
    volume.close()


def fat32_crosslink(out, count):
    """COUNT live files in the root; file i starts at cluster b + i and the
    chain runs on through every later file's clusters to the last one."""
    volume = Fat32(out, fat32_size(2 * count + 64))
    volume.next_free += -(-count * 32 // 512)
    base = volume.allocate(count)
    volume.next_free = volume.root + 1
    volume.chain(base, count)
    for i in range(count):
        volume.write(volume.offset(base + i), (b"link %07d " % i) * 8)
    volume.write_root([fat_entry(b"L%07dBIN" % i, 0x20, base + i, 512) for i in range(count)])
    volume.close()


def fat32_names(out, count, distinct):
    """COUNT deleted files in the root, all "_ILE.TXT" or each its own name,
    each with its own cluster of data."""
    volume = Fat32(out, fat32_size(2 * count + 64))
    volume.next_free += -(-count * 32 // 512)
    data = volume.allocate(count)
    volume.next_free = volume.root + 1
    entries = []
    for i in range(count):
        name = b"\xe5%07dTXT" % i if distinct else b"\xe5ILE    TXT"
        entries.append(fat_entry(name, 0x20, data + i, 200))
        volume.write(volume.offset(data + i), (b"same %07d " % i) * 16)
    volume.write_root(entries)
    volume.close()


def fat32_clash(out):
    """The everyday clash: a folder "DOCS" was deleted (its files with it)
    and a file of the same name saved since. Short names only, so both read
    as "_OCS": the live file is written so."""
    volume = Fat32(out, 64 * MIB)
    file_cluster = volume.allocate(1)
    volume.set_fat(file_cluster, EOC)
    volume.write(volume.offset(file_cluster), b"the file called _OCS\n".ljust(512, b"."))
    folder = volume.allocate(2)
    inside = volume.allocate(1)
    volume.write(volume.offset(inside), b"A.TXT inside the deleted folder\n".ljust(512, b"a"))
    volume.write(volume.offset(folder), b"".join([
        fat_entry(b".          ", 0x10, folder, 0),
        fat_entry(b"..         ", 0x10, 0, 0),
        fat_entry(b"\xe5A      TXT", 0x20, inside, 300),
    ]).ljust(1024, b"\0"))
    volume.write_root([
        fat_entry(b"\xe5OCS       ", 0x10, folder, 0),
        fat_entry(b"_OCS       ", 0x20, file_cluster, 400),
    ])
    volume.close()


# ---- exFAT ----

def exfat_checksum(data):
    value = 0
    for i, byte in enumerate(data):
        if i in (2, 3):
            continue
        value = (((value << 15) | (value >> 1)) + byte) & 0xFFFF
    return value


def exfat_set(name, folder, cluster, length):
    units = name.encode("utf-16-le")
    chars = len(name)
    names = -(-chars // 15)
    stamp = (FAT_DATE << 16) | FAT_TIME
    primary = bytearray(32)
    primary[0] = 0x85
    primary[1] = 1 + names
    struct.pack_into("<H", primary, 4, 0x10 if folder else 0x20)
    struct.pack_into("<III", primary, 8, stamp, stamp, stamp)
    stream = bytearray(32)
    stream[0] = 0xC0
    stream[1] = 0x03  # allocation possible, no FAT chain: the clusters follow each other
    stream[3] = chars
    name_hash = 0
    for byte in name.upper().encode("utf-16-le"):
        name_hash = (((name_hash << 15) | (name_hash >> 1)) + byte) & 0xFFFF
    struct.pack_into("<H", stream, 4, name_hash)
    struct.pack_into("<Q", stream, 8, length)
    struct.pack_into("<I", stream, 20, cluster)
    struct.pack_into("<Q", stream, 24, length)
    parts = [primary, stream]
    for n in range(names):
        entry = bytearray(32)
        entry[0] = 0xC1
        piece = units[n * 30:(n + 1) * 30]
        entry[2:2 + len(piece)] = piece
        parts.append(entry)
    whole = bytearray(b"".join(parts))
    struct.pack_into("<H", whole, 2, exfat_checksum(whole))
    return bytes(whole)


def exfat_selfloop(out, count):
    """A folder "X" in the root whose one cluster holds COUNT folder entries
    that all name that cluster, and one file."""
    size = 64 * MIB
    with open(out, "wb") as f:
        f.truncate(size)
    run(["mkfs.exfat", "-c", "4K", out])
    with open(out, "r+b") as f:
        boot = f.read(512)
        sector = 1 << boot[108]
        cluster_size = sector << boot[109]
        heap = struct.unpack_from("<I", boot, 88)[0] * sector
        clusters = struct.unpack_from("<I", boot, 92)[0]
        root = struct.unpack_from("<I", boot, 96)[0]

        def offset(cluster):
            return heap + (cluster - 2) * cluster_size

        f.seek(offset(root))
        root_bytes = bytearray(f.read(cluster_size))
        used = 0
        bitmap_cluster = None
        while used < len(root_bytes) and root_bytes[used] != 0:
            if root_bytes[used] == 0x81:
                bitmap_cluster = struct.unpack_from("<I", root_bytes, used + 20)[0]
            used += 32
        folder_clusters = -(-(3 * count + 3) * 32 // cluster_size)
        folder = clusters - 20 - folder_clusters
        data = clusters - 10
        entries = [exfat_set("L%d" % i, True, folder, folder_clusters * cluster_size) for i in range(count)]
        entries.append(exfat_set("F.BIN", False, data, 1000))
        f.seek(offset(folder))
        f.write(b"".join(entries).ljust(folder_clusters * cluster_size, b"\0"))
        f.seek(offset(data))
        f.write(b"the one file below the looping folder\n".ljust(1000, b"f"))
        x = exfat_set("X", True, folder, folder_clusters * cluster_size)
        f.seek(offset(root) + used)
        f.write(x)
        if bitmap_cluster is not None:
            for cluster in list(range(folder, folder + folder_clusters)) + [data]:
                bit = cluster - 2
                f.seek(offset(bitmap_cluster) + bit // 8)
                byte = f.read(1)[0]
                f.seek(offset(bitmap_cluster) + bit // 8)
                f.write(bytes([byte | (1 << (bit % 8))]))


# ---- ext4 ----

def ext4_dag(out, levels, links=2):
    """l/l/.../l (LEVELS folders) with one file at the bottom; every folder
    also holds m1..m(LINKS-1), further links to the folder below it."""
    if os.path.exists(out):
        os.remove(out)
    run(["mkfs.ext4", "-q", "-F", "-b", "1024", "-L", "dag", out, "16M"])
    with tempfile.NamedTemporaryFile("w", suffix=".debugfs", delete=False) as script, \
            tempfile.NamedTemporaryFile("wb", suffix=".bin", delete=False) as content:
        content.write(b"the file at the bottom of the folder graph\n" * 20)
        path = ""
        for level in range(levels):
            path += "/l"
            script.write("mkdir %s\n" % path)
        script.write("write %s %s/f.bin\n" % (content.name, path))
        path = ""
        for level in range(levels - 1):
            path += "/l"
            for link in range(1, links):
                script.write("ln %s/l %s/m%d\n" % (path, path, link))
    try:
        run(["debugfs", "-w", "-f", script.name, out])
    finally:
        os.remove(script.name)
        os.remove(content.name)


# ---- saved scans ----

def deep_paths(out, count, depth):
    """Rows for `qxscan write-scan`: COUNT files, each under its own chain
    of DEPTH folders."""
    with open(out, "w") as f:
        f.write("kind\t1\ncompleted\t1\n\n")
        f.write("group\tdeleted\tcondition\tsize\ttime\tpath\tunit\textents\n")
        chain = "\\c" * (depth - 1)
        for i in range(count):
            f.write("2\t1\t0\t1000\t1577880000\t\\top%d%s\\file.bin\t0\t%d+2\n" % (i, chain, 100 + 2 * i))


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    kind, out = argv[1], argv[2]
    numbers = [int(a) for a in argv[3:] if a.isdigit()]
    if kind == "fat32-folders":
        fat32_folders(out, numbers[0])
    elif kind == "fat32-crosslink":
        fat32_crosslink(out, numbers[0])
    elif kind == "fat32-names":
        fat32_names(out, numbers[0], "distinct" in argv[3:])
    elif kind == "fat32-clash":
        fat32_clash(out)
    elif kind == "exfat-selfloop":
        exfat_selfloop(out, numbers[0])
    elif kind == "ext4-dag":
        ext4_dag(out, numbers[0], numbers[1] if len(numbers) > 1 else 2)
    elif kind == "deep-paths":
        deep_paths(out, numbers[0], numbers[1])
    else:
        raise SystemExit("unknown case " + kind)


if __name__ == "__main__":
    main(sys.argv)
