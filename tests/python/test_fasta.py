"""read_fasta: the records of plain and gzipped FASTA files under the rules
of the FASTA tools, and their messages."""

import gzip
import os
import struct
import subprocess
import sys
import textwrap
import zlib

import numpy as np
import pytest

import support
import testingshift1

# FASTA texts and the records read from them.
GOOD = {
    "plain": (b">sp|P1|ONE_HUMAN first protein\nMKV\nLAW\n>P2\nACD\n",
              [("sp|P1|ONE_HUMAN", "first protein", "MKVLAW"), ("P2", "", "ACD")]),
    "CR LF, no final line end": (b">a  b\tc\r\nMK\r\nVL", [("a", "b\tc", "MKVL")]),
    "blank lines and a byte-order mark": (b"\xef\xbb\xbf\n \t\n>x\n\nMK\n  \n>y\nW\n\n",
                                          [("x", "", "MK"), ("y", "", "W")]),
    "gaps, stops and white space dropped, case kept": (b">g\nmk-V*l a\tW\x0b\x0c\n", [("g", "", "mkVlaW")]),
    "letters the network does not know": (b">u\nXBZJOUxbz\n", [("u", "", "XBZJOUxbz")]),
    "an empty header": (b">\nMK\n", [("", "", "MK")]),
    "a header byte outside UTF-8": (b">id \xff\nMK\n", [("id", "\udcff", "MK")]),
}

BAD = {
    "text before the first header": (b"MK\n>a\nMK\n", "line 1: text before the first '>' header"),
    "a digit in a sequence line": (b">a\nMK1V\n", "line 2: column 3: '1' is not a residue letter, '-', '*' or white space"),
    "a record without residues": (b">a\nMK\n>b\n-*\n>c\nW\n", "line 3: record 2 ('b') has no residues"),
    "no record": (b"\n \n", "no '>' header, so there is no record to write"),
}


def write(path, data, compress):
    path.write_bytes(gzip.compress(data) if compress else data)
    return path


@pytest.mark.parametrize("compress", [False, True], ids=["plain", "gzip"])
@pytest.mark.parametrize("case", GOOD)
def test_records(tmp_path, case, compress):
    data, expected = GOOD[case]
    assert list(testingshift1.read_fasta(write(tmp_path / "in.fa", data, compress))) == expected


@pytest.mark.parametrize("compress", [False, True], ids=["plain", "gzip"])
@pytest.mark.parametrize("case", BAD)
def test_bad_files_give_the_tools_message(tmp_path, case, compress):
    data, message = BAD[case]
    path = write(tmp_path / "in.fa", data, compress)
    with pytest.raises(testingshift1.FastaError) as raised:
        list(testingshift1.read_fasta(path))
    assert isinstance(raised.value, ValueError)
    assert str(raised.value) == f"{path}: {message}"
    if not compress:
        done = subprocess.run([support.FASTA_TO_STDIN, "-o", "-", "-m", str(tmp_path / "map"), str(path)],
                              capture_output=True, text=True)
        assert done.returncode == 1
        assert done.stderr == f"fasta-to-stdin: {raised.value}\n"


def test_records_are_those_fasta_to_stdin_writes(tmp_path):
    """Residues and headers as the converter writes them for the program."""
    # The byte-order mark only at the start, the file's only non-UTF-8 header left out.
    first = "blank lines and a byte-order mark"
    data = b"".join(GOOD[case][0] + b"\n" for case in [first] + [c for c in GOOD if c != first][:-1])
    path = write(tmp_path / "all.fa", data, False)
    subprocess.run([support.FASTA_TO_STDIN, "-o", str(tmp_path / "STDIN"), "-m", str(tmp_path / "names.tsv"),
                    str(path)], check=True, capture_output=True)
    lines = (tmp_path / "STDIN").read_text().splitlines()
    names = (tmp_path / "names.tsv").read_text().splitlines()[1:]
    records = list(testingshift1.read_fasta(path))
    assert len(records) == len(lines) == len(names)
    for (identifier, description, sequence), line, name in zip(records, lines, names):
        assert line[7:] == sequence
        header = name.split("\t")[1]
        assert header.startswith(identifier)
        assert header.endswith(description.replace("\t", " "))


def test_gzip_members_one_after_the_other(tmp_path):
    path = tmp_path / "two.fa.gz"
    path.write_bytes(gzip.compress(b">a\nMK\n") + gzip.compress(b">b\nVL\n"))
    assert list(testingshift1.read_fasta(path)) == [("a", "", "MK"), ("b", "", "VL")]


