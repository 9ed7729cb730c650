#!/usr/bin/python3
"""A real training task for ts1 train, from protein data packaged in Debian.

The task: the first residue of each transmembrane helix (the start of a
TRANSMEM feature) in the 100 annotated protein entries of the EMBOSS test
set (package emboss-test, /usr/share/EMBOSS/test/swiss/seq.dat). Eighteen of
the proteins are membrane proteins with 4 to 12 helices (most of them
seven-helix receptors), 82 have none.

For each seed (each a different held-out fifth of the proteins) it runs
ts1 train, then compares the held-out figures with a baseline trained on
the same training windows: logistic regression over the 780 inputs of the
window under the first shift pattern (class-balanced, L2-regularised,
gradient descent in NumPy). Both are measured by one rule: a hit is right
when its window's centre lies within 5 residues of a helix start, a start is
found when such a hit exists. Last, ts1 scan of the held-out proteins shows
the repeat test's result on those with helices (tandem units) and without.

Usage: bench/train_real_task.py TS1 WORKDIR [--seeds N] [--epochs N]
Prints a Markdown table; leaves each seed's model folder in WORKDIR.
"""

import argparse
import csv
import os
import re
import subprocess
import sys

import numpy as np

SWISS = "/usr/share/EMBOSS/test/swiss/seq.dat"
LETTERS = "ACDEFGHIKLMNPQRSTVWY"
EXCLUDE = 5
HALF_LEFT = 19  # window k is centred on residue k + 19


def read_entries(path):
    """(identifier, sequence, [helix starts]) of every entry."""
    entries, ident, seq, starts, in_seq = [], None, [], [], False
    for line in open(path):
        if line.startswith("ID "):
            ident, seq, starts, in_seq = line.split()[1], [], [], False
        elif line.startswith("FT   TRANSMEM"):
            starts.append(int(line.split()[2]))
        elif line.startswith("SQ "):
            in_seq = True
        elif line.startswith("//"):
            entries.append((ident, "".join(seq), sorted(set(starts))))
            in_seq = False
        elif in_seq:
            seq.append(re.sub(r"[^A-Za-z]", "", line))
    return entries


def write_task(entries, folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "proteins.fa"), "w") as f:
        for ident, seq, _ in entries:
            f.write(f">{ident}\n{seq}\n")
    with open(os.path.join(folder, "sites.tsv"), "w") as f:
        f.write("identifier\tposition\n")
        for ident, _, starts in entries:
            for s in starts:
                f.write(f"{ident}\t{s}\n")


def tsv_rows(path):
    with open(path) as f:
        return list(csv.DictReader(f, delimiter="\t"))


def one_hot_windows(seq):
    """The 780 inputs of every window under pattern 1 (slots read k..k+38)."""
    codes = np.array([LETTERS.find(c.upper()) for c in seq])
    n = len(seq) - 39
    if n <= 0:
        return np.zeros((0, 780), dtype=np.float32)
    x = np.zeros((n, 39, 20), dtype=np.float32)
    for p in range(39):
        c = codes[p:p + n]
        ok = c >= 0
        x[np.arange(n)[ok], p, c[ok]] = 1.0
    return x.reshape(n, 780)


def labels(seq, starts):
    """1 at a start, 0 farther than EXCLUDE from every start, -1 between."""
    n = max(len(seq) - 39, 0)
    centres = np.arange(1, n + 1) + HALF_LEFT
    y = np.zeros(n, dtype=np.int8)
    for s in starts:
        y[np.abs(centres - s) <= EXCLUDE] = -1
    for s in starts:
        k = s - HALF_LEFT
        if 1 <= k <= n:
            y[k - 1] = 1
    return y


def logistic_regression(x, y, l2=1e-3, steps=600, rate=0.05):
    """Class-balanced, L2-regularised, full-batch Adam."""
    x = x.astype(np.float64)
    pos, neg = (y == 1).sum(), (y == 0).sum()
    w_sample = np.where(y == 1, 0.5 / pos, 0.5 / neg)
    theta = np.zeros(x.shape[1] + 1)
    m, v = np.zeros_like(theta), np.zeros_like(theta)
    for t in range(1, steps + 1):
        p = 1.0 / (1.0 + np.exp(-(x @ theta[:-1] + theta[-1])))
        g = w_sample * (p - y)
        grad = np.append(x.T @ g + l2 * theta[:-1], g.sum())
        m = 0.9 * m + 0.1 * grad
        v = 0.999 * v + 0.001 * grad * grad
        theta -= rate * (m / (1 - 0.9**t)) / (np.sqrt(v / (1 - 0.999**t)) + 1e-8)
    return theta[:-1], theta[-1]


def figures(scores_by_protein, starts_by_protein, threshold):
    """Precision and recall by the trainer's rule at one threshold."""
    hits = right = found = sites = 0
    for ident, scores in scores_by_protein.items():
        starts = starts_by_protein[ident]
        n = len(scores)
        centres = np.arange(1, n + 1) + HALF_LEFT
        hit_centres = centres[scores >= threshold]
        hits += len(hit_centres)
        right += sum(1 for c in hit_centres if any(abs(c - s) <= EXCLUDE for s in starts))
        for s in starts:
            if 1 <= s - HALF_LEFT <= n:
                sites += 1
                found += any(abs(c - s) <= EXCLUDE for c in hit_centres)
    return (right / hits if hits else float("nan")), (found / sites if sites else float("nan"))


