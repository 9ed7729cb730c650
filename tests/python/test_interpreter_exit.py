"""The interpreter ends cleanly while the module still works: a stream left
open, daemon threads scanning or iterating a stream when the program ends."""

import subprocess
import sys
import textwrap

import pytest

SETUP = textwrap.dedent("""
    import itertools, sys, threading, time
    import testingshift1
    net = testingshift1.Network.from_dir(sys.argv[1])
    seq = "MKVLAWGHIKLMNPQRSTVWYACDEFGHIKLMNPQRSTVWYACDEFGHI" * 40
""")

ENDINGS = {
    "a stream left open": """
        stream = net.scan_many(itertools.cycle([seq]), threads=4)
        for _ in range(50):
            next(stream)
    """,
    "a daemon thread iterating a stream": """
        def work():
            for r in net.scan_many(itertools.cycle([seq]), threads=4):
                pass
        threading.Thread(target=work, daemon=True).start()
        time.sleep(0.3)
    """,
    "a daemon thread in the stream's iterable": """
        def slow():
            while True:
                sum(range(20000))
                yield seq
        def work():
            for r in net.scan_many(slow(), threads=2):
                pass
        threading.Thread(target=work, daemon=True).start()
        time.sleep(0.3)
    """,
    "a daemon thread scanning": """
        def work():
            while True:
                net.scan(seq * 3)
        threading.Thread(target=work, daemon=True).start()
        time.sleep(0.3)
    """,
}


@pytest.mark.parametrize("ending", ENDINGS)
def test_the_interpreter_ends_cleanly(weights_dir, ending):
    code = SETUP + textwrap.dedent(ENDINGS[ending]) + "print('leaving')\n"
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", code, str(weights_dir)], capture_output=True, text=True,
                              timeout=60)
        assert (done.returncode, done.stdout) == (0, "leaving\n"), done.stderr
