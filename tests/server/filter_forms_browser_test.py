#!/usr/bin/python3
"""A reader narrows a report in a real browser: a date range from the
date-range form, then a page filter through the Edit Filters page and the
page field's filter page. The overview's totals must equal the counts taken
from the log itself; removing the filters brings back the whole log's.

Usage: filter_forms_browser_test.py VARNELT_BINARY SOURCE_DIR
"""
import os
import re
import subprocess
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from browser_support import browser_site, check, click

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


def main():
    binary, source = sys.argv[1], sys.argv[2]
    with browser_site(binary, "varnelt-browser-") as site:
        log = site.path("access.log")
        with open(log, "w") as out:
            subprocess.run([sys.executable, os.path.join(source, "tools", "genlog.py"), "--lines", "3000"],
                           stdout=out, check=True)
        profile_path = site.write_profile(PROFILE.format(log=log))
        site.run("-rfcf", "demo", "-cm", "create_database")
        base = site.start()
        driver = site.driver
        driver.get(base + "?rfcf+demo+cm+vs")

        whole_hits, whole_size = log_counts(log)
        hits, _, _ = overview_totals(driver)
        check(hits == whole_hits, "unfiltered hits %d, log has %d" % (hits, whole_hits))

        # The date-range form: 3 to 5 January.
        for name, value in (("day_from", "3"), ("month_from", "Jan"), ("year_from", "2024"), ("day_to", "5"),
                            ("month_to", "Jan"), ("year_to", "2024")):
            Select(driver.find_element(By.NAME, "cgionly_daterange_" + name)).select_by_visible_text(value)
        click(driver, driver.find_element(By.NAME, "cgionly_daterange_submit"))
        expected = log_counts(log, 3, 5)
        hits, size, unit = overview_totals(driver)
        check(hits == expected[0], "date range hits %d, log has %d" % (hits, expected[0]))
        check((size, unit) == shown_size(expected[1]), "date range bytes %s %s, log has %d" % (size, unit, expected[1]))

        # The page filter: Edit Filters, the page field's page, tick /blog/.
        click(driver, driver.find_element(By.LINK_TEXT, "edit"))
        check(driver.title == "Edit Filters", "the edit link opens " + driver.title)
        page_row = driver.find_element(By.XPATH, "//tr[td[normalize-space()='page']]")
        click(driver, page_row.find_element(By.LINK_TEXT, "edit"))
        driver.find_element(By.NAME, "singlefilter_1").click()  # "(no filter)" off
        blog = driver.find_element(By.XPATH, "//b[normalize-space()='/blog/']/ancestor::tr[1]//input[@type='checkbox']")
        blog.click()
        click(driver, driver.find_element(By.NAME, "applylimit"))
        check("/blog/" in driver.find_element(By.TAG_NAME, "body").text, "the Edit Filters page lists the page filter", driver)
        click(driver, driver.find_element(By.NAME, "applylimits"))
        expected = log_counts(log, 3, 5, "/blog/")
        hits, size, unit = overview_totals(driver)
        check(hits == expected[0], "date and page hits %d, log has %d" % (hits, expected[0]))
        check((size, unit) == shown_size(expected[1]), "date and page bytes %s %s, log has %d" %
              (size, unit, expected[1]))

        # Removing the filters brings back the whole log.
        click(driver, driver.find_element(By.LINK_TEXT, "edit"))
        click(driver, driver.find_element(By.LINK_TEXT, "remove all filters"))
        if driver.title == "Edit Filters":
            click(driver, driver.find_element(By.NAME, "applylimits"))
        hits, size, unit = overview_totals(driver)
        check(hits == whole_hits, "hits after removing the filters %d, log has %d" % (hits, whole_hits))
        check((size, unit) == shown_size(whole_size), "bytes after removing the filters")
        profile_text = open(profile_path).read()
        check("filters" not in profile_text.replace("log_filters", ""), "a reader's filters reached the profile")
        print("PASS")


if __name__ == "__main__":
    main()
