"""The command over several files, over standard input, and --diff of two
files: each file's output as if it ran alone, whole and in argument order,
the worst status, and the fields that differ by path."""
import json
import os
import signal
import struct
import subprocess
import time
import zlib

import pytest

from conftest import REPO

SAMPLES = REPO / "samples"


def run(program, *args, **kwargs):
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run([str(program), *map(str, args)], capture_output=True, timeout=120, **kwargs)


def alone(program, path, *options):
    return run(program, *options, path).stdout


@pytest.fixture
def slow_first(templates, tmp_path):
    """Files whose template is found by extension: a slow one that leaves the
    module in hexadecimal mode, and a quick one that prints in the mode it
    finds, so that a file run after the other in the same process would show
    it."""
    templates("slow.lua", "-- Slow\n-- extensions: slow\nHex()\nlocal t = os.clock()\n"
                          "while os.clock() - t < 0.5 do end\n"
                          "for i = 1, 1000 do PrintType('DWORD') PrintName('n') PrintUI32(PeekBytes(4)) CrLf() end\n")
    templates("quick.lua", "-- Quick\n-- extensions: quick\nPrintType('DWORD') PrintName('n')"
                           " PrintUI32(ReadBytes(4)) CrLf()\n")
    slow, quick = tmp_path / "a.slow", tmp_path / "b.quick"
    slow.write_bytes(b"\x10\x00\x00\x00")
    quick.write_bytes(b"\x10\x00\x00\x00")
    return templates.folder, slow, quick


@pytest.mark.parametrize("form", ["text", "tree"])
def test_files_come_whole_in_order_each_as_if_alone(program, slow_first, form):
    folder, slow, quick = slow_first
    files = [slow, quick, SAMPLES / "no-such-file", SAMPLES, quick]
    options = ["--templates", folder, "--format", form]
    done = run(program, *options, "-j", "2", *files)
    assert done.returncode == 2, done.stderr  # the worst of 0 and 2
    out = done.stdout.decode("latin-1")
    if form == "text":
        expected = "".join(("\n" if i else "") + f"==> {path} <==\n" + alone(program, path, *options).decode("latin-1")
                           for i, path in enumerate(files))
        assert out == expected
    else:
        documents = [json.loads(line) for line in out.splitlines()]
        assert [d["file"] for d in documents] == [str(slow), str(quick), str(quick)]
        assert out.splitlines() == [alone(program, p, *options).decode("latin-1").rstrip("\n")
                                    for p in (slow, quick, quick)]
        # The quick file reads its number in decimal, as when alone.
        assert documents[1]["root"][0]["value"] == "16"
    errors = done.stderr.decode()
    assert f"{SAMPLES / 'no-such-file'}: No such file or directory" in errors
    assert f"{SAMPLES}: not a regular file" in errors


