#!/usr/bin/python3
"""Times Network.scan_many of the Python module against testingShift1.

Writes a data set (dense weight files, every value "%.6f"; protein-like
sequences with lognormal lengths of median 350, 0.5 % of them holding an
unrecognised X), then for each thread count T runs, pinned to CPUs 0..T-1
(taskset) and each the fastest of --repeat runs:

  program   testingShift1 in the data folder: weights read, every sequence
            scored, the four outputs written;
  python    in a fresh /usr/bin/python3: Network.from_dir, then scan_many over
            the sequences (a list of str) with threads=T, every result taken
            and dropped.

Prints windows per second of both (the program's over its whole run, the
module's over loading plus scanning, and over scanning alone), their ratio
against the target 0.85, and the module's peak memory after a tenth of the
results and at the end (flat when it barely grows). Checks first that the
module's results equal the program's scan table.

Usage: bench/python_scan_many.py [--build-dir DIR] [--scratch DIR]
           [--sequences N] [--seed S] [--threads "1 2 4 8"] [--repeat R]
"""

import argparse
import os
import subprocess
import sys
import time

import numpy as np

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AMINO = "ACDEFGHIKLMNPQRSTVWY"
FREQ = np.array([8.25, 1.37, 5.45, 6.75, 3.86, 7.07, 2.27, 5.96, 5.84, 9.66,
                 2.42, 4.06, 4.70, 3.93, 5.53, 6.56, 5.34, 6.87, 1.08, 2.92])
TARGET = 0.85

CHILD = r"""
import sys, time
import testingshift1

def peak_kib():
    # The peak resident set of this program since it started (not the
    # parent's, which getrusage would report after a fork).
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])

folder, threads = sys.argv[1], int(sys.argv[2])
seqs = [line[7:].rstrip("\n") for line in open(folder + "/STDIN")]
start = time.perf_counter()
net = testingshift1.Network.from_dir(folder, threads=threads)
loaded = time.perf_counter()
tenth, windows, warm = len(seqs) // 10, 0, 0
for i, r in enumerate(net.scan_many(seqs, threads=threads)):
    windows += len(r.scores)
    if i == tenth:
        warm = peak_kib()
end = time.perf_counter()
peak = peak_kib()
print(loaded - start, end - loaded, windows, warm, peak)
"""

CHECK = r"""
import sys
import testingshift1
folder = sys.argv[1]
seqs = [line[7:].rstrip("\n") for line in open(folder + "/STDIN")]
net = testingshift1.Network.from_dir(folder)
table = open(folder + "/Tempor.dat").read().splitlines()
nrep = nz = 0
for line, r in zip(table, net.scan_many(seqs)):
    nrep += r.repeat is not None
    nz += r.responding
    mine = f"{r.length:7d}{len(r.hits.positions):7d}{r.hit_sum:9.3f}{nrep:7d}{nz:7d}"
    assert line[15:] == mine, (line, mine)
assert len(table) == len(seqs)
"""


def write_data(folder, sequences, seed):
    rng = np.random.default_rng(seed)
    os.makedirs(folder, exist_ok=True)
    # A network whose output needs two hidden units high: about one window
    # in ten is a hit.
    w = rng.standard_normal(1001 * 1000).astype(np.float32) * np.float32(0.9)
    for n in range(3):
        w[n * 1001] = -8.0
    w2 = np.zeros(1001 * 2, dtype=np.float32)
    w2[:4] = [-16.0, 10.0, -3.0, 10.0]
    for name, values in (("Weights1", w), ("Weights2", w2)):
        np.savetxt(os.path.join(folder, name), values.reshape(-1, 8 if values.size % 8 == 0 else 2), fmt="%.6f")
    lengths = np.clip(rng.lognormal(np.log(350), 0.6, sequences), 32, 4993).astype(int)
    codes = rng.choice(20, size=int(lengths.sum()), p=FREQ / FREQ.sum())
    text = np.frombuffer(AMINO.encode(), dtype="S1")[codes].tobytes().decode()
    with open(os.path.join(folder, "STDIN"), "w") as f:
        at = 0
        for i, n in enumerate(lengths):
            s = "M" + text[at + 1:at + n]
            at += n
            if rng.random() < 0.005:
                k = int(rng.integers(n))
                s = s[:k] + "X" + s[k + 1:]
            f.write(f">{i % 100000:05d} {s}\n")
    return int(np.maximum(lengths - 39, 0).sum())


