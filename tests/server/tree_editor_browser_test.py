#!/usr/bin/python3
"""The administrator changes the list of log fields in a real browser, with
the list editor's image buttons on the option editor's Log Fields tab:
duplicating a field puts its copy in front of it, deleting the copy brings
the list back, lowering a field swaps it with the next, and deleting a field
that a database field uses is refused and changes nothing. The profile file
is checked after every click.

Usage: tree_editor_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
"""
import re
import sys

from selenium.webdriver.common.by import By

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
  date/time date/time 4 1 "" true false false collapsed
  page page 5 2 /? true true false collapsed
  "server response" response 6 0 "" false false false collapsed
  size size 7 0 "" false false true collapsed
  field_end
database_field_info standard
  date/time 0 3 false collapsed
  page 0 9 false collapsed
  field_end
count_hits true count_page_views true count_bandwidth true count_visitors false
"""


def log_field_names(profile_text):
    """The names of the profile's log field section, in order."""
    section = profile_text[profile_text.index("log_field_info"):]
    section = section[:section.index("field_end")]
    return re.findall(r'^  "([^"]*)" ', section, re.MULTILINE)


def main():
    binary = sys.argv[1]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    with browser_site(binary, "varnelt-lists-") as site:
        profile_path = site.write_profile(PROFILE.format(log=site.path("access.log")))
        site.start()
        driver = site.driver
        site.open_option_editor()
        click(driver, driver.find_element(By.LINK_TEXT, "Log Fields"))
        original = log_field_names(open(profile_path).read())
        check(original[:4] == ["hostname", "server domain", "date/time", "page"], "the fields: %r" % original)

        click(driver, driver.find_element(By.NAME, "duplicate this log field (1)"))
        names = log_field_names(open(profile_path).read())
        check(names == original[:1] + ["server domain"] + original[1:], "the copy is in front: %r" % names, driver)
        check(driver.find_elements(By.NAME, "collapse this log field (2)"), "the source opens", driver)

        click(driver, driver.find_element(By.NAME, "delete this log field (1)"))
        check(log_field_names(open(profile_path).read()) == original, "the copy is gone", driver)

        click(driver, driver.find_element(By.NAME, "lower this log field (0)"))
        names = log_field_names(open(profile_path).read())
        check(names[:2] == ["server domain", "hostname"], "hostname moved down: %r" % names, driver)
        if screenshot:
            driver.save_screenshot(screenshot)

        before = open(profile_path, "rb").read()
        click(driver, driver.find_element(By.NAME, "delete this log field (3)"))
        check("The log field page cannot be deleted: a database field uses it." in driver.page_source,
              "the refusal shows", driver)
        check(open(profile_path, "rb").read() == before, "a refused deletion changed the profile", driver)
        print("PASS")


if __name__ == "__main__":
    main()
