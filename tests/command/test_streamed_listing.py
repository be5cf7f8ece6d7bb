"""A listing written while the template runs: the same bytes as the listing
held to the end (FIELDSCOPE_HOLD_LISTING=1), for the bundled templates and
for folds and UnCrLf at the edge of what the command still holds, and lines
out before the template has ended. FIELDSCOPE_LISTING_WINDOW shrinks the
window of held lines (and of the layout choice) so that short listings
stream."""
import os
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import REPO

FORMATS = ("text", "ansi", "json", "tree")


def run(program, args, hold, window, timeout=120):
    env = dict(os.environ, FIELDSCOPE_LISTING_WINDOW=str(window))
    env.pop("FIELDSCOPE_HOLD_LISTING", None)
    if hold:
        env["FIELDSCOPE_HOLD_LISTING"] = "1"
    done = subprocess.run([str(program), *args], capture_output=True, env=env, stdin=subprocess.DEVNULL,
                          timeout=timeout)
    return done.returncode, done.stdout


def differences(program, args, window, formats=FORMATS):
    """The formats in which the streamed run differs from the held one."""
    found = []
    for fmt in formats:
        full = ["--format", fmt, *args]
        held = run(program, full, True, window)
        streamed = run(program, full, False, window)
        if streamed != held:
            found.append(f"{fmt}: status {streamed[0]} vs {held[0]}, {len(streamed[1])} vs {len(held[1])} bytes")
    return found


def bundled_runs(program):
    """Every bundled template on the samples its signature picks, or on the
    demo file when none does."""
    samples = sorted(p for p in (REPO / "samples").iterdir() if p.suffix != ".py")
    picked = {}
    for sample in samples:
        detect = subprocess.run([str(program), "--templates", str(REPO / "templates"), "--detect", str(sample)],
                                capture_output=True, text=True, timeout=60)
        if detect.returncode == 0:
            name = detect.stdout.split()[0]
            picked.setdefault(os.path.splitext(os.path.basename(name))[0], []).append(sample)
    templates = sorted(p.stem for p in (REPO / "templates").glob("*.lua"))
    return [(t, s) for t in templates for s in picked.get(t, [REPO / "samples" / "demo.bin"])]


def test_bundled_templates_stream_the_listing_they_hold(program):
    runs = bundled_runs(program)
    assert len(runs) >= len(list((REPO / "templates").glob("*.lua")))

    def check(case):
        template, sample = case
        args = ["--templates", str(REPO / "templates"), "-t", template, str(sample)]
        return [f"{template} on {sample.name}: {d}" for d in differences(program, args, 1)]

    with ThreadPoolExecutor(4) as pool:
        failures = [f for found in pool.map(check, runs) for f in found]
    assert not failures, "\n".join(failures)


# Each pattern runs at many line counts, so that it meets every phase of the
# held window: right after lines went, just before, and in between.
EDGES = {
    "UnCrLf at a fold's end": """
        for k = 1, 14 do
          PrintType("struct") PrintName("s" .. k) StartFolding() CrLf()
          for i = 1, k do PrintName("f" .. i) CrLf() end
          CrLf() UnCrLf()
          EndFolding()
          PrintName("after") CrLf() CrLf() UnCrLf() UnCrLf() PrintName("joined") CrLf()
        end
    """,
    "a fold opened and closed on one line": """
        for k = 1, 14 do
          for i = 1, k do PrintName("f" .. i) CrLf() end
          StartFolding() PrintName("alone") pcall(EndFolding) CrLf()
          PrintName("header") StartFolding() CrLf() pcall(EndFolding)
          PrintName("plain again") CrLf()
        end
    """,
    "nested folds": """
        for k = 1, 10 do
          PrintName("outer" .. k) StartFolding() CrLf() IncIndent()
          for i = 1, k do
            PrintName("inner" .. i) StartFolding() CrLf() IncIndent()
            for j = 1, i do PrintName("leaf" .. j) CrLf() end
            DecIndent() EndFolding()
          end
          DecIndent() EndFolding()
        end
        HideFoldings(true)  -- after the layout was chosen: the fold column stays
    """,
    "an error inside an open fold": """
        PrintName("top") StartFolding() CrLf()
        for i = 1, 30 do PrintName("line" .. i) CrLf() end
        PrintName("inner") StartFolding() CrLf() PrintName("last")
        error("stopped inside two folds")
    """,
    "an abort inside an open fold": """
        PrintName("top") StartFolding() CrLf()
        for i = 1, 30 do PrintName("line" .. i) CrLf() end
        PrintName("inner") StartFolding() CrLf() PrintName("last")
        while true do end
    """,
}