def best_f1(points):
    best = (0.0, None, None)
    for p, r in points:
        if p == p and r == r and p + r > 0:
            f = 2 * p * r / (p + r)
            best = max(best, (f, p, r))
    return best


def run_seed(ts1, folder, seed, epochs, entries):
    model = os.path.join(folder, f"model-seed{seed}")
    subprocess.run([ts1, "train", "--sites", os.path.join(folder, "sites.tsv"),
                    os.path.join(folder, "proteins.fa"), "-o", model, "--seed", str(seed),
                    "--epochs", str(epochs), "--force", "-q"], check=True)
    held = [r["identifier"] for r in tsv_rows(os.path.join(model, "heldout.tsv"))]
    held_set = set(held)
    by_id = {e[0]: e for e in entries}
    at = [r for r in tsv_rows(os.path.join(model, "curve.tsv")) if r["threshold"] == "0.101"][0]
    net_curve = [(float(r["precision"] or "nan"), float(r["recall"] or "nan"))
                 for r in tsv_rows(os.path.join(model, "curve.tsv"))]

    xs, ys = [], []
    for ident, seq, starts in entries:
        if ident in held_set:
            continue
        y = labels(seq, starts)
        keep = y >= 0
        xs.append(one_hot_windows(seq)[keep])
        ys.append(y[keep])
    w, b = logistic_regression(np.concatenate(xs), np.concatenate(ys).astype(np.float64))
    scores = {i: 1.0 / (1.0 + np.exp(-(one_hot_windows(by_id[i][1]) @ w + b))) for i in held}
    starts = {i: by_id[i][2] for i in held}
    base_at = figures(scores, starts, 0.5)
    base_curve = [figures(scores, starts, t) for t in np.linspace(0.05, 0.995, 60)]

    # The repeat test on the held-out proteins, scanned with the trained weights.
    with open(os.path.join(folder, f"heldout-seed{seed}.fa"), "w") as f:
        for i in held:
            f.write(f">{i}\n{by_id[i][1]}\n")
    out = os.path.join(folder, f"scan-seed{seed}")
    subprocess.run([ts1, "scan", os.path.join(folder, f"heldout-seed{seed}.fa"), "-w", model, "-o", out,
                    "--force", "-q"], check=True)
    repeat = {r["identifier"]: r["repeat_distance"] != "" for r in tsv_rows(os.path.join(out, "sequences.tsv"))}
    tandem = [i for i in held if len(by_id[i][2]) >= 3]
    single = [i for i in held if len(by_id[i][2]) == 0]
    return {
        "seed": seed,
        "held": len(held),
        "held_sites": int(at["sites"]),
        "net": (float(at["precision"] or "nan"), float(at["recall"] or "nan")),
        "net_f1": best_f1(net_curve),
        "base": base_at,
        "base_f1": best_f1(base_curve),
        "repeat_tandem": (sum(repeat[i] for i in tandem), len(tandem)),
        "repeat_none": (sum(repeat[i] for i in single), len(single)),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ts1")
    ap.add_argument("workdir")
    ap.add_argument("--seeds", type=int, default=5)
    ap.add_argument("--epochs", type=int, default=120)
    a = ap.parse_args()
    if not os.path.exists(SWISS):
        sys.exit(f"{SWISS} is missing: apt-get install emboss-test")
    entries = read_entries(SWISS)
    write_task(entries, a.workdir)
    n_sites = sum(len(e[2]) for e in entries)
    print(f"{len(entries)} proteins, {sum(1 for e in entries if e[2])} with helices, {n_sites} helix starts\n")
    print("| seed | held out (starts) | network P / R at 0.101 | network best F1 (P, R) "
          "| baseline P / R at 0.5 | baseline best F1 (P, R) | repeat: with helices | repeat: without |")
    print("|---|---|---|---|---|---|---|---|")
    fmt = lambda v: "-" if v != v else f"{v:.2f}"
    for seed in range(1, a.seeds + 1):
        r = run_seed(a.ts1, a.workdir, seed, a.epochs, entries)
        nf, bf = r["net_f1"], r["base_f1"]
        print(f"| {seed} | {r['held']} ({r['held_sites']}) | {fmt(r['net'][0])} / {fmt(r['net'][1])} "
              f"| {fmt(nf[0])} ({fmt(nf[1] or float('nan'))}, {fmt(nf[2] or float('nan'))}) "
              f"| {fmt(r['base'][0])} / {fmt(r['base'][1])} "
              f"| {fmt(bf[0])} ({fmt(bf[1] or float('nan'))}, {fmt(bf[2] or float('nan'))}) "
              f"| {r['repeat_tandem'][0]} of {r['repeat_tandem'][1]} | {r['repeat_none'][0]} of {r['repeat_none'][1]} |",
              flush=True)


if __name__ == "__main__":
    main()
