#!/usr/bin/env python3
"""Shows that scripts/check-hem catches a broken module: each case damages a
copy of a good Fieldscope.hem in one place (or builds a small impostor) and
expects check-hem to fail naming that place. The good file must pass.

usage: check_hem_catches.py path/to/Fieldscope.hem [i386|amd64]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-hem")


def replace_once(data, old, new):
    assert len(old) == len(new)
    at = data.find(old)
    assert at >= 0 and data.find(old, at + 1) < 0, "pattern %r must occur once" % old
    return data[:at] + new + data[at + len(old):]


def wide(text):
    return text.encode("utf-16-le")


def machine_field(data, value):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return data[:pe + 4] + struct.pack("<H", value) + data[pe + 6:]


def run_check(path, machine):
    result = subprocess.run([CHECK, "--machine", machine, path], capture_output=True, text=True)
    return result.returncode, result.stderr


def impostor_stdcall(folder):
    """A DLL whose Hem_Load is exported under the plain name but is stdcall."""
    compiler = shutil.which("i686-w64-mingw32-gcc-posix") or shutil.which("i686-w64-mingw32-gcc")
    if not compiler:
        return None
    source = os.path.join(folder, "impostor.c")
    definition = os.path.join(folder, "impostor.def")
    output = os.path.join(folder, "impostor.hem")
    with open(source, "w") as f:
        f.write("int __stdcall Hem_Load(int *record) { return record[1] < 30 ? -4 : 0; }\n")
    with open(definition, "w") as f:
        f.write("EXPORTS\n    Hem_Load=Hem_Load@4\n")
    subprocess.run([compiler, "-O2", "-shared", "-o", output, source, definition], check=True)
    return output


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip())
    good_path = sys.argv[1]
    machine = sys.argv[2] if len(sys.argv) == 3 else "i386"
    with open(good_path, "rb") as f:
        good = f.read()
    failures = []

    status, errors = run_check(good_path, machine)
    if status != 0:
        failures.append("the good module fails:\n" + errors)

    other = 0x8664 if machine == "i386" else 0x014C
    cases = [
        ("wrong machine", machine_field(good, other), "machine type"),
        ("export renamed", replace_once(good, b"Hem_Load\0", b"Hem_Lord\0"), "exports must be exactly Hem_Load"),
        ("imports a Lua DLL", replace_once(good, b"SHLWAPI.dll\0", b"lua51.dll\0\0\0"), "lua51.dll"),
        ("menu text", replace_once(good, wide("E&xit\tEsc"), wide("E&xit\tEsx")), "menu 100"),
        ("dialog caption", replace_once(good, wide("Select Template"), wide("Select Tempxate")), "dialog 101: caption"),
        ("progress label", replace_once(good, wide("Lines generated:"), wide("Lines generated;")),
         "dialog 102, control -1"),
    ]
    with tempfile.TemporaryDirectory() as folder:
        for name, data, expected in cases:
            path = os.path.join(folder, "broken.hem")
            with open(path, "wb") as f:
                f.write(data)
            status, errors = run_check(path, machine)
            if status == 0 or expected not in errors:
                failures.append("%s: expected a failure naming %r, got status %d:\n%s" % (name, expected, status, errors))
        if machine == "i386":
            impostor = impostor_stdcall(folder)
            if impostor:
                status, errors = run_check(impostor, machine)
                if status == 0 or "not the C calling convention" not in errors:
                    failures.append("stdcall Hem_Load: not caught:\n" + errors)
            else:
                print("check_hem_catches: no i686 compiler; the stdcall case is skipped")

    for failure in failures:
        print("check_hem_catches: " + failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
