"""Generated runs for the tests of the Python module: weight files, protein-like
sequences with unrecognised letters, the program's outputs parsed, and the
exact results of the library's run (scan_dump) read back."""

import os
import subprocess
from dataclasses import dataclass

import numpy as np

PROGRAM = os.environ.get("TS1_PROGRAM", "testingShift1")
SCAN_DUMP = os.environ.get("TS1_SCAN_DUMP", "scan_dump")
FASTA_TO_STDIN = os.environ.get("TS1_FASTA_TO_STDIN", "fasta-to-stdin")

W1_VALUES = 1001 * 1000
W2_VALUES = 1001 * 2
W1_ROWS = 1001
USED_INPUTS = 781  # bias and 780 inputs of each of the three hidden units

# Background amino-acid composition of protein databases.
AMINO = "ACDEFGHIKLMNPQRSTVWY"
FREQ = np.array([8.25, 1.37, 5.45, 6.75, 3.86, 7.07, 2.27, 5.96, 5.84, 9.66,
                 2.42, 4.06, 4.70, 3.93, 5.53, 6.56, 5.34, 6.87, 1.08, 2.92])
FREQ = FREQ / FREQ.sum()
# Characters that are not residue letters: ambiguity codes, a stop, a gap,
# a digit, a dot.
UNRECOGNISED = "XBZJOU*-.1"


def weight_values(seed):
    """The used values of both weight files: hidden units with a negative
    bias and an output unit that needs two of them high, so that about one
    window in ten is a hit, with scores spread from 0.1 to 0.9, and about
    half the sequences have hits spaced as repeats."""
    rng = np.random.default_rng(seed)
    w = np.zeros(3 * W1_ROWS, dtype=np.float32)
    for n in range(3):
        block = (rng.standard_normal(USED_INPUTS) * 0.9).astype(np.float32)
        block[0] = -8.0
        w[n * W1_ROWS:n * W1_ROWS + USED_INPUTS] = block
    w2 = np.array([-16.0, 10.0, -3.0, 10.0], dtype=np.float32)
    return w, w2


def float_text(v):
    """The shortest decimal text that reads back to the float32 v."""
    return np.format_float_positional(np.float32(v), unique=True, trim="-")


def write_weights(folder, seed=1, notation=float_text, separator="\n",
                  names=("Weights1", "Weights2")):
    """Writes the weight files of weight_values(seed) into folder, every
    value written by notation; the unused ones are zeros."""
    w, w2 = weight_values(seed)
    os.makedirs(folder, exist_ok=True)
    for name, used, total in ((names[0], w, W1_VALUES), (names[1], w2, W2_VALUES)):
        text = separator.join(notation(v) for v in used)
        zeros = (separator + "0") * (total - len(used))
        with open(os.path.join(folder, name), "w") as f:
            f.write(text + zeros + "\n")


def protein_like(rng, count, median=200, longest=4993, odd=0.3):
    """count sequences of protein-like composition, lognormal lengths of the
    given median (1..longest). A share `odd` of them holds unrecognised
    characters: at the start (several, so that whole windows read the code
    carried from the sequence before), in the middle or at the end; some
    are in lower case."""
    seqs = []
    for _ in range(count):
        length = int(np.clip(rng.lognormal(np.log(median), 0.6), 1, longest))
        s = "".join(rng.choice(list(AMINO), size=length, p=FREQ))
        if rng.random() < odd:
            kind = rng.integers(4)
            bad = "".join(rng.choice(list(UNRECOGNISED), size=int(rng.integers(1, 45))))
            if kind == 0:
                s = bad + s
            elif kind == 1:
                mid = len(s) // 2
                s = s[:mid] + bad + s[mid:]
            elif kind == 2:
                s = s + bad
            else:
                s = s.lower()
            s = s[:longest]
        seqs.append(s)
    return seqs


@dataclass
class Record:
    name_field: str   # columns 1-6 of the record
    residues: str


def records_of(seqs):
    """Records with the layout fasta-to-stdin writes (">", a 5-character
    name, a blank, the residues) and, for every third, a name field without
    ">" that the residues directly follow."""
    recs = []
    for i, s in enumerate(seqs, 1):
        if i % 3 == 0:
            recs.append(Record(f"N{i % 100000:05d}", s))
        else:
            recs.append(Record(f">{i % 100000:05d}", s))
    return recs


