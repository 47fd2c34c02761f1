#!/usr/bin/env python3
"""Paired, alternating runs of a few extractions of one archive.

Each round runs every spec once, in the order given, each into a new folder
on the tmpfs; the medians of wall time, CPU time (user + system, from wait4)
and the largest peak memory are printed per spec. Quicker than compare.py for
one archive and a change under way; the measure is the same.

    python3 bench/pair.py 11 ARCHIVE ours=build before=../before/build \\
        one=build:VELLUMOX_THREADS=1 bsdtar=bsdtar

A spec is NAME=BUILD[:VAR=VALUE,...], BUILD a build folder holding
bin/vellumox-cli, or NAME=bsdtar. Pin the whole run (taskset -c 0,1 python3
...) to measure on fewer cores.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path


def command(spec, archive, folder):
    name, _, rest = spec.partition("=")
    target, _, settings = rest.partition(":")
    env = dict(os.environ)
    for setting in filter(None, settings.split(",")):
        key, _, value = setting.partition("=")
        env[key] = value
    if target == "bsdtar":
        return name, ["bsdtar", "-x", "-C", str(folder), "-f", archive], env
    cli = str(Path(target) / "bin" / "vellumox-cli")
    return name, [cli, "extract", "-q", "--overwrite", "never", "-o", str(folder / "out"), archive], env


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    rounds, archive, specs = int(sys.argv[1]), str(Path(sys.argv[2]).resolve()), sys.argv[3:]
    work = Path(os.environ.get("TMPFS", "/dev/shm")) / f"vellumox-pair-{os.getpid()}"
    wall = {s: [] for s in specs}
    cpu = {s: [] for s in specs}
    peak = {s: 0 for s in specs}
    try:
        for _ in range(rounds):
            for spec in specs:
                folder = work / "run"
                shutil.rmtree(folder, ignore_errors=True)
                folder.mkdir(parents=True)
                _, argv, env = command(spec, archive, folder)
                start = time.perf_counter()
                process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                _, status, usage = os.wait4(process.pid, 0)
                wall[spec].append((time.perf_counter() - start) * 1000)
                cpu[spec].append((usage.ru_utime + usage.ru_stime) * 1000)
                peak[spec] = max(peak[spec], usage.ru_maxrss // 1024)
                if os.waitstatus_to_exitcode(status) != 0:
                    print(f"{spec}: exit status {os.waitstatus_to_exitcode(status)}", file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for spec in specs:
        name = spec.partition("=")[0]
        print(f"{name:12} wall {statistics.median(wall[spec]):7.1f} ms  CPU {statistics.median(cpu[spec]):7.1f} ms"
              f"  peak {peak[spec]} MiB")


if __name__ == "__main__":
    main()
