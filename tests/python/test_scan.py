"""Network.scan: the result's shape, chaining by code, whole sequences of any
length (long ones scored in pieces that Ctrl-C can end between), bad
arguments, and scans on several Python threads at once."""

import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import support
import testingshift1


@pytest.mark.parametrize("length", [1, 38, 39])
def test_a_sequence_without_windows(net, length):
    r = net.scan("W" * length, code=7)
    assert r.length == length and r.identifier is None
    for array, dtype in ((r.scores, np.float32), (r.upper, np.int8), (r.lower, np.int8),
                         (r.positions, np.int32), (r.hits.positions, np.int32), (r.hits.scores, np.float32)):
        assert array.dtype == dtype and array.shape == (0,)
    assert (r.hit_sum, r.responding, r.repeat) == (0.0, False, None)
    # No window, no encoder call: the code passes through.
    assert r.code == 7


@pytest.mark.parametrize("length", [40, 41, 300])
def test_windows_and_their_positions(net, length):
    seq = support.protein_like(np.random.default_rng(length), 1, median=length, odd=0)[0]
    seq = (seq * 3)[:length]
    r = net.scan(seq)
    assert r.scores.dtype == np.float32 and r.scores.shape == (length - testingshift1.WINDOW,)
    assert r.positions.tolist() == list(range(19, 19 + length - testingshift1.WINDOW))
    assert set(r.upper.tolist()) <= {0, 1} and set(r.lower.tolist()) <= {0, -1}
    hit = r.scores >= np.float32(testingshift1.THRESHOLD)
    np.testing.assert_array_equal(r.hits.positions, r.positions[hit])
    np.testing.assert_array_equal(r.hits.scores, r.scores[hit])
    assert r.responding == bool(hit.any())


def test_a_sequence_longer_than_a_record_is_scored_whole(net):
    seq = "".join(support.protein_like(np.random.default_rng(5), 40, median=300, odd=0))[:6000]
    whole = net.scan(seq)
    assert len(whole.scores) == 6000 - 39
    prefix = net.scan(seq[:4993])
    np.testing.assert_array_equal(whole.scores[:len(prefix.scores)], prefix.scores)


def test_unrecognised_characters_carry_the_code(net):
    """Windows of characters that are not residue letters read the code
    entering them; the code leaving is that code."""
    unknown = "XBZJOU*-.1 \t" * 5
    for code in (0, 1, 20):
        r = net.scan(unknown, code=code)
        assert r.code == code
        assert len(set(r.scores.tolist())) == 1
    assert net.scan(unknown, code=3).scores[0] != net.scan(unknown, code=4).scores[0]
    assert net.scan("x" * 45).scores[0] == net.scan("X" * 45).scores[0]
    assert net.scan("MKwv" * 20).code == net.scan("MKWV" * 20).code == 18


@pytest.mark.parametrize("sequence, error, message", [
    (42, TypeError, "sequence must be a str, not int"),
    (b"MKV" * 20, TypeError, "sequence must be a str, not bytes"),
    (None, TypeError, "sequence must be a str, not NoneType"),
    ("", ValueError, "sequence is empty"),
    ("MKVé" + "A" * 50, ValueError, "sequence holds a character outside ASCII at position 4"),
    ("A" * 60 + "\U0001F9EC", ValueError, "outside ASCII at position 61"),
])
def test_bad_sequences(net, sequence, error, message):
    with pytest.raises(error, match=message.replace("(", "\\(")):
        net.scan(sequence)


@pytest.mark.parametrize("code, error", [(-1, ValueError), (21, ValueError), ("1", TypeError),
                                         (True, TypeError), (1.0, TypeError)])
def test_bad_codes(net, code, error):
    with pytest.raises(error, match="code"):
        net.scan("M" * 50, code=code)


