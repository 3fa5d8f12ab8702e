#!/usr/bin/env python3
"""Drives the pages of address_layout --html in a real browser, headless.

usage: page_test.py --tool ADDRESS_LAYOUT [--screenshots DIR] [--sizes full|smoke]
                    [--axe AXE_MIN_JS] [--many MANY_MAPPINGS]

Writes the page of one run, of --steps, of --runs 20 and of --steps --runs
5 in a scratch directory, opens each in Debian's chromium through
chromedriver (python3-selenium), and checks what a lecturer would: it loads
with no message on the console and no request for anything but itself; the
six lines are there, each in the mapping that the tool's own table puts it
in; pointing at a mapping shows its detail; the to-scale view keeps its
stated rule; the slider goes through every step and each shows the map of
that step as the JSON has it, and what changed in the JSON's words; the keys
move a step; the study's two runs are the JSON's, and "Predict first" hides
the answers until each is clicked.

Then, for each view (the comparison's of --compare too), at each size a hall uses (1024 x 768, 1280 x 800, 1920
x 1080, 150 % and 200 % zoom, 400 x 800; with --sizes smoke, two of them):
no address or file name overflows its box or the window, is covered, or is
cut with an ellipsis, and the map's and lines' text is at least 18 px;
axe-core (--axe, npm's axe.min.js) finds no violation; "Predict first"
leaves no answer in the visible text. Printed to PDF on A4 and on Letter,
each view's text holds every line (pdftotext, poppler-utils); with
JavaScript off, the page holds the lines and their mappings. A study's page
and its --json, made from one study, show the same figures. With --many
(bench/many_mappings.cpp), a timeline of 10,000 mappings keeps all six
lines, the brk and the first mapping of each file.

With --screenshots, a picture of each view at 1280 x 720 goes in DIR
(docs/ keeps them: html_place.png, html_steps.png, html_runs.png).

Exits 77 (skipped) where chromium, chromedriver or selenium is missing;
a check whose tool (axe-core, pdftotext) is missing is skipped, and says so.
"""

import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return ok


def browser(scratch):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + tempfile.mkdtemp(dir=scratch, prefix="profile."),
                 "--window-size=1280,720", "--hide-scrollbars"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")   # chromium's sandbox refuses root
    options.binary_location = CHROMIUM
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service(DRIVER), options=options)


def long_named_program(args, scratch):
    """The address_report beside the tool, copied to a folder whose name is
    wider than a narrow window: a class's clone or a student's home folder
    can be that long, and the page shows the program's path."""
    folder = os.path.join(scratch, "a_folder_whose_name_is_one_word_wider_than_a_narrow_window_shows_whole")
    os.makedirs(folder)
    program = os.path.join(folder, "address_report")
    shutil.copy2(os.path.join(os.path.dirname(args.tool), "address_report"), program)
    return program


def write_page(args, scratch, name, extra):
    path = os.path.join(scratch, name)
    run = subprocess.run([args.tool, "--html", path] + extra + ["--", args.program], cwd=scratch,
                         capture_output=True, text=True, timeout=600)
    if not check(run.returncode == 0, "%s: address_layout %s exited %d: %s" % (name, " ".join(extra),
                                                                                run.returncode, run.stderr)):
        return None, run.stdout
    return path, run.stdout


def page_data(path):
    text = open(path, encoding="utf-8").read()
    m = re.search(r'<script type="application/json" id="data">(.*?)</script>', text, re.S)
    return json.loads(m.group(1))


def load(driver, path):
    driver.get_log("performance")
    driver.get("file://" + path)
    time.sleep(0.3)
    url = "file://" + path
    for entry in driver.get_log("browser"):
        check(False, "%s: the console says %s" % (os.path.basename(path), entry["message"]))
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        # What the page asked for; the browser's own pages ask for their own.
        if message["method"] == "Network.requestWillBeSent" and message["params"].get("documentURL") == url:
            asked = message["params"]["request"]["url"]
            check(asked == url or asked.startswith("data:"),
                  "%s: asked for %s, outside the file" % (os.path.basename(path), asked))


def fits(driver, what):
    # The page scrolls down where its panels stack, never sideways.
    size = driver.execute_script("return [document.documentElement.scrollWidth, innerWidth]")
    check(size[0] <= size[1], "%s: the view scrolls sideways at 1280 x 720: %r" % (what, size))


# The sizes a hall uses: a window's CSS pixels and its zoom.
SIZES = [("1024x768", 1024, 768, 1.0), ("1280x800", 1280, 800, 1.0), ("1920x1080", 1920, 1080, 1.0),
         ("1280x800 at 150 %", 1280, 800, 1.5), ("1280x800 at 200 %", 1280, 800, 2.0),
         ("1024x768 at 150 %", 1024, 768, 1.5), ("400x800", 400, 800, 1.0)]
SMOKE = ["1024x768", "400x800"]


