"""Network.scan_many: results in input order with identifiers, bad items and
failures of the iterable raised after the results before them, and a stream
that is closed, dropped or interrupted ending its threads."""

import gc
import os
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import support
import testingshift1

SEQS = support.protein_like(np.random.default_rng(21), 300)


def wait_for_threads(count, seconds=10):
    """Waits until the process has count threads; returns how many it has."""
    end = time.monotonic() + seconds
    while support.thread_count() != count and time.monotonic() < end:
        time.sleep(0.01)
    return support.thread_count()


def test_results_come_in_input_order_with_their_identifiers(net):
    pairs = [(f"seq{i}", s) for i, s in enumerate(SEQS)]
    mixed = [p if i % 2 else list(p) for i, p in enumerate(pairs)]
    results = list(net.scan_many(iter(mixed), threads=4))
    assert [r.identifier for r in results] == [p[0] for p in pairs]
    bare = list(net.scan_many(SEQS, threads=4))
    assert all(r.identifier is None for r in bare)
    for a, b in zip(results, bare):
        np.testing.assert_array_equal(a.scores, b.scores)


def counter_share_while_scoring(net, seqs):
    """How fast another Python thread counts while a stream scores, against
    how fast it counts alone."""
    counted = 0
    running = True

    def count():
        nonlocal counted
        while running:
            counted += 1

    counter = threading.Thread(target=count)
    counter.start()
    start = time.monotonic()
    for _ in net.scan_many(seqs, threads=1):
        pass
    scoring = time.monotonic() - start
    during_scoring = counted
    time.sleep(scoring)
    running = False
    counter.join()
    return during_scoring / (counted - during_scoring)


def test_other_python_threads_run_while_the_stream_scores(net):
    """The iterating thread waits for the scoring without the GIL: another
    thread counts at about 0.9 of its own speed then, and at 0.3 to 0.45
    when the GIL is held while waiting. A busy machine (the other tests
    run beside this one) may slow a measurement down, so the best of five
    counts."""
    seqs = support.protein_like(np.random.default_rng(8), 300, median=4000, odd=0)
    best = 0.0
    for _ in range(5):
        best = max(best, counter_share_while_scoring(net, seqs))
        if best > 0.65:
            break
    assert best > 0.65


def test_an_empty_iterable_gives_no_result(net):
    assert list(net.scan_many([])) == []
    assert list(net.scan_many(iter(()), threads=1)) == []


@pytest.mark.parametrize("item, error, message", [
    (7, TypeError, "sequence 4 must be a str or an \\(identifier, sequence\\) pair, not int"),
    (b"MKV", TypeError, "not bytes"),
    ("", ValueError, "sequence 4 is empty"),
    ("MKé", ValueError, "sequence 4 holds a character outside ASCII at position 3"),
    (("id", 5), TypeError, "sequence 4 must be a str, not int"),
    ((5, "MKV"), TypeError, "the identifier of sequence 4 must be a str, not int"),
    (("a", "MKV", "x"), TypeError, "pair, not tuple"),
])
@pytest.mark.parametrize("threads", [1, 4])
def test_a_bad_item_is_raised_after_the_results_before_it(net, item, error, message, threads):
    stream = net.scan_many(SEQS[:3] + [item] + SEQS[3:], threads=threads)
    got = [next(stream) for _ in range(3)]
    assert [r.length for r in got] == [len(s) for s in SEQS[:3]]
    with pytest.raises(error, match=message):
        next(stream)
    with pytest.raises(StopIteration):
        next(stream)


def test_an_exception_of_the_iterable_is_raised_in_order(net):
    failure = LookupError("source broke")

    def source():
        yield from SEQS[:250]
        raise failure

    results = []
    with pytest.raises(LookupError) as raised:
        for r in net.scan_many(source(), threads=3):
            results.append(r)
    assert raised.value is failure
    assert len(results) == 250


@pytest.mark.parametrize("kwargs, error", [({"threads": 0}, ValueError), ({"threads": -1}, ValueError),
                                           ({"threads": "2"}, TypeError), ({"code": 21}, ValueError)])
def test_bad_arguments_are_refused_at_once(net, kwargs, error):
    with pytest.raises(error):
        net.scan_many(SEQS, **kwargs)
    with pytest.raises(TypeError):
        net.scan_many(42)


LARGE_THREADS = textwrap.dedent("""
    import sys, testingshift1
    net = testingshift1.Network.from_dir(sys.argv[1])
    seqs = ["MKVLAW" * 20] * 50
    wanted = [r.hit_sum for r in net.scan_many(seqs, threads=1)]
    print([r.hit_sum for r in net.scan_many(seqs, threads=int(sys.argv[2]))] == wanted)
""")