def write_stdin(folder, recs):
    with open(os.path.join(folder, "STDIN"), "w") as f:
        for r in recs:
            gap = " " if r.name_field.startswith(">") else ""
            f.write(r.name_field + gap + r.residues + "\n")


def run_program(folder):
    """Runs the program in folder; returns its standard output."""
    done = subprocess.run([PROGRAM], cwd=folder, capture_output=True, check=True)
    return done.stdout.decode()


def read(folder, name):
    with open(os.path.join(folder, name)) as f:
        return f.read()


def profile_text(recs, results):
    """The residue profile as the program writes it, from the results."""
    out = []
    for r, res in zip(recs, results):
        out.append(">" + r.name_field + "     " + ("R" if res.repeat else " ") + "\n")
        first = int(res.positions[0]) if len(res.scores) else 0
        for p, ch in enumerate(r.residues, 1):
            k = p - first
            if len(res.scores) and 0 <= k < len(res.scores):
                score, lower, upper = float(res.scores[k]), int(res.lower[k]), int(res.upper[k])
            else:
                score, lower, upper = 0.0, 0, 0
            out.append(f"{ch}{score:4.2f}{lower:4d}{upper:4d}\n")
    return "".join(out)


def scan_table_text(recs, results):
    """The scan table as the program writes it, from the results."""
    out, nrep, nz = [], 0, 0
    for i, (r, res) in enumerate(zip(recs, results), 1):
        nrep += res.repeat is not None
        nz += res.responding
        out.append(f" {i:7d} {r.name_field}{res.length:7d}{len(res.hits.positions):7d}"
                   f"{res.hit_sum:9.3f}{nrep:7d}{nz:7d}\n")
    return "".join(out)


@dataclass
class ReportBlock:
    length: int
    nhit: int
    hit_sum: str         # 1 decimal, as printed
    positions: list      # of the hits listed (at most 20)
    scores: list         # their 1-decimal texts
    repeat: tuple        # (distance, position) or None


def parse_report(text):
    """The per-sequence blocks of a result report."""
    lines = text.split("\n")
    blocks, i = [], 0
    while i < len(lines) and lines[i].startswith("  # Sequence="):
        head = lines[i]
        length = int(head[46:50])
        nhit = int(head[79:83])
        hit_sum = head[115:119]
        positions = [int(x) for x in lines[i + 2].split()]
        scores = lines[i + 3].split()
        i += 4
        repeat = None
        if lines[i] == "":
            rl = lines[i + 1]
            repeat = (int(rl[27:33]), int(rl[55:61]))
            i += 2
        assert lines[i] == "-" * 120
        i += 1
        blocks.append(ReportBlock(length, nhit, hit_sum, positions, scores, repeat))
    return blocks


@dataclass
class Exact:
    code_in: int
    code_after: int
    length: int
    windows: int
    nhit: int
    sumhit: np.float32
    repeat: tuple
    snen: np.ndarray
    unen: np.ndarray
    lnen: np.ndarray
    in3: np.ndarray
    din3: np.ndarray


def _floats(field):
    if not field:
        return np.zeros(0, dtype=np.float32)
    return np.array([int(x, 16) for x in field.split(",")], dtype=np.uint32).view(np.float32)


def _ints(field, dtype):
    if not field:
        return np.zeros(0, dtype=dtype)
    return np.array([int(x) for x in field.split(",")], dtype=dtype)


def exact_results(folder):
    """The exact results of every record of folder's STDIN through the
    library's run, as scan_dump prints them."""
    done = subprocess.run([SCAN_DUMP, folder], capture_output=True, check=True, text=True)
    out = []
    for line in done.stdout.splitlines():
        head, snen, unen, lnen, in3, din3 = [f.strip() for f in line.split("|")]
        code_in, code_after, length, windows, nhit, sumhit, flag, idist, ipos0 = head.split()
        out.append(Exact(int(code_in), int(code_after), int(length), int(windows), int(nhit),
                         _floats(sumhit)[0], (int(idist), int(ipos0)) if flag == "1" else None,
                         _floats(snen), _ints(unen, np.int8), _ints(lnen, np.int8),
                         _ints(in3, np.int32), _floats(din3)))
    return out


def thread_count():
    """Threads of this process, the module's included."""
    return len(os.listdir("/proc/self/task"))


def peak_memory_kib():
    """The peak resident set of this process since it started."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
