#!/usr/bin/env python3
"""Independent reader of an image file set.

Written from docs/image-format.md alone, in Python with the standard library
(plus python3-cryptography for encrypted sets and python3-lz4 /
python3-zstandard when a set uses those codecs). It shares no code with the
engine; the tests use it to cross-check what the engine writes.

Usage:
  image_reader.py list   FOLDER [--index N] [--password PW]
  image_reader.py verify FOLDER [--index N] [--password PW]

FOLDER holds the volume files of one chain (any file names). `list` prints
the node tree in the same shape as `vqimage list`; `verify` reads every
section piece and every stream block and checks their CRC-64.
"""

import hashlib
import os
import struct
import sys
import zlib

HEADER_SIZE = 128
TASK_SIZE = 4096
DATA_START = HEADER_SIZE + TASK_SIZE
INFO_SIZE = 256
DESC_SIZE = 20
PIECE = 0x40000
TAGS = [b"EIMG", b"MIMG", b"PIMG", b"\x60IMG"]
ALL_ONES = 0xFFFFFFFFFFFFFFFF
# The fixed CBC initialisation vector of every encrypted block.
AES_IV = b"QVNMKTRBHWZCELPX"


class ImageError(Exception):
    pass


def _crc64_table():
    table = []
    for i in range(256):
        v = i
        for _ in range(8):
            v = (v >> 1) ^ 0x95AC9329AC4BC9B5 if v & 1 else v >> 1
        table.append(v)
    return table


def _ccitt_table():
    table = []
    for i in range(256):
        v = i << 8
        for _ in range(8):
            v = ((v << 1) ^ 0x1021) if v & 0x8000 else (v << 1)
            v &= 0xFFFF
        table.append(v)
    return table


CRC64_TABLE = _crc64_table()
CCITT_TABLE = _ccitt_table()


def crc64(data, reg=ALL_ONES):
    t = CRC64_TABLE
    for b in data:
        reg = (reg >> 8) ^ t[(reg ^ b) & 0xFF]
    return reg


def header_checksum(data):
    acc = 0
    t = CCITT_TABLE
    for b in data:
        acc = ((acc << 8) & 0xFFFFFFFF) ^ t[((acc >> 8) & 0xFF) ^ b]
    return acc


def checked_with_zero_field(data, offset, size):
    """The header checksum of `data` with the field at `offset` counted 0."""
    copy = bytearray(data)
    copy[offset:offset + size] = b"\0" * size
    return header_checksum(bytes(copy))


# ---------------------------------------------------------------- codecs

def fastlz_decompress(src, limit):
    if not src:
        raise ImageError("empty FastLZ block")
    level = (src[0] >> 5) + 1
    if level not in (1, 2):
        raise ImageError("bad FastLZ level")
    out = bytearray()
    ip = 0
    n = len(src)
    ctrl = src[0] & 31
    ip = 1
    while True:
        if ctrl < 32:
            run = ctrl + 1
            if ip + run > n or len(out) + run > limit:
                raise ImageError("FastLZ literal run out of bounds")
            out += src[ip:ip + run]
            ip += run
        else:
            length = (ctrl >> 5) - 1
            hi = ctrl & 31
            if length == 6:
                if level == 1:
                    if ip >= n:
                        raise ImageError("FastLZ truncated")
                    length += src[ip]
                    ip += 1
                else:
                    while True:
                        if ip >= n:
                            raise ImageError("FastLZ truncated")
                        c = src[ip]
                        ip += 1
                        length += c
                        if c != 255:
                            break
            if ip >= n:
                raise ImageError("FastLZ truncated")
            lo = src[ip]
            ip += 1
            dist = hi * 256 + lo + 1
            if level == 2 and lo == 255 and hi == 31:
                if ip + 2 > n:
                    raise ImageError("FastLZ truncated")
                dist = src[ip] * 256 + src[ip + 1] + 8192
                ip += 2
            length += 3
            start = len(out) - dist
            if start < 0 or len(out) + length > limit:
                raise ImageError("FastLZ match out of bounds")
            for k in range(length):
                out.append(out[start + k])
        if ip >= n:
            break
        ctrl = src[ip]
        ip += 1
    return bytes(out)


