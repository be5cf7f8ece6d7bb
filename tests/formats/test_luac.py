"""Lua 5.1 bytecode made by luac5.1, read back by the template and compared
with luac5.1's own listing (-l -l): every function's header counts, every
instruction (opcode and operands, decoded again from the bytes at the
line's offset) and every constant."""
import re
import shutil
import struct

import pytest

import signatures
from listing import TEMPLATES, assert_clean, assert_survives_damage, run, tool

# Below the big files' tables, so that the rest is summed up (-D limit).
LIST_LIMIT = 2000

pytestmark = pytest.mark.skipif(not shutil.which("luac5.1"), reason="luac5.1 (lua5.1) is not installed")

OPNAMES = ("MOVE LOADK LOADBOOL LOADNIL GETUPVAL GETGLOBAL GETTABLE SETGLOBAL SETUPVAL SETTABLE NEWTABLE "
           "SELF ADD SUB MUL DIV MOD POW UNM NOT LEN CONCAT JMP EQ LT LE TEST TESTSET CALL TAILCALL RETURN "
           "FORLOOP FORPREP TFORLOOP SETLIST CLOSE CLOSURE VARARG").split()
# Operands that luac does not print (their mode is "not used").
NO_B = {"TFORLOOP", "CLOSE"}
NO_C = {"MOVE", "LOADNIL", "GETUPVAL", "UNM", "NOT", "LEN", "RETURN", "CLOSE", "VARARG"}
ABX = {"LOADK", "GETGLOBAL", "SETGLOBAL", "CLOSURE"}
ASBX = {"JMP", "FORLOOP", "FORPREP"}
SIZE_T = "<Q" if struct.calcsize("N") == 8 else "<I"

SOURCES = {
    "closures": """
local function f(a, ...) local x = a + 1.5; return function() return x, "s\\0t\\n\\"q\\\\" end end
print(f(1)(), true, false, nil, 2^40, -0.25)
for i = 1, 3 do print(i) end
local t = {1, 2, 3, x = "y"}
for k, v in pairs(t) do if k == "x" then break end end
""",
    "methods": """
local M = {}
function M:get(k) return self[k] or M.default end
function M.new(...) local n = select('#', ...) return setmetatable({n = n}, {__index = M}) end
while true do local o = M.new(1, 2) if o then o = not o end if o:get("n") > 1 then break end end
return M
""",
    # Longer than the listing's per-list limit: the rest is summed up.
    "long": "local x = 0\n" + "".join(f"x = x + {i}\n" for i in range(1500)),
    # More constants than the listing shows, then a nested function after them.
    "constants": "local t = {" + ", ".join(f"'k{i}'" for i in range(2100)) + "}\nreturn function() return t end\n",
}


def luac_listing(path):
    """Functions of `luac -l -l` in file order: header counts, code, constants."""
    out = tool("luac5.1", "-p", "-l", "-l", path).stdout.decode("latin-1")
    functions = []
    for line in out.splitlines():
        m = re.match(r"(main|function) <.*> \((\d+) instructions?", line)
        if m:
            functions.append({"code": [], "constants": [], "size": int(m.group(2))})
            continue
        m = re.match(r"(\d+)\+? params?, (\d+) slots?, (\d+) upvalues?, (\d+) locals?, (\d+) constants?, "
                     r"(\d+) functions?", line)
        if m:
            f = functions[-1]
            f["params"], f["slots"], f["upvalues"], f["locals"], f["nk"], f["np"] = map(int, m.groups())
            continue
        m = re.match(r"\t(\d+)\t\[(-|\d+)\]\t(\w+)\s*\t([-\d ]+)", line)
        if m:
            functions[-1]["code"].append((m.group(3), [int(x) for x in m.group(4).split()]))
            continue
        m = re.match(r"\t(\d+)\t(.*)$", line)
        if m and functions and len(functions[-1]["constants"]) < functions[-1].get("nk", 0) \
                and len(functions[-1]["code"]) == functions[-1]["size"]:
            functions[-1]["constants"].append(m.group(2))
    return functions


