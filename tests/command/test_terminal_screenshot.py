"""The coloured listing in a real terminal (xterm under Xvfb), on a dark and
on a light background: the terminal's background stays its own, and the
listing still shows its colours. The pictures are kept in the build folder's
screenshots/."""
import shutil
import subprocess

import pytest

from conftest import REPO

THEMES = {"dark": ("black", "gray90"), "light": ("white", "black")}


def screenshot(program, picture, background, foreground):
    listing = f"{program} --no-viewer --no-pager --color=always -t png {REPO / 'samples' / 'sample.png'}"
    script = f"""
        ready=$(mktemp -u)
        xterm -bg {background} -fg {foreground} -fa 'DejaVu Sans Mono' -fs 9 -geometry 120x60+0+0 \\
              -e sh -c "{listing}; touch $ready; sleep 60" &
        terminal=$!
        for i in $(seq 150); do [ -e "$ready" ] && break; sleep 0.2; done
        sleep 0.5
        import -window root "{picture}"
        kill $terminal; rm -f "$ready"
    """
    run = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 800x560x24", "sh", "-c", script],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0 and picture.exists(), run.stderr


def measure(picture, *operations):
    return float(subprocess.run(["convert", str(picture), *operations, "info:"], capture_output=True, text=True,
                                check=True).stdout)


@pytest.mark.parametrize("theme", THEMES)
def test_the_terminal_keeps_its_background(program, pictures, theme):
    for tool in ("xvfb-run", "xterm", "import", "convert"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is needed (scripts/setup installs it)")
    picture = pictures / f"terminal-{theme}.png"
    picture.unlink(missing_ok=True)
    screenshot(program, picture, *THEMES[theme])
    brightness = measure(picture, "-format", "%[fx:mean]")
    # Text covers a small part of the screen: the rest is the terminal's own.
    if theme == "dark":
        assert brightness < 0.15, brightness
    else:
        assert brightness > 0.85, brightness
    # Saturated pixels: the listing's colours are there.
    saturation = measure(picture, "-colorspace", "HSL", "-channel", "G", "-separate", "-format", "%[fx:maxima]")
    assert saturation > 0.4, saturation
