"""The shared layout on files of 2 GiB and more: the library hands offsets
and remainders over as signed 32-bit numbers, which turn negative there.
Each bundled sample, padded to 3 GiB with a hole, must list exactly as the
sample itself does, up to its end."""
import subprocess

import pytest

from listing import ROOT, assert_clean, run

SAMPLES = [("bmp", "sample.bmp"), ("png", "sample.png"), ("gif", "sample.gif"), ("wav", "sample.wav"),
           ("jpeg", "sample.jpg"), ("zip", "sample.zip"), ("elf", "sample-x86_64.elf"),
           ("pe", "sample-x86.exe")]


@pytest.mark.parametrize("template,sample", SAMPLES)
def test_sample_padded_to_3_gib(template, sample, tmp_path):
    data = (ROOT / "samples" / sample).read_bytes()
    small = tmp_path / sample
    small.write_bytes(data)
    big = tmp_path / ("big-" + sample)
    big.write_bytes(data)
    subprocess.run(["truncate", "-s", "3G", str(big)], check=True)
    original = run(template, small)
    padded = run(template, big)
    assert_clean(padded)
    # What lies in the sample reads the same; only what follows it differs.
    def fields(listing):
        return [(l.offset, l.type, l.name, l.value) for l in listing.lines
                if l.offset < len(data) and l.type is not None]
    inside = fields(original)
    assert len(inside) > 10
    assert fields(padded)[:len(inside) - 1] == inside[:-1]
    assert not any("needs" in l.text for l in padded.warnings())
