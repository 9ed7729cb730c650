"""Loading a network: the program's reader, its notations and its messages,
and the usual OSErrors for files that cannot be opened."""

import os
import subprocess

import numpy as np
import pytest

import support
import testingshift1

SEQUENCES = support.protein_like(np.random.default_rng(3), 40)


def scores_of(net):
    return [r.scores for r in net.scan_many(SEQUENCES, threads=2)]


def program_message(folder):
    """The program's one-line message for folder's weight files."""
    (folder / "STDIN").write_text("")
    done = subprocess.run([support.PROGRAM], cwd=folder, capture_output=True, text=True)
    assert done.returncode == 1
    prefix = "testingShift1: "
    assert done.stderr.startswith(prefix) and done.stderr.endswith("\n")
    return done.stderr[len(prefix):-1]


def good_weights2():
    _, w2 = support.weight_values(1)
    return [support.float_text(v) for v in w2] + ["0"] * (support.W2_VALUES - 4)


def with_item(values, index, item):
    """values with value `index` (from 1) replaced by item, 13 to a line."""
    values = list(values)
    values[index - 1] = item
    return "\n".join(" ".join(values[i:i + 13]) for i in range(0, len(values), 13)) + "\n"


# Weights2 texts the reader refuses, each with the message it gives (None:
# the program's, whatever it is).
BAD_WEIGHTS2 = {
    "comma first": (", " + " ".join(good_weights2()), "Weights2: value 1 is empty (line 1)"),
    "two commas": ("-66 , , 40 " + " ".join(good_weights2()), "Weights2: value 2 is empty (line 1)"),
    "one missing": (" ".join(good_weights2()[:-1]) + "\n", "Weights2: value 2002 of 2002 is missing (file ends at line 1)"),
    "empty": ("", "Weights2: value 1 of 2002 is missing (file ends at line 0)"),
    "unused value not a number": (with_item(good_weights2(), 639, "zz"),
                                  'Weights2: value 639 is not a number: "zz" (line 50)'),
    "byte-order mark": ("\ufeff" + " ".join(good_weights2()), None),
    "C float suffix": (with_item(good_weights2(), 2, "1.0f"), None),
}


@pytest.mark.parametrize("case", list(BAD_WEIGHTS2) + ["value 5 of Weights1"])
def test_a_bad_weight_file_raises_the_programs_message(case, tmp_path, weights_dir):
    if case in BAD_WEIGHTS2:
        os.symlink(weights_dir / "Weights1", tmp_path / "Weights1")
        text, expected = BAD_WEIGHTS2[case]
        (tmp_path / "Weights2").write_text(text)
    else:
        os.symlink(weights_dir / "Weights2", tmp_path / "Weights2")
        lines = (weights_dir / "Weights1").read_text().split("\n")
        lines[4] = "abc"
        (tmp_path / "Weights1").write_text("\n".join(lines))
        expected = 'Weights1: value 5 is not a number: "abc" (line 5)'
    message = program_message(tmp_path)
    if expected is not None:
        assert message == expected
    with pytest.raises(testingshift1.WeightFileError) as raised:
        testingshift1.Network.from_dir(tmp_path)
    assert isinstance(raised.value, ValueError)
    assert str(raised.value) == message


def test_from_files_names_the_files_by_their_paths(tmp_path, weights_dir):
    bad = tmp_path / "w2.txt"
    bad.write_text("-66 , , 40")
    with pytest.raises(testingshift1.WeightFileError, match="^" + str(bad) + ": value 2 is empty \\(line 1\\)$"):
        testingshift1.Network.from_files(weights_dir / "Weights1", str(bad))


@pytest.mark.parametrize("missing", ["Weights1", "Weights2"])
def test_a_missing_file_is_file_not_found(tmp_path, weights_dir, missing):
    for name in ("Weights1", "Weights2"):
        if name != missing:
            os.symlink(weights_dir / name, tmp_path / name)
    with pytest.raises(FileNotFoundError) as raised:
        testingshift1.Network.from_dir(tmp_path)
    assert raised.value.filename == str(tmp_path / missing)
    with pytest.raises(FileNotFoundError) as raised:
        testingshift1.Network.from_files(tmp_path / "Weights1", tmp_path / "Weights2")
    assert raised.value.filename == str(tmp_path / missing)


def test_a_folder_in_place_of_a_file_is_a_directory_error(tmp_path, weights_dir):
    (tmp_path / "Weights1").mkdir()
    os.symlink(weights_dir / "Weights2", tmp_path / "Weights2")
    with pytest.raises(IsADirectoryError):
        testingshift1.Network.from_dir(tmp_path)


def test_the_accepted_notations_give_the_same_network(tmp_path, net):
    """D exponents, commas, tabs and CR LF line ends read as the same values."""
    def fortran(v):
        return np.format_float_scientific(np.float32(v), unique=True).replace("e", "D")
    support.write_weights(tmp_path, notation=fortran, separator=" ,\t\r\n")
    assert (tmp_path / "Weights1").read_bytes().startswith(b"-8.D+00 ,\t\r\n")
    other = testingshift1.Network.from_dir(tmp_path, threads=3)
    for a, b in zip(scores_of(other), scores_of(net)):
        np.testing.assert_array_equal(a, b)


def test_loading_on_any_number_of_threads_gives_the_same_network(weights_dir, net):
    for threads in (1, 7):
        other = testingshift1.Network.from_files(str(weights_dir / "Weights1"), weights_dir / "Weights2",
                                                 threads=threads)
        for a, b in zip(scores_of(other), scores_of(net)):
            np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("threads, error", [(0, ValueError), (-2, ValueError), (2**70, ValueError),
                                            ("4", TypeError), (2.0, TypeError)])
def test_bad_thread_counts(weights_dir, threads, error):
    with pytest.raises(error, match="threads"):
        testingshift1.Network.from_dir(weights_dir, threads=threads)


def test_a_path_with_bytes_outside_utf8_is_named_in_the_message(tmp_path, weights_dir):
    """The message of a bad weight file shows a path's bytes that are not
    UTF-8 as \\xNN, instead of failing to decode."""
    bad = os.fsencode(tmp_path) + b"/w2\xe9.txt"
    with open(bad, "w") as f:
        f.write("-66 , , 40")
    with pytest.raises(testingshift1.WeightFileError) as raised:
        testingshift1.Network.from_files(weights_dir / "Weights1", bad)
    assert str(raised.value) == bad.decode("utf-8", "backslashreplace") + ": value 2 is empty (line 1)"
