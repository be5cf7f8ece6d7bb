"""The viewer in a real terminal (xterm under Xvfb) with real keys and
mouse clicks from the X server: find IEND, the context menu, a double click
on the address bar. The terminal's output is logged through script(1), so
that the offset printed at the end can be read back. The pictures are kept
in the build folder's screenshots/, dark and light."""
import shutil
import subprocess
import time

import pytest

from conftest import REPO
from test_terminal_screenshot import THEMES, measure

COLUMNS, ROWS = 120, 40

SCRIPT = r"""
set -e
xterm -bg {background} -fg {foreground} -fa 'DejaVu Sans Mono' -fs 9 -geometry {columns}x{rows}+0+0 \
      -e sh -c 'script -qfc "{program} {sample}" {log}; echo $? > {status}; sleep 60' &
terminal=$!
wait_for() {{ for i in $(seq 200); do grep -q "$1" {log} 2>/dev/null && return 0; sleep 0.1; done; return 1; }}
wait_for 'png.lua'
# Without a window manager the keys go where the pointer is.
window=$(xdotool search --sync --pid $terminal | head -1)
eval $(xdotool getwindowgeometry --shell $window)
cell_x=$((WIDTH / {columns})); cell_y=$((HEIGHT / {rows}))
at() {{ xdotool mousemove --window $window $(( $1 * cell_x + cell_x / 2 )) $(( $2 * cell_y + cell_y / 2 )); }}
at 60 30
sleep 0.5
xdotool key ctrl+f
sleep 0.5
xdotool type IEND
xdotool key Return
sleep 1
import -window $window "{find}"
at 60 10; xdotool click 3
sleep 1
import -window $window "{menu}"
xdotool key --delay 200 Escape Home
sleep 0.5
at 2 1; xdotool click --repeat 2 --delay 80 1
for i in $(seq 100); do [ -s {status} ] && break; sleep 0.1; done
kill $terminal
"""


@pytest.mark.parametrize("theme", THEMES)
def test_the_viewer_in_a_real_terminal(program, pictures, tmp_path, theme):
    for tool in ("xvfb-run", "xterm", "xdotool", "import", "convert", "script"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is needed (scripts/setup --tests installs it)")
    find, menu = pictures / f"viewer-find-{theme}.png", pictures / f"viewer-menu-{theme}.png"
    log, status = tmp_path / "terminal.log", tmp_path / "status"
    for picture in (find, menu):
        picture.unlink(missing_ok=True)
    background, foreground = THEMES[theme]
    script = SCRIPT.format(background=background, foreground=foreground, columns=COLUMNS, rows=ROWS,
                           program=program, sample=REPO / "samples" / "sample.png", log=log, status=status,
                           find=find, menu=menu)
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "LANG": "C.UTF-8",
           "XDG_CONFIG_HOME": str(tmp_path / "config"), "XDG_DATA_HOME": str(tmp_path / "data")}
    run = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1100x700x24", "sh", "-c", script], env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    output = log.read_text(errors="replace")
    # The double click on the address bar of the second line went to its
    # offset, and the viewer ended well.
    assert status.read_text().strip() == "0", output[-500:]
    assert "goto 0x00000008" in output, output[-500:]
    for picture in (find, menu):
        assert picture.exists()
        brightness = measure(picture, "-format", "%[fx:mean]")
        assert brightness < 0.25 if theme == "dark" else brightness > 0.75, (picture, brightness)
    # The listing's colours, and the marked bytes and the menu as blocks of
    # the other brightness: a picture of the found line differs from the menu's.
    assert measure(find, "-colorspace", "HSL", "-channel", "G", "-separate", "-format", "%[fx:maxima]") > 0.4
    difference = float(subprocess.run(["compare", "-metric", "AE", str(find), str(menu), "null:"],
                                      capture_output=True, text=True).stderr.split()[0])
    assert difference > 1000
