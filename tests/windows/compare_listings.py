#!/usr/bin/env python3
"""Compares two JSON listings (the lines of `fieldscope --format json` and of
hexeditor.exe): every listing line must be identical, and so must the run's
exit, messages, go-to and the dialogs the template opened. The template
browser's entry is left out: its answer is a path in each system's form.

  usage: compare_listings.py LINUX.json WINE.json [--known FILE --case CASE]

With --known, the lines that FILE lists for CASE ("CASE LINE...: reason",
CASE being a template's name, with "@" and the ANSI code page when it runs
under several) may differ, and must: a listed line that is identical is
reported for removal. Prints the differences and exits 1 when any is left.
"""
import argparse
import json
import re
import sys

FIELDS = ("offset", "level", "header", "text", "styles")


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


def known_lines(path, case):
    """{line: reason} for the case."""
    known = {}
    with open(path, encoding="utf-8") as f:
        for entry in f:
            match = re.fullmatch(r"(\S+)((?: \d+)+): (.+)", entry.strip())
            if match and match.group(1) == case:
                for line in match.group(2).split():
                    known[int(line)] = match.group(3)
    return known


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("linux")
    parser.add_argument("wine")
    parser.add_argument("--known")
    parser.add_argument("--case")
    args = parser.parse_args()
    linux, linux_summary = load(args.linux)
    wine, wine_summary = load(args.wine)
    known = known_lines(args.known, args.case) if args.known else {}
    problems, excused = [], {}
    if linux_summary != wine_summary:
        problems.append(f"summary: linux {linux_summary} / wine {wine_summary}")
    if len(linux) != len(wine):
        problems.append(f"line count: linux {len(linux)} / wine {len(wine)}")
    for a, b in zip(linux, wine):
        differences = [f"line {a['line']} {key}: linux {a.get(key)!r} / wine {b.get(key)!r}"
                       for key in FIELDS if a.get(key) != b.get(key)]
        if a["line"] not in known:
            problems += differences
        elif differences:
            excused.setdefault(known[a["line"]], []).append(str(a["line"]))
        else:
            problems.append(f"line {a['line']} is identical now: remove it from {args.case}'s known differences")
    for line in sorted(set(known) - {a["line"] for a in linux}):
        problems.append(f"line {line} is listed as a known difference but the listing has no such line")
    for reason, lines in excused.items():
        print(f"  known difference on line{'s' if len(lines) > 1 else ''} {', '.join(lines)}: {reason}")
    for p in problems[:40]:
        print("  " + p)
    if len(problems) > 40:
        print(f"  ... and {len(problems) - 40} more")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