def pinned(threads):
    return ["taskset", "-c", f"0-{threads - 1}"]


def time_program(program, folder, threads):
    start = time.perf_counter()
    subprocess.run(pinned(threads) + [program], cwd=folder, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def time_python(package, folder, threads):
    env = dict(os.environ, PYTHONPATH=package)
    out = subprocess.run(pinned(threads) + [sys.executable, "-c", CHILD, folder, str(threads)],
                         env=env, capture_output=True, text=True, check=True).stdout.split()
    load, scan, windows, warm, peak = float(out[0]), float(out[1]), int(out[2]), int(out[3]), int(out[4])
    return load, scan, windows, warm, peak


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build-dir", default=os.path.join(REPO, "build", "release"))
    p.add_argument("--scratch", default=os.path.join(REPO, "build", "python-bench"))
    p.add_argument("--sequences", type=int, default=30000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--threads", default=None, help='thread counts, e.g. "1 2 4 8" (default: those and every CPU)')
    p.add_argument("--repeat", type=int, default=3)
    a = p.parse_args()

    program = os.path.join(a.build_dir, "src", "testingShift1")
    package = os.path.join(a.build_dir, "python", "package")
    cpus = len(os.sched_getaffinity(0))
    thread_list = [int(t) for t in a.threads.split()] if a.threads else sorted({1, 2, 4, 8, cpus} - {0})
    thread_list = [t for t in thread_list if t <= cpus]

    folder = os.path.join(a.scratch, "data")
    windows = write_data(folder, a.sequences, a.seed)
    subprocess.run([program], cwd=folder, stdout=subprocess.DEVNULL, check=True)
    subprocess.run([sys.executable, "-c", CHECK, folder], env=dict(os.environ, PYTHONPATH=package), check=True)
    print(f"{a.sequences} sequences, {windows} windows; module results equal the program's scan table")
    print(f"load average at the start: {os.getloadavg()[0]:.2f}")
    print()
    print(f"{'threads':>7} {'program s':>10} {'program w/s':>13} {'module s':>9} {'module w/s':>13} "
          f"{'ratio':>6} {'scan-only w/s':>14} {'ratio':>6} {'MiB at 1/10':>12} {'MiB at end':>11}")
    worst = None
    for t in thread_list:
        prog = min(time_program(program, folder, t) for _ in range(a.repeat))
        runs = [time_python(package, folder, t) for _ in range(a.repeat)]
        load, scan, got, warm, peak = min(runs, key=lambda r: r[0] + r[1])
        assert got == windows
        scan_only = min(r[1] for r in runs)
        ratio = (windows / (load + scan)) / (windows / prog)
        ratio_scan = (windows / scan_only) / (windows / prog)
        worst = ratio if worst is None else min(worst, ratio)
        print(f"{t:7d} {prog:10.3f} {windows / prog:13,.0f} {load + scan:9.3f} {windows / (load + scan):13,.0f} "
              f"{ratio:6.2f} {windows / scan_only:14,.0f} {ratio_scan:6.2f} {warm / 1024:12.1f} {peak / 1024:11.1f}")
    print()
    print(f"load average at the end: {os.getloadavg()[0]:.2f}")
    print(f"target: the module (loading plus scanning) keeps at least {TARGET} of the program's windows/s: "
          f"{'met' if worst >= TARGET else 'NOT met'} (lowest ratio {worst:.2f})")
    return 0 if worst >= TARGET else 1


if __name__ == "__main__":
    sys.exit(main())
