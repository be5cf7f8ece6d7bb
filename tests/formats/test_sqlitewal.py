"""The sqlitewal template against SQLite itself: on a copy of the database
and its log, `PRAGMA wal_checkpoint` says how many frames the valid log
holds and `PRAGMA page_count` the size the last commit gives the database;
the template must find the same, also after a frame is damaged. Logs are
written through Python's sqlite3 module and the sqlite3 shell."""
import shutil
import sqlite3

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

PAGE = 4096


def python_log(folder, page_size):
    db = folder / f"py-{page_size}.db"
    con = sqlite3.connect(db)
    con.execute(f"pragma page_size={page_size}")
    con.execute("pragma journal_mode=wal")
    con.execute("pragma wal_autocheckpoint=0")
    con.execute("create table t(a integer primary key, b text)")
    con.commit()
    for round_ in range(6):
        con.executemany("insert into t(b) values(?)", [("x" * (40 + round_),) for _ in range(150)])
        con.commit()
    con.execute("create index tb on t(b)")
    con.commit()
    # The log is copied while the connection holds it open, before any checkpoint.
    shutil.copy(db, folder / f"py-{page_size}.copy")
    shutil.copy(f"{db}-wal", folder / f"py-{page_size}.copy-wal")
    con.close()
    return folder / f"py-{page_size}.copy-wal"


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("wal")
    files = {"python-4096": python_log(folder, 4096), "python-1024": python_log(folder, 1024)}
    if shutil.which("sqlite3"):
        script = ("pragma journal_mode=wal;\npragma wal_autocheckpoint=0;\ncreate table s(x);\n"
                  + "".join(f"insert into s values(randomblob({200 + i}));\n" for i in range(40))
                  + ".shell cp shell.db shell.copy; cp shell.db-wal shell.copy-wal\n")
        tool("sqlite3", folder / "shell.db", input=script.encode(), cwd=folder)
        files["shell"] = folder / "shell.copy-wal"
    return files


def sqlite_view(wal, tmp_path):
    """(frames in the valid log, pages in the database) as SQLite reads them."""
    db = tmp_path / "view.db"
    shutil.copy(str(wal)[:-4], db)
    shutil.copy(wal, f"{db}-wal")
    con = sqlite3.connect(db)
    pages = con.execute("pragma page_count").fetchone()[0]
    _, log, _ = con.execute("pragma wal_checkpoint(passive)").fetchone()
    con.close()
    for leftover in tmp_path.glob("view.db*"):
        leftover.unlink()
    return log, pages


def committed(listing):
    note = listing.containing("frames belong to committed transactions")
    assert len(note) == 1, listing.text()
    return int(note[0].text.split("// ")[1].split()[0])


@pytest.mark.parametrize("name", ["python-4096", "python-1024", "shell"])
def test_valid_log_matches_sqlite(made, name, tmp_path):
    if name not in made:
        pytest.skip("the sqlite3 shell is missing")
    wal = made[name]
    listing = run("sqlitewal", wal)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    log, pages = sqlite_view(wal, tmp_path)
    assert committed(listing) == log
    sizes = [l.number_value() for l in listing.named("DatabaseSize") if l.number_value()]
    assert sizes[-1] == pages
    page_size = listing.field("PageSize").number_value()
    frames = [l for l in listing.headers() if (l.name or "").startswith("Frame[")]
    assert [f.offset for f in frames] == [32 + i * (24 + page_size) for i in range(len(frames))]
    assert all(c.comment == "checksum OK" for c in listing.named("Checksum2")[1:])


def test_a_damaged_frame_ends_the_log_where_sqlite_ends_it(made, tmp_path):
    wal = made["python-1024"]
    data = bytearray(wal.read_bytes())
    frame = 24 + 1024
    damaged = 9
    data[32 + damaged * frame + 24 + 500] ^= 0x55
    bad = tmp_path / "bad.copy-wal"
    bad.write_bytes(bytes(data))
    shutil.copy(str(wal)[:-4], tmp_path / "bad.copy")
    listing = run("sqlitewal", bad)
    assert_clean(listing)
    check = listing.named("Checksum2")[1 + damaged]
    assert check.comment.startswith("checksum should be")
    assert listing.named("Checksum2")[2 + damaged].comment == "after the end of the valid log"
    log, _ = sqlite_view(bad, tmp_path)
    assert committed(listing) == log < damaged + 1


def test_limit_keeps_the_last_frames(made):
    listing = run("sqlitewal", made["python-1024"], "-D", "limit=20")
    full = run("sqlitewal", made["python-1024"])
    frames = [l.name for l in listing.headers() if (l.name or "").startswith("Frame[")]
    every = [l.name for l in full.headers() if (l.name or "").startswith("Frame[")]
    assert len(every) > 20 and frames == every[:4] + every[-16:]
    assert listing.containing("frames not listed (-D limit=all lists them)")
    assert committed(listing) == committed(full)


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "sqlitewal", name
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "sqlitewal.lua", data), name
        count = 120 if full else 8
        assert_survives_damage("sqlitewal", data, tmp_path, cuts=count, flips=count)
