"""testingshift1.train: a network from labelled proteins, the GIL released
while it trains, saved as weight files that load back to the same scores."""

import threading
import time

import numpy as np
import pytest

import testingshift1

LETTERS = "ACDEFGHIKLMNPQRSTVWY"
MOTIF_LEFT, MOTIF_CENTRE, MOTIF_RIGHT = "HW", "C", "GKY"


def labelled(n, seed):
    """n proteins with the motif planted at known centres, and the sites."""
    rng = np.random.default_rng(seed)
    records, sites = [], []
    for i in range(n):
        seq = list("".join(rng.choice(list(LETTERS), size=int(rng.integers(120, 400)))))
        c = int(rng.integers(20, 50))
        while c + 24 <= len(seq) and rng.random() < 0.75:
            seq[c - 3:c + 3] = list(MOTIF_LEFT + MOTIF_CENTRE + MOTIF_RIGHT)
            sites.append((f"P{i + 1}", c))
            c += int(rng.integers(45, 120))
        records.append((f"P{i + 1}", "".join(seq)))
    return records, sites


def test_trained_network_finds_the_sites_and_saves_weight_files(tmp_path):
    records, sites = labelled(200, 1)
    net = testingshift1.train(records, sites, epochs=20, threads=2)
    assert isinstance(net, testingshift1.Network)
    centres = {}
    for ident, pos in sites:
        centres.setdefault(ident, set()).add(pos)
    found = hits = right = 0
    for r in net.scan_many(records, threads=2):
        wanted = centres.get(r.identifier, set())
        # hits.positions are window k's k + 18; its centre is one further.
        got = {p + 1 for p in r.hits.positions}
        found += len(wanted & got)
        hits += len(got)
        right += sum(1 for g in got if any(abs(g - w) <= 5 for w in wanted))
    assert found >= 0.95 * len(sites)
    assert right >= 0.95 * hits
    net.save(tmp_path / "model")
    again = testingshift1.Network.from_dir(tmp_path / "model")
    for a, b in zip(net.scan_many(records[:20]), again.scan_many(records[:20])):
        assert np.array_equal(np.asarray(a.scores).view(np.uint32), np.asarray(b.scores).view(np.uint32))
    # Saved again from the loaded network: the same bytes.
    again.save(tmp_path / "again")
    for name in ("Weights1", "Weights2"):
        assert (tmp_path / "model" / name).read_bytes() == (tmp_path / "again" / name).read_bytes()


def test_same_network_on_any_thread_count_and_from_read_fasta_triples(tmp_path):
    records, sites = labelled(60, 2)
    one = testingshift1.train(records, sites, epochs=3, threads=1)
    many = testingshift1.train([(i, "", s) for i, s in records], sites, epochs=3, threads=5)
    one.save(tmp_path / "one")
    many.save(tmp_path / "many")
    assert (tmp_path / "one/Weights1").read_bytes() == (tmp_path / "many/Weights1").read_bytes()


def test_other_python_threads_run_while_it_trains():
    records, sites = labelled(150, 3)
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.005)

    t = threading.Thread(target=tick)
    t.start()
    start = time.monotonic()
    # Long enough for many ticks: every epoch runs (no early stop).
    testingshift1.train(records, sites, epochs=60, patience=0, threads=1)
    end = time.monotonic()
    done.set()
    t.join()
    during = [x for x in ticks if start + 0.05 < x < end - 0.05]
    assert end - start > 0.2
    # A held GIL would leave no tick between the first and last 50 ms.
    assert len(during) >= 0.25 * (end - start - 0.1) / 0.005


@pytest.mark.parametrize(
    "change, error, message",
    [
        (lambda r, s: (r, s + [("NOPE", 40)]), ValueError, "no protein has the identifier 'NOPE'"),
        (lambda r, s: (r, s + [("P1", 100000)]), ValueError, "lies outside 'P1'"),
        (lambda r, s: (r, s + [s[0]]), ValueError, r"^sites: item \d+: site \d+ of 'P\d+' is listed twice \(also at item 1\)$"),
        (lambda r, s: (r + [r[0]], s), ValueError,
         r"^records: item 21: the identifier 'P1' is used again \(first at item 1\)$"),
        (lambda r, s: (r, []), ValueError, "lists no site"),
        (lambda r, s: (r, [("P1", "30")]), TypeError, "sites item 1: the position is not an int"),
        (lambda r, s: ("ACDE", s), TypeError, "records"),
        (lambda r, s: (r, [("P1", 2**70)]), ValueError, r"^sites item 1: the position 1180591620717411303424 lies outside every protein$"),
        (lambda r, s: (r, [("P1", -2**70)]), ValueError, r"^sites item 1: the position -1180591620717411303424 lies outside every protein$"),
    ],
)
def test_bad_labels_are_refused(change, error, message):
    records, sites = labelled(20, 4)
    records, sites = change(records, sites)
    with pytest.raises(error, match=message):
        testingshift1.train(records, sites, epochs=1)


@pytest.mark.parametrize("kwargs, message", [
    ({"negatives": "3"}, "^negatives must be a float or None, not str$"),
    ({"init": "model"}, "^init must be a Network or None, not str$"),
])
def test_options_of_the_wrong_type_are_type_errors(kwargs, message):
    records, sites = labelled(20, 4)
    with pytest.raises(TypeError, match=message):
        testingshift1.train(records, sites, epochs=1, **kwargs)


