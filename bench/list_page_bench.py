#!/usr/bin/python3
"""The page of 'pfh list --format html' over a large directory file: its size against the JSON
Lines listing, and in headless Chromium the time from navigation to the first rows and of a sort
by upload time. Prints the figures and their targets; judges nothing.

Usage: list_page_bench.py PFH MAKE_SAMPLE SCRATCH [HEADERS]
"""
import os
import shutil
import subprocess
import sys
import tempfile

pfh, make_sample, scratch = (os.path.abspath(p) for p in sys.argv[1:4])
headers = int(sys.argv[4]) if len(sys.argv) > 4 else 250000
os.makedirs(scratch, exist_ok=True)
directory = os.path.join(scratch, "PFHDIR.PFH")
page = os.path.join(scratch, "page.html")


def verdict(value, target):
    return "holds" if value <= target else "misses"


try:
    subprocess.run([make_sample, directory, str(headers)], check=True)
    # Both name the file as the user would, from its folder: JSON Lines repeats it on every line.
    json_bytes = len(subprocess.run([pfh, "list", "--format", "json", "PFHDIR.PFH"], check=True,
                                    stdout=subprocess.PIPE, cwd=scratch).stdout)
    with open(page, "wb") as f:
        subprocess.run([pfh, "list", "--format", "html", "PFHDIR.PFH"], check=True, stdout=f,
                       cwd=scratch)
    ratio = os.path.getsize(page) / json_bytes
    print(f"pfh list --format html, {headers} headers: {os.path.getsize(page)} bytes, "
          f"JSON Lines {json_bytes} bytes")
    print(f"  page / JSON Lines listing, bytes        {ratio:8.3f} <= 1.600   {verdict(ratio, 1.6)}")

    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        print("  the browser's figures skipped: python3-selenium is missing")
        sys.exit(0)
    chromium, driver_path = shutil.which("chromium"), shutil.which("chromedriver")
    if not chromium or not driver_path:
        print("  the browser's figures skipped: chromium or chromium-driver is missing")
        sys.exit(0)
    profile = tempfile.mkdtemp(prefix="pfh-bench-profile-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,900",
                 f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    try:
        driver.set_page_load_timeout(600)
        driver.get("file://" + page)
        WebDriverWait(driver, 600).until(
            lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))
        first = driver.execute_script(
            "return performance.getEntriesByName('pfh-first-rows')[0].startTime") / 1000
        print(f"  navigation to the first rows drawn (s) {first:8.3f} <= 3.000   "
              f"{verdict(first, 3.0)}")
        # The sort's work, its drawing and the layout that follows it, as one frame sees them.
        sort = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const button = document.querySelector('#head button[data-column=\"upload_time\"]');"
            "const start = performance.now(); button.click(); document.body.offsetHeight;"
            "requestAnimationFrame(() => done((performance.now() - start) / 1000));")
        print(f"  sort by upload time, redrawn (s)       {sort:8.3f} <= 1.000   "
              f"{verdict(sort, 1.0)}")
        # The first filter also gathers every row's texts.
        typed = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const box = document.getElementById('filter'); box.value = 'bulletin #12';"
            "const start = performance.now(); box.dispatchEvent(new Event('input'));"
            "document.body.offsetHeight;"
            "requestAnimationFrame(() => done((performance.now() - start) / 1000));")
        print(f"  first filter, redrawn (s)              {typed:8.3f}")
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
finally:
    for path in (directory, page):
        if os.path.exists(path):
            os.remove(path)