def decompress(ctype, data, plain_len):
    if ctype == 1:
        out = fastlz_decompress(data, PIECE)
    elif ctype == 3:
        import lz4.block  # python3-lz4
        out = lz4.block.decompress(data, uncompressed_size=plain_len)
    elif ctype in (6, 8):
        import zstandard  # python3-zstandard
        out = zstandard.ZstdDecompressor().decompress(data, max_output_size=plain_len)
    else:
        out = zlib.decompress(data)
    if len(out) != plain_len:
        raise ImageError("decoded length %d, expected %d" % (len(out), plain_len))
    return out


class Cipher:
    def __init__(self, model, password):
        self.model = model
        self.key = None
        if model:
            if not password:
                raise ImageError("the image is encrypted: a password is needed")
            digest = hashlib.md5(password.encode("utf-16-le")).digest()
            self.key = (digest + digest)[:8 * model + 8]

    def decrypt(self, data):
        if not self.model:
            return data
        from cryptography.hazmat.primitives.ciphers import Cipher as C, algorithms, modes
        d = C(algorithms.AES(self.key), modes.CBC(AES_IV)).decryptor()
        return d.update(data) + d.finalize()

    def stored_len(self, n):
        return (n + 15) & ~15 if self.model else n


# ---------------------------------------------------------------- volumes

class Volume:
    def __init__(self, path, header):
        self.path = path
        self.header = header
        self.number = struct.unpack_from("<I", header, 32)[0]
        self.codec = header[44]
        self.start = struct.unpack_from("<Q", header, 56)[0]
        self.counted = None  # from the information block


def parse_header(h, kind=None):
    if len(h) < HEADER_SIZE:
        raise ImageError("short header")
    if kind is not None and h[0:4] != TAGS[kind]:
        raise ImageError("wrong tag")
    if h[0:4] not in TAGS:
        raise ImageError("not a volume header")
    if struct.unpack_from("<I", h, 12)[0] != checked_with_zero_field(h, 12, 4):
        raise ImageError("header checksum mismatch")