def test_identifiers_read_fasta_gives_for_bytes_outside_utf8(tmp_path):
    """A header byte that is not UTF-8 comes from read_fasta as a surrogate
    escape; train takes such identifiers as the bytes they stand for, and
    its messages show those bytes as \\xNN."""
    records, sites = labelled(20, 4)
    path = tmp_path / "odd.fa"
    path.write_bytes(b"".join(b">" + i.encode() + b"\xff\n" + seq.encode() + b"\n" for i, seq in records))
    odd = list(testingshift1.read_fasta(path))
    assert odd[0][0] == "P1\udcff"
    odd_sites = [(i + "\udcff", c) for i, c in sites]
    # Without held-out proteins (chosen by identifier), the identifiers
    # only pair the sites with their proteins.
    trained = testingshift1.train(odd, odd_sites, epochs=2, holdout=0, threads=2)
    plain = testingshift1.train(records, sites, epochs=2, holdout=0, threads=2)
    trained.save(tmp_path / "odd")
    plain.save(tmp_path / "plain")
    for name in ("Weights1", "Weights2"):
        assert (tmp_path / "odd" / name).read_bytes() == (tmp_path / "plain" / name).read_bytes()
    with pytest.raises(ValueError, match=r"^sites: item 1: no protein has the identifier 'Q\\xff'$"):
        testingshift1.train(odd, [("Q\udcff", 30)] + odd_sites, epochs=1)


INTERRUPTED = """
import os, signal, sys, threading, time
sys.path.insert(0, sys.argv[1])
import testingshift1
from test_train import labelled

records, sites = labelled(200, 3)
sent = []

def interrupt():
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)

threading.Timer(0.5, interrupt).start()
try:
    testingshift1.train(records, sites, epochs=100000, patience=0, threads=2)
    print("finished")
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - sent[0])
"""


def test_ctrl_c_ends_a_training_soon():
    import os
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", INTERRUPTED, os.path.dirname(__file__)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    outcome, *after = done.stdout.split()
    assert outcome == "interrupted"
    assert float(after[0]) < 2


def test_an_exclude_beyond_every_protein_end_trains_at_once():
    # Every window of a protein with sites is then near one: the negatives
    # come from the proteins without sites, and the search for a site's
    # nearby hits stops at the protein's ends.
    records, sites = labelled(40, 5)
    start = time.monotonic()
    net = testingshift1.train(records, sites, epochs=1, exclude=2**31 - 1, holdout=0.5)
    assert isinstance(net, testingshift1.Network)
    assert time.monotonic() - start < 30


def test_weights_that_are_no_finite_numbers_are_refused(tmp_path):
    records, sites = labelled(30, 6)
    net = testingshift1.train(records, sites, epochs=1)
    net.save(tmp_path / "start")
    w1 = tmp_path / "start" / "Weights1"
    values = w1.read_text().split(" ")
    values[5] = "nan"
    w1.write_text(" ".join(values))
    start = testingshift1.Network.from_dir(tmp_path / "start")
    with pytest.raises(ValueError, match="the starting network's Weights1: value 6 is nan"):
        testingshift1.train(records, sites, epochs=1, init=start)
    # A rate that takes the weights out of the floats stops the training.
    with pytest.raises(ValueError, match="the training diverged at epoch 1"):
        testingshift1.train(records, sites, epochs=2, rate=float("inf"))


def test_a_failed_save_leaves_the_earlier_pair(tmp_path, weights_dir):
    """A save that cannot write a whole file (here a size limit below that
    of "Weights1") raises, and the folder keeps the pair saved before,
    byte for byte, with no temporary file left."""
    import os
    import resource
    import signal
    import subprocess
    import sys

    folder = tmp_path / "model"
    testingshift1.Network.from_dir(weights_dir).save(folder)
    before = {p.name: p.read_bytes() for p in folder.iterdir()}
    assert sorted(before) == ["Weights1", "Weights2"]

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

    script = ("import sys, testingshift1\n"
              "testingshift1.Network.from_dir(sys.argv[1]).save(sys.argv[2])\n")
    child = subprocess.run([sys.executable, "-c", script, str(weights_dir), str(folder)],
                           preexec_fn=limit, capture_output=True, text=True, timeout=120,
                           env=os.environ.copy())
    assert child.returncode != 0
    assert "Weights1" in child.stderr and "File too large" in child.stderr
    assert {p.name: p.read_bytes() for p in folder.iterdir()} == before


def test_a_save_that_cannot_write_raises_the_oserror_of_the_file(tmp_path, weights_dir):
    """A folder in place of a weight file, or a file in place of the folder:
    the OSError of the problem with the file it concerns, and the folder's
    files as they were."""
    import errno
    import os

    net = testingshift1.Network.from_dir(weights_dir)
    folder = tmp_path / "model"
    net.save(folder)
    before = (folder / "Weights1").read_bytes()
    os.remove(folder / "Weights2")
    (folder / "Weights2").mkdir()
    with pytest.raises(IsADirectoryError) as raised:
        net.save(folder)
    assert raised.value.filename == str(folder / "Weights2")
    assert sorted(p.name for p in folder.iterdir()) == ["Weights1", "Weights2"]
    assert (folder / "Weights1").read_bytes() == before

    (tmp_path / "file").write_text("x")
    for target in (tmp_path / "file", tmp_path / "file" / "model"):
        with pytest.raises(OSError) as raised:
            net.save(target)
        assert raised.value.errno in (errno.EEXIST, errno.ENOTDIR)
        assert raised.value.filename == str(target)
    assert (tmp_path / "file").read_text() == "x"