def decode(word):
    """An instruction word in luac's own notation: name and printed operands."""
    name = OPNAMES[word & 63]
    a, c, b, bx = (word >> 6) & 255, (word >> 14) & 511, (word >> 23) & 511, word >> 14
    if name in ABX:
        return name, [a, -1 - bx if name != "CLOSURE" else bx]
    if name in ASBX:
        return name, ([] if name == "JMP" else [a]) + [bx - 131071]
    ops = [a]
    for value, skip in ((b, NO_B), (c, NO_C)):
        if name not in skip:
            ops.append(-1 - (value - 256) if value >= 256 else value)
    return name, ops


def template_operands(comment):
    """The template's comment ("ADD A=2 B=0 C=K0") in luac's notation."""
    name, *fields = comment.split()
    values = {}
    for f in fields:
        key, _, v = f.partition("=")
        values[key] = -1 - int(v[1:]) if v.startswith("K") else int(v)
    if name in ABX:
        return name, [values["A"], -1 - values["Bx"] if name != "CLOSURE" else values["Bx"]]
    if name in ASBX:
        return name, ([] if name == "JMP" else [values["A"]]) + [values["sBx"]]
    ops = [values["A"]]
    for key, skip in (("B", NO_B), ("C", NO_C)):
        if name not in skip:
            v = values[key]
            ops.append(-1 - (v - 256) if v >= 256 else v)
    return name, ops


def unescape(text, decimal=False):
    """The bytes of a quoted string. luac writes \\ddd in decimal and escapes
    backslashes; the listing writes \\xHH and leaves a backslash as it is."""
    known = "abtnvfr\"'" + ("\\" if decimal else "")
    simple = dict(zip("abtnvfr\"'\\", [bytes([c]) for c in b"\a\b\t\n\v\f\r\"'\\"]))
    pattern = r"\\(\d{3})" if decimal else r"\\x([0-9a-fA-F]{2})"
    out = b""
    for m in re.finditer(pattern + r"|\\([" + re.escape(known) + r"])|(.)", text, re.S):
        number, other, plain = m.groups()
        if number:
            out += bytes([int(number, 10 if decimal else 16)])
        elif other:
            out += simple[other]
        else:
            out += plain.encode("latin-1")
    return out


def functions_of(listing):
    """The template's functions in listing order, with their code and constant lines.

    A function's own fields sit one level below its header (its debug info
    comes after its nested functions); code and constants one level further."""
    functions, open_at = [], {}
    for line in listing.lines:
        if line.header and line.type == "Proto":
            functions.append({"code": [], "constants": [], "fields": {}})
            open_at[line.level + 1] = functions[-1]
        elif line.name and not line.header and re.fullmatch(r"(Code|K)\[\d+\]", line.name):
            f = open_at[line.level - 1]
            f["code" if line.name.startswith("Code") else "constants"].append(line)
        elif line.name and line.level in open_at:
            open_at[line.level]["fields"].setdefault(line.name, line)
    return functions


def make(tmp_path, name):
    source = tmp_path / f"{name}.lua"
    source.write_text(SOURCES[name])
    out = tmp_path / f"{name}.luac"
    tool("luac5.1", "-o", out, source)
    return out


