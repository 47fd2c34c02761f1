#!/usr/bin/env python3
"""Whole-process extraction speed: vellumox-cli against bsdtar and unar.

Every archive of the bench folder is extracted by each program in alternating
paired runs, each run into a fresh folder on a tmpfs. Reported per archive:
median wall time, unpacked MB/s, the speed ratio ours/peer, peak resident
memory, and whether the output is correct. Ours is correct when it exits 0
(the engine checks every CRC32 / BLAKE2sp); a peer is correct when its tree
equals ours (paths, kinds, sha256 of files, link targets). A peer's time
counts only where its output is correct. A plain `cp -r` of our tree is timed
as a reference. With --window, the window is also run under Xvfb on the
largest archive, paired with the command line.

Standard library only. See bench/README.md.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SMALL_BYTES = 20_000_000  # below this, process start-up dominates


def find_archives(bench_dir, only):
    """Archives in the folder, one per set: a volume set by its first volume."""
    chosen = []
    for path in sorted(Path(bench_dir).glob("*.rar")):
        m = re.match(r"^(.*)\.part0*(\d+)\.rar$", path.name)
        if m and int(m.group(2)) != 1:
            continue
        name = m.group(1) if m else path.stem
        if only and not re.search(only, name):
            continue
        volumes = sorted(Path(bench_dir).glob(m.group(1) + ".part*.rar")) if m else [path]
        chosen.append({"name": name, "path": path, "volumes": volumes})
    return chosen


TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run_measured(argv, env=None, stdout=subprocess.DEVNULL, cwd=None, peak=False):
    """Runs argv; returns (wall seconds, exit status, peak RSS in KiB, CPU seconds, stderr text).

    Timed runs start the program itself: a wrapper process would add its own
    start-up (about 7 ms of wall and CPU time on this machine) to every figure,
    which shrinks the differences between programs on small archives. CPU is
    user plus system time of the child and its waited-for children (wait4): on
    a shared machine it varies far less than wall time.

    With peak=True the run goes through /usr/bin/time -f %M (where present) for
    the peak resident set, and its time is not meant to be used: wait4's maxrss
    of a child started from this script can start from the script's own size."""
    with tempfile.NamedTemporaryFile() as peak_file, tempfile.TemporaryFile() as err:
        command = [TIME, "-f", "%M", "-o", peak_file.name] + argv if peak and TIME else argv
        start = time.perf_counter()
        proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=err, cwd=cwd)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        text = err.read().decode("utf-8", "replace")
        resident = 0
        if peak:
            resident = usage.ru_maxrss
            if TIME:
                try:
                    resident = int(Path(peak_file.name).read_text().strip().splitlines()[-1])
                except (ValueError, IndexError):
                    pass
    return seconds, proc.returncode, resident, usage.ru_utime + usage.ru_stime, text


def tree_digest(root):
    """{relative path: kind and content digest} of a folder."""
    result = {}
    root = Path(root)
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            p = Path(dirpath) / name
            rel = str(p.relative_to(root))
            if p.is_symlink():
                result[rel] = "link:" + os.readlink(p)
            elif p.is_dir():
                result[rel] = "dir"
            else:
                h = hashlib.sha256()
                with open(p, "rb") as f:
                    for block in iter(lambda: f.read(1 << 20), b""):
                        h.update(block)
                result[rel] = "file:" + h.hexdigest()
    return result


def diff_summary(ours, theirs):
    wrong = sorted(k for k in ours if k in theirs and ours[k] != theirs[k])
    missing = sorted(k for k in ours if k not in theirs)
    extra = sorted(k for k in theirs if k not in ours)
    parts = []
    if wrong:
        parts.append(f"{len(wrong)} differ")
    if missing:
        parts.append(f"{len(missing)} missing")
    if extra:
        parts.append(f"{len(extra)} extra")
    return ", ".join(parts)


