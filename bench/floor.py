#!/usr/bin/env python3
"""Lower bounds on the CPU time of an extraction, per bench archive.

An extraction decodes and checks every entry and writes the tree. Both parts
are measured alone, in paired rounds with bsdtar and our whole extraction:
  - decoding and checking without writing: `vellumox-cli test` on one thread
    (the whole process, start-up included);
  - writing the same tree with nothing to decode: bin/write_floor, which
    recreates our extracted tree (names, sizes, times) from a buffer and
    reports the CPU time of the writing alone.
Their sum is what our extraction costs at the least as long as the decoders
run at today's speed: whatever the pipeline around them does, the kernel's
work for the files and the decoding remain. The table sets it beside half of
bsdtar's CPU time (the goal of bench/README.md) and our extractions.

    taskset -c 0,1 python3 bench/floor.py --runs 15

Standard library only.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from compare import ROOT, diff_summary, find_archives, run_measured, tree_digest  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=9, help="paired rounds per archive (default 9)")
    parser.add_argument("--build", default=os.environ.get("VELLUMOX_BUILD_DIR", str(ROOT / "build")),
                        help="build folder holding bin/vellumox-cli and bin/write_floor")
    shared = os.environ.get("VELLUMOX_SHARED_DIR") or str(ROOT.parent / "shared")
    parser.add_argument("--bench-dir", default=str(Path(shared) / "bench"))
    parser.add_argument("--tmpfs", default="/dev/shm", help="where outputs go (default /dev/shm)")
    parser.add_argument("--only", help="regular expression on archive names")
    args = parser.parse_args()

    cli = str((Path(args.build) / "bin" / "vellumox-cli").resolve())
    floor = str((Path(args.build) / "bin" / "write_floor").resolve())
    for tool in (cli, floor):
        if not os.access(tool, os.X_OK):
            sys.exit(f"floor.py: {tool} not found: build it first (scripts/build.sh)")
    if not shutil.which("bsdtar"):
        sys.exit("floor.py: bsdtar not found")
    one = dict(os.environ, VELLUMOX_THREADS="1")
    two = dict(os.environ, VELLUMOX_THREADS="2")

    print("| archive | bsdtar CPU ms | half of it | writing alone | decoding and checking alone (1T) | "
          "sum of the two | sum / bsdtar | ours 1T | ours 2T | notes |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    work = Path(tempfile.mkdtemp(prefix="vellumox-floor-", dir=args.tmpfs))
    out = work / "out"

    def fresh():
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()

    try:
        for entry in find_archives(args.bench_dir, args.only):
            archive = str(entry["path"])
            reference = work / "reference"
            shutil.rmtree(reference, ignore_errors=True)
            _, code, _, _, err = run_measured([cli, "extract", "-q", "-o", str(reference), archive], env=one)
            if code != 0:
                print(f"| {entry['name']} | our extraction failed: {err.strip()[:80]} |")
                continue
            samples = {k: [] for k in ("bsdtar", "write", "test", "ours1", "ours2")}
            note = ""
            for round_ in range(args.runs):
                fresh()
                _, code, _, cpu, _ = run_measured(["bsdtar", "-x", "-C", str(out), "-f", archive])
                samples["bsdtar"].append(cpu)
                if round_ == 0:
                    wrong = diff_summary(tree_digest(reference), tree_digest(out))
                    if code != 0 or wrong:
                        note = f"bsdtar: wrong ({wrong or f'exit {code}'})"
                fresh()
                # write_floor reports the CPU time of its writing alone.
                done = subprocess.run([floor, str(reference), str(out / "t")], capture_output=True, text=True)
                if done.returncode != 0:
                    sys.exit(f"floor.py: write_floor failed on {entry['name']}: {done.stderr.strip()}")
                samples["write"].append(json.loads(done.stdout)["write_cpu_seconds"])
                samples["test"].append(run_measured([cli, "test", "-q", archive], env=one)[3])
                for key, env in (("ours1", one), ("ours2", two)):
                    fresh()
                    samples[key].append(run_measured([cli, "extract", "-q", "-o", str(out / "o"), archive],
                                                     env=env)[3])
            m = {k: statistics.median(v) * 1000 for k, v in samples.items()}
            least = m["write"] + m["test"]
            ratio = "-" if note else f"{least / m['bsdtar']:.2f}"
            print(f"| {entry['name']} | {m['bsdtar']:.1f} | {m['bsdtar'] / 2:.1f} | {m['write']:.1f} | "
                  f"{m['test']:.1f} | {least:.1f} | {ratio} | {m['ours1']:.1f} | {m['ours2']:.1f} | {note} |",
                  flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