class ImageSet:
    def __init__(self, folder, password=None):
        self.folder = folder
        self.by_number = {}
        candidates = []
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                h = f.read(HEADER_SIZE)
            try:
                parse_header(h)
            except ImageError:
                continue
            v = Volume(path, h)
            candidates.append(v)
        if not candidates:
            raise ImageError("no volume files in %s" % folder)
        for v in candidates:
            self.by_number[v.number] = v
        last = max(self.by_number.values(), key=lambda v: v.number)
        self.last = last
        self.cipher = Cipher(last.header[45], password)
        if last.header[45]:
            inner = hashlib.md5(password.encode("utf-16-le")).digest()
            if hashlib.md5(inner).digest() != last.header[64:80]:
                raise ImageError("wrong password")
        self.infos = self.read_tail(last)

    def read_tail(self, vol):
        with open(vol.path, "rb") as f:
            data = f.read()
        if data[-HEADER_SIZE:] != vol.header:
            raise ImageError("%s: trailer differs from header" % vol.path)
        n = vol.number + 1
        info_at = len(data) - HEADER_SIZE - INFO_SIZE * n
        if info_at < DATA_START + 2 * DESC_SIZE:
            raise ImageError("%s: tail does not fit" % vol.path)
        infos = []
        for i in range(n):
            b = data[info_at + INFO_SIZE * i: info_at + INFO_SIZE * (i + 1)]
            counted, start = struct.unpack_from("<QQ", b, 0)
            number, _, index = struct.unpack_from("<III", b, 28)
            infos.append({"counted": counted, "start": start, "number": number,
                          "index": index, "block": b})
        version = struct.unpack_from("<I", vol.header, 8)[0]
        if version == 0x00020001:
            descs = [data[info_at - DESC_SIZE:info_at], None]
        else:
            descs = [data[info_at - 2 * DESC_SIZE:info_at - DESC_SIZE],
                     data[info_at - DESC_SIZE:info_at]]
        self.descs = []
        for d in descs:
            if d is None:
                self.descs.append(None)
                continue
            if struct.unpack_from("<I", d, 16)[0] != checked_with_zero_field(d, 16, 4):
                raise ImageError("section descriptor checksum mismatch")
            self.descs.append(struct.unpack_from("<QQ", d, 0))
        for inf in infos:
            v = self.by_number.get(inf["number"])
            if v is not None:
                v.counted = inf["counted"]
        return infos

    # Address space -----------------------------------------------------

    def volume_of(self, addr):
        for inf in self.infos:
            if inf["start"] <= addr < inf["start"] + inf["counted"]:
                v = self.by_number.get(inf["number"])
                if v is None:
                    raise ImageError("volume %d is missing" % inf["number"])
                return v, inf
        raise ImageError("address %d lies in no volume" % addr)

    def read(self, addr, n):
        v, inf = self.volume_of(addr)
        if addr + n > inf["start"] + inf["counted"]:
            raise ImageError("read crosses the end of volume %d" % v.number)
        with open(v.path, "rb") as f:
            f.seek(addr - inf["start"])
            data = f.read(n)
        if len(data) != n:
            raise ImageError("short read in volume %d" % v.number)
        return v, data

    def step(self, addr, n):
        for inf in self.infos:
            start, end = inf["start"], inf["start"] + inf["counted"]
            if addr == start:
                addr = start + DATA_START
            if start <= addr < end:
                if addr + n > end:
                    addr = end
                    continue
                return addr
        raise ImageError("address %d lies in no volume" % addr)

    def read_section(self, desc):
        size, addr = desc
        if size == 0 or addr == ALL_ONES:
            return b""
        out = bytearray()
        while len(out) < size:
            plain_len = min(PIECE, size - len(out))
            addr = self.step(addr, 16)
            v, bh = self.read(addr, 16)
            if struct.unpack_from("<I", bh, 12)[0] != checked_with_zero_field(bh, 12, 4):
                raise ImageError("block header checksum mismatch at %d" % addr)
            enc_len, crc = struct.unpack_from("<IQ", bh, 0)
            addr += 16
            stored = self.cipher.stored_len(enc_len)
            addr = self.step(addr, stored)
            v, raw = self.read(addr, stored)
            addr += stored
            plain = self.decode(v, raw, enc_len, plain_len)
            if crc64(plain) != crc:
                raise ImageError("section piece CRC-64 mismatch")
            out += plain
        return bytes(out)

    def decode(self, vol, raw, enc_len, plain_len):
        data = self.cipher.decrypt(raw)[:enc_len]
        if vol.codec != 0 and enc_len < plain_len:
            return decompress(vol.codec, data, plain_len)
        if enc_len != plain_len:
            raise ImageError("stored length %d for a plain block of %d" % (enc_len, plain_len))
        return data

    # Backups -----------------------------------------------------------

    def open_backup(self, index=None):
        """Node table and attribute dictionary of backup `index` (newest when None)."""
        if index is None:
            return Backup(self, self.read_section(self.descs[0]),
                          self.read_section(self.descs[1]) if self.descs[1] else b"")
        chosen = [inf for inf in self.infos if inf["index"] == index]
        if not chosen:
            raise ImageError("no backup %d in the chain" % index)
        v = self.by_number.get(chosen[-1]["number"])
        if v is None:
            raise ImageError("volume %d is missing" % chosen[-1]["number"])
        with open(v.path, "rb") as f:
            data = f.read()
        n = v.number + 1
        info_at = len(data) - HEADER_SIZE - INFO_SIZE * n
        d0 = data[info_at - 2 * DESC_SIZE:info_at - DESC_SIZE]
        d1 = data[info_at - DESC_SIZE:info_at]
        for d in (d0, d1):
            if struct.unpack_from("<I", d, 16)[0] != checked_with_zero_field(d, 16, 4):
                raise ImageError("section descriptor checksum mismatch")
        return Backup(self, self.read_section(struct.unpack_from("<QQ", d0)),
                      self.read_section(struct.unpack_from("<QQ", d1)))


