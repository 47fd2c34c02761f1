#!/usr/bin/env python3
"""Salvage from damaged archives: how many files come out right, ours against bsdtar and unar.

For each archive of the bench folder (or those matching --only), damaged copies
are made on the fly:
  data      four bytes flipped in the middle of the largest entry's packed data
  header    one byte of the middle file header's checksum flipped
  name      one byte of the middle file header's name flipped
Each copy is extracted by each program into a fresh folder. A file counts as
recovered when its path and content equal those of a clean extraction of the
undamaged archive; files written with other content are counted as wrong.

Ours is bench's salvage_extract (the component with ContinueAfterErrors), or
with --ours any command taking ARCHIVE DEST, or with --cli the command line
vellumox-cli (extract -q -o DEST ARCHIVE), which salvages by default.
Standard library only. See bench/README.md.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def vint(b, p):
    value, shift = 0, 0
    while p < len(b):
        c = b[p]
        p += 1
        value |= (c & 0x7F) << shift
        shift += 7
        if not c & 0x80:
            break
    return value, p


def file_blocks(b):
    """(header offset, data offset, data size, name offset) of every file header."""
    out = []
    if b[6] == 1:  # RAR 5
        p = 8
        while p + 7 < len(b):
            q = p + 4
            size, q = vint(b, q)
            end = q + size
            kind, q = vint(b, q)
            flags, q = vint(b, q)
            if flags & 1:
                _, q = vint(b, q)
            data = 0
            if flags & 2:
                data, q = vint(b, q)
            if kind == 2:
                out.append((p, end, data, end - 8))
            p = end + data
    else:  # RAR 4
        p = 7
        while p + 7 <= len(b):
            flags = b[p + 3] | b[p + 4] << 8
            size = b[p + 5] | b[p + 6] << 8
            data = int.from_bytes(b[p + 7:p + 11], "little") if flags & 0x8000 else 0
            if b[p + 2] == 0x74:
                out.append((p, p + size, data, p + 32))
            p += size + data
    return out


def damaged_copy(original, kind):
    b = bytearray(original)
    files = file_blocks(b)
    if kind == "data":
        header, data, size, _ = max(files, key=lambda f: f[2])
        for i in range(4):
            b[data + size // 2 + i * 7] ^= 0xA5
    else:
        header, data, size, name = files[len(files) // 2]
        b[header + 1 if kind == "header" else name] ^= 0x5A
    return bytes(b)


def tree(folder):
    out = {}
    for dirpath, _, names in os.walk(folder):
        for n in names:
            p = Path(dirpath) / n
            if p.is_file() and not p.is_symlink():
                out[str(p.relative_to(folder))] = hashlib.sha256(p.read_bytes()).hexdigest()
    return out


def run(argv, dest):
    dest.mkdir(parents=True)
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=dest, timeout=600)
    return tree(dest)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    shared = Path(os.environ.get("VELLUMOX_SHARED_DIR", ROOT.parent / "shared"))
    ap.add_argument("--bench-dir", default=str(shared / "bench"))
    ap.add_argument("--ours", default=str(ROOT / "build" / "bin" / "salvage_extract"))
    ap.add_argument("--cli", default=None, help="measure this vellumox-cli as ours")
    ap.add_argument("--only", default="r4_normal_src_unicode|r5_best_testcases|r5_solid_loc_b")
    args = ap.parse_args()
    import re

    archives = [p for p in sorted(Path(args.bench_dir).glob("*.rar"))
                if re.search(args.only, p.name) and ".part" not in p.name]
    if args.cli:
        args.cli = str(Path(args.cli).resolve())  # each program runs in its destination
    ours = (lambda a, d: [args.cli, "extract", "-q", "-o", str(d), str(a)]) if args.cli else \
        (lambda a, d: [args.ours, str(a), str(d)])
    programs = {
        "ours": ours,
        "bsdtar": lambda a, d: ["bsdtar", "-xf", str(a), "-C", str(d)],
        "unar": lambda a, d: ["unar", "-q", "-f", "-D", "-o", str(d), str(a)],
    }
    print("| archive | damage | files | " + " | ".join(f"{p} right (wrong)" for p in programs) + " |")
    print("|---|---|---|" + "---|" * len(programs))
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        for archive in archives:
            original = archive.read_bytes()
            reference = run(ours(archive, tmp / "clean"), tmp / "clean")
            for kind in ("data", "header", "name"):
                copy = tmp / archive.name
                copy.write_bytes(damaged_copy(original, kind))
                cells = []
                for name, argv in programs.items():
                    dest = tmp / f"{name}-{kind}"
                    got = run(argv(copy, dest), dest)
                    right = sum(1 for f, h in got.items() if reference.get(f) == h)
                    cells.append(f"{right} ({len(got) - right})")
                    shutil.rmtree(dest)
                print(f"| {archive.stem} | {kind} | {len(reference)} | " + " | ".join(cells) + " |")
                sys.stdout.flush()
            shutil.rmtree(tmp / "clean")


if __name__ == "__main__":
    main()
