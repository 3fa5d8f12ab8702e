#!/usr/bin/env python3
"""Drives the pages of address_layout --html in a real browser, headless.

usage: page_test.py --tool ADDRESS_LAYOUT [--screenshots DIR]

Writes the page of one run, of --steps, of --runs 20 and of --steps --runs
5 in a scratch directory, opens each in Debian's chromium through
chromedriver (python3-selenium), and checks what a lecturer would: it loads
with no message on the console and no request for anything but itself; the
six lines are there, each in the mapping that the tool's own table puts it
in; pointing at a mapping shows its detail; the to-scale view keeps its
stated rule; the slider goes through every step and each shows the map of
that step as the JSON has it, and what changed in the JSON's words; the keys
move a step; the study's two runs are the JSON's, and "Predict first" hides
the answers until each is clicked; the first view fits 1280 x 720; printed,
each view is one page.

With --screenshots, a picture of each view at 1280 x 720 goes in DIR
(docs/ keeps them: html_place.png, html_steps.png, html_runs.png).

Exits 77 (skipped) where chromium, chromedriver or selenium is missing.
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


def write_page(args, scratch, name, extra):
    path = os.path.join(scratch, name)
    run = subprocess.run([args.tool, "--html", path] + extra, cwd=scratch, capture_output=True, text=True,
                         timeout=600)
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
    size = driver.execute_script(
        "return [document.documentElement.scrollWidth, document.documentElement.scrollHeight, innerWidth, innerHeight]")
    check(size[0] <= size[2] and size[1] <= size[3], "%s: the first view scrolls at 1280 x 720: %r" % (what, size))


def printed_pages(driver):
    pdf = base64.b64decode(driver.execute_cdp_cmd("Page.printToPDF", {"landscape": True})["data"])
    return len(re.findall(rb"/Type\s*/Page[^s]", pdf))


def text(element):
    return element.get_attribute("textContent")


def ranges_of(mappings):
    return ["%x-%x" % (int(m["start"], 16), int(m["end"], 16)) for m in mappings]


def table_rows(driver, view):
    rows = driver.find_elements("css selector", "#view-%s details.astable tbody tr" % view)
    return [text(r.find_elements("css selector", "td")[0]) for r in rows]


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
        t = re.sub(r"^\d+", "", text(s))
        row = s.find_element("xpath", "ancestor::div[contains(@class, 'row')]")
        by_text[t] = text(row.find_element("css selector", ".label"))
    check(len(shown) == 6, "six lines on the map, not %d" % len(shown))
    for line in table:
        said, mapping = re.match(r"^(\S.*?: 0x[0-9A-F]+)\s+(\S+)", line).groups()
        check(said in by_text, "line %r is on the map" % said)
        check(by_text.get(said, "").startswith(mapping), "line %r is drawn in %s, as the table says, not in %r"
              % (said, mapping, by_text.get(said)))
    fits(driver, "the map")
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
    check(any(l["address"] in detail for l in first_heap) and "into its mapping" in detail,
          "hovering over a HEAP line shows its address and place in its mapping: %r" % detail)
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
    check(printed_pages(driver) == 1, "the map prints on one page")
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
        check(abs(got - max(want, 20 * held + 6)) <= 2,
              "to scale, %s (%d bytes) is %.0f px high, not %.0f" % (m["name"] or "(anonymous)", size, got, want))


def expected_maps(steps):
    """Each step's map: its own, or the last one's with its changes made."""
    maps, out = [], []
    for s in steps:
        if isinstance(s.get("mappings"), list):
            maps = [(int(m["start"], 16), int(m["end"], 16)) for m in s["mappings"]]
        else:
            for c in s.get("changes", []):
                a, b = int(c["start"], 16), int(c["end"], 16)
                cut = []
                for (x, y) in maps:
                    if y <= a or x >= b:
                        cut.append((x, y))
                        continue
                    if x < a:
                        cut.append((x, a))
                    if y > b:
                        cut.append((b, y))
                if c["kind"] in ("appeared", "permissions"):
                    cut.append((a, b))
                elif c["kind"] == "grew":
                    near = [m for m in cut if m[1] == a or m[0] == b]
                    if near:
                        cut.remove(near[0])
                        a, b = min(a, near[0][0]), max(b, near[0][1])
                    cut.append((a, b))
                maps = sorted(cut)
        out.append(["%x-%x" % m for m in sorted(maps, reverse=True)])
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
    final = ["%x-%x" % (int(m["start"], 16), int(m["end"], 16))
             for m in sorted(timeline.get("final_map") or [], key=lambda m: -int(m["start"], 16))]
    check(not final or want[-1] == final, "the map rebuilt at the last step is the kernel's at the exit")
    slider = driver.find_element("id", "step-slider")
    check(int(slider.get_attribute("max")) == len(steps), "the slider has a place for each of %d steps" % len(steps))
    heap_step = None
    for k, step in enumerate(steps):
        driver.execute_script("arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input'))",
                              slider, k + 1)
        said = text(driver.find_element("id", "step-said"))
        check(said.startswith("Step %d of %d: %s" % (k + 1, len(steps), step["shown"])),
              "step %d says what it is: %r" % (k + 1, said))
        check(table_rows(driver, "steps") == want[k], "step %d shows the map of step %d" % (k + 1, k + 1))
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
    if heap_step is not None:
        driver.execute_script("arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input'))",
                              slider, heap_step + 1)
    fits(driver, "the steps")
    if screenshots and not view_of_both:
        driver.save_screenshot(os.path.join(screenshots, "html_steps.png"))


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
    fits(driver, "the runs")
    if screenshots and not view_of_both:
        driver.save_screenshot(os.path.join(screenshots, "html_runs.png"))
    # Predict first: no address and no distance until each is clicked.
    predict = driver.find_element("id", "predict")
    predict.click()
    table = driver.find_element("id", "runs-table")
    check(not re.search(r"0x[0-9A-F]{5,}|[KMGT]iB", text(table)), "predicting, the table hides every address and distance")
    hidden = driver.find_elements("css selector", "#runs-table .hidden-answer")
    check(len(hidden) >= 3 * len(study["rows"]) - 3, "a button for each hidden answer")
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
    hidden[2].click()
    check(len(driver.find_elements("css selector", "#compare-lines .hidden-answer")) == len(hidden) - 1,
          "a click shows the one answer")
    predict.click()
    check(not driver.find_elements("css selector", "#view-compare .hidden-answer"), "the switch shows them all again")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--screenshots")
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
    scratch = tempfile.mkdtemp(prefix="html_page_test.")
    driver = None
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
            load(driver, both)
            check(printed_pages(driver) == 2, "the timeline and the study print on a page each")
            check_steps(driver, both, None, view_of_both=True)
            check_study(driver, both, None, view_of_both=True)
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