class Backup:
    def __init__(self, image, table, dic):
        self.image = image
        self.table = table
        self.dic = dic
        if len(table) < 18:
            raise ImageError("node table too short")

    def node(self, off):
        t = self.table
        if off + 16 > len(t):
            raise ImageError("node record beyond the table")
        _, kind, c, s = struct.unpack_from("<IIII", t, off)
        end = off + 16
        while True:
            if end + 2 > len(t):
                raise ImageError("unterminated node name")
            if t[end:end + 2] == b"\0\0":
                break
            end += 2
        name = t[off + 16:end].decode("utf-16-le")
        if off < 8 * c + 20 * s:
            raise ImageError("node lists before the table start")
        children = list(struct.unpack_from("<%dQ" % c, t, off - 8 * c)) if c else []
        streams = []
        base = off - 8 * c - 20 * s
        for i in range(s):
            sid, length, ext = struct.unpack_from("<IQQ", t, base + 20 * i)
            streams.append((sid, length, ext))
        return kind, name, children, streams

    def root(self):
        return len(self.table) - 18

    def walk(self, off=None, depth=0):
        if off is None:
            off = self.root()
        if depth > 512:
            raise ImageError("node tree deeper than 512 levels")
        kind, name, children, streams = self.node(off)
        yield depth, kind, name, streams
        for ch in children:
            if ch >= off:
                raise ImageError("child record not before its parent")
            yield from self.walk(ch, depth + 1)

    def extents(self, length, ext):
        n = (length + PIECE - 1) // PIECE
        if ext + 20 * n > len(self.dic):
            raise ImageError("extent table beyond the attribute dictionary")
        return [struct.unpack_from("<IQQ", self.dic, ext + 20 * i) for i in range(n)]

    def read_stream(self, length, ext):
        out = bytearray()
        for i, (slen, addr, crc) in enumerate(self.extents(length, ext) if length else []):
            plain_len = min(PIECE, length - PIECE * i)
            v, raw = self.image.read(addr, self.image.cipher.stored_len(slen))
            plain = self.image.decode(v, raw, slen, plain_len)
            if crc64(plain) != crc:
                raise ImageError("block %d CRC-64 mismatch" % i)
            out += plain
        return bytes(out)


def format_line(depth, kind, name, streams):
    kind_text = "root" if kind == 0xFFFFFFFF else str(kind)
    text = "%s%s \"%s\"" % ("  " * depth, kind_text, name)
    for sid, length, _ in streams:
        text += " %d=%d" % (sid, length)
    return text


def main(argv):
    if len(argv) < 3 or argv[1] not in ("list", "verify"):
        print(__doc__, file=sys.stderr)
        return 2
    index = None
    password = None
    args = argv[3:]
    while args:
        if args[0] == "--index" and len(args) > 1:
            index = int(args[1])
            args = args[2:]
        elif args[0] == "--password" and len(args) > 1:
            password = args[1]
            args = args[2:]
        else:
            print("unknown option %s" % args[0], file=sys.stderr)
            return 2
    try:
        image = ImageSet(argv[2], password)
        backup = image.open_backup(index)
        if argv[1] == "list":
            for depth, kind, name, streams in backup.walk():
                sys.stdout.write(format_line(depth, kind, name, streams) + "\n")
        else:
            blocks = 0
            for _, _, _, streams in backup.walk():
                for _, length, ext in streams:
                    backup.read_stream(length, ext)
                    blocks += (length + PIECE - 1) // PIECE
            print("ok: %d blocks" % blocks)
    except (ImageError, OSError, zlib.error, ValueError) as e:
        print("error: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