def warm_tmpfs(folder, mib):
    """Memory the VM never touched writes slowly: touch it once first."""
    if mib <= 0:
        return
    target = Path(folder) / "vellumox-bench-warm"
    subprocess.run(["dd", "if=/dev/zero", f"of={target}", "bs=1M", f"count={mib}"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    target.unlink(missing_ok=True)


def unpacked_bytes(cli, archive):
    out = subprocess.run([cli, "list", "--json", str(archive)], capture_output=True, check=False)
    if out.returncode != 0:
        return None
    return json.loads(out.stdout)["archive"]["UnCompressedSize"]


class Tools:
    """The programs compared. "ours" runs with the engine's default thread count
    (every core); "ours-1t" with VELLUMOX_THREADS=1, the engine on the calling
    thread alone."""

    def __init__(self, cli, with_peers, one_thread, before_cli=None):
        ours = lambda a, d: [cli, "extract", "-q", "--overwrite", "never", "-o", str(d), str(a)]
        self.commands = {"ours": ours}
        self.env = {}
        if before_cli:
            self.commands["before"] = lambda a, d: [before_cli, "extract", "-q", "--overwrite", "never", "-o", str(d),
                                                    str(a)]
        if one_thread:
            self.commands["ours-1t"] = ours
            self.env["ours-1t"] = dict(os.environ, VELLUMOX_THREADS="1")
        if with_peers and shutil.which("bsdtar"):
            self.commands["bsdtar"] = lambda a, d: ["bsdtar", "-xf", str(a), "-C", str(d)]
        if with_peers and shutil.which("unar"):
            # -D: no containing folder of unar's own, so the trees compare as they are.
            self.commands["unar"] = lambda a, d: ["unar", "-q", "-D", "-o", str(d), str(a)]

    def names(self):
        return list(self.commands)

    def peers(self):
        return [t for t in self.commands if not t.startswith("ours") and t != "before"]


def fmt_s(v):
    return "-" if v is None else f"{v:.3f}"


def fmt_rate(v):
    return "-" if v is None else f"{v:.0f}"


def fmt_ratio(v):
    return "-" if v is None else f"{v:.2f}"


def bench_archive(entry, tools, runs, work, cli):
    name = entry["name"]
    archive = entry["path"]
    size = unpacked_bytes(cli, archive)
    samples = {t: [] for t in tools.names()}
    cpu = {t: [] for t in tools.names()}
    peaks = {t: 0 for t in tools.names()}
    status = {t: "ok" for t in tools.names()}
    cp_times = []
    reference = None
    peer_checked = set()

    # Peak memory from one untimed run each, which also warms the caches.
    for tool in tools.names():
        dest = Path(tempfile.mkdtemp(prefix=f"{tool}-", dir=work))
        peaks[tool] = run_measured(tools.commands[tool](archive, dest), env=tools.env.get(tool), peak=True)[2]
        shutil.rmtree(dest, ignore_errors=True)

    for run in range(runs):
        order = tools.names() if run % 2 == 0 else list(reversed(tools.names()))
        for tool in order:
            dest = Path(tempfile.mkdtemp(prefix=f"{tool}-", dir=work))
            seconds, code, _, cpu_seconds, err = run_measured(tools.commands[tool](archive, dest),
                                                              env=tools.env.get(tool))
            if tool == "ours":
                if code != 0:
                    status[tool] = f"exit {code}: {err.strip().splitlines()[-1] if err.strip() else ''}"
                else:
                    samples[tool].append(seconds)
                    cpu[tool].append(cpu_seconds)
                    if reference is None:
                        reference = tree_digest(dest)
                    copy = Path(work) / "cp-ref"
                    start = time.perf_counter()
                    subprocess.run(["cp", "-r", str(dest), str(copy)], check=False)
                    cp_times.append(time.perf_counter() - start)
                    shutil.rmtree(copy, ignore_errors=True)
            else:
                # Ours runs first in the first round, so its tree is there to compare with;
                # ours on one thread is checked against it like a peer.
                if tool not in peer_checked:
                    peer_checked.add(tool)
                    if reference is None:
                        status[tool] = "unchecked (ours failed)"
                    else:
                        problem = diff_summary(reference, tree_digest(dest))
                        if problem:
                            status[tool] = f"wrong ({problem})"
                if status[tool] == "ok" and code == 0:
                    samples[tool].append(seconds)
                    cpu[tool].append(cpu_seconds)
                elif status[tool] == "ok":
                    status[tool] = f"exit {code}"
            shutil.rmtree(dest, ignore_errors=True)

    result = {"name": name, "bytes": size, "status": status, "peak_kib": peaks,
              "cp": statistics.median(cp_times) if cp_times else None, "median": {}, "cpu": {}}
    for tool in tools.names():
        ok = status[tool] == "ok" and samples[tool]
        result["median"][tool] = statistics.median(samples[tool]) if ok else None
        result["cpu"][tool] = statistics.median(cpu[tool]) if ok else None
    return result


def window_pair(entry, cli, driver, runs, work, before_driver=None):
    """The window against the command line on one archive, each into the folder
    the window proposes (beside a copy of the archive on the tmpfs); with
    before_driver, another build's window in the same rounds."""
    display = ":97"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        drivers = {"window": driver}
        if before_driver:
            drivers["window-before"] = before_driver
        keys = ["cli", "cli_cpu"] + [f"{w}_{k}" for w in drivers for k in ("whole", "extract", "extract_cpu")]
        samples = {k: [] for k in keys}
        peaks, failures = {"ours": 0, **{w: 0 for w in drivers}}, []
        tools = list(drivers) + ["ours"]
        # Round -1 is untimed: peak memory (through /usr/bin/time) and warm caches.
        for run in range(-1, runs):
            order = tools if run % 2 == 0 else list(reversed(tools))
            measuring_peak = run < 0
            for tool in order:
                folder = Path(tempfile.mkdtemp(prefix=f"{tool}-", dir=work))
                for v in entry["volumes"]:
                    shutil.copy(v, folder / v.name)
                first = folder / entry["path"].name
                if tool == "ours":
                    # The command line's default folder lies in the current folder.
                    seconds, code, peak, cpu_seconds, err = run_measured([cli, "extract", "-q", str(first)],
                                                                         cwd=folder, peak=measuring_peak)
                    if measuring_peak:
                        pass
                    elif code == 0:
                        samples["cli"].append(seconds)
                        samples["cli_cpu"].append(cpu_seconds)
                    else:
                        failures.append(f"ours exit {code}")
                else:
                    with tempfile.TemporaryFile() as out:
                        seconds, code, peak, cpu_seconds, err = run_measured([drivers[tool], str(first)], env=env,
                                                                             stdout=out, peak=measuring_peak)
                        out.seek(0)
                        text = out.read().decode("utf-8", "replace").strip()
                    try:
                        report = json.loads(text.splitlines()[-1])
                    except (ValueError, IndexError):
                        report = {"ok": False, "message": text or err.strip()}
                    if measuring_peak:
                        pass
                    elif code == 0 and report.get("ok"):
                        samples[f"{tool}_whole"].append(seconds)
                        samples[f"{tool}_extract"].append(report["extract_seconds"])
                        samples[f"{tool}_extract_cpu"].append(report["extract_cpu_seconds"])
                    else:
                        failures.append(f"{tool}: {report.get('message')}")
                peaks[tool] = max(peaks[tool], peak)
                shutil.rmtree(folder, ignore_errors=True)
        result = {k: statistics.median(v) if v else None for k, v in samples.items()}
        result.update(peaks=peaks, failures=failures)
        return result
    finally:
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait()


def fastest_peer(result, tools):
    """The correct peer with the smallest median wall time, or None."""
    timed = [(result["median"][p], p) for p in tools.peers() if result["median"][p]]
    return min(timed)[1] if timed else None


def print_table(results, tools):
    one = "ours-1t" in tools.names()
    before = "before" in tools.names()
    head = ["archive", "MB"] + (["before s"] if before else []) + ["ours s"] + (["ours 1T s"] if one else [])
    head += ["fastest peer", "peer s", "ours/peer wall", "ours/peer CPU", "cp -r s", "ours/cp",
             "CPU s " + "/".join(tools.names()), "peak MiB " + "/".join(tools.names()), "notes"]

    def rows(group):
        for r in group:
            mb = (r["bytes"] or 0) / 1e6
            ours = r["median"]["ours"]
            peer = fastest_peer(r, tools)
            row = [r["name"], f"{mb:.1f}"] + ([fmt_s(r["median"]["before"])] if before else []) + [fmt_s(ours)]
            if one:
                row.append(fmt_s(r["median"]["ours-1t"]))
            if peer:
                wall = ours / r["median"][peer] if ours else None
                cpu = r["cpu"]["ours"] / r["cpu"][peer] if r["cpu"]["ours"] and r["cpu"][peer] else None
                row += [peer, fmt_s(r["median"][peer]), fmt_ratio(wall), fmt_ratio(cpu)]
            else:
                row += ["none correct", "-", "-", "-"]
            row.append(fmt_s(r["cp"]))
            row.append(fmt_ratio(ours / r["cp"] if ours and r["cp"] else None))
            row.append("/".join(fmt_s(r["cpu"][t]) for t in tools.names()))
            row.append("/".join(f"{r['peak_kib'][t] / 1024:.0f}" for t in tools.names()))
            notes = [f"{t}: {s}" for t, s in r["status"].items() if s != "ok"]
            row.append("; ".join(notes))
            yield row

    large = [r for r in results if (r["bytes"] or 0) >= SMALL_BYTES]
    small = [r for r in results if (r["bytes"] or 0) < SMALL_BYTES]
    for title, group in (("Output of 20 MB or more", large), ("Output below 20 MB (start-up dominates)", small)):
        if not group:
            continue
        print(f"\n{title}\n")
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
        for row in rows(group):
            print("| " + " | ".join(row) + " |")
    print("\nTimes are medians of wall time; ours/peer: our time divided by the fastest correct peer's "
          "(goal: at most 0.5), wall and CPU (user+system); ours 1T: VELLUMOX_THREADS=1; "
          "a peer with wrong output gets no time.")


def print_scaling(results):
    """Per-byte and per-file cost of the generated workloads: constant when they scale linearly."""
    print("\nGenerated workloads: cost per GB and per 1000 files (equal across sizes when linear)\n")
    print("| workload | MB | files | ours s | ms per GB | ms per 1000 files | cp -r s | ours/cp |")
    print("|---|---|---|---|---|---|---|---|")
    for r in results:
        ours = r["median"]["ours"]
        gb = (r["bytes"] or 0) / 1e9
        files = r.get("files") or 0
        per_gb = f"{ours / gb * 1e3:.0f}" if ours and gb >= 0.5 else "-"
        per_k = f"{ours / files * 1e6:.1f}" if ours and files >= 1000 else "-"
        print(f"| {r['name']} | {(r['bytes'] or 0) / 1e6:.0f} | {files} | {fmt_s(ours)} | {per_gb} | {per_k} | "
              f"{fmt_s(r['cp'])} | {fmt_ratio(ours / r['cp'] if ours and r['cp'] else None)} |")


GENERATED = [
    # name, make_bench_archives arguments, file count
    ("gen_stored_blake2_1g", ["large", "{file}", "1024"], 4),
    ("gen_stored_blake2_2g", ["large", "{file}", "2048"], 8),
    ("gen_small_files_10k", ["many", "{file}", "10000"], 10000),
    ("gen_small_files_20k", ["many", "{file}", "20000"], 20000),
]


def generate(maker, kind_args, file):
    subprocess.run([maker] + [a.format(file=file) for a in kind_args], check=True)
    return {"name": Path(file).stem, "path": Path(file), "volumes": [Path(file)]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="paired runs per archive (default 5)")
    parser.add_argument("--build", default=os.environ.get("VELLUMOX_BUILD_DIR", str(ROOT / "build")),
                        help="build folder holding bin/vellumox-cli (default: build/ or $VELLUMOX_BUILD_DIR)")
    shared = os.environ.get("VELLUMOX_SHARED_DIR") or str(ROOT.parent / "shared")
    parser.add_argument("--bench-dir", default=str(Path(shared) / "bench"),
                        help="archives to extract (default: $VELLUMOX_SHARED_DIR/bench or ../shared/bench)")
    parser.add_argument("--tmpfs", default="/dev/shm", help="where outputs go (default /dev/shm)")
    parser.add_argument("--warm-mib", type=int, default=4096, help="MiB written to the tmpfs first (0: none)")
    parser.add_argument("--only", help="regular expression on archive names")
    parser.add_argument("--no-peers", action="store_true", help="measure ours only")
    parser.add_argument("--before", metavar="BUILD",
                        help="also run the vellumox-cli of another build (an earlier version) in the same rounds")
    parser.add_argument("--no-one-thread", action="store_true",
                        help="do not also run ours with VELLUMOX_THREADS=1")
    parser.add_argument("--large", action="store_true",
                        help="also generate and compare the large workloads (2 GiB stored with BLAKE2sp, "
                             "20,000 small files, and half sizes of both); needs about 8 GB free in --tmpfs")
    parser.add_argument("--large-dir", default=None,
                        help="where the generated archives are written (default: a temporary folder in /var/tmp)")
    parser.add_argument("--large-runs", type=int, default=3, help="paired runs per generated workload (default 3)")
    parser.add_argument("--window", action="store_true",
                        help="also run the window (bin/window_extract_bench) under Xvfb on the largest archive")
    args = parser.parse_args()

    # Absolute: the window's pair runs the command line from inside its output folder.
    cli = str((Path(args.build) / "bin" / "vellumox-cli").resolve())
    if not os.access(cli, os.X_OK):
        sys.exit(f"compare.py: {cli} not found: build it first (scripts/build.sh)")
    archives = find_archives(args.bench_dir, args.only)
    if not archives:
        sys.exit(f"compare.py: no archives in {args.bench_dir}")
    before_cli = str(Path(args.before) / "bin" / "vellumox-cli") if args.before else None
    if before_cli and not os.access(before_cli, os.X_OK):
        sys.exit(f"compare.py: {before_cli} not found")
    tools = Tools(cli, not args.no_peers, not args.no_one_thread, before_cli)
    maker = str(Path(args.build) / "bin" / "make_bench_archives")

    work = Path(tempfile.mkdtemp(prefix="vellumox-bench-", dir=args.tmpfs))
    try:
        warm_tmpfs(args.tmpfs, args.warm_mib)
        print(f"# {len(archives)} archives, {args.runs} paired runs, tools: {', '.join(tools.names())}, "
              f"outputs in {args.tmpfs}")
        # A one-file archive: start-up, from loading the engine to the first byte written.
        if os.access(maker, os.X_OK) and not args.only:
            archives.append(generate(maker, ["tiny", "{file}"], str(work / "gen_startup_tiny.rar")))
        results = []
        for entry in archives:
            print(f"# {entry['name']} ...", file=sys.stderr, flush=True)
            results.append(bench_archive(entry, tools, args.runs, work, cli))
        print_table(results, tools)

        if args.large:
            if not os.access(maker, os.X_OK):
                sys.exit(f"compare.py: {maker} not found: build the benchmarks first")
            large_dir = Path(args.large_dir or tempfile.mkdtemp(prefix="vellumox-large-", dir="/var/tmp"))
            generated = []
            try:
                for name, kind_args, files in GENERATED:
                    print(f"# generating {name} ...", file=sys.stderr, flush=True)
                    entry = generate(maker, kind_args, str(large_dir / f"{name}.rar"))
                    print(f"# {name} ...", file=sys.stderr, flush=True)
                    result = bench_archive(entry, tools, args.large_runs, work, cli)
                    result["files"] = files
                    generated.append(result)
                    entry["path"].unlink()
            finally:
                if not args.large_dir:
                    shutil.rmtree(large_dir, ignore_errors=True)
            print_table(generated, tools)
            print_scaling(generated)

        if args.window:
            driver = str(Path(args.build) / "bin" / "window_extract_bench")
            before_driver = str(Path(args.before) / "bin" / "window_extract_bench") if args.before else None
            if before_driver and not os.access(before_driver, os.X_OK):
                print(f"\nwindow before: {before_driver} missing, not run")
                before_driver = None
            largest = max(results, key=lambda r: r["bytes"] or 0)
            entry = next(a for a in archives if a["name"] == largest["name"])
            if not os.access(driver, os.X_OK) or not shutil.which("Xvfb"):
                print("\nwindow: skipped (window_extract_bench or Xvfb missing)")
            else:
                print(f"# window on {entry['name']} ...", file=sys.stderr, flush=True)
                w = window_pair(entry, cli, driver, args.runs, work, before_driver)
                mb = (largest["bytes"] or 0) / 1e6
                print(f"\nWindow under Xvfb against the command line, {entry['name']} ({mb:.1f} MB), "
                      f"medians of {args.runs} paired runs\n")
                print("| run | wall s | MB/s | CPU s | peak MiB |")
                print("|---|---|---|---|---|")
                rate = lambda t: fmt_rate(mb / t if t else None)
                print(f"| vellumox-cli extract (whole process) | {fmt_s(w['cli'])} | {rate(w['cli'])} | "
                      f"{fmt_s(w['cli_cpu'])} | {w['peaks']['ours'] / 1024:.0f} |")
                windows = [("window", "window")] + ([("window-before", "window before")] if before_driver else [])
                for key, label in windows:
                    print(f"| {label}: Extract pressed to final message | {fmt_s(w[f'{key}_extract'])} | "
                          f"{rate(w[f'{key}_extract'])} | {fmt_s(w[f'{key}_extract_cpu'])} | - |")
                    print(f"| {label}: whole process (Qt start, show, 0.2 s pause, extract, quit) | "
                          f"{fmt_s(w[f'{key}_whole'])} | - | - | {w['peaks'][key] / 1024:.0f} |")
                for key, label in windows:
                    if w["cli"] and w[f"{key}_extract"]:
                        print(f"\n{label} extraction / command line: wall {w[f'{key}_extract'] / w['cli']:.3f}, "
                              f"CPU {w[f'{key}_extract_cpu'] / w['cli_cpu']:.3f}")
                if w["failures"]:
                    print("window failures: " + "; ".join(w["failures"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
