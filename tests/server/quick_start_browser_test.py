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
from selenium.webdriver.support.ui import Select

from browser_support import browser_site, check, click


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
        base = site.start()
        driver = site.driver
        driver.get(base)
        check("password" in driver.title.lower(), "the first page asks for a password: " + driver.title, driver)
        for name in ("password1", "password2"):
            driver.find_element(By.NAME, name).send_keys("secret")
        click(driver, driver.find_element(By.XPATH, "//input[@type='submit' and contains(@value, 'Quick Start')]"))

        # Where is the log data?
        path = driver.find_element(By.NAME, "treevar_logsource_pathname_0")
        path.clear()
        path.send_keys(log)
        click(driver, driver.find_element(By.NAME, "cgionly_next"))

        # The format: the detected one is chosen.
        chosen = Select(driver.find_element(By.NAME, "lff")).first_selected_option.text
        check("Combined" in chosen, "the detected format is chosen: " + chosen, driver)
        click(driver, driver.find_element(By.NAME, "cgionly_next"))

        # What to track: the defaults.
        click(driver, driver.find_element(By.NAME, "cgionly_next"))

        # The name, then Save builds the database and shows the statistics.
        name = driver.find_element(By.NAME, "cn")
        name.clear()
        name.send_keys("qs")
        click(driver, driver.find_element(By.NAME, "save"))
        for _ in range(120):
            if "Statistics" in driver.title:
                break
            time.sleep(1)
            driver.refresh()
        check("Statistics" in driver.title, "the last page is the statistics: " + driver.title, driver)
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
