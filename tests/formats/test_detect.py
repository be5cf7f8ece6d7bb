"""The command picks the template by the signatures templates declare: the
most specific magic wins, an extension breaks a tie, then the order of the
list; an extension alone picks a template only when it declares no magic (and
the file is text, when it asks for text); without any match a run that cannot
ask ends with status 2. --detect says which and why, --list shows the
signatures."""
import subprocess

import pytest

import signatures
from listing import COMMAND, ROOT, TEMPLATES, run


def make_templates(folder, declarations):
    """Templates that print their own name, with the given opening lines."""
    folder.mkdir(exist_ok=True)
    for name, lines in declarations.items():
        header = "".join(f"-- {line}\n" for line in lines)
        (folder / f"{name}.lua").write_text(f"-- {name}: test template\n{header}print('{name}')\n",
                                           encoding="latin-1")
    return folder


def command(*args, templates):
    return subprocess.run([str(COMMAND), "--templates", str(templates), *map(str, args)],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)


def chosen(listing):
    picks = [d for d in listing.dialogs if d["kind"] == "template"]
    return picks[0]["answer"].rsplit("/", 1)[-1] if picks else None


RULES = {
    "a": ['magic: 0 "AB"'],
    "b": ['magic: 0 "AB"', "extensions: xyz"],
    "c": ['magic: 0 "ABC"', 'magic: 4 "Q"'],
    "d": ["magic: 0x10 41 ?? 43", "extensions: xyz foo"],
    "e": ['magic: 2 "CD" ?? "F"', "extensions: Foo"],
    "f": ["extensions: xyz"],
    "g": ["extensions: txt", "content: text"],
}


