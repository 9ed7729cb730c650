"""The example of docs/python.md runs as written."""

import gzip
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import support

DOC = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")


def example_code():
    """The Python block of the document's Example section."""
    text = open(DOC).read()
    section = text[text.index("\n## Example\n"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_example_runs_as_written(tmp_path, weights_dir):
    pytest.importorskip("matplotlib")
    os.mkdir(tmp_path / "model")
    for name in ("Weights1", "Weights2"):
        os.symlink(weights_dir / name, tmp_path / "model" / name)
    seqs = support.protein_like(np.random.default_rng(9), 25, odd=0)
    fasta = "".join(f">prot{i} protein number {i}\n{s}\n" for i, s in enumerate(seqs))
    (tmp_path / "proteins.fa.gz").write_bytes(gzip.compress(fasta.encode()))

    env = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, "-c", example_code()], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert [line.split("\t")[0] for line in lines] == [f"prot{i}" for i in range(25)]
    assert [int(line.split("\t")[1]) for line in lines] == [len(s) for s in seqs]
    assert (tmp_path / "profile.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
