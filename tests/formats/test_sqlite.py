"""SQLite databases made with Python's sqlite3, read back by the template and
compared with SQLite's own view: the PRAGMAs for the header, and the dbstat
table for every page (its kind, cell count and offset), the freelist and
the row ids held by the leaf pages."""
import re
import struct
import sqlite3

import pytest

import signatures
from folds import in_fold
from listing import TEMPLATES, assert_clean, assert_survives_damage, run


def make_mixed(path):
    c = sqlite3.connect(path)
    c.execute("create table t(a integer primary key, b text)")
    c.execute("create index ib on t(b)")
    c.executemany("insert into t(b) values (?)", [("x" * (i % 50) * 100 + str(i),) for i in range(300)])
    c.execute("delete from t where a % 3 = 0")
    c.execute("create table w(k text primary key, v blob) without rowid")
    c.executemany("insert into w values (?, ?)", [(f"key{i}", bytes(i * 7 % 900)) for i in range(200)])
    c.commit()
    c.close()


def make_small(path, rows=150):
    c = sqlite3.connect(path)
    c.execute("pragma page_size = 512")
    c.execute("pragma auto_vacuum = full")
    c.execute("pragma encoding = 'UTF-16le'")
    c.execute("pragma user_version = 7")
    c.execute("pragma application_id = 305419896")
    c.execute("pragma journal_mode = wal")
    c.execute("create table t(a, b)")
    c.executemany("insert into t values (?, ?)", [(i, "y" * (i % 40) * 30) for i in range(rows)])
    c.execute("delete from t where a % 5 = 0")
    c.commit()
    c.execute("pragma wal_checkpoint(truncate)")
    c.close()


def make_big(path):
    c = sqlite3.connect(path)
    c.execute("pragma page_size = 512")
    c.execute("create table t(a integer primary key, b text)")
    c.executemany("insert into t(b) values (?)", [("z" * 200,) for _ in range(4500)])
    c.commit()
    c.close()


MAKERS = {"mixed": make_mixed, "small": make_small, "big": make_big, "tiny": lambda path: make_small(path, 24)}


def make(tmp_path, name):
    path = tmp_path / f"{name}.db"
    MAKERS[name](path)
    return path


def sqlite_view(path):
    c = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    view = {key: c.execute(f"pragma {key}").fetchone()[0]
            for key in ("page_size", "page_count", "freelist_count", "schema_version", "user_version",
                        "application_id", "encoding", "auto_vacuum", "journal_mode")}
    # Indexes and tables without rowid are kept in index b-trees.
    indexes = {r[0] for r in c.execute("select name from sqlite_schema where type = 'index' "
                                       "or sql like '%without rowid%'")}
    view["pages"] = {r[0]: r[1:] + (r[1] in indexes or r[1].startswith("sqlite_autoindex"),) for r in
                     c.execute("select pageno, name, pagetype, ncell, pgoffset from dbstat")}
    view["rowids"] = sorted(r[0] for r in c.execute("select rowid from t"))
    view["indexes"] = indexes
    c.close()
    return view


