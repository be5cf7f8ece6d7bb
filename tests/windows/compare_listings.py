#!/usr/bin/env python3
"""Compares two JSON listings (the lines of `fieldscope --format json` and of
hexeditor.exe): every listing line must be identical, and so must the run's
exit, messages, go-to and the dialogs the template opened. The template
browser's entry is left out: its answer is a path in each system's form.
Prints the differences and exits 1 when there are any."""
import json
import sys


def load(path):
    lines, summary = [], None
    with open(path, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            if not text.strip():
                continue
            try:
                record = json.loads(text)
            except json.JSONDecodeError as e:
                sys.exit(f"{path}:{number}: not JSON ({e}): {text[:120]!r}")
            if "exit" in record:
                summary = record
            else:
                lines.append(record)
    if summary is None:
        sys.exit(f"{path}: no summary line (the run did not finish)")
    summary["dialogs"] = [d for d in summary.get("dialogs", []) if d.get("kind") != "template"]
    return lines, summary


def main():
    linux_path, wine_path = sys.argv[1], sys.argv[2]
    linux, linux_summary = load(linux_path)
    wine, wine_summary = load(wine_path)
    problems = []
    if linux_summary != wine_summary:
        problems.append(f"summary: linux {linux_summary} / wine {wine_summary}")
    if len(linux) != len(wine):
        problems.append(f"line count: linux {len(linux)} / wine {len(wine)}")
    for a, b in zip(linux, wine):
        for key in ("offset", "level", "header", "text", "styles"):
            if a.get(key) != b.get(key):
                problems.append(f"line {a['line']} {key}: linux {a.get(key)!r} / wine {b.get(key)!r}")
    for p in problems[:40]:
        print("  " + p)
    if len(problems) > 40:
        print(f"  ... and {len(problems) - 40} more")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
