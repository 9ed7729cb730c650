"""Network.scan: the result's shape, chaining by code, whole sequences of any
length, bad arguments, and scans on several Python threads at once."""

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