def sized(driver, width, height, zoom):
    """The window as a browser zoomed by zoom shows it: fewer CSS pixels,
    each larger."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": round(width / zoom), "height": round(height / zoom), "deviceScaleFactor": zoom, "mobile": False})


# Every address and file name of the shown view: whether it is cut (its
# box, or one that clips it, ends before it does; an ellipsis), covered by
# something else, or off the window; and the map's and lines' type.
WHOLE = """
const view = document.querySelector('.view.shown') || document.body;
const bad = [];
const W = innerWidth, H = innerHeight;
if (document.documentElement.scrollWidth > W + 1)
    bad.push('the page scrolls sideways: ' + document.documentElement.scrollWidth + ' > ' + W);
for (const e of view.querySelectorAll('.addr, .fname')) {
    const rects = [...e.getClientRects()].filter(r => r.width > 0 && r.height > 0);
    if (!rects.length || (e.checkVisibility && !e.checkVisibility({visibilityProperty: true, contentVisibilityAuto: true})))
        continue;   // not shown: in a closed table
    const text = e.textContent;
    if (e.classList.contains('addr') && rects.length > 1)
        bad.push(text + ' is broken over lines');
    for (let a = e; a && a !== document.body; a = a.parentElement) {
        const cs = getComputedStyle(a);
        if (cs.textOverflow === 'ellipsis')
            bad.push(text + ' may be cut with an ellipsis');
        if (a !== e && (cs.overflowX !== 'visible')) {
            const box = a.getBoundingClientRect();
            for (const r of rects)
                if (r.left < box.left - 1 || r.right > box.left + a.clientWidth + 1 + (a.clientLeft || 0))
                    bad.push(text + ' overflows its box ' + a.tagName + '.' + a.className + ': ' + r.left + '-' + r.right + ' in ' + box.left + '-' + (box.left + a.clientWidth));
        }
    }
    for (const r of rects) {
        if (r.left < -1 || r.right > W + 1)
            bad.push(text + ' overflows the window: ' + r.left + '-' + r.right + ' of ' + W);
        const parent = e.parentElement.getBoundingClientRect();
        if (r.right > parent.right + 1 && getComputedStyle(e.parentElement).display !== 'inline')
            bad.push(text + ' overflows its parent ' + e.parentElement.className + ': ' + r.right + ' > ' + parent.right);
        const x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        // Scrolled out of a panel that scrolls down (the detail, taller than
        // the window): seen when the panel is scrolled, not covered.
        let inSight = true;
        for (let a = e.parentElement; a && a !== document.body; a = a.parentElement)
            if (getComputedStyle(a).overflowY !== 'visible') {
                const box = a.getBoundingClientRect();
                inSight = inSight && y > box.top && y < box.bottom;
            }
        if (inSight && y > 0 && y < H && x > 0 && x < W) {
            const hit = document.elementFromPoint(x, y);
            if (hit && !e.contains(hit) && !hit.contains(e))
                bad.push(text + ' is covered by ' + hit.tagName + '.' + hit.className);
        }
    }
}
for (const e of view.querySelectorAll('.row > .label, .line, .stepsaid')) {
    if (!e.getClientRects().length)
        continue;
    const px = parseFloat(getComputedStyle(e).fontSize);
    if (px < 18)
        bad.push((e.textContent || '').slice(0, 40) + ' is ' + px + ' px, under 18');
}
return bad;
"""


def whole(driver, what):
    """Checks the shown view, a screen at a time from the top."""
    bad = []
    height = driver.execute_script("return document.documentElement.scrollHeight")
    screen = driver.execute_script("return innerHeight")
    y = 0
    while True:
        driver.execute_script("window.scrollTo(0, arguments[0])", y)
        bad += driver.execute_script(WHOLE)
        y += screen
        if y >= height or y > 8 * screen:
            break
    driver.execute_script("window.scrollTo(0, 0)")
    bad = sorted(set(bad))
    check(not bad, "%s: %d addresses or names are not whole, or type is small: %s" % (what, len(bad), bad[:6]))


def axe(driver, source, what):
    if not source:
        return
    driver.execute_script(source)
    result = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map(v => v.id + ': ' +"
        " v.nodes.slice(0, 3).map(n => n.target.join(' ')).join(', ')))).catch(e => done(['axe failed: ' + e]));")
    check(not result, "%s: axe-core finds %s" % (what, result))


def views_of(driver):
    return [b.get_attribute("id") for b in driver.find_elements("css selector", "#views [role=tab]")]


def check_sizes(driver, path, sizes, axe_source):
    """Each view of the page at each size."""
    name = os.path.basename(path)
    load(driver, path)
    for label, width, height, zoom in sizes:
        sized(driver, width, height, zoom)
        for tab in views_of(driver):
            driver.find_element("id", tab).click()
            what = "%s, %s, %s" % (name, tab[4:], label)
            whole(driver, what)
            axe(driver, axe_source, what)
            # The detail of a line, shown: its sentences whole too.
            lines = [l for l in driver.find_elements("css selector", ".view.shown .line") if l.is_displayed()]
            if lines:
                driver.execute_script("arguments[0].scrollIntoView(); arguments[0].focus()", lines[0])
                whole(driver, what + ", a line's detail shown")
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def check_predict(driver, path):
    """Predicting, the study's view shows no answer until asked, one at a
    time or all."""
    load(driver, path)
    if "tab-study" in views_of(driver):
        driver.find_element("id", "tab-study").click()
    study = page_data(path)["study"]
    view = driver.find_element("id", "view-study")
    driver.find_element("id", "predict").click()
    shown = view.text
    answers = re.findall(r"0x[0-9A-Fa-f]{3,}|[KMGTPE]iB|\b\d+ bytes|\b\d+\.\d\b", shown)
    check(not answers, "predicting, no address, distance or figure is visible: %r" % answers[:8])
    for f in study["findings"]:
        check(f not in shown, "predicting, the finding is hidden: %r" % f)
    hidden = driver.find_elements("css selector", "#view-study .hidden-answer")
    cells = driver.find_elements("css selector", "#matrix .hidden-answer")
    check(len(cells) == len(study["rows"]) * (len(study["rows"]) - 1), "every cell of the matrix is hidden: %d" % len(cells))
    check(len(driver.find_elements("css selector", "#findings .hidden-answer")) == len(study["findings"]),
          "every finding is hidden")
    if cells:
        cells[0].click()
        check(len(driver.find_elements("css selector", "#view-study .hidden-answer")) == len(hidden) - 1,
              "a click shows one answer")
    driver.find_element("id", "show-all").click()
    check(not driver.find_elements("css selector", "#view-study .hidden-answer"), "Show all answers shows them all")
    check(all(f in view.text for f in study["findings"]), "and the findings with them")
    driver.find_element("id", "predict").click()


def check_print(driver, path, lines, ranges):
    """Printed on A4 and on Letter, the page's text holds every line, and
    the map's table is open: every mapping's range."""
    pdftotext = shutil.which("pdftotext")
    if not pdftotext:
        print("skipped: the printed text (pdftotext, poppler-utils, is not installed)")
        return
    load(driver, path)
    name = os.path.basename(path)
    for paper, w, h in [("A4", 8.27, 11.69), ("Letter", 8.5, 11.0)]:
        pdf = base64.b64decode(driver.execute_cdp_cmd("Page.printToPDF", {
            "paperWidth": w, "paperHeight": h, "printBackground": True})["data"])
        out = subprocess.run([pdftotext, "-", "-"], input=pdf, capture_output=True, timeout=120).stdout.decode()
        flat = re.sub(r"\s+", " ", out)
        for line in lines:
            check(line in flat, "%s printed on %s holds the line %r" % (name, paper, line))
        missing = [r for r in ranges if r not in flat.replace("- ", "-")]
        check(not missing, "%s printed on %s holds its map's table whole: missing %r" % (name, paper, missing[:4]))
        check("Presentation" not in flat and "Predict first" not in flat, "%s printed on %s leaves out the controls" % (name, paper))


def check_no_script(driver, path, lines, holders):
    """With JavaScript off, the lines and their mappings, as plain HTML."""
    driver.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
    try:
        driver.get("file://" + path)
        shown = re.sub(r"\s+", " ", driver.find_element("tag name", "body").text)
        for line, holder in zip(lines, holders):
            check(line in shown, "%s without JavaScript holds the line %r" % (os.path.basename(path), line))
            check(holder in shown, "%s without JavaScript holds its mapping %r" % (os.path.basename(path), holder))
    finally:
        driver.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})


def check_figures(driver, tool, scratch):
    """A study's page and its --json, from one study: every figure that the
    page shows is the JSON's, under the JSON's name."""
    path = os.path.join(scratch, "figures.html")
    run = subprocess.run([tool, "--runs", "12", "--json", "--html", path], cwd=scratch, capture_output=True, text=True,
                         timeout=600)
    if not check(run.returncode == 0, "--runs 12 --json --html exited %d: %s" % (run.returncode, run.stderr)):
        return
    study = json.loads(run.stdout)
    load(driver, path)
    rows = {r["name"]: r for r in study["rows"]}
    shown = driver.execute_script(
        "return [...document.querySelectorAll('#figures td[data-figure]')].map(td => [td.parentElement.firstChild.textContent,"
        " td.dataset.figure, td.textContent])")
    check(len(shown) >= 4 * len(rows), "the page shows the figures of each row: %d" % len(shown))
    for row, name, said in shown:
        value = rows[row]
        for part in name.split("."):
            value = value.get(part) if isinstance(value, dict) else None
        want = "none" if value is None else ("%.1f" % value if name.endswith("bits") else
                                             "%.3f" % value if isinstance(value, float) else str(value))
        check(said == want, "%s's %s is %r on the page, %r in the JSON" % (row, name, said, want))
    check(any(n == "span_bits" for _, n, _ in shown), "the page shows each row's span")
    pairs = {}
    for p in study["pairs"]:
        pairs[(p["a"], p["b"])] = p["left_of_b_once_a_known_bits"]
        pairs[(p["b"], p["a"])] = p["left_of_a_once_b_known_bits"]
    cells = driver.execute_script(
        "return [...document.querySelectorAll('#matrix td[data-a]')].map(td => [td.dataset.a, td.dataset.b, td.textContent])")
    check(len(cells) == len(rows) ** 2, "a cell for each pair of rows")
    for a, b, said in cells:
        if a == b:
            continue
        want = pairs.get((a, b))
        check(said == ("none" if want is None else "%.1f" % want),
              "the matrix's %s to %s is %r, the JSON's %r" % (a, b, said, want))
    findings = driver.find_elements("css selector", "#findings li")
    check([text(f) for f in findings] == study["findings"], "the page's findings are the JSON's")


def check_many(driver, tool, program, scratch):
    """A timeline of 10,000 mappings keeps what the lesson needs."""
    path = os.path.join(scratch, "many.html")
    run = subprocess.run([tool, "--steps", "--html", path, program], cwd=scratch, capture_output=True,
                         text=True, timeout=900, env=dict(os.environ, MAPPINGS="10000"))
    if not check(run.returncode == 0, "--steps of 10,000 mappings exited %d: %s" % (run.returncode, run.stderr[-400:])):
        return
    timeline = page_data(path)["steps"]
    steps = timeline["steps"]
    written = [s["text"].strip() for s in steps if s["what"] == "line"]
    check(len(written) == 6, "all six lines are kept: %r" % written)
    check(any(s["call"] == "brk" and s["what"] == "call" and s["changes"] for s in steps), "a brk that moved the break is kept")
    check(timeline["not_kept"] > 0 and sum(d["steps"] for d in timeline["dropped"]) == timeline["not_kept"],
          "the steps not kept are counted where they were")
    files = {m["name"] for m in timeline["final_map"] if m["name"].startswith("/")}
    appeared = {c["name"] for s in steps for c in s["changes"] if c["kind"] == "appeared"} | \
        {m["name"] for m in steps[0].get("mappings", [])}
    check(files <= appeared, "each file's first mapping is kept: missing %r" % (files - appeared))
    load(driver, path)
    check("not kept" in text(driver.find_element("id", "steps-dropped")), "the page says how many steps were not kept")
    slider = driver.find_element("id", "step-slider")
    driver.execute_script("arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input'))",
                          slider, len(steps))
    check(len(driver.find_elements("css selector", "#view-steps .line")) == 6, "its last step shows the six lines")


def text(element):
    return element.get_attribute("textContent")


def ranges_of(mappings):
    return ["%x-%x" % (int(m["start"], 16), int(m["end"], 16)) for m in mappings]


def table_rows(driver, view, perms=False):
    """The map's table as it stands: each row's range, and its permissions
    where asked."""
    # In one request of the browser, not one a row: a timeline asks at each step.
    return driver.execute_script(
        "return [...document.querySelectorAll('#view-' + arguments[0] + ' .astable tbody tr')]"
        ".map(r => r.cells[0].textContent + (arguments[1] ? ' ' + r.cells[2].textContent : ''))", view, perms)


def check_place(driver, path, stdout, screenshots):
    from selenium.webdriver.common.action_chains import ActionChains

    load(driver, path)
    data = page_data(path)["place"]
    # The six lines, as the tool's table has them, each beside its mapping.
    table = [l for l in stdout.splitlines() if re.match(r"^[A-Z ]+: 0x[0-9A-F]+ ", l)]
    check(len(table) == 6, "the tool's table has six lines: %r" % table)
    shown = driver.find_elements("css selector", "#view-place .line")
    check([text(s)[1:] if text(s)[:1].isdigit() else text(s) for s in shown] != [], "the page shows lines")
    by_text = {}
    for s in shown:
        t = re.sub(r"^\d+", "", text(s).split(", in ")[0])
        row = s.find_element("xpath", "ancestor::div[contains(@class, 'row')]")
        by_text[t] = text(row.find_element("css selector", ".label"))
    check(len(shown) == 6, "six lines on the map, not %d" % len(shown))
    for line in table:
        said, mapping = re.match(r"^(\S.*?: 0x[0-9A-F]+)\s+(\S+)", line).groups()
        check(said in by_text, "line %r is on the map" % said)
        check(by_text.get(said, "").startswith(mapping), "line %r is drawn in %s, as the table says, not in %r"
              % (said, mapping, by_text.get(said)))
    if screenshots:
        driver.save_screenshot(os.path.join(screenshots, "html_place.png"))
    # Pointing at the mapping that holds the first HEAP line ([heap], or
    # under another allocator one of its own) shows its detail.
    first_heap = [l for l in data["lines"] if l["label"] == "HEAP"]
    heap = data["mappings"][first_heap[0]["mapping"]]
    row = [r for r in driver.find_elements("css selector", "#view-place .row.mapping")
           if r.get_attribute("data-first") == str(first_heap[0]["mapping"])][0]
    ActionChains(driver).move_to_element(row.find_element("css selector", ".label")).perform()
    detail = text(driver.find_element("css selector", "#view-place aside.detail"))
    check((heap["name"] or "anonymous") in detail and heap["start"] in detail and heap["end"] in detail
          and heap["perms"] in detail,
          "hovering over %s shows its range and permissions: %r" % (heap["name"] or "(anonymous)", detail))
    # And a line's, with the offset into its mapping.
    line = [s for s in shown if "HEAP" in text(s)][0]
    ActionChains(driver).move_to_element(line).perform()
    detail = text(driver.find_element("css selector", "#view-place aside.detail"))
    said = [l for l in data["lines"] if l["address"] in detail]
    check(said and all(p in detail for p in said[0]["inside"]["phrases"]) and said[0].get("to_next", "") in detail,
          "hovering over a HEAP line shows its address, and what lies there in the table's words: %r" % detail)
    check("{" not in detail and "size_word" not in detail, "the detail is in words, not JSON: %r" % detail)
    # From the keyboard: Tab reaches a mapping, and its detail shows.
    from selenium.webdriver.common.keys import Keys
    driver.refresh()
    ActionChains(driver).move_to_element(driver.find_element("css selector", "h1")).perform()
    for _ in range(10):
        ActionChains(driver).send_keys(Keys.TAB).perform()
        focused = driver.switch_to.active_element
        if "mapping" in (focused.get_attribute("class") or "").split():
            break
    check("mapping" in (focused.get_attribute("class") or "").split(), "Tab reaches a mapping")
    label = text(focused.find_element("css selector", ".label"))
    check(label.split()[0] in text(driver.find_element("css selector", "#view-place aside.detail")).replace(" to ", "-")
          .replace("0x", "").lower(), "the detail shows the mapping that Tab reached, %r: %r"
          % (label, text(driver.find_element("css selector", "#view-place aside.detail"))))
    ActionChains(driver).send_keys(Keys.ENTER).perform()
    check("selected" in focused.get_attribute("class"), "Enter keeps a mapping chosen")
    # To scale: every mapping a row, each as high as the rule says.
    driver.find_element("css selector", "#view-place .scale").click()
    rows = driver.find_elements("css selector", "#view-place .row.mapping")
    check(len(rows) == len(data["mappings"]), "to scale, each of %d mappings has a row, not %d"
          % (len(data["mappings"]), len(rows)))
    import math
    for r in rows:
        first = int(r.get_attribute("data-first"))
        m = data["mappings"][first]
        size = int(m["end"], 16) - int(m["start"], 16)
        want = 22 + 6 * max(0, math.log2(size) - 12)
        held = len(r.find_elements("css selector", ".line"))
        got = r.size["height"]
        # as the rule says, or where its words need more room, as high as they
        words = r.find_element("css selector", ".label").size["height"]
        check(abs(got - max(want, 20 * held + 6)) <= 2 or (got > want and got <= max(words, 20 * held + 6) + 8),
              "to scale, %s (%d bytes) is %.0f px high, not %.0f" % (m["name"] or "(anonymous)", size, got, want))


def expected_maps(steps):
    """Each step's map, each mapping "start-end perms": its own, or the last
    one's with its changes made (an mprotect's new permissions with them)."""
    maps, out = [], []
    for s in steps:
        if isinstance(s.get("mappings"), list):
            maps = [(int(m["start"], 16), int(m["end"], 16), m.get("perms", "")) for m in s["mappings"]]
        else:
            for c in s.get("changes", []):
                a, b = int(c["start"], 16), int(c["end"], 16)
                cut = []
                for (x, y, p) in maps:
                    if y <= a or x >= b:
                        cut.append((x, y, p))
                        continue
                    if x < a:
                        cut.append((x, a, p))
                    if y > b:
                        cut.append((b, y, p))
                if c["kind"] in ("appeared", "permissions"):
                    cut.append((a, b, c.get("perms", "")))
                elif c["kind"] == "grew":
                    near = [m for m in cut if m[1] == a or m[0] == b]
                    if near:
                        cut.remove(near[0])
                        a, b = min(a, near[0][0]), max(b, near[0][1])
                    cut.append((a, b, c.get("perms", "")))
                maps = sorted(cut)
        out.append(["%x-%x %s" % m for m in sorted(maps, reverse=True)])
    return out


def changes_only(path):
    """A copy of a timeline's page whose steps after the first hold their
    changes alone, not their maps: the page must build each map itself."""
    text = open(path, encoding="utf-8").read()
    data = page_data(path)
    for step in data["steps"]["steps"][1:]:
        step.pop("mappings", None)
    start = text.index('<script type="application/json" id="data">') + len('<script type="application/json" id="data">')
    end = text.index("</script>", start)
    copy = path.replace(".html", "_changes.html")
    with open(copy, "w", encoding="utf-8") as out:
        out.write(text[:start] + json.dumps(data).replace("<", "\\u003c") + text[end:])
    return copy


def check_steps(driver, path, screenshots, view_of_both=False, maps_from=None):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    load(driver, path)
    if view_of_both:
        driver.find_element("id", "tab-steps").click()
    steps = page_data(path)["steps"]["steps"]
    timeline = page_data(maps_from or path)["steps"]
    want = expected_maps(timeline["steps"])
    # Rebuilt step by step from the changes, the map at the end is the
    # kernel's own as the program was about to exit.
    final = ["%x-%x %s" % (int(m["start"], 16), int(m["end"], 16), m.get("perms", ""))
             for m in sorted(timeline.get("final_map") or [], key=lambda m: -int(m["start"], 16))]
    check(not final or want[-1] == final, "the map rebuilt at the last step is the kernel's at the exit")
    # The dynamic loader's mprotect of each object's relocated data: a
    # change of permissions that the page must make to the map it rebuilds.
    protected = [k for k, s in enumerate(timeline["steps"])
                 if s["shown"].startswith("mprotect") and any(c["kind"] == "permissions" for c in s["changes"])]
    check(protected, "the timeline has an mprotect step that changes a mapping's permissions")
    slider = driver.find_element("id", "step-slider")
    check(int(slider.get_attribute("max")) == len(steps), "the slider has a place for each of %d steps" % len(steps))
    heap_step = None
    for k, step in enumerate(steps):
        driver.execute_script("arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input'))",
                              slider, k + 1)
        said = text(driver.find_element("id", "step-said"))
        check(said.startswith("Step %d of %d: %s" % (k + 1, len(steps), step["shown"])),
              "step %d says what it is: %r" % (k + 1, said))
        shown = table_rows(driver, "steps", perms=True)
        check(shown == want[k], "step %d shows the map of step %d, with its permissions: %r" % (
            k + 1, k + 1, sorted(set(shown) ^ set(want[k]))[:6]))
        words = [text(li) for li in driver.find_elements("css selector", "#step-changes li")]
        check(words == [c["said"] for c in step["changes"]] or (not step["changes"] and len(words) == 1),
              "step %d says its changes in the JSON's words: %r" % (k + 1, words))
        changed = driver.find_elements("css selector", "#view-steps .row.changed")
        if any(c["kind"] in ("appeared", "grew", "permissions") for c in step["changes"]):
            check(changed, "step %d highlights what changed" % (k + 1))
        if any(c["name"] == "[heap]" and c["kind"] == "appeared" for c in step["changes"]):
            heap_step = k
        lines = driver.find_elements("css selector", "#view-steps .line")
        check(len(lines) == sum(1 for s in steps[:k + 1] if s["what"] == "line"),
              "step %d shows the lines written by then" % (k + 1))
    # The keys: from the page, and on the slider itself.
    driver.execute_script("arguments[0].value = 1; arguments[0].dispatchEvent(new Event('input'))", slider)
    driver.find_element("id", "step-said").click()
    for key, step in [(Keys.ARROW_RIGHT, 2), (Keys.ARROW_RIGHT, 3), (Keys.ARROW_LEFT, 2), (Keys.END, len(steps)),
                      (Keys.HOME, 1)]:
        ActionChains(driver).send_keys(key).perform()
        said = text(driver.find_element("id", "step-said"))
        check(said.startswith("Step %d of" % step), "a key moves to step %d: %r" % (step, said))
    slider.send_keys(Keys.ARROW_RIGHT)
    check(text(driver.find_element("id", "step-said")).startswith("Step 2 of"), "the slider's arrow keys move a step")
    # Play goes on by itself, and Pause stops it.
    play = [b for b in driver.find_elements("css selector", "#view-steps button") if text(b) == "Play"][0]
    play.click()
    waited = time.monotonic()
    while text(driver.find_element("id", "step-said")).startswith("Step 2 of") and time.monotonic() - waited < 15:
        time.sleep(0.1)
    play.click()
    now = text(driver.find_element("id", "step-said"))
    check(not now.startswith("Step 2 of"), "Play moved on by itself")
    time.sleep(2)
    check(text(driver.find_element("id", "step-said")) == now, "Pause stopped it")
    # Where the system asks for less motion, Play stops and stays off.
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-reduced-motion", "value": "reduce"}]})
    time.sleep(0.3)
    play_button = driver.find_element("id", "step-play")
    check(not play_button.is_enabled() and "reduced motion" in text(driver.find_element("id", "play-note")),
          "under prefers-reduced-motion, Play is off and says why")
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
    time.sleep(0.3)
    check(play_button.is_enabled(), "and on again without it")
    if heap_step is not None:
        driver.execute_script("arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input'))",
                              slider, heap_step + 1)
    if screenshots and not view_of_both:
        # the heap just made, in sight
        driver.execute_script("const r = document.querySelector('#view-steps .row.changed');"
                              "if (r) window.scrollTo(0, r.getBoundingClientRect().top + scrollY - 260)")
        driver.save_screenshot(os.path.join(screenshots, "html_steps.png"))
        driver.execute_script("window.scrollTo(0, 0)")


def check_study(driver, path, screenshots, view_of_both=False):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.support.ui import Select

    load(driver, path)
    if view_of_both:
        driver.find_element("id", "tab-study").click()
    study = page_data(path)["study"]
    runs = study["sample"]["runs"]
    check(len(runs) == min(20, study["reports"]), "the page holds the first %d runs" % min(20, study["reports"]))
    Select(driver.find_element("id", "run-a")).select_by_index(2)
    Select(driver.find_element("id", "run-b")).select_by_index(5 if len(runs) > 5 else 1)
    b = 5 if len(runs) > 5 else 1
    rows = driver.find_elements("css selector", "#runs-table tbody tr")
    check(len(rows) == len(study["rows"]), "a table row for each of the study's rows")
    for row, r, (x, y) in zip(rows, study["rows"], zip(runs[2], runs[b])):
        cells = [text(c) for c in row.find_elements("css selector", "td")]
        if x is None or y is None:
            continue
        check(cells[0] == x and cells[1] == y, "%s: the two runs' addresses are the JSON's: %r" % (r["name"], cells))
        d = int(y, 16) - int(x, 16)
        check(("did not move" in cells[2]) if d == 0 else ("%s0x%X" % ("+" if d > 0 else "-", abs(d)) in cells[2]),
              "%s: moved by %d, as the two addresses say: %r" % (r["name"], d, cells[2]))
    if screenshots and not view_of_both:
        driver.save_screenshot(os.path.join(screenshots, "html_runs.png"))
    # Predict first: no address and no distance until each is clicked.
    predict = driver.find_element("id", "predict")
    predict.click()
    table = driver.find_element("id", "runs-table")
    check(not re.search(r"0x[0-9A-F]{5,}|[KMGT]iB", text(table)), "predicting, the table hides every address and distance")
    hidden = driver.find_elements("css selector", "#runs-table .hidden-answer")
    if check(len(hidden) >= 3 * len(study["rows"]) - 3, "a button for each hidden answer"):
        hidden[0].click()
        check(runs[2][0] in text(table), "a click shows the one answer")
        check(len(driver.find_elements("css selector", "#runs-table .hidden-answer")) == len(hidden) - 1,
              "and only that one")
    predict.click()
    check(runs[2][1] in text(table) and not driver.find_elements("css selector", "#runs-table .hidden-answer"),
          "the switch shows them all again")
    # The matrix, one row at a time.
    names = [r["name"] for r in study["rows"]]
    for i in (0, 2):
        tr = driver.find_elements("css selector", "#matrix tbody tr")[i]
        ActionChains(driver).move_to_element(tr).perform()
        reading = text(driver.find_element("id", "reading"))
        together = [p["b"] if p["a"] == names[i] else p["a"] for p in study["pairs"]
                    if names[i] in (p["a"], p["b"]) and p["distinct"] == 1]
        check(reading.startswith(names[i]) and all(n in reading.split("apart from")[0] for n in together),
              "hovering over %s's row reads it: %r (moves with %r)" % (names[i], reading, together))
        check("reading" in tr.get_attribute("class"), "the row read is marked")


def check_compare(driver, path, screenshots):
    """--compare's page: both maps, the outlined mappings, the lines' table and Predict first."""
    load(driver, path)
    doc = page_data(path)["compare"]
    for side in ("a", "b"):
        rows = driver.find_elements("css selector", "#compare-%s .row.mapping" % side)
        check(len(rows) > 0, "%s's map is drawn" % side)
    outlined = driver.find_elements("css selector", "#compare-b .row.changed")
    differing = [l for l in doc["lines"] if l["differs"]]
    only = [m for m in doc["maps"] if m["what"] == "only_in_b"]
    check(bool(outlined) == bool(differing or only), "B's map outlines what differs: %d rows" % len(outlined))
    table = driver.find_element("id", "compare-lines")
    rows = table.find_elements("css selector", "tbody tr")
    check(len(rows) == len(doc["lines"]), "a row of the table for each line")
    for row, l in zip(rows, doc["lines"]):
        cells = [text(c) for c in row.find_elements("css selector", "td")]
        check(cells[0] == l["label"] and l["a"]["address"] in cells[1] and l["b"]["address"] in cells[2],
              "%s: both addresses are the JSON's: %r" % (l["label"], cells))
        check(cells[3] == (", ".join(l["differs"]) or "alike"), "%s: what differs is the JSON's: %r" % (l["label"], cells))
    fits(driver, "the comparison")
    if screenshots:
        driver.save_screenshot(os.path.join(screenshots, "html_compare.png"))
    predict = driver.find_element("id", "compare-predict")
    predict.click()
    hidden = driver.find_elements("css selector", "#compare-lines .hidden-answer")
    check(len(hidden) == len(doc["lines"]), "predicting, what differs is hidden for every line")
    check(not driver.find_elements("css selector", "#view-compare .row.changed"), "predicting, nothing is outlined")
    check(not any(s in text(driver.find_element("id", "compare-summary")) for s in doc["summary"]),
          "predicting, the sentences are hidden")
    # What differs, as the reader sees it: no column of the table says it.
    said = [text(row.find_elements("css selector", "td")[3])
            for row in driver.find_elements("css selector", "#compare-lines tbody tr")]
    check(not [w for w in said if w == "alike" or any(d in w for l in doc["lines"] for d in l["differs"])],
          "predicting, no line says what differs: %r" % said)
    if len(hidden) > 2:
        driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", hidden[2])
        hidden[2].click()
        check(len(driver.find_elements("css selector", "#compare-lines .hidden-answer")) == len(hidden) - 1,
              "a click shows the one answer")
    predict.click()
    check(not driver.find_elements("css selector", "#view-compare .hidden-answer"), "the switch shows them all again")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--screenshots")
    parser.add_argument("--sizes", choices=["full", "smoke"], default="full")
    parser.add_argument("--axe", help="axe-core's axe.min.js")
    parser.add_argument("--many", help="bench/many_mappings, built")
    args = parser.parse_args()
    args.tool = os.path.abspath(args.tool)
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("skipped: python3-selenium is not installed")
        return SKIP
    for what, path in [("chromium", CHROMIUM), ("chromium-driver", DRIVER)]:
        if not os.access(path, os.X_OK):
            print("skipped: %s is not installed" % what)
            return SKIP
    axe_source = None
    if args.axe and os.path.exists(args.axe):
        axe_source = open(args.axe, encoding="utf-8").read()
    else:
        print("skipped: the accessibility checks (axe-core's axe.min.js is not at %s; .ci/run installs it with npm)"
              % (args.axe or "a path given with --axe"))
    sizes = [s for s in SIZES if args.sizes == "full" or s[0] in SMOKE]
    scratch = tempfile.mkdtemp(prefix="html_page_test.")
    driver = None
    args.program = long_named_program(args, scratch)
    try:
        place, out = write_page(args, scratch, "place.html", [])
        steps, _ = write_page(args, scratch, "steps.html", ["--steps"])
        runs, _ = write_page(args, scratch, "runs.html", ["--runs", "30"])
        both, _ = write_page(args, scratch, "both.html", ["--steps", "--runs", "5"])
        compared, _ = write_page(args, scratch, "compare.html", ["--compare", "--no-random-b"])
        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
        driver = browser(scratch)
        if place:
            check_place(driver, place, out, args.screenshots)
        if steps:
            check_steps(driver, steps, args.screenshots)
            check_steps(driver, changes_only(steps), None, maps_from=steps)
        if runs:
            check_study(driver, runs, args.screenshots)
        if both:
            check_steps(driver, both, None, view_of_both=True)
            check_study(driver, both, None, view_of_both=True)
        for path in (place, steps, runs, both, compared):
            if path:
                check_sizes(driver, path, sizes, axe_source)
        for path in (runs, both):
            if path:
                check_predict(driver, path)
        if place:
            data = page_data(place)["place"]
            lines = [l["text"] for l in data["lines"]]
            holders = [ranges_of([data["mappings"][l["mapping"]]])[0] for l in data["lines"]]
            check_print(driver, place, lines, ranges_of(data["mappings"]))
            check_no_script(driver, place, lines, holders)
        for path in (steps, both):
            if path:
                timeline = page_data(path)["steps"]
                lines = [s["text"].strip() for s in timeline["steps"] if s["what"] == "line"]
                final = timeline["final_map"]
                holders = []
                for l in lines:
                    a = int(l.split("0x")[-1], 16)
                    holders += [r for m, r in zip(final, ranges_of(final)) if int(m["start"], 16) <= a < int(m["end"], 16)][:1]
                check_print(driver, path, lines, [])
                check_no_script(driver, path, lines, holders)
        if runs:
            study = page_data(runs)["study"]
            check_print(driver, runs, [r["name"] for r in study["rows"]] + study["findings"], [])
            check_figures(driver, args.tool, scratch)
        if args.many:
            check_many(driver, args.tool, os.path.abspath(args.many), scratch)
        if compared:
            check_compare(driver, compared, args.screenshots)
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(scratch, ignore_errors=True)
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