@pytest.mark.parametrize("threads", [2**30, 2**31 - 1])
def test_the_largest_thread_counts_accepted_score(weights_dir, threads):
    """Any int thread count that is accepted scores: threads start only as
    batches wait for them (in a child process: a hang would stop the tests)."""
    try:
        done = subprocess.run([sys.executable, "-c", LARGE_THREADS, str(weights_dir), str(threads)],
                              capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail(f"scan_many on {threads} threads hung")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "True\n"


@pytest.mark.parametrize("one", ["MKV" * 20, b"MKV" * 20, bytearray(b"MKV" * 20)], ids=["str", "bytes", "bytearray"])
def test_one_sequence_in_place_of_many_is_refused_at_once(net, one):
    """Iterated, a str would be scanned as sequences of one character each."""
    kind = type(one).__name__
    with pytest.raises(TypeError, match=f"^sequences must be an iterable of sequences, not a {kind} "
                                        r"\(to scan one sequence, call scan\(\)\)$"):
        net.scan_many(one)


def endless(seqs):
    while True:
        yield from seqs


def test_results_come_while_the_iterable_goes_on(net):
    """An endless iterable is read only a bounded way ahead of the results."""
    pulled = 0

    def source():
        nonlocal pulled
        for s in endless(SEQS):
            pulled += 1
            yield s

    stream = net.scan_many(source(), threads=2)
    for n in range(1, 5001):
        next(stream)
        assert pulled - n < 3000
    stream.close()


@pytest.mark.parametrize("stop", ["close", "with", "drop", "exhaust"])
def test_a_stream_that_ends_early_ends_its_threads(net, stop):
    before = support.thread_count()
    stream = net.scan_many(endless(SEQS) if stop != "exhaust" else SEQS, threads=6)
    if stop == "with":
        with stream:
            for _ in range(400):
                next(stream)
            assert support.thread_count() > before
    else:
        for _ in range(min(400, len(SEQS))):
            next(stream)
        if stop == "close":
            stream.close()
        elif stop == "drop":
            del stream
            gc.collect()
        else:
            assert list(stream) == []
    assert wait_for_threads(before) == before
    if stop in ("close", "with"):
        with pytest.raises(StopIteration):
            next(stream)


def test_a_stream_cannot_be_iterated_from_its_own_iterable(net):
    def source():
        yield from SEQS[:5]
        next(stream)

    stream = net.scan_many(source(), threads=2)
    assert len([next(stream) for _ in range(5)]) == 5
    with pytest.raises(ValueError, match="already being iterated"):
        next(stream)


INTERRUPTED = textwrap.dedent("""
    import os, signal, sys, threading, time
    import numpy as np
    import support, testingshift1

    net = testingshift1.Network.from_dir(sys.argv[1])
    seqs = support.protein_like(np.random.default_rng(1), 50, median=4000, odd=0)
    before = support.thread_count()

    def source():
        # Slow to give its items, so that the signal comes while it runs.
        slow = sys.argv[2] == "in the iterable"
        while True:
            for s in seqs:
                if slow:
                    time.sleep(0.01)
                yield s

    threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
    count = 0
    try:
        for r in net.scan_many(source(), threads=1):
            count += 1
    except KeyboardInterrupt:
        pass
    # The stream's threads end on their own; a busy machine may take a while.
    end = time.monotonic() + 10
    while support.thread_count() != before and time.monotonic() < end:
        time.sleep(0.01)
    print(count > 0, support.thread_count() - before)
""")


@pytest.mark.parametrize("where", ["while scoring", "in the iterable"])
def test_ctrl_c_ends_the_stream_and_its_threads(weights_dir, where):
    done = subprocess.run([sys.executable, "-c", INTERRUPTED, str(weights_dir), where],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    # The timer thread has ended too by then.
    assert done.stdout.split() == ["True", "0"]


@pytest.mark.skipif("san.so" in os.environ.get("LD_PRELOAD", ""),
                    reason="a sanitizer's runtime holds memory of its own")
def test_memory_stays_flat_while_iterating(net):
    def sequences(n):
        rng = np.random.default_rng(4)
        for _ in range(n // 500):
            yield from support.protein_like(rng, 500, median=350)

    stream = net.scan_many(sequences(20000), threads=8)
    for _ in range(2000):
        next(stream)
    warm = support.peak_memory_kib()
    windows = sum(len(r.scores) for r in stream)
    grown_kib = support.peak_memory_kib() - warm
    assert windows > 5_000_000
    assert grown_kib < 16 * 1024