@pytest.mark.parametrize("name", ["mixed", "small", "big"])
def test_matches_sqlite(name, tmp_path):
    path = make(tmp_path, name)
    listing = run("sqlite", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    view = sqlite_view(path)
    # One pass for the header's fields: the listing can be long.
    field = {}
    for line in listing.lines:
        if line.level <= 2 and line.offset < 100 and not line.header and line.decl:
            field.setdefault(line.name, line)
    assert field["PageSize"].number_value() == view["page_size"]
    assert field["DatabaseSize"].number_value() == view["page_count"]
    assert field["FreelistPages"].number_value() == view["freelist_count"]
    assert field["SchemaCookie"].number_value() == view["schema_version"]
    assert field["UserVersion"].number_value() == view["user_version"]
    assert field["ApplicationId"].number_value() == view["application_id"]
    assert field["TextEncoding"].comment == view["encoding"]
    assert (field["LargestRootPage"].number_value() != 0) == (view["auto_vacuum"] != 0)
    assert (field["WriteVersion"].number_value() == 2) == (view["journal_mode"] == "wal")
    assert field["SqliteVersion"].comment == sqlite3.sqlite_version
    assert field["PageSize"].offset == 16 and field["SchemaCookie"].offset == 40

    pages = {int(l.name[5:-1]): l for l in listing.lines if l.header and l.level == 0 and l.type == "page"}
    # The first 2000 pages and the last one.
    listed = min(view["page_count"], 2000)
    assert sorted(pages) == list(range(1, listed + 1)) + ([view["page_count"]] if view["page_count"] > 2000 else [])
    free = 0
    rowids = []
    for number, fold in pages.items():
        page_size = view["page_size"]
        assert fold.offset == (number - 1) * page_size
        if number not in view["pages"]:
            if fold.comment.startswith("free"):
                free += 1
            else:
                # Auto-vacuum's pointer maps: page 2, then one per run of usable / 5 pages.
                assert view["auto_vacuum"] and (number - 2) % (page_size // 5 + 1) == 0, fold.text
                assert fold.comment == "pointer map"
            continue
        table, kind, cells, offset, is_index = view["pages"][number]
        if kind == "overflow":
            # dbstat's offsets of overflow pages are not those of the page itself.
            assert fold.comment == "overflow"
            continue
        assert offset == fold.offset
        expected = ("interior " if kind == "internal" else "leaf ") + ("index" if is_index else "table")
        assert fold.comment == expected + " b-tree page", (number, table)
        lines = in_fold(listing, fold)
        count = next(l for l in lines if l.name == "CellCount")
        assert count.number_value() == cells
        if table == "t" and kind == "leaf":
            rowids += [int(re.search(r"rowid (\d+)", l.comment).group(1)) for l in lines
                       if l.name.startswith("Cell[")]
    if view["page_count"] <= 2000:
        assert free == view["freelist_count"]
        assert sorted(rowids) == view["rowids"]
    else:
        assert listing.containing(f"{view['page_count'] - 2001} more pages not listed")


def test_broken_freelist_and_overflow_loop(tmp_path):
    path = make(tmp_path, "mixed")
    data = bytearray(path.read_bytes())
    view = sqlite_view(path)
    page_size = view["page_size"]
    trunk = int.from_bytes(data[32:36], "big")
    # The trunk page names itself as the next trunk; an overflow page names itself as next.
    data[(trunk - 1) * page_size:(trunk - 1) * page_size + 4] = trunk.to_bytes(4, "big")
    overflow = next(n for n, p in view["pages"].items() if p[1] == "overflow")
    data[(overflow - 1) * page_size:(overflow - 1) * page_size + 4] = overflow.to_bytes(4, "big")
    path.write_bytes(data)
    listing = run("sqlite", path)
    assert_clean(listing)
    texts = " ".join(l.text for l in listing.warnings())
    assert "freelist trunk chain is broken" in texts
    assert "broken chain" in texts


def test_freelist_beyond_2_gib(tmp_path):
    """A sparse 2.6 GB database whose freelist trunk is its last page: the
    template must read it there (offsets past 2^31) to know page 100 is free."""
    path = tmp_path / "huge.db"
    c = sqlite3.connect(path)
    c.execute("pragma page_size = 65536")
    c.execute("create table t(a, b)")
    c.executemany("insert into t values (?, ?)", [(i, "x" * 100) for i in range(50)])
    c.commit()
    c.close()
    pages = 40000
    with open(path, "r+b") as f:
        f.truncate(pages * 65536)
        f.seek(28)
        f.write(struct.pack(">III", pages, pages, 2))     # page count, first trunk, free pages
        f.seek((pages - 1) * 65536)
        f.write(struct.pack(">III", 0, 1, 100))           # no next trunk, one leaf: page 100
    view = sqlite_view(path)
    assert (view["page_count"], view["freelist_count"]) == (pages, 2)
    listing = run("sqlite", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    page = next(l for l in listing.lines if l.header and l.name == "Page[100]")
    assert (page.offset, page.comment) == (99 * 65536, "free leaf")
    assert listing.containing(f"{pages - 2001} more pages not listed")
    trunk = next(l for l in listing.lines if l.header and l.name == f"Page[{pages}]")
    assert (trunk.offset, trunk.comment) == ((pages - 1) * 65536, "free trunk")


def test_signature_and_damage(tmp_path, full):
    for name in ("mixed", "small") if full else ("tiny",):
        data = make(tmp_path, name).read_bytes()
        assert signatures.matches(TEMPLATES / "sqlite.lua", data)
        count = 150 if full else 24
        assert_survives_damage("sqlite", data, tmp_path, cuts=count, flips=count)