@pytest.mark.parametrize("name", ["closures", "methods", "long", "constants"])
def test_matches_luac_listing(name, tmp_path):
    path = make(tmp_path, name)
    data = path.read_bytes()
    listing = run("luac", path, "-D", f"limit={LIST_LIMIT}")
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    expected = luac_listing(path)
    got = functions_of(listing)
    assert len(got) == len(expected)
    assert listing.field("SizeofInt").number_value() == 4
    assert listing.field("SizeofSizeT").number_value() == struct.calcsize("N")
    for f, e in zip(got, expected):
        fields = f["fields"]
        assert fields["SizeCode"].number_value() == e["size"]
        assert fields["NumParams"].number_value() == e["params"]
        assert fields["MaxStackSize"].number_value() == e["slots"]
        assert fields["NumUpvalues"].number_value() == e["upvalues"]
        assert fields["SizeK"].number_value() == e["nk"]
        assert fields["SizeP"].number_value() == e["np"]
        assert fields["SizeLocVars"].number_value() == e["locals"]
        shown = min(e["size"], LIST_LIMIT)
        assert len(f["code"]) == shown
        for line, (opname, operands) in zip(f["code"], e["code"]):
            word = struct.unpack_from("<I", data, line.offset)[0]
            assert line.number_value() == word
            assert decode(word) == (opname, operands), line.text
            assert template_operands(line.comment) == (opname, operands), line.text
        assert len(f["constants"]) == min(e["nk"], LIST_LIMIT)
        for line, text in zip(f["constants"], e["constants"]):
            if text.startswith('"'):
                size = struct.unpack_from(SIZE_T, data, line.offset)[0]
                start = line.offset + struct.calcsize(SIZE_T)
                raw = data[start:start + size - 1]
                assert unescape(text[1:-1], decimal=True) == raw
                assert unescape(line.value[1:-1]) == raw
            else:
                assert line.value == text
    if name == "long":
        assert listing.containing("more instructions not listed")
    if name == "constants":
        assert listing.containing("100 more constants not listed")


def nested_chunk(levels, order="<"):
    """Bytecode of functions nested `levels` deep, deeper than luac makes,
    in either byte order (luac writes only the host's)."""
    size_t = order + SIZE_T[1:]
    header = b"\x1bLua\x51\x00" + (b"\x01" if order == "<" else b"\x00") + b"\x04" \
        + bytes([struct.calcsize(size_t)]) + b"\x04\x08\x00"

    def proto(level):
        body = struct.pack(size_t, 0) + struct.pack(order + "ii", level, level + 1) + bytes([0, 0, 2, 2])
        body += struct.pack(order + "iIi", 1, 0x0080001E, 1)    # RETURN 0 1, one constant:
        body += b"\x03" + struct.pack(order + "d", level + 0.5)  # a number
        body += struct.pack(order + "i", 1 if level < levels else 0)  # nested functions
        if level < levels:
            body += proto(level + 1)
        return body + struct.pack(order + "iii", 0, 0, 0)         # no debug info

    return header + proto(0)


def test_depth_limit(tmp_path):
    path = tmp_path / "deep.luac"
    path.write_bytes(nested_chunk(80))
    listing = run("luac", path)
    assert_clean(listing)
    assert not listing.warnings()
    assert len(luac_listing(path)) == 81
    path.write_bytes(nested_chunk(300))
    listing = run("luac", path)
    assert_clean(listing)
    assert any("nested deeper" in l.text for l in listing.warnings())
    assert len([l for l in listing.lines if l.header and l.type == "Proto"]) == 101


def test_both_byte_orders(tmp_path):
    little, big = tmp_path / "little.luac", tmp_path / "big.luac"
    little.write_bytes(nested_chunk(3))
    big.write_bytes(nested_chunk(3, ">"))
    assert len(luac_listing(little)) == 4
    lines = [run("luac", p) for p in (little, big)]
    for listing in lines:
        assert_clean(listing)
        assert not listing.warnings(), listing.text()
    values = [[(l.name, l.value) for l in listing.lines if l.decl and l.name != "Endianness"] for listing in lines]
    assert values[0] == values[1]
    assert [l.value for l in lines[1].named("K[0]")] == ["0.5", "1.5", "2.5", "3.5"]
    assert [l.comment for l in lines[1].named("Code[0]")] == ["RETURN A=0 B=1 C=0"] * 4


def test_signature_and_damage(tmp_path, full):
    for name in ("closures", "methods"):
        data = make(tmp_path, name).read_bytes()
        assert signatures.matches(TEMPLATES / "luac.lua", data)
        count = 150 if full else 24
        assert_survives_damage("luac", data, tmp_path, cuts=count, flips=count)
