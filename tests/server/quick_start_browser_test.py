#!/usr/bin/python3
"""A new user's first visit in a real browser: the first page asks for an
administrator password, Quick Start asks where the log is, shows the
detected format chosen with every other format below the matches (picking
one there sends the page, which keeps it), asks what to track and a name,
then builds the database and shows the statistics of the new profile.

Usage: quick_start_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
"""
import os
import re
import subprocess
import sys
import time

from selenium.webdriver.common.by import By

from selenium.webdriver.support.ui import Select

from browser_support import browser_site, check, submitting


def chosen_format(driver):
    return Select(driver.find_element(By.NAME, "lff")).first_selected_option.text


def pick_another_format_and_back(driver):
    """The matches, then every other format in a group of its own; a pick
    from either sends the page, and the page comes back with it chosen."""
    groups = [group.get_attribute("label")
              for group in driver.find_elements(By.CSS_SELECTOR, "select[name=lff] optgroup")]
    check(groups == ["Formats that match the log", "Every other format"], "the menu's groups: %s" % groups, driver)
    detected = chosen_format(driver)
    for label in ("Common Access Log Format", detected):
        submitting(driver, lambda: Select(driver.find_element(By.NAME, "lff")).select_by_visible_text(label))
        check(chosen_format(driver) == label, "the picked format is kept: " + chosen_format(driver), driver)


def main():
    binary, source = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    with browser_site(binary, "varnelt-quickstart-") as site:
        # The first start: no administrator password yet.
        os.remove(site.path("AdminPassword"))
        log = site.path("access.log")
        with open(log, "w") as out:
            subprocess.run([sys.executable, os.path.join(source, "tools", "genlog.py"), "--lines", "500"],
                           stdout=out, check=True)
        site.start()
        driver = site.driver
        site.quick_start_to_structure(log, pick_another_format_and_back)
        # What to track: the defaults; the name, then Save builds the
        # database and shows the statistics.
        site.quick_start_save("qs")
        check(os.path.exists(site.path("Configs", "qs")), "the profile is written", driver)
        # The build's copy becomes the database just after the page is sent.
        for _ in range(600):
            if os.path.exists(site.path("Databases", "qs", "config")):
                break
            time.sleep(0.1)
        check(os.path.exists(site.path("Databases", "qs", "config")), "the database is built", driver)
        if screenshot:
            driver.save_screenshot(screenshot)
        # A new profile counts page views; the log's pages are counted.
        views = re.search(r"Total page views:\s*([\d,]+)", driver.find_element(By.TAG_NAME, "body").text)
        check(views and int(views.group(1).replace(",", "")) > 0, "the overview counts page views", driver)
        print("PASS")


if __name__ == "__main__":
    main()