@pytest.mark.parametrize("name", EDGES)
def test_folds_and_uncrlf_at_the_edge_of_the_held_lines(program, templates, tmp_path, name):
    templates("edge.lua", EDGES[name])
    data = tmp_path / "data.bin"
    data.write_bytes(b"\0" * 16)
    args = ["--templates", str(templates.folder), "-t", "edge", "--timeout", "2", str(data)]
    failures = [f"window {w}: {d}" for w in (2, 3, 5) for d in differences(program, args, w)]
    assert not failures, "\n".join(failures)
    # The run did stream: its listing is many windows long, and it ends as
    # the template did.
    status, out = run(program, ["--format", "text", *args], False, 2)
    assert out.count(b"\n") > 20
    if "abort" in name:
        assert status == 1 and out.splitlines()[-1].endswith(b"  Script aborted")
    elif "error" in name:
        assert status == 1 and b"stopped inside two folds" in out
    else:
        assert status == 0


def test_layout_is_chosen_when_the_listing_passes_the_window(program, templates, tmp_path):
    # The address bar is hidden and a fold begins only after line 5: with a
    # window of 5 lines the listing keeps its address bar and has no fold
    # column, held or streamed; with a window that takes in the whole
    # listing, the end decides, as for any shorter listing.
    templates("late.lua", """
        for i = 1, 8 do print("line" .. i) end
        PrintPunctuation("header") StartFolding() CrLf() print("inside") EndFolding()
        HideAddressBar()
        for i = 1, 8 do print("more" .. i) end
    """)
    data = tmp_path / "data.bin"
    data.write_bytes(b"\0")
    args = ["--templates", str(templates.folder), "-t", "late", str(data)]
    assert not differences(program, args, 5)
    status, early = run(program, ["--format", "text", *args], False, 5)
    assert status == 0
    lines = early.decode().splitlines()
    assert lines[0] == "00000000  line1" and lines[8] == "00000000  header"
    assert all(line.startswith("00000000  ") for line in lines)
    status, whole = run(program, ["--format", "text", *args], False, 1000)
    lines = whole.decode().splitlines()
    assert lines[0] == "  line1" and lines[8] == "+ header"


def test_lines_are_out_before_the_template_ends(program, templates, tmp_path):
    go = tmp_path / "go"
    templates("wait.lua", f"""
        for i = 1, 50 do print("line" .. i) end
        while not io.open([[{go}]]) do end
        PrintPunctuation("end")
    """)
    data = tmp_path / "data.bin"
    data.write_bytes(b"\0")
    args = [str(program), "--templates", str(templates.folder), "-t", "wait", "--format", "text", str(data)]
    for hold, expect_early in ((False, True), (True, False)):
        env = dict(os.environ, FIELDSCOPE_LISTING_WINDOW="5")
        env.pop("FIELDSCOPE_HOLD_LISTING", None)
        if hold:
            env["FIELDSCOPE_HOLD_LISTING"] = "1"
        out = tmp_path / f"out-{hold}"
        with open(out, "wb") as sink:
            process = subprocess.Popen(args, stdout=sink, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                       env=env)
            try:
                # The streamed run shows line 40 while it waits; the held
                # one shows nothing in the same time.
                deadline = time.monotonic() + (60 if expect_early else 3)
                while time.monotonic() < deadline and b"line40\n" not in out.read_bytes():
                    time.sleep(0.05)
                assert (b"line40\n" in out.read_bytes()) == expect_early
                assert (out.read_bytes() == b"") == (not expect_early)
            finally:
                go.touch()
                assert process.wait(timeout=60) == 0
                go.unlink()
        lines = out.read_bytes().splitlines()
        assert len(lines) == 51 and lines[-1] == b"00000000  end"


def test_uncrlf_reaches_back_by_size_and_never_silently_further(program, templates, tmp_path):
    # 12,000 line ends taken back over lines of 1 KiB: more lines than the
    # window, less text than what a streamed listing keeps by default.
    templates("back.lua", """
        local long = string.rep("x", 1000)
        for i = 1, 30000 do print(i .. long) end
        for i = 1, 12000 do UnCrLf() end
        print("end")
    """)
    data = tmp_path / "data.bin"
    data.write_bytes(b"\0")
    args = [str(program), "--templates", str(templates.folder), "-t", "back", "--format", "text", str(data)]

    def run_with(env_changes):
        env = dict(os.environ, **env_changes)
        for name in ("FIELDSCOPE_LISTING_WINDOW", "FIELDSCOPE_LISTING_KEEP", "FIELDSCOPE_HOLD_LISTING"):
            if name not in env_changes:
                env.pop(name, None)
        return subprocess.run(args, capture_output=True, env=env, stdin=subprocess.DEVNULL, timeout=120)

    held = run_with({"FIELDSCOPE_HOLD_LISTING": "1"})
    streamed = run_with({})
    assert held.returncode == streamed.returncode == 0, streamed.stderr
    assert streamed.stdout == held.stdout and held.stdout.count(b"\n") == 18002

    # Kept smaller than the template reaches: a warning line, a message, status 1.
    cut = run_with({"FIELDSCOPE_LISTING_KEEP": str(1 << 20)})
    warning = b"UnCrLf reached back past the lines kept of a listing written as it grew"
    assert cut.returncode == 1
    assert warning in cut.stdout.splitlines()[-2] and warning in cut.stderr
