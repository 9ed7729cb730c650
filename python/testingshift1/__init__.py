"""Scans protein sequences with the window network of testingShift1.

    net = testingshift1.Network.from_dir("model")      # Weights1, Weights2
    r = net.scan("MKV...")                              # one sequence
    for r in net.scan_many(seqs, threads=8): ...        # many, on threads
    for ident, desc, seq in testingshift1.read_fasta("p.fa.gz"): ...
    testingshift1.run("folder")                         # the program itself
    net = testingshift1.train(records, sites); net.save("model")  # a trained network

Positions (ScanResult.positions, hits.positions, repeat.position) count
residues from 1 and point at the residue before a window's centre, as the
program's result report does; ts1 scan's tables give the centre, one more.
docs/coordinates.md (in the Debian package under
/usr/share/doc/testingshift1/docs) is the table of every output's
coordinates. The version, __version__, is the release's (CMakeLists.txt).
"""

from ._native import (
    THRESHOLD,
    WINDOW,
    FastaError,
    FastaRecords,
    Hits,
    Network,
    Repeat,
    ScanResult,
    ScanStream,
    WeightFileError,
    __version__,
    read_fasta,
    run,
    train,
)

__all__ = [
    "THRESHOLD",
    "WINDOW",
    "FastaError",
    "FastaRecords",
    "Hits",
    "Network",
    "Repeat",
    "ScanResult",
    "ScanStream",
    "WeightFileError",
    "__version__",
    "read_fasta",
    "run",
    "train",
]