@pytest.fixture
def rules(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    return make_templates(tmp_path / "templates", RULES)


@pytest.mark.parametrize("content,name,expected", [
    (b"ABCD", "f.dat", "c.lua"),                 # three fixed bytes beat two
    (b"ABxx", "f.xyz", "b.lua"),                 # a tie: the extension decides
    (b"ABxx", "f.dat", "a.lua"),                 # a tie without extension: first listed
    (b"zzzz", "f.xyz", "f.lua"),                 # no magic matches: only a template without one
    (b"zzzz", "F.FOO", None),                    # the file lacks the magic of every .foo template
    (b"ABxx", "f.foo", "a.lua"),                 # a magic beats an extension alone
    (b"text\n", "f.TXT", "g.lua"),              # extensions ignore case; text for a text template
    (b"\0\1\2\3", "f.txt", None),                 # but not binary
    (b"\0" * 16 + b"A\x99C", "f.dat", "d.lua"),  # ?? takes any byte, 0x offsets
    (b"\0" * 16 + b"A\x99D", "f.dat", None),
    (b"..CD.F", "f.dat", "e.lua"),
    (b"..CD.", "f.dat", None),                   # a pattern past the end never matches
    (b"xxxxQ", "f.dat", "c.lua"),                # any of several magics
])
def test_choice_rules(rules, tmp_path, content, name, expected):
    path = tmp_path / name
    path.write_bytes(content)
    listing = run(None, path, templates=rules)
    assert chosen(listing) == expected
    if expected:
        assert listing.exit == 0
        assert listing.lines[0].text == expected[:-4]
    else:
        assert listing.exit == 2 and f"no template matches {path}" in listing.stderr


def test_the_remembered_template_never_runs_unasked(rules, tmp_path):
    path = tmp_path / "f.dat"
    path.write_bytes(b"zzzz")
    assert chosen(run("e", path, templates=rules)) == "e.lua"
    listing = run(None, path, templates=rules)
    assert listing.exit == 2 and not listing.lines and "no template matches" in listing.stderr
    # A matching signature picks its template, and -t beats it.
    path.write_bytes(b"ABCD")
    assert chosen(run(None, path, templates=rules)) == "c.lua"
    assert chosen(run("a", path, templates=rules)) == "a.lua"


def test_detection_reads_from_the_start_offset(rules, tmp_path):
    path = tmp_path / "f.dat"
    path.write_bytes(b"zzzzABC")
    assert chosen(run(None, path, "-o", "4", templates=rules)) == "c.lua"


@pytest.mark.parametrize("content,name,exit,expected", [
    (b"ABCD", "f.xyz", 0, ["f.xyz: c (", '  by magic "ABC" at offset 0 (3 bytes)', "  from the templates folder ",
                            '  also matches: b, by magic "AB" at offset 0 (2 bytes), extension .xyz, from the ',
                            '  also matches: a, by magic "AB" at offset 0 (2 bytes), from the ']),
    (b"zzzz", "f.xyz", 0, ["f.xyz: f (", "  by extension .xyz", "  from the templates folder "]),
    (b"text", "f.txt", 0, ["f.txt: g (", "  by extension .txt, and the file is text", "  from the "]),
    (b"zzzz", "f.dat", 1, ["f.dat: no template matches"]),
])
def test_detect_says_why(rules, tmp_path, content, name, exit, expected):
    path = tmp_path / name
    path.write_bytes(content)
    done = command("--detect", path, templates=rules)
    assert done.returncode == exit, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == len(expected), done.stdout
    for line, start in zip(lines, expected):
        assert line.startswith(str(tmp_path / start) if start.startswith("f.") else start), done.stdout
    if exit == 0:
        assert lines[0].endswith(f"({rules}/{lines[0].split(': ')[1].split(' ')[0]}.lua)"), done.stdout
        assert lines[2] == f"  from the templates folder {rules}", done.stdout


def test_detect_rejects_a_named_template(rules, tmp_path):
    path = tmp_path / "f.dat"
    path.write_bytes(b"AB")
    done = command("--detect", "-t", "a", path, templates=rules)
    assert done.returncode == 2 and "--detect" in done.stderr


def listed_signatures(templates):
    """--list read back: {name: (magics as written, extensions)}."""
    done = command("--list", templates=templates)
    assert done.returncode == 0, done.stderr
    listed, name = {}, None
    for line in done.stdout.splitlines():
        if not line.startswith(" "):
            name = line.split()[0]
            listed[name] = ([], [], [])
        elif line.strip().startswith("magic:"):
            offset, _, pattern = line.split(":", 1)[1].strip().partition(" ")
            listed[name][0].append((int(offset), signatures.parse_pattern(pattern)))
        elif line.strip().startswith("extensions:"):
            listed[name][1].extend(line.split(":", 1)[1].split())
        else:
            listed[name][2].append(line.strip())
    return listed


def test_list_reads_signatures_as_the_reference_reading_does(tmp_path):
    tricky = make_templates(tmp_path / "templates", {
        "adjacent": ['magic: 0 89"PNG"??0D', 'magic: 0x20 "a b" 00'],
        "bad": ["magic: 0 4E47", 'magic: 1 "open', "magic: 012 00", "magic: 3 ?? ??", "magic: 0 41"],
        "late": [],
    })
    (tricky / "late.lua").write_text('-- late\n-- magic: 0 41\nlocal x\n-- magic: 0 42\n')
    for folder in (TEMPLATES, tricky):
        listed = listed_signatures(folder)
        for path in sorted(folder.glob("*.lua")):
            magics, extensions, problems = listed[path.stem]
            try:
                assert (magics, extensions) == signatures.read(path), path
            except ValueError:
                pass
    bad_magics, _, bad_problems = listed_signatures(tricky)["bad"]
    assert bad_magics == [(0, [0x41])]
    assert len(bad_problems) == 4 and all("unreadable signature" in p for p in bad_problems)
    assert listed_signatures(tricky)["late"][0] == [(0, [0x41])]


SAMPLES = [
    ("sample.bmp", "bmp"), ("sample.png", "png"), ("sample.gif", "gif"), ("sample.wav", "wav"),
    ("sample.zip", "zip"), ("sample.jpg", "jpeg"), ("sample-x86_64.elf", "elf"), ("sample-ppc32.o", "elf"),
    ("sample-x86.exe", "pe"), ("sample-x64.exe", "pe"),
]


@pytest.mark.parametrize("sample,template", SAMPLES)
def test_bundled_samples_pick_their_template(sample, template, tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path))
    if not signatures.read(TEMPLATES / f"{template}.lua")[0]:
        pytest.skip(f"{template} declares no magic")
    listing = run(None, ROOT / "samples" / sample)
    assert chosen(listing) == f"{template}.lua"
    assert listing.exit == 0


def test_every_bundled_sample_is_covered():
    covered = {s for s, _ in SAMPLES} | {"demo.bin", "make-samples.py"}
    assert {p.name for p in (ROOT / "samples").iterdir()} <= covered