def bgzf_block(data):
    """One block as bgzip writes it: a gzip member whose extra field "BC"
    holds the block's size less one."""
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = deflate.compress(data) + deflate.flush()
    size = 18 + len(body) + 8
    header = struct.pack("<4sIBBH2sHH", b"\x1f\x8b\x08\x04", 0, 0, 255, 6, b"BC", 2, size - 1)
    return header + body + struct.pack("<II", zlib.crc32(data), len(data))


def test_bgzip_blocks_and_their_end_block(tmp_path):
    path = tmp_path / "in.fa.bgz"
    path.write_bytes(bgzf_block(b">a\nMK") + bgzf_block(b"V\n>b\nW\n") + bgzf_block(b""))
    assert list(testingshift1.read_fasta(path)) == [("a", "", "MKV"), ("b", "", "W")]


def test_a_file_named_dash_is_a_file(tmp_path, monkeypatch):
    """"-" names a file here, not standard input as on ts1's command line."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "-").write_bytes(b">d\nMK\n")
    assert list(testingshift1.read_fasta("-")) == [("d", "", "MK")]


def test_a_cut_gzip_file(tmp_path):
    path = tmp_path / "cut.fa.gz"
    residues = "".join(support.protein_like(np.random.default_rng(2), 100, median=3000, odd=0)).encode()
    whole = gzip.compress(b">a\n" + residues + b"\n")
    path.write_bytes(whole[:len(whole) // 2])
    with pytest.raises(testingshift1.FastaError, match=f"^{path}: the gzip data ends early \\(the file is cut short\\)$"):
        list(testingshift1.read_fasta(path))


def test_files_that_cannot_be_opened(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        testingshift1.read_fasta(tmp_path / "missing.fa")
    assert raised.value.filename == str(tmp_path / "missing.fa")
    with pytest.raises(IsADirectoryError):
        testingshift1.read_fasta(tmp_path)


def test_records_are_read_as_they_are_asked_for(tmp_path):
    """A large file is read record by record: the first record comes before
    a bad line far behind it is reached."""
    path = write(tmp_path / "big.fa", b">a\nMK\n" + b">b\nVL\n" * 200000 + b">c\n1\n", True)
    records = testingshift1.read_fasta(path)
    assert next(records) == ("a", "", "MK")
    with pytest.raises(testingshift1.FastaError, match="line 400004: column 1"):
        list(records)


def bgzf_file(text, block=5000):
    """text in bgzip's blocks and its end block, and where each block ends."""
    data, ends = b"", []
    for at in range(0, len(text), block):
        data += bgzf_block(text[at:at + block])
        ends.append(len(data))
    return data + bgzf_block(b""), ends


def test_bgzip_cut_after_any_block_is_truncated(tmp_path):
    """A cut after a whole block passes every check sum: only the missing
    end block shows it."""
    text = b"".join(b">r%d\n%s\n" % (i, b"MKVLAW" * (i % 50 + 1)) for i in range(300))
    data, ends = bgzf_file(text)
    assert len(ends) > 3
    for end in ends:
        path = tmp_path / f"cut{end}.bgz"
        path.write_bytes(data[:end])
        with pytest.raises(testingshift1.FastaError) as raised:
            list(testingshift1.read_fasta(path))
        assert str(raised.value) == f"{path}: truncated: the bgzip end-of-file block is missing"


@pytest.mark.parametrize("after, message", [
    (b"\0" * 100, None),
    (b"junk", "trailing garbage at byte {size} after the gzip data"),
    (b"\0\0\0x", "trailing garbage at byte {size_3} after the gzip data"),
], ids=["zeros", "garbage", "garbage_after_zeros"])
def test_bytes_after_the_gzip_data(tmp_path, after, message):
    """As gzip -d: zeros after the data are padding; other bytes are refused."""
    data = gzip.compress(b">a\nMK\n")
    path = tmp_path / "in.fa.gz"
    path.write_bytes(data + after)
    if message is None:
        assert list(testingshift1.read_fasta(path)) == [("a", "", "MK")]
        return
    with pytest.raises(testingshift1.FastaError) as raised:
        list(testingshift1.read_fasta(path))
    assert str(raised.value) == f"{path}: " + message.format(size=len(data), size_3=len(data) + 3)


