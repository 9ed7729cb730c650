"""testingshift1.run: the program in-process, its four outputs byte for
byte, and its failures as Python exceptions."""

import errno
import os
import shutil
import subprocess
import sys

import pytest

import testingshift1

OUTPUTS = ("Tempor.dat", "TestingResult.dat", "STDOUT")


def copy_inputs(run, folder):
    folder.mkdir()
    for name in ("Weights1", "Weights2", "STDIN"):
        shutil.copy(os.path.join(run.folder, name), folder / name)
    return folder


@pytest.mark.parametrize("threads", [1, 4, None])
def test_the_outputs_are_the_programs(tmp_path, generated_run, threads):
    folder = copy_inputs(generated_run, tmp_path / "run")
    with open(tmp_path / "scan-table", "w") as table:
        testingshift1.run(folder, threads=threads, stdout=table)
    assert (tmp_path / "scan-table").read_text() == generated_run.scan_table
    for name, text in zip(OUTPUTS, (generated_run.tempor, generated_run.report, generated_run.profile)):
        assert (folder / name).read_text() == text


def test_the_scan_table_goes_to_standard_output_after_what_python_printed(tmp_path, example_run):
    folder = copy_inputs(example_run, tmp_path / "run")
    code = "import sys, testingshift1; print('first'); testingshift1.run(sys.argv[1]); print('last')"
    done = subprocess.run([sys.executable, "-c", code, str(folder)], capture_output=True, text=True, check=True)
    assert done.stdout == "first\n" + example_run.scan_table + "last\n"


def test_failures(tmp_path, example_run):
    folder = copy_inputs(example_run, tmp_path / "run")
    null = open(os.devnull, "w")
    os.remove(folder / "STDIN")
    with pytest.raises(FileNotFoundError) as raised:
        testingshift1.run(folder, stdout=null)
    assert raised.value.filename == "STDIN"

    shutil.copy(os.path.join(example_run.folder, "STDIN"), folder / "STDIN")
    (folder / "TestingResult.dat").mkdir()
    with pytest.raises(IsADirectoryError) as raised:
        testingshift1.run(folder, stdout=null)
    assert raised.value.filename == "TestingResult.dat"

    (folder / "TestingResult.dat").rmdir()
    os.symlink("/dev/full", folder / "STDOUT")
    with pytest.raises(OSError) as raised:
        testingshift1.run(folder, stdout=null.fileno())
    assert (raised.value.errno, raised.value.filename) == (errno.ENOSPC, "STDOUT")
    null.close()

    (folder / "Weights2").write_text("-66 , , 40")
    with pytest.raises(testingshift1.WeightFileError, match="^Weights2: value 2 is empty \\(line 1\\)$"):
        testingshift1.run(folder)


def test_a_bad_folder_or_thread_count(tmp_path):
    with pytest.raises(FileNotFoundError):
        testingshift1.run(tmp_path / "nowhere")
    with pytest.raises(ValueError, match="threads"):
        testingshift1.run(tmp_path, threads=0)


@pytest.mark.parametrize("output, input, link", [
    ("Tempor.dat", "STDIN", os.symlink),
    ("STDOUT", "Weights2", os.symlink),
    ("TestingResult.dat", "STDIN", os.link),
    ("Tempor.dat", "Weights1", os.link),
])
def test_an_output_that_is_an_input_is_refused(tmp_path, example_run, output, input, link):
    folder = copy_inputs(example_run, tmp_path / "run")
    before = {name: (folder / name).read_bytes() for name in ("Weights1", "Weights2", "STDIN")}
    if link is os.symlink:
        os.symlink(input, folder / output)
    else:
        os.link(folder / input, folder / output)
    message = f"{output}: is the same file as the input {input}; nothing was written"
    with open(os.devnull, "w") as null, pytest.raises(shutil.SameFileError) as raised:
        testingshift1.run(folder, stdout=null)
    # The OSError every other file problem of the run raises.
    assert isinstance(raised.value, OSError)
    assert str(raised.value) == message
    assert sorted(os.listdir(folder)) == sorted(list(before) + [output])
    for name, data in before.items():
        assert (folder / name).read_bytes() == data, name
