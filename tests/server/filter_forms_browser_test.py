#!/usr/bin/python3
"""A reader narrows a report in a real browser: a date range from the
date-range form, then a page filter through the Edit Filters page and the
page field's filter page. The overview's totals must equal the counts taken
from the log itself; removing the filters brings back the whole log's.

Usage: filter_forms_browser_test.py VARNELT_BINARY SOURCE_DIR
"""
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

PROFILE = """config_name demo
log_source_url "{log}"
log_file_format "Apache/NCSA Combined Log Format"
treat_brackets_as_quotes true
common_log_format true
log_date_format dd/mmm/yyyy:hh:mm:ss
log_time_format dd/mmm/yyyy:hh:mm:ss
log_field_info standard
  hostname host 1 0 . false false false collapsed
  "server domain" flat 2 0 "" false false false collapsed
  "authenticated user" flat 3 0 "" false false false collapsed
  date/time date/time 4 1 "" true false false collapsed
  operation flat 5 1 "" false false false collapsed
  page page 5 2 /? true true false collapsed
  protocol flat 5 3 "" false false false collapsed
  "server response" response 6 0 "" false false false collapsed
  size size 7 0 "" false false true collapsed
  referrer url 8 0 / true false false collapsed
  agent agent 9 0 "" false false false collapsed
  field_end
database_field_info standard
  "visitor id" 0 2 true collapsed
  date/time 0 3 false collapsed
  hostname 0 2 false collapsed
  page 0 9 false collapsed
  "file type" 0 2 false collapsed
  "server response" 0 2 false collapsed
  field_end
log_filters standard
  do_b none "" none none "" copy_field "" "" "visitor id" hostname goto_next_filter "" "" "" "" collapsed
  filter_end
cross_reference_groups
  date/time page xref_group_end
  xref_groups_end
count_hits true count_page_views true count_bandwidth true
count_visitors true
"""

LINE = re.compile(r'^\S+ \S+ \S+ \[(\d+)/(\w+)/(\d+):[^\]]*\] "\S+ (\S+)[^"]*" \d+ (\S+)')


def log_counts(path, first_day=None, last_day=None, page_prefix=""):
    """Hits and bytes of the log's January 2024 lines in the day range whose
    page starts with the prefix."""
    hits = size = 0
    with open(path) as log:
        for line in log:
            match = LINE.match(line)
            assert match, line
            day = int(match.group(1))
            if first_day is not None and not first_day <= day <= last_day:
                continue
            if not match.group(4).startswith(page_prefix):
                continue
            hits += 1
            size += 0 if match.group(5) == "-" else int(match.group(5))
    return hits, size


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def overview_totals(driver):
    """Hits and bytes as the overview shows them (bytes as a byte size)."""
    text = driver.find_element(By.TAG_NAME, "body").text
    hits = re.search(r"Total hits:\s*([\d,]+)", text)
    size = re.search(r"Total bytes transferred:\s*([\d.]+) (\w+)", text)
    assert hits and size, text[:2000]
    return int(hits.group(1).replace(",", "")), float(size.group(1)), size.group(2)


def shown_size(size):
    # The page shows bytes with two decimals in binary units.
    for unit, scale in (("G", 1 << 30), ("Meg", 1 << 20), ("k", 1 << 10)):
        if size >= scale:
            return round(size / scale, 2), unit
    return float(size), "bytes"


def check(condition, message, driver=None):
    if not condition:
        print("FAIL:", message)
        if driver:
            shot = os.path.join(tempfile.gettempdir(), "filter_forms_failure.png")
            driver.save_screenshot(shot)
            print("The page is in", shot)
        sys.exit(1)