def test_damaged_gzip_is_named_before_the_text_it_made(tmp_path):
    """Stored deflate blocks hold the text as it is: a changed residue makes
    a bad sequence line at once, and the gzip check sum fails only at the
    member's end, far behind it."""
    text = b">a\nMKV\n" + b">b\n" + b"W" * 8000000 + b"\n"
    deflate = zlib.compressobj(0, zlib.DEFLATED, 31)
    data = bytearray(deflate.compress(text) + deflate.flush())
    data[data.index(b"MKV")] = ord("1")
    path = tmp_path / "stored.fa.gz"
    path.write_bytes(bytes(data))
    with pytest.raises(testingshift1.FastaError) as raised:
        list(testingshift1.read_fasta(path))
    assert str(raised.value) == f"{path}: damaged gzip data at byte {len(data) - 4}: incorrect data check"


NOT_FASTA = textwrap.dedent("""
    import resource, sys, time
    import testingshift1

    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.monotonic()
    try:
        list(testingshift1.read_fasta(sys.argv[1]))
    except testingshift1.FastaError as e:
        print(e)
    print(time.monotonic() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
""")


@pytest.mark.skipif("san.so" in os.environ.get("LD_PRELOAD", ""),
                    reason="a sanitizer's runtime holds memory of its own")
def test_text_that_is_no_fasta_is_refused_at_its_first_byte(tmp_path):
    """200 MB without a line feed: refused before its line is read."""
    path = tmp_path / "letters.txt"
    with open(path, "wb") as f:
        for _ in range(200):
            f.write(b"A" * (1 << 20))
    done = subprocess.run([sys.executable, "-c", NOT_FASTA, str(path)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    message, figures = done.stdout.splitlines()
    assert message == f"{path}: line 1: text before the first '>' header"
    seconds, grown_kib = figures.split()
    assert float(seconds) < 1.0
    assert int(grown_kib) < 32 * 1024


def test_a_path_with_bytes_outside_utf8_is_named_in_the_message(tmp_path):
    """A path's bytes that are not UTF-8 stand as \\xNN in the message (as
    the library quotes odd bytes), instead of the message failing to decode."""
    folder = os.fsencode(tmp_path) + b"/odd\xffname"
    os.mkdir(folder)
    path = folder + b"/in.fa"
    with open(path, "wb") as f:
        f.write(b"MK\n>a\nMK\n")
    shown = path.decode("utf-8", "backslashreplace")
    for given in (path, os.fsdecode(path)):
        with pytest.raises(testingshift1.FastaError) as raised:
            list(testingshift1.read_fasta(given))
        assert str(raised.value) == f"{shown}: line 1: text before the first '>' header"


def test_records_shared_by_threads_each_come_once(tmp_path):
    """Several threads taking records from one read_fasta iterator get each
    record once and whole, as from a file object shared by threads."""
    import threading

    rng = np.random.default_rng(4)
    lengths = rng.integers(1, 300, size=100000)
    letters = np.array(list(support.AMINO))[rng.integers(0, 20, size=int(lengths.sum()))]
    ends = np.cumsum(lengths)
    seqs = ["".join(letters[end - n:end]) for n, end in zip(lengths, ends)]
    expected = [(f"r{i}", f"d{i}", s) for i, s in enumerate(seqs)]
    path = write(tmp_path / "many.fa", "".join(f">r{i} d{i}\n{s}\n" for i, s in enumerate(seqs)).encode(), True)

    def take(records, mine):
        for record in records:
            mine.append(record)

    for _ in range(3):
        records = testingshift1.read_fasta(path)
        taken = [[] for _ in range(4)]
        threads = [threading.Thread(target=take, args=(records, mine)) for mine in taken]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert sorted((r for mine in taken for r in mine), key=lambda r: int(r[0][1:])) == expected


FIFO_READER = textwrap.dedent("""
    import sys, threading, testingshift1

    def writer():
        with open(sys.argv[1], "wb") as f:
            f.write(b">a\\nMK\\n")

    thread = threading.Thread(target=writer)
    thread.start()
    print(list(testingshift1.read_fasta(sys.argv[1])))
    thread.join()
""")


def test_opening_a_fifo_lets_other_threads_run(tmp_path):
    """Opening waits for a FIFO's writer without the GIL, so that a writer
    that is a thread of the same process gets to open it (in a child
    process: a held GIL would hang it for ever)."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    try:
        done = subprocess.run([sys.executable, "-c", FIFO_READER, str(fifo)], capture_output=True, text=True,
                              timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("read_fasta held the GIL while the FIFO waited for its writer")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "[('a', '', 'MK')]\n"
