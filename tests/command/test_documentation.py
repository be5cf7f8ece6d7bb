"""The options and formats the command takes are the same in its usage
text, its bash completion and its man page. The usage text is made from the
command's own tables, so the other two are held to it."""
import re
import subprocess

from conftest import REPO
from test_completion import complete


def usage(program):
    return subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout


def usage_options(text):
    """The options the usage text lists, from its option lines."""
    found = set()
    for line in text.splitlines():
        if re.match(r" {2,8}-", line):
            head = re.split(r"\s{2,}", line.strip())[0]
            found |= set(re.findall(r"(?<![\w-])(--?[a-zA-Z][\w-]*)", head))
    return found


def usage_formats(text):
    """The formats listed under --format, one indented line each."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if "--format FORMAT" in line)
    formats = []
    for line in lines[start + 1:]:
        match = re.match(r"\s{20,}(\w+)\s{2,}\S", line)
        if match:
            formats.append(match.group(1))
        elif formats:
            break
    return formats


def man_entries():
    """The man page's option entries: the first line after each .TP of its
    OPTIONS section."""
    text = (REPO / "doc" / "fieldscope.1.in").read_text()
    lines = text.split("\n.SH OPTIONS\n", 1)[1].split("\n.SH ", 1)[0].splitlines()
    return [lines[i + 1] for i, line in enumerate(lines) if line == ".TP"]


def man_options():
    found = set()
    for entry in man_entries():
        found |= set(re.findall(r"(?<![\w\\])(\\?-\\?-?[a-zA-Z][\w\\-]*)", entry.split('"')[0] + " " +
                                " ".join(entry.split('"')[2::2])))
    return {option.replace("\\", "") for option in found if option.startswith(("-", "\\-"))}


def man_formats():
    text = (REPO / "doc" / "fieldscope.1.in").read_text()
    section = text.split(".BI \\-\\-format \" FORMAT\"", 1)[1].split(".TP", 1)[0]
    return re.findall(r"^\.IP (\w+)", section, re.M)


def test_completion_offers_every_option_and_format(program):
    text = usage(program)
    options = usage_options(text)
    assert {"-t", "--format", "-D", "--detect", "--version"} <= options
    offered = set(complete(program, "-")) | set(complete(program, "--"))
    assert options <= offered, sorted(options - offered)
    assert set(complete(program, "--format", "")) == set(usage_formats(text))


def test_man_page_describes_every_option_and_format(program):
    text = usage(program)
    formats = usage_formats(text)
    assert formats[:2] == ["ansi", "text"]
    assert man_formats() == formats
    assert man_options() == usage_options(text)
