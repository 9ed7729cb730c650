"""Every score, shift, hit and repeat of the module equals what the program
writes for the same records in the same order, and the library's exact
floats."""

import numpy as np
import pytest

import support
import testingshift1


@pytest.fixture(scope="module", params=["generated", "example"])
def run_and_net(request, net):
    """A program run and the network it was scored with."""
    if request.param == "generated":
        return request.getfixturevalue("generated_run"), net
    run = request.getfixturevalue("example_run")
    return run, testingshift1.Network.from_dir(run.folder)


def stream(net, run, threads):
    return list(net.scan_many((r.residues for r in run.recs), threads=threads))


@pytest.mark.parametrize("threads", [1, 3, 8])
def test_profile_and_scan_table_are_the_programs(run_and_net, threads):
    run, net = run_and_net
    results = stream(net, run, threads)
    assert support.profile_text(run.recs, results) == run.profile
    assert support.scan_table_text(run.recs, results) == run.scan_table == run.tempor


def test_report_hits_and_repeats_are_the_programs(run_and_net):
    run, net = run_and_net
    blocks = support.parse_report(run.report)
    results = stream(net, run, 4)
    assert len(blocks) == len(results) == len(run.recs)
    for block, res in zip(blocks, results):
        assert block.length == res.length
        assert block.nhit == len(res.hits.positions) == len(res.hits.scores)
        # A sum that needs more than 4 columns shows as asterisks.
        hit_sum = f"{res.hit_sum:4.1f}"
        assert block.hit_sum == (hit_sum if len(hit_sum) == 4 else "****")
        assert block.positions == res.hits.positions[:20].tolist()
        assert block.scores == [f"{float(s):.1f}" for s in res.hits.scores[:20]]
        assert block.repeat == (tuple(res.repeat) if res.repeat else None)
    # The data shows every kind of result the report has.
    assert any(b.repeat for b in blocks) and any(b.nhit == 0 for b in blocks)
    assert any(b.nhit > 0 and not b.repeat for b in blocks)


def test_every_float_is_the_librarys(run_and_net):
    run, net = run_and_net
    exact = support.exact_results(run.folder)
    results = stream(net, run, 5)
    assert len(exact) == len(results)
    for e, res in zip(exact, results):
        assert res.length == e.length and len(res.scores) == e.windows
        np.testing.assert_array_equal(res.scores.view(np.uint32), e.snen.view(np.uint32))
        np.testing.assert_array_equal(res.upper, e.unen)
        np.testing.assert_array_equal(res.lower, e.lnen)
        np.testing.assert_array_equal(res.hits.positions, e.in3)
        np.testing.assert_array_equal(res.hits.scores.view(np.uint32), e.din3.view(np.uint32))
        assert np.float32(res.hit_sum).view(np.uint32) == e.sumhit.view(np.uint32)
        assert res.hit_sum == float(e.sumhit)
        assert (tuple(res.repeat) if res.repeat else None) == e.repeat
        assert res.code == e.code_after


def test_chained_scans_are_the_run(generated_run, net):
    """scan() with each result's code handed to the next equals scan_many,
    and the code entering each scan is the run's."""
    exact = support.exact_results(generated_run.folder)
    results = stream(net, generated_run, 2)
    code = None
    for rec, e, many in zip(generated_run.recs, exact, results):
        assert (code or 0) == e.code_in
        one = net.scan(rec.residues, code=code)
        np.testing.assert_array_equal(one.scores.view(np.uint32), many.scores.view(np.uint32))
        np.testing.assert_array_equal(one.hits.positions, many.hits.positions)
        assert (one.hit_sum, one.repeat, one.code) == (many.hit_sum, many.repeat, many.code)
        code = one.code


def test_the_carried_code_decides_unrecognised_starts(generated_run, net):
    """Sequences that start with unrecognised characters score differently
    without the code the sequence before left; with it they are the program's."""
    results = stream(net, generated_run, 4)
    exact = support.exact_results(generated_run.folder)
    differ = 0
    for rec, res, e in zip(generated_run.recs, results, exact):
        if rec.residues[0] in support.UNRECOGNISED and len(res.scores) and e.code_in != 0:
            fresh = net.scan(rec.residues)
            differ += not np.array_equal(fresh.scores, res.scores)
            carried = net.scan(rec.residues, code=e.code_in)
            np.testing.assert_array_equal(carried.scores, res.scores)
    assert differ > 0


def test_a_stream_can_start_from_a_code(generated_run, net):
    recs = generated_run.recs
    head = list(net.scan_many([r.residues for r in recs[:50]], threads=2))
    tail = list(net.scan_many([r.residues for r in recs[50:120]], threads=2, code=head[-1].code))
    whole = stream(net, generated_run, 2)[:120]
    for a, b in zip(head + tail, whole):
        np.testing.assert_array_equal(a.scores, b.scores)
        assert a.code == b.code