def main():
    binary, source = os.path.abspath(sys.argv[1]), sys.argv[2]
    data = tempfile.mkdtemp(prefix="varnelt-browser-")
    server = driver = None
    try:
        log = os.path.join(data, "access.log")
        with open(log, "w") as out:
            subprocess.run([sys.executable, os.path.join(source, "tools", "genlog.py"), "--lines", "3000"],
                           stdout=out, check=True)
        os.makedirs(os.path.join(data, "Configs"))
        # An administrator password is chosen: otherwise the first page asks for one.
        with open(os.path.join(data, "AdminPassword"), "w") as password:
            password.write(hashlib.md5(b"secret").hexdigest())
        with open(os.path.join(data, "Configs", "demo"), "w") as profile:
            profile.write(PROFILE.format(log=log))
        subprocess.run([binary, "-laid", data, "-rfcf", "demo", "-cm", "create_database"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port = free_port()
        server = subprocess.Popen([binary, "-laid", data, "-ws", "t", "-wsp", str(port), "-sh", "127.0.0.1"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        base = "http://127.0.0.1:%d/" % port
        for _ in range(100):
            try:
                urllib.request.urlopen(base + "?rfcf+demo+cm+vs", timeout=5).read()
                break
            except OSError:
                time.sleep(0.1)

        options = Options()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1200,900"):
            options.add_argument(argument)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.set_page_load_timeout(60)
        driver.get(base + "?rfcf+demo+cm+vs")

        whole_hits, whole_size = log_counts(log)
        hits, _, _ = overview_totals(driver)
        check(hits == whole_hits, "unfiltered hits %d, log has %d" % (hits, whole_hits))

        # The date-range form: 3 to 5 January.
        for name, value in (("day_from", "3"), ("month_from", "Jan"), ("year_from", "2024"), ("day_to", "5"),
                            ("month_to", "Jan"), ("year_to", "2024")):
            Select(driver.find_element(By.NAME, "cgionly_daterange_" + name)).select_by_visible_text(value)
        driver.find_element(By.NAME, "cgionly_daterange_submit").click()
        expected = log_counts(log, 3, 5)
        hits, size, unit = overview_totals(driver)
        check(hits == expected[0], "date range hits %d, log has %d" % (hits, expected[0]))
        check((size, unit) == shown_size(expected[1]), "date range bytes %s %s, log has %d" % (size, unit, expected[1]))

        # The page filter: Edit Filters, the page field's page, tick /blog/.
        driver.find_element(By.LINK_TEXT, "edit").click()
        check(driver.title == "Edit Filters", "the edit link opens " + driver.title)
        page_row = driver.find_element(By.XPATH, "//tr[td[normalize-space()='page']]")
        page_row.find_element(By.LINK_TEXT, "edit").click()
        driver.find_element(By.NAME, "singlefilter_1").click()  # "(no filter)" off
        blog = driver.find_element(By.XPATH, "//b[normalize-space()='/blog/']/ancestor::tr[1]//input[@type='checkbox']")
        blog.click()
        driver.find_element(By.NAME, "applylimit").click()
        check("/blog/" in driver.find_element(By.TAG_NAME, "body").text, "the Edit Filters page lists the page filter", driver)
        driver.find_element(By.NAME, "applylimits").click()
        expected = log_counts(log, 3, 5, "/blog/")
        hits, size, unit = overview_totals(driver)
        check(hits == expected[0], "date and page hits %d, log has %d" % (hits, expected[0]))
        check((size, unit) == shown_size(expected[1]), "date and page bytes %s %s, log has %d" %
              (size, unit, expected[1]))

        # Removing the filters brings back the whole log.
        driver.find_element(By.LINK_TEXT, "edit").click()
        driver.find_element(By.LINK_TEXT, "remove all filters").click()
        if driver.title == "Edit Filters":
            driver.find_element(By.NAME, "applylimits").click()
        hits, size, unit = overview_totals(driver)
        check(hits == whole_hits, "hits after removing the filters %d, log has %d" % (hits, whole_hits))
        check((size, unit) == shown_size(whole_size), "bytes after removing the filters")
        profile_text = open(os.path.join(data, "Configs", "demo")).read()
        check("filters" not in profile_text.replace("log_filters", ""), "a reader's filters reached the profile")
        print("PASS")
    finally:
        if driver:
            driver.quit()
        if server:
            open(os.path.join(data, "IPC", "Terminate"), "w").close()
            try:
                server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                server.kill()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