def test_scans_on_several_python_threads_at_once(net):
    seqs = support.protein_like(np.random.default_rng(11), 200, median=400)
    expected = [net.scan(s).scores for s in seqs]
    got = [None] * len(seqs)

    def work(part):
        for i in range(part, len(seqs), 4):
            got[i] = net.scan(seqs[i]).scores

    threads = [threading.Thread(target=work, args=(p,)) for p in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(got, expected):
        np.testing.assert_array_equal(a, b)


def test_repr_shows_the_summary(net):
    r = net.scan("M" * 60)
    text = repr(r)
    assert text.startswith("ScanResult(identifier=None, length=60, windows=21, hits=")
    assert f"code={r.code})" in text


# Windows a long sequence is scored in at a time (whole_scan.cpp); the
# sequences below place runs of unrecognised characters at the pieces' seams.
PIECE = 1 << 18


def runs_at_seams(runs):
    """Runs of runs[i] unrecognised characters ending at offsets i - 20 ..
    i + 20 around the first seam's last window."""
    def place(seq, seam):
        for i, run in enumerate(runs):
            end = seam + 38 + (i % 41) - 20
            seq[max(0, end - run):end] = "X" * min(run, end)
    return place


def lone_residues(inside):
    """At seam s, window k = seam + s - 3: a residue at position k - 1, then
    unrecognised characters up to position k + 39 but for one residue at
    position k + inside, read before the last read of position k - 1 in
    the encoder's call order: the code after window k is then that of
    position k - 1, which a piece's own scan, starting at window k, does not
    read."""
    def place(seq, seam):
        k = seam + seam // PIECE - 3
        seq[k - 2] = "A"
        seq[k - 1:k + 39] = "X" * 40
        seq[k + inside - 1] = "W"
    return place


@pytest.mark.parametrize("pieces, place", [
    (1, runs_at_seams([])),
    (1, runs_at_seams([1])),
    (1, runs_at_seams([38, 39, 40, 41, 42])),
    (1, runs_at_seams([100])),
    (2, runs_at_seams([PIECE + 300])),
    (5, lone_residues(18)),
    (5, lone_residues(20)),
], ids=["no_runs", "single_characters", "runs_about_a_window", "a_long_run", "a_run_over_a_whole_piece",
        "lone_residue_at_slot_19", "lone_residue_at_slot_21"])
@pytest.mark.parametrize("code", [0, 13])
def test_a_long_sequence_scored_in_pieces_equals_one_scan(net, pieces, place, code):
    """scan_many scores a sequence in one scan: scan's pieces must give the
    same bits for every window, and the same hits and code."""
    rng = np.random.default_rng(pieces + code)
    seq = list("".join(support.protein_like(rng, 4 * pieces * PIECE // 3000 + 1, median=3000, odd=0)))
    seq = seq[:pieces * PIECE + 500]
    for seam in range(PIECE, pieces * PIECE + 1, PIECE):
        place(seq, seam)
    seq = "".join(seq)
    cut = net.scan(seq, code=code)
    whole = next(net.scan_many([seq], threads=1, code=code))
    np.testing.assert_array_equal(cut.scores.view(np.uint32), whole.scores.view(np.uint32))
    np.testing.assert_array_equal(cut.upper, whole.upper)
    np.testing.assert_array_equal(cut.lower, whole.lower)
    np.testing.assert_array_equal(cut.hits.positions, whole.hits.positions)
    np.testing.assert_array_equal(cut.hits.scores, whole.hits.scores)
    assert (cut.hit_sum, cut.repeat, cut.code) == (whole.hit_sum, whole.repeat, whole.code)


INTERRUPTED = textwrap.dedent("""
    import os, signal, sys, threading, time
    import testingshift1

    net = testingshift1.Network.from_dir(sys.argv[1])
    seq = "MKVLAWTGSPEDRNQ" * 2000000  # 30 million residues: seconds of scoring
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Timer(0.3, interrupt).start()
    try:
        net.scan(seq)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", time.monotonic() - sent[0])
""")


def test_ctrl_c_ends_a_long_scan_at_once(weights_dir):
    done = subprocess.run([sys.executable, "-c", INTERRUPTED, str(weights_dir)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    outcome, *after = done.stdout.split()
    assert outcome == "interrupted"
    assert float(after[0]) < 0.5
