"""Fixtures of the Python module's tests: a generated network, and runs of
the program on generated and on real-looking data."""

import os
import shutil
from dataclasses import dataclass

import numpy as np
import pytest

import support
import testingshift1


@pytest.fixture(scope="session")
def weights_dir(tmp_path_factory):
    """A folder with generated weight files."""
    folder = tmp_path_factory.mktemp("weights")
    support.write_weights(folder)
    return folder


@pytest.fixture(scope="session")
def net(weights_dir):
    return testingshift1.Network.from_dir(weights_dir)


@dataclass
class ProgramRun:
    folder: str
    recs: list
    scan_table: str      # standard output
    tempor: str
    report: str
    profile: str


def program_run(folder, weights_dir, recs):
    for name in ("Weights1", "Weights2"):
        os.symlink(os.path.join(weights_dir, name), os.path.join(folder, name))
    support.write_stdin(folder, recs)
    stdout = support.run_program(folder)
    return ProgramRun(str(folder), recs, stdout, support.read(folder, "Tempor.dat"),
                      support.read(folder, "TestingResult.dat"), support.read(folder, "STDOUT"))


@pytest.fixture(scope="session")
def generated_run(tmp_path_factory, weights_dir):
    """The program's run of 600 generated protein-like records, a third with
    unrecognised characters, many of those at the start; records 20 and 21
    fill the 5000 columns that are read, with and without a ">", and record
    23 has a hit sum of more than 100."""
    rng = np.random.default_rng(7)
    seqs = support.protein_like(rng, 600)
    # Short sequences around the window length, and sequences that start
    # with more unrecognised characters than a window holds.
    seqs[10:16] = ["M", "A" * 39, "C" * 40, "D" * 41, "X" * 80 + seqs[16], "x" * 45]
    # The longest records (columns up to 5000), and one of hits all along,
    # whose hit sum is too wide for the report.
    long = "".join(support.protein_like(rng, 40, median=300, odd=0))
    seqs[19], seqs[20], seqs[22] = long[:4993], long[-4994:], "AF" * 2496
    return program_run(tmp_path_factory.mktemp("generated"), weights_dir, support.records_of(seqs))


@pytest.fixture(scope="session")
def example_run(tmp_path_factory):
    """The program's run of the bundled example (real-looking proteins with
    planted motifs and repeats, its own network)."""
    folder = tmp_path_factory.mktemp("example")
    make_example = os.environ.get("TS1_MAKE_EXAMPLE") or shutil.which("make-example")
    if not make_example:
        pytest.skip("make-example not built")
    import subprocess
    subprocess.run([make_example, str(folder)], check=True, capture_output=True)
    recs = []
    with open(folder / "STDIN") as f:
        for line in f:
            line = line.rstrip("\n")
            recs.append(support.Record(line[:6], line[7:].split(" ")[0]))
    stdout = support.run_program(folder)
    return ProgramRun(str(folder), recs, stdout, support.read(folder, "Tempor.dat"),
                      support.read(folder, "TestingResult.dat"), support.read(folder, "STDOUT"))
