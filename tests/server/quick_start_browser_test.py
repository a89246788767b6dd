#!/usr/bin/python3
"""A new user's first visit in a real browser: the first page asks for an
administrator password, Quick Start asks where the log is, shows the
detected format chosen, asks what to track and a name, then builds the
database and shows the statistics of the new profile.

Usage: quick_start_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
"""
import os
import re
import subprocess
import sys
import time

from selenium.webdriver.common.by import By

from browser_support import browser_site, check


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
        site.quick_start_to_structure(log)
        # What to track: the defaults; the name, then Save builds the
        # database and shows the statistics.
        site.quick_start_save("qs")
        check(os.path.exists(site.path("Configs", "qs")), "the profile is written", driver)
        # The build's copy becomes the database just after the page is sent.
        for _ in range(300):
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
