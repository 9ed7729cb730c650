"""Scans protein sequences with the window network of testingShift1.

    net = testingshift1.Network.from_dir("model")      # Weights1, Weights2
    r = net.scan("MKV...")                              # one sequence
    for r in net.scan_many(seqs, threads=8): ...        # many, on threads
    for ident, desc, seq in testingshift1.read_fasta("p.fa.gz"): ...
    testingshift1.run("folder")                         # the program itself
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
]
