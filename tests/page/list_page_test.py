#!/usr/bin/python3
"""The page of 'pfh list --format html' in headless Chromium: its rows against the JSON listing,
its sorts, filter and details, hostile titles that must run nothing, and no request at all.

Usage: list_page_test.py PFH MAKE_SAMPLE OUT_DIR. Exits 77 (skipped) when Chromium, its driver or
Selenium is missing, unless CI is set, when that fails. Leaves page.png in OUT_DIR.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

from checks import check, finish

pfh, make_sample, out_dir = (os.path.abspath(p) for p in sys.argv[1:4])
os.makedirs(out_dir, exist_ok=True)


def missing(what):
    if os.environ.get("CI"):
        sys.exit(f"{what} is missing (Debian packages chromium, chromium-driver, python3-selenium)")
    print(f"skipped: {what} is missing (Debian packages chromium, chromium-driver, python3-selenium)")
    sys.exit(77)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    missing("Selenium")
chromium = shutil.which("chromium")
driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
if chromium is None:
    missing("Chromium")
if not os.path.exists(driver_path):
    missing("chromedriver")

work = tempfile.mkdtemp(prefix="pfh-page-")


def run(*args):
    return subprocess.run([pfh, *args], check=True, stdout=subprocess.PIPE, cwd=work).stdout


def json_lines(*args):
    return [json.loads(line) for line in run("list", "--format", "json", *args).splitlines()]


def page(name, *args):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(run("list", "--format", "html", *args))
    return path


# A sample with bytes that form no header before and after it, and a file of hostile titles.
sample = os.path.join(work, "sample.pfh")
subprocess.run([make_sample, sample, "120"], check=True)
with open(sample, "rb") as f:
    sample_bytes = f.read()
with open(sample, "wb") as f:
    f.write(b"junk!" + sample_bytes + b"\x01\x02")

hostile_titles = [
    b"</script><img src=x onerror=\"window.pfhCanary=1\">",
    b"<script>window.pfhCanary=2</script>",
    b"<b>bold</b> & <!-- comment",
    "line\u2028separator\u2029paragraph".encode(),
    b"not UTF-8 \xff\xfe",
    b"\"quoted\" ]]> &amp;",
    b"not UTF-8 \\xzz, a backslash",  # before the \xff above in byte order, after it as text
]
empty = os.path.join(work, "empty")
open(empty, "wb").close()
hostile = os.path.join(work, "hostile.pfh")
with open(hostile, "wb") as out:
    for i, title in enumerate(hostile_titles):
        one = os.path.join(work, f"h{i}")
        subprocess.run([pfh, "new", "--quiet", "--title", title, "--file-number", str(i + 1),
                        empty, one], check=True)
        with open(one, "rb") as f:
            out.write(f.read())

    # A header whose items are not all fields: a repeated id, an unknown one, a wrong length.
    def item(id, data):
        return id.to_bytes(2, "little") + bytes([len(data)]) + data
    out.write(b"\xaa\x55" + item(0x01, (77).to_bytes(4, "little")) + item(0x22, b"first") +
              item(0x22, b"second") + item(0x7777, b"\xab") + item(0x04, b"\x01\x02") +
              item(0x23, b"words") + b"\0\0\0")

options = webdriver.ChromeOptions()
options.binary_location = chromium
for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--window-size=1400,900",
             f"--user-data-dir={os.path.join(work, 'profile')}"]:
    options.add_argument(flag)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
driver = webdriver.Chrome(service=Service(driver_path), options=options)
wait = WebDriverWait(driver, 60)  # only against a hang: each wait ends as soon as its state shows


def load(path):
    driver.get("file://" + path)
    wait.until(lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))
    # A style or script its policy refused shows only here: the page may still run.
    errors = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
    check(errors == [], f"{os.path.basename(path)}: errors in the console: {errors}")


def column_index(name):
    return driver.execute_script(
        "return [...document.querySelectorAll('#head button')].findIndex(b => "
        "b.dataset.column === arguments[0])", name)


def shown(column):
    """The texts of `column` in the rows drawn, top to bottom."""
    return driver.execute_script(
        "const rows = [...document.querySelectorAll('#spacer .body')].filter(r => !r.hidden);"
        "rows.sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top));"
        "return rows.map(r => r.children[arguments[0]].textContent);", column_index(column))


def count_text():
    return driver.find_element(By.ID, "count").text


def value_text(v):
    """A value as the page shows it: the JSON's own, unset times as 'unset'."""
    if v is None:
        return "unset"
    if isinstance(v, dict):
        data = base64.b64decode(v["bytes"])
        return data.decode("utf-8", "backslashreplace")
    return str(v)