def test_a_closed_pipe_ends_every_run_quietly(program, slow_first):
    folder, slow, quick = slow_first
    child = subprocess.Popen([str(program), "--templates", str(folder), "-j", "2", slow, quick, slow, quick],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert child.stdout.readline().startswith(b"==> ")
    child.stdout.close()
    assert child.wait(timeout=60) == -signal.SIGPIPE
    assert child.stderr.read() == b""


def test_the_width_query_of_the_documentation(program):
    tree = run(program, "--format", "tree", SAMPLES / "sample.png").stdout
    query = subprocess.run(["jq", '.. | objects | select(.name=="Width") | .number'], input=tree,
                           capture_output=True, check=True)
    assert query.stdout == b"16\n"


def test_json_lines_name_their_file_over_several_files(program):
    done = run(program, "--format", "json", SAMPLES / "sample.png", SAMPLES / "sample.gif")
    assert done.returncode == 0, done.stderr
    records = [json.loads(line) for line in done.stdout.splitlines()]
    assert {r["file"] for r in records} == {str(SAMPLES / "sample.png"), str(SAMPLES / "sample.gif")}
    assert sum("exit" in r for r in records) == 2
    assert "file" not in json.loads(alone(program, SAMPLES / "sample.png", "--format", "json").splitlines()[0])


def test_one_file_options_refuse_several(program):
    for options in (["--goto", "1"], ["--find", "IHDR"], ["--diff"], ["--label", "x"]):
        done = run(program, *options, SAMPLES / "sample.png", SAMPLES / "sample.gif", SAMPLES / "sample.zip")
        assert done.returncode == 2 and b"Try 'fieldscope --help'" in done.stderr, options
        assert done.stdout == b""


def test_standard_input_through_a_pipe(program, tmp_path):
    data = (SAMPLES / "sample.png").read_bytes()
    as_file = json.loads(alone(program, SAMPLES / "sample.png", "--format", "tree"))
    for label, options in (("-", []), ("picture.png", ["--label", "picture.png"])):
        done = run(program, "--format", "tree", *options, "-", input=data, stdin=None,
                   env=dict(os.environ, TMPDIR=str(tmp_path)))
        assert done.returncode == 0, done.stderr
        document = json.loads(done.stdout)
        # Detected by its signature, and the same listing as the file's.
        assert document["file"] == label and document["template"] == "png"
        assert document["root"] == as_file["root"]
    assert list(tmp_path.iterdir()) == []


def test_standard_input_leaves_nothing_behind_when_stopped(program, templates, tmp_path):
    templates("spin.lua", "-- Spin\nwhile true do end\n")
    spool = tmp_path / "spool"
    spool.mkdir()
    child = subprocess.Popen([str(program), "--templates", str(templates.folder), "-t", "spin", "-"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=dict(os.environ, TMPDIR=str(spool)))
    child.stdin.write(b"x" * 100000)
    child.stdin.close()
    time.sleep(1)
    child.send_signal(signal.SIGTERM)
    out = child.stdout.read()
    child.wait(timeout=60)
    assert child.returncode == 128 + signal.SIGTERM and b"Script aborted" in out
    assert list(spool.iterdir()) == []


def png_with_width(tmp_path, width):
    data = bytearray((SAMPLES / "sample.png").read_bytes())
    data[16:20] = struct.pack(">I", width)
    data[29:33] = struct.pack(">I", zlib.crc32(bytes(data[12:29])))
    path = tmp_path / f"w{width}.png"
    path.write_bytes(data)
    return path


def test_diff_of_two_widths_reports_the_width_and_the_crc(program, tmp_path):
    wide = png_with_width(tmp_path, 77)
    done = run(program, "--diff", SAMPLES / "sample.png", wide)
    assert done.returncode == 1, done.stderr
    crc = "0x%08x" % zlib.crc32(wide.read_bytes()[12:29])
    assert done.stdout.decode().splitlines() == ["~ IHDR/Width 16 -> 77  @0x10", f"~ IHDR/Crc 0x7f14e8c0 -> {crc}  @0x1d"]
    records = [json.loads(line) for line in run(program, "--diff", "--format", "json", SAMPLES / "sample.png",
                                                     wide).stdout.splitlines()]
    assert [(r["change"], r["path"], r["a"]["value"], r["b"]["value"]) for r in records] == \
        [("changed", "IHDR/Width", "16", "77"), ("changed", "IHDR/Crc", "0x7f14e8c0", crc)]


def test_diff_of_a_file_and_itself_is_empty(program):
    done = run(program, "--diff", SAMPLES / "sample.gif", SAMPLES / "sample.gif")
    assert (done.returncode, done.stdout) == (0, b""), done.stderr


def test_diff_of_a_truncated_copy_lists_removed_fields(program, tmp_path):
    cut = tmp_path / "cut.png"
    cut.write_bytes((SAMPLES / "sample.png").read_bytes()[:0x46])  # the chunks from tEXt on are gone
    done = run(program, "--diff", "-t", "png", SAMPLES / "sample.png", cut)
    assert done.returncode == 1, done.stderr
    lines = done.stdout.decode().splitlines()
    assert lines and all(line.startswith("- ") for line in lines), lines
    removed = [line.split()[1] for line in lines]
    assert removed[0] == "tEXt" and "IEND/Crc" in removed and not any(p.startswith("IHDR") for p in removed)


def test_diff_usage_and_trouble(program, templates, tmp_path):
    for files in ([SAMPLES / "sample.png"], [SAMPLES / "sample.png"] * 3):
        done = run(program, "--diff", *files)
        assert done.returncode == 2 and b"--diff compares two files" in done.stderr
    # A run that fails makes the comparison trouble, not a difference.
    templates("fails.lua", "-- Fails\nPrintType('x') PrintName('y') CrLf() error('no')\n")
    done = run(program, "--diff", "--templates", templates.folder, "-t", "fails", SAMPLES / "sample.png",
               SAMPLES / "sample.gif")
    assert done.returncode == 2 and b"the comparison is not whole" in done.stderr
    assert run(program, "--diff", SAMPLES / "demo.bin", SAMPLES / "sample.png").returncode == 2
