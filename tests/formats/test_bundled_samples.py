"""Every bundled template on its sample, whole and damaged: it must end
cleanly (exit 0, no Lua error), whatever the damage."""
import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run

SAMPLES = [
    ("bmp", "sample.bmp"), ("png", "sample.png"), ("gif", "sample.gif"), ("wav", "sample.wav"),
    ("zip", "sample.zip"), ("elf", "sample-x86_64.elf"), ("elf", "sample-ppc32.o"),
    ("jpeg", "sample.jpg"), ("pe", "sample-x86.exe"), ("pe", "sample-x64.exe"),
]


@pytest.mark.parametrize("template,sample", SAMPLES)
def test_sample_whole_and_damaged(template, sample, tmp_path, full):
    data = (ROOT / "samples" / sample).read_bytes()
    assert_clean(run(template, ROOT / "samples" / sample))
    count = 200 if full else 24
    assert_survives_damage(template, data, tmp_path, cuts=count, flips=count)