try:
    # Rows: one per header and per run of skipped bytes, as in the JSON listing.
    records = json_lines(sample)
    listed = [r for r in records if r["type"] in ("header", "skipped")]
    load(page("sample.html", sample))
    check(count_text() == f"{len(listed)} of {len(listed)} rows", f"row count: {count_text()}")
    check(shown("offset")[:2] == [str(listed[0]["offset"]), str(listed[1]["offset"])],
          "rows start in file order")
    skipped_marks = driver.execute_script(
        "return document.querySelectorAll('#spacer .body.skipped').length")
    check(skipped_marks >= 1, "the skipped bytes at the start are marked")

    # Sorts: a number, a time and a text column, stable, and reversed by a second click.
    def key(r, name):
        if r["type"] != "header" or name not in r["fields"]:
            return (0, 0)
        v = r["fields"][name]
        if v is None:
            return (1, 0)
        return (2, v.encode() if isinstance(v, str) else v)

    # Sources repeat: their ties keep file order.
    for name in ["file_size", "upload_time", "title", "source"]:
        expected = [str(r["offset"]) for r in sorted(listed, key=lambda r: key(r, name))]
        button = driver.find_element(By.CSS_SELECTOR, f'#head button[data-column="{name}"]')
        button.click()
        top = shown("offset")
        check(len(top) >= 10, f"sorted by {name}: {len(top)} rows drawn")
        check(top == expected[:len(top)], f"sorted by {name}: {top[:5]} != {expected[:5]}")
        button.click()
        top = shown("offset")
        check(top == expected[::-1][:len(top)], f"sorted by {name}, reversed")

    # The filter: case-insensitive over the row's texts, with the count shown.
    word = "KEPLERIAN"
    matching = [r for r in listed
                if r["type"] == "header" and word.lower() in r["fields"]["title"].lower()]
    box = driver.find_element(By.ID, "filter")
    box.send_keys(word)
    check(count_text() == f"{len(matching)} of {len(listed)} rows", f"filtered: {count_text()}")
    check(0 < len(shown("title")) and all(word.lower() in t.lower() for t in shown("title")),
          "the filter keeps the matches")

    # Details, opened with Enter, against --items.
    first = driver.find_element(By.CSS_SELECTOR, "#spacer .body:not([hidden])")
    offset = int(first.find_elements(By.TAG_NAME, "span")[column_index("offset")].text)
    first.send_keys(Keys.ENTER)
    wait.until(lambda d: d.find_element(By.ID, "details").is_displayed())
    with_items = [r for r in json_lines("--items", sample)
                  if r["type"] == "header" and r["offset"] == offset][0]
    cells = driver.execute_script(
        "return [...document.querySelectorAll('#items tbody tr')].map(tr => "
        "[...tr.children].map(td => td.textContent).concat([tr.lastChild.dataset.field || '']))")
    check([(int(c[0]), c[2]) for c in cells] == [(i["id"], i["data"]) for i in with_items["items"]],
          "details: the items' ids and data are those of --items")
    for c in cells:
        if c[4]:
            check(c[3] == value_text(with_items["fields"][c[4]]), f"details: value of {c[4]}")
    check(all(c[4] in with_items["fields"] for c in cells if c[4]), "details: fields by name")
    dump = driver.find_element(By.ID, "bytes").text
    header = bytes.fromhex("".join(line.split("  ", 1)[1] for line in dump.splitlines()))
    rebuilt = b"\xaa\x55" + b"".join(
        i["id"].to_bytes(2, "little") + bytes([len(i["data"]) // 2]) + bytes.fromhex(i["data"])
        for i in with_items["items"]) + b"\0\0\0"
    check(header == rebuilt, "details: the header's bytes")
    check(len(header) == with_items["length"], "details: the header's length")
    box.send_keys(Keys.CONTROL + "a", Keys.DELETE)
    check(count_text() == f"{len(listed)} of {len(listed)} rows", "the filter emptied again")
    driver.save_screenshot(os.path.join(out_dir, "page.png"))
    check(driver.execute_script("return performance.getEntriesByType('resource').length") == 0,
          "the sample's page made no request")

    # The keyboard, in file order again: arrows move past the rows first drawn, which are reused
    # as the table scrolls; Enter opens the row that has the focus, Escape gives it back; the
    # table is one stop of Tab.
    load(os.path.join(work, "sample.html"))
    driver.execute_script("document.querySelector('#spacer .body').focus()")

    def focused_offset():
        return driver.execute_script(
            "const a = document.activeElement;"
            "return a.classList.contains('body') ? a.children[arguments[0]].textContent : null",
            column_index("offset"))

    steps = len(shown("offset")) + 20
    for _ in range(steps):
        driver.switch_to.active_element.send_keys(Keys.ARROW_DOWN)
    check(focused_offset() == str(listed[steps]["offset"]),
          f"{steps} rows down: offset {focused_offset()}, not {listed[steps]['offset']}")
    driver.switch_to.active_element.send_keys(Keys.ENTER)
    wait.until(lambda d: d.find_element(By.ID, "details").is_displayed())
    title = driver.find_element(By.ID, "details-title").text
    check(f" at offset {listed[steps]['offset']}," in title, f"Enter opened {title}")
    driver.switch_to.active_element.send_keys(Keys.ESCAPE)
    check(not driver.find_element(By.ID, "details").is_displayed(), "Escape closes the details")
    check(focused_offset() == str(listed[steps]["offset"]), "Escape gives the row its focus back")
    for name, at in [("END", len(listed) - 1), ("HOME", 0), ("PAGE_DOWN", None)]:
        driver.switch_to.active_element.send_keys(getattr(Keys, name))
        if at is not None:
            check(focused_offset() == str(listed[at]["offset"]), f"{name}: row {at}")
    check(int(focused_offset()) > listed[10]["offset"], "Page Down moves a page of rows")
    check(driver.execute_script(
        "return [...document.querySelectorAll('#spacer .body:not([hidden])')]"
        ".filter(r => r.tabIndex === 0).length") == 1, "one row in the tab order")
    # Scrolled away, the focused row's element shows another row: it gives the focus up, and
    # the next key brings the row back.
    driver.switch_to.active_element.send_keys(Keys.HOME, Keys.ARROW_DOWN)
    driver.execute_script("document.getElementById('scroll').scrollTop = 60 * 22")
    wait.until(lambda d: d.execute_script(
        "return document.querySelector('#spacer .body[data-at=\"60\"]:not([hidden])')"))
    check(driver.execute_script("return !document.activeElement.classList.contains('body')"),
          f"scrolled away: the focus is on a row of offset {focused_offset()}")
    driver.switch_to.active_element.send_keys(Keys.ARROW_DOWN)
    check(focused_offset() == str(listed[2]["offset"]), "the next key brings the row back")
    box = driver.find_element(By.ID, "filter")
    box.send_keys(word, Keys.ARROW_DOWN)
    check(focused_offset() == str(matching[0]["offset"]), "Down from the filter: its first row")

    # Pieces sort by their number: KW__0010.PFH after KW__0009.PFH, and first when reversed.
    many = os.path.join(work, "many.pfh")
    subprocess.run([make_sample, many, "1000"], check=True)
    piece_of = {}
    for line in run("list", "--format", "csv", "--columns", "offset,piece", many).splitlines()[1:]:
        offset, piece = line.decode().split(",")
        piece_of[offset] = piece
    check(len(set(piece_of.values())) > 10, "the sample of 1000 fills more than 10 pieces")
    by_piece = sorted(piece_of, key=lambda o: int(piece_of[o][4:8]))
    load(page("many.html", many))
    button = driver.find_element(By.CSS_SELECTOR, '#head button[data-column="piece"]')
    button.click()
    top = shown("offset")
    check(top == by_piece[:len(top)], "sorted by piece")
    button.click()
    top = shown("offset")
    check(top == by_piece[::-1][:len(top)], f"sorted by piece, reversed: {shown('piece')[:3]}")

    # Hostile titles: shown as they are, running nothing, loading nothing.
    load(page("hostile.html", hostile))
    titles = shown("title")
    check(titles == [t.decode("utf-8", "backslashreplace") for t in hostile_titles] + ["first"],
          f"hostile titles shown literally: {titles}")
    check(driver.execute_script("return window.pfhCanary") is None, "no script of a title ran")
    check(driver.execute_script(
        "return [...document.querySelectorAll('#spacer .body:not([hidden]) span')]"
        ".every(s => s.title === s.textContent)"), "each cell's whole text is its tooltip")
    summary = driver.find_element(By.ID, "summary").text
    check(summary == f"{len(hostile_titles) + 1} headers, 0 bytes skipped\nheader_splitter would "
          f"copy all {len(hostile_titles) + 1} headers into 1 piece (KW__0000.PFH)",
          f"the summary: {summary}")
    check(driver.execute_script(
        "return document.querySelectorAll('img, b, #spacer script').length") == 0,
        "no element of a title was made")
    check(driver.execute_script("return performance.getEntriesByType('resource').length") == 0,
          "the hostile page made no request")
    driver.save_screenshot(os.path.join(out_dir, "hostile.png"))
    # Texts sort by their bytes, not by how a byte that is not UTF-8 is shown.
    driver.find_element(By.CSS_SELECTOR, '#head button[data-column="title"]').click()
    by_bytes = [t.decode("utf-8", "backslashreplace") for t in sorted(hostile_titles + [b"first"])]
    check(shown("title") == by_bytes, f"hostile titles in byte order: {shown('title')}")
    # Details of the header whose items are not all fields: a value beside the fields alone.
    row = [r for r in driver.find_elements(By.CSS_SELECTOR, "#spacer .body:not([hidden])")
           if r.find_elements(By.TAG_NAME, "span")[column_index("title")].text == "first"][0]
    row.click()
    wait.until(lambda d: d.find_element(By.ID, "details").is_displayed())
    cells = driver.execute_script(
        "return [...document.querySelectorAll('#items tbody tr')].map(tr => "
        "[...tr.children].map(td => td.textContent).concat([tr.lastChild.dataset.field || '']))")
    check(cells == [["1", "file number", "4d000000", "77", "file_number"],
                    ["34", "title", "6669727374", "first", "title"],
                    ["34", "title", "7365636f6e64", "", ""],
                    ["30583", "0x7777", "ab", "", ""],
                    ["4", "file size", "0102", "", ""],
                    ["35", "keywords", "776f726473", "words", "keywords"]],
          f"details of items that are not all fields: {cells}")
    # The data blocks hold none of the characters that could end them or start markup.
    with open(os.path.join(work, "hostile.html"), "rb") as f:
        html = f.read()
    blocks = html.split(b'<script type="application/json"')[1:]
    for block in blocks:
        body = block.split(b">", 1)[1].split(b"</script>", 1)[0]
        check(not any(c in body for c in (b"<", b">", b"&", "\u2028".encode(), "\u2029".encode())),
              "a data block holds <, >, & or a separator")

    # The demo's sample, as the README shows it: sorted by upload time, a row's details open.
    demo = os.path.join(work, "PFHDIR.PFH")
    subprocess.run([make_sample, demo, "300"], check=True)
    load(page("demo.html", "--sort", "upload", "PFHDIR.PFH"))
    driver.find_element(By.CSS_SELECTOR, "#spacer .body:not([hidden])").click()
    wait.until(lambda d: d.find_element(By.ID, "details").is_displayed())
    driver.save_screenshot(os.path.join(out_dir, "demo.png"))
    check(shown("upload_time")[:2] == sorted(
        (r["fields"]["upload_time"] for r in json_lines(demo) if r["type"] == "header"),
        reverse=True)[:2], "--sort upload: the latest first")

    # --sort takes the command's own key, also where an upload time has a length no field has.
    keys = os.path.join(work, "keys.pfh")
    with open(keys, "wb") as f:
        for title, time in [(b"a", (1000).to_bytes(4, "little")), (b"b", b"\xff\xff"),
                            (b"c", (2000).to_bytes(4, "little"))]:
            f.write(b"\xaa\x55" + item(0x12, time) + item(0x22, title) + b"\0\0\0")
    for args in [["--sort", "upload"], ["--sort", "upload", "--reverse"]]:
        load(page("keys.html", *args, keys))
        expected = [r["fields"]["title"] for r in json_lines(*args, keys) if r["type"] == "header"]
        check(shown("title") == expected, f"{args}: {shown('title')} != {expected}")

    # --sort name: names in byte order, as the other views give them, the page's first order too.
    names = os.path.join(work, "names.pfh")
    with open(names, "wb") as f:
        for title, name, ext in [(b"a", b"ZULU", b"TXT"), (b"b", b"ALPHA", b""),
                                 (b"c", b"\xffX", b"BIN"), (b"d", b"ALPHA", b"A")]:
            f.write(b"\xaa\x55" + item(0x02, name) + item(0x03, ext) + item(0x22, title) +
                    b"\0\0\0")
    for args in [["--sort", "name"], ["--sort", "name", "--reverse"]]:
        load(page("names.html", *args, names))
        expected = [r["fields"]["title"] for r in json_lines(*args, names) if r["type"] == "header"]
        check(shown("title") == expected, f"{args}: {shown('title')} != {expected}")

    # Several files: a column names each row's file.
    load(page("two.html", sample, hostile))
    two = len(listed) + len(hostile_titles) + 1
    check(count_text() == f"{two} of {two} rows", f"two files: {count_text()}")
    check(column_index("file") == 0, "two files: the file column comes first")
    check(driver.title == f"{sample}, {hostile} - pfh list", f"the window's title: {driver.title}")

    # A file of no header: the splitter still makes its one, empty, piece; no count is repeated.
    junk = os.path.join(work, "junk.pfh")
    with open(junk, "wb") as f:
        f.write(b"junk!")
    with open(os.path.join(work, "junk.html"), "wb") as f:
        subprocess.run([pfh, "list", "--format", "html", junk], stdout=f)
    load(os.path.join(work, "junk.html"))
    summary = driver.find_element(By.ID, "summary").text
    check(summary == "0 headers, 5 bytes skipped\nheader_splitter would make 1 piece "
          "(KW__0000.PFH)\nno PFH header found", f"the summary of no header: {summary}")

    # Many files: their summaries leave the table room on the screen.
    copies = []
    for i in range(40):
        copies.append(os.path.join(work, f"copy{i}.pfh"))
        shutil.copyfile(hostile, copies[-1])
    load(page("copies.html", *copies))
    room = driver.execute_script(
        "const r = document.getElementById('scroll').getBoundingClientRect();"
        "return Math.min(r.bottom, innerHeight) - Math.max(r.top, 0)")
    check(room >= 10 * 22, f"40 files: {room}px of the window left for the table")
finally:
    driver.quit()
    shutil.rmtree(work, ignore_errors=True)

finish()
print("page: rows, sorts, filter, details, hostile titles and no requests checked")
