#!/usr/bin/env python3
"""Builds the fuzzers' seed corpora from real archives.

  make_seeds.py CORPUS_DIR OUT_DIR

OUT_DIR/archive gets every archive file whole (list and extract targets);
OUT_DIR/rar5, rar29, rar20, rar15 get each compressed entry's packed data
behind the decoder job header of decoder_job.hpp; OUT_DIR/decrypt gets each
encrypted entry's ciphertext behind its key parameters (decrypt_fuzzer.cpp).
"""
import hashlib
import pathlib
import struct
import sys

RAR4_SIG = b"Rar!\x1a\x07\x00"
RAR5_SIG = b"Rar!\x1a\x07\x01\x00"
MAX_SEED = 1 << 20


def job_header(flags, dict_size, unp_size, version):
    log2 = max(dict_size, 1).bit_length() - 1
    return bytes([flags, log2 % 40]) + struct.pack("<I", min(unp_size, 0xFFFFFFFF)) + bytes([version & 0xFF])


def vint(buf, pos):
    value = shift = 0
    while pos < len(buf):
        b = buf[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, pos
    raise ValueError("truncated vint")


def rar4_entries(data, start):
    pos = start + len(RAR4_SIG)
    while pos + 7 <= len(data):
        _crc, kind, flags, size = struct.unpack_from("<HBHH", data, pos)
        if size < 7:
            return
        add = 0
        if flags & 0x8000 or kind in (0x74, 0x7A):
            if pos + 11 > len(data):
                return
            add = struct.unpack_from("<I", data, pos + 7)[0]
        if kind == 0x73 and flags & 0x80:
            return  # encrypted headers
        if kind == 0x74 and pos + 32 <= len(data):
            pack, unp, _host, _fcrc, _time, ver, method, name_size = struct.unpack_from("<IIBIIBBH", data, pos + 7)
            fixed = pos + 32
            if flags & 0x100:
                hp, hu = struct.unpack_from("<II", data, fixed)
                pack |= hp << 32
                unp |= hu << 32
                fixed += 8
            salt = data[fixed + name_size:fixed + name_size + 8] if flags & 0x400 else None
            body = data[pos + size:pos + size + pack]
            dict_bits = (flags >> 5) & 7
            if dict_bits != 7:
                yield dict(version=ver, method=method, solid=bool(flags & 0x10), encrypted=bool(flags & 4),
                           dictionary=0x10000 << dict_bits, unp=unp, data=body, salt=salt)
        if kind == 0x7B:
            return
        pos += size + add


def rar5_entries(data, start):
    pos = start + len(RAR5_SIG)
    while pos + 5 < len(data):
        size, hstart = vint(data, pos + 4)
        hend = hstart + size
        kind, p = vint(data, hstart)
        flags, p = vint(data, p)
        extra = dsize = 0
        if flags & 1:
            extra, p = vint(data, p)
        if flags & 2:
            dsize, p = vint(data, p)
        if kind == 4 or kind == 5 or size == 0:
            return  # encrypted headers or the end
        if kind == 2:
            fflags, p = vint(data, p)
            unp, p = vint(data, p)
            _attr, p = vint(data, p)
            if fflags & 2:
                p += 4
            if fflags & 4:
                p += 4
            comp, p = vint(data, p)
            _host, p = vint(data, p)
            nlen, p = vint(data, p)
            p += nlen
            crypt = None
            xpos, xend = hend - extra, hend
            while xpos < xend:
                rsize, q = vint(data, xpos)
                rtype, r = vint(data, q)
                if rtype == 1:
                    _ver, r = vint(data, r)
                    cflags, r = vint(data, r)
                    kdf = data[r]
                    salt, iv = data[r + 1:r + 17], data[r + 17:r + 33]
                    check = data[r + 33:r + 45] if cflags & 1 else bytes(12)
                    crypt = (salt, kdf, iv, check)
                xpos = q + rsize
            version = comp & 0x3F
            dict_size = 0x20000 << ((comp >> 10) & (0x1F if version else 0x0F))
            if not fflags & 1:
                yield dict(method=(comp >> 7) & 7, solid=bool(comp & 0x40), v70=version == 1,
                           unknown=bool(fflags & 8), dictionary=dict_size, unp=unp,
                           data=data[hend:hend + dsize], crypt=crypt)
        pos = hend + dsize


def write_seed(folder, payload):
    payload = payload[:MAX_SEED]
    folder.mkdir(parents=True, exist_ok=True)
    (folder / hashlib.sha1(payload).hexdigest()).write_bytes(payload)


def main():
    corpus, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    counts = {}
    for path in sorted(corpus.rglob("*")):
        if not path.is_file() or path.suffix in (".json", ".md", ".exp") or path.name.startswith("README"):
            continue
        data = path.read_bytes()
        write_seed(out / "archive", data)
        counts["archive"] = counts.get("archive", 0) + 1
        try:
            if (at := data.find(RAR5_SIG)) >= 0:
                for e in rar5_entries(data, at):
                    if e["method"] == 0:
                        continue
                    flags = (1 if e["unknown"] else 0) | (4 if e["v70"] else 0) | (2 if e["solid"] else 0)
                    job = job_header(flags, e["dictionary"], e["unp"], 70 if e["v70"] else 50)
                    if e["crypt"]:
                        salt, kdf, iv, check = e["crypt"]
                        scheme = 0x80 if e["v70"] else 0
                        write_seed(out / "decrypt", bytes([scheme]) + salt + bytes([kdf]) + iv + check + job + e["data"])
                        counts["decrypt"] = counts.get("decrypt", 0) + 1
                    else:
                        write_seed(out / "rar5", job + e["data"])
                        counts["rar5"] = counts.get("rar5", 0) + 1
            elif (at := data.find(RAR4_SIG)) >= 0:
                for e in rar4_entries(data, at):
                    if e["method"] == 0x30:
                        continue
                    job = job_header(2 if e["solid"] else 0, e["dictionary"], e["unp"], e["version"])
                    if e["encrypted"]:
                        if e["version"] >= 29:
                            salt = e["salt"] or bytes(8)
                            write_seed(out / "decrypt", bytes([1, 1 if e["salt"] else 0]) + salt + job + e["data"])
                        else:
                            write_seed(out / "decrypt", bytes([2]) + job + e["data"])
                        counts["decrypt"] = counts.get("decrypt", 0) + 1
                        continue
                    folder = {15: "rar15", 20: "rar20", 26: "rar20", 29: "rar29", 36: "rar29"}.get(e["version"])
                    if folder:
                        write_seed(out / folder, job + e["data"])
                        counts[folder] = counts.get(folder, 0) + 1
        except (ValueError, IndexError, struct.error):
            pass  # damaged archives still seed the archive targets
    for name, n in sorted(counts.items()):
        print(f"{name}: {n} seeds")


if __name__ == "__main__":
    main()
