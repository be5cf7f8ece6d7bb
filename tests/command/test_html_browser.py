"""The HTML page in a real browser (headless Chromium, no network): folds,
keys, find, the offset of a clicked line, hostile template text, and a
listing of a million lines."""
import json
import os
import shutil
import subprocess
import time

import pytest

selenium = pytest.importorskip("selenium")
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

BASE = 0x10
TEMPLATE = r"""-- A page to click through
PrintName('outer') StartFolding() CrLf()
for i = 1, 3 do ReadBytes(4) PrintName('inside' .. i) CrLf() end
EndFolding()
PrintName('after') CrLf()
print('Needle here')
print('needles everywhere')
print('</script><script>window.pwned = 1</script>')
print('<img src=x onerror="window.pwned = 2"> & <b>bold</b>')
"""


def find_browser():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        if shutil.which(name):
            return shutil.which(name)
    return None


@pytest.fixture(scope="module")
def browser():
    binary, driver = find_browser(), shutil.which("chromedriver")
    if not binary or not driver:
        pytest.fail("chromium and chromium-driver are needed (scripts/setup installs them)")
    options = webdriver.ChromeOptions()
    options.binary_location = binary
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1100,700", "--no-first-run", "--disable-extensions",
                     "--disable-background-networking", "--proxy-server=127.0.0.1:9"):
        options.add_argument(argument)
    session = webdriver.Chrome(service=Service(driver), options=options)
    yield session
    session.quit()


def make(program, templates, tmp_path, source, *extra, listing=True):
    """The page of a template's run, and the same run's lines as JSON."""
    script = templates("page.lua", source)
    data = tmp_path / "data.bin"
    data.write_bytes(bytes(range(64)))
    arguments = [str(program), "--templates", str(templates.folder), "-t", str(script), "-o", str(BASE), *extra,
                 str(data)]
    page = tmp_path / "page.html"
    with open(page, "wb") as out:
        run = subprocess.run(arguments + ["--format", "html"], stdout=out, stderr=subprocess.PIPE, timeout=300)
    assert run.returncode == 0, run.stderr
    if not listing:
        return page, None
    listing = subprocess.run(arguments + ["--format", "json"], capture_output=True, text=True, timeout=300)
    lines = [json.loads(line) for line in listing.stdout.splitlines()][:-1]
    return page, lines


def rows(browser):
    return [row.text for row in browser.find_elements(By.CSS_SELECTOR, "#fs-rows .row")]


def row_holding(browser, text):
    for row in browser.find_elements(By.CSS_SELECTOR, "#fs-rows .row"):
        if text in row.text:
            return row
    raise AssertionError(f"no row holds {text!r}: {rows(browser)}")


def current(browser):
    return browser.find_element(By.CSS_SELECTOR, "#fs-rows .row.cur").text


def test_folds_keys_find_offsets_and_escaping(browser, program, templates, tmp_path, pictures):
    page, lines = make(program, templates, tmp_path, TEMPLATE)
    browser.get(page.as_uri())
    assert browser.title == f"{tmp_path / 'data.bin'} - fieldscope"
    shown = rows(browser)
    assert any("inside2" in r for r in shown) and shown[0].startswith("00000000")

    # A click on the fold marker closes the fold and hides its lines; another opens it.
    marker = row_holding(browser, "outer").find_element(By.CSS_SELECTOR, ".fold")
    marker.click()
    assert not any("inside" in r for r in rows(browser)), rows(browser)
    assert any("after" in r for r in rows(browser))
    row_holding(browser, "outer").find_element(By.CSS_SELECTOR, ".fold").click()
    assert any("inside3" in r for r in rows(browser))

    # The keyboard: Left closes the current header's fold, Right opens it,
    # Down moves into it.
    row_holding(browser, "outer").click()
    view = browser.find_element(By.ID, "fs-view")
    view.send_keys(Keys.ARROW_LEFT)
    assert not any("inside" in r for r in rows(browser))
    view.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_DOWN, Keys.ARROW_DOWN)
    assert "inside2" in current(browser)
    # Closing the fold around the current line makes its header current.
    row_holding(browser, "outer").find_element(By.CSS_SELECTOR, ".fold").click()
    assert "outer" in current(browser)
    row_holding(browser, "outer").find_element(By.CSS_SELECTOR, ".fold").click()

    # A click reports the line's absolute offset: where the template started
    # plus the line's own offset.
    for text in ("inside1", "inside3", "after"):
        row_holding(browser, text).click()
        number = next(i for i, line in enumerate(lines) if line["text"].startswith(text))
        status = browser.find_element(By.ID, "fs-status")
        assert int(status.get_attribute("data-offset")) == BASE + lines[number]["offset"], status.text
        assert f"Line {number + 1}: offset 0x{BASE + lines[number]['offset']:08X}" in status.text

    # Find: ignoring case and matching whole words, then with case.
    find = browser.find_element(By.ID, "fs-find")
    browser.find_element(By.ID, "fs-word").click()
    find.send_keys("needle", Keys.ENTER)
    assert "Needle here" in current(browser)
    assert browser.find_element(By.CSS_SELECTOR, ".row.cur .hit").text == "Needle"
    browser.find_element(By.ID, "fs-word").click()
    browser.find_element(By.ID, "fs-case").click()
    find.send_keys(Keys.ENTER)
    assert "needles everywhere" in current(browser)
    # Found inside a closed fold: the fold opens.
    browser.find_element(By.ID, "fs-collapse").click()
    assert not any("inside" in r for r in rows(browser))
    find.clear()
    find.send_keys("inside2", Keys.ENTER)
    assert "inside2" in current(browser)

    # Template text stays text.
    assert any("</script><script>window.pwned = 1</script>" in r for r in rows(browser))
    assert any('<img src=x onerror="window.pwned = 2"> & <b>bold</b>' in r for r in rows(browser))
    assert browser.execute_script("return window.pwned === undefined")
    assert not browser.find_elements(By.TAG_NAME, "img")
    assert not browser.find_elements(By.CSS_SELECTOR, "#fs-rows b")
    browser.save_screenshot(str(pictures / "html-page.png"))


def test_a_million_lines_stay_responsive(browser, program, templates, tmp_path, pictures):
    source = ("PrintName('all') StartFolding() CrLf()\n"
              "for i = 1, 1000000 do PrintName('line' .. i) CrLf() end\nEndFolding()\n")
    page, _ = make(program, templates, tmp_path, source, "--timeout", "600", listing=False)
    started = time.monotonic()
    browser.get(page.as_uri())
    assert browser.execute_script("return window.fieldscope.lines") >= 1000001
    loaded = time.monotonic() - started
    assert loaded < 60, loaded
    assert browser.execute_script("return document.querySelectorAll('#fs-rows .row').length") < 200

    view = browser.find_element(By.ID, "fs-view")
    row_holding(browser, "line1").click()
    started = time.monotonic()
    view.send_keys(Keys.END, Keys.ARROW_UP)
    assert current(browser).endswith("line1000000 ")
    find = browser.find_element(By.ID, "fs-find")
    find.send_keys("line500000", Keys.ENTER)
    assert current(browser).endswith("line500000 ")
    row_holding(browser, "line500000")
    browser.find_element(By.ID, "fs-collapse").click()
    assert browser.execute_script("return window.fieldscope.visibleLines()") == 2
    assert time.monotonic() - started < 10
    browser.find_element(By.ID, "fs-expand").click()
    browser.save_screenshot(str(pictures / "html-million.png"))
