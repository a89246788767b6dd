#!/usr/bin/python3
"""The administrator protects a profile's statistics in a real browser, on
the Security tab of its option editor: ticks "Require password" and leaves
with the "Configuration Menu" button, then types a viewing password and
leaves the same way. The tab says each time whether a password is set and
warns while one is required but missing; an anonymous visitor of the real
server is refused the statistics while no password is set, is asked for
the password once it is, and gets them with it.

Usage: viewing_password_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
"""
import os
import subprocess
import sys
import urllib.parse
import urllib.request

from selenium.webdriver.common.by import By

from browser_support import browser_site, check, click
from options_editor_browser_test import demo_profile, submit_by

NO_PASSWORD = "No password is set."
PASSWORD_SET = "A password is set."
MISSING = "no reader can open these statistics"


def statistics_for_anyone(site, form=None):
    """The demo profile's statistics as an anonymous visitor asks for them
    (with the password form's field when given); the page's text."""
    data = urllib.parse.urlencode(form).encode() if form else None
    with urllib.request.urlopen(site.base + "varnelt?rfcf+demo+cm+vs", data=data, timeout=120) as reply:
        return reply.read().decode("utf-8", "replace")


def security_tab(driver):
    """From the profile's menu: its option editor on the Security tab."""
    click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('editoptions')\")]"))
    submit_by(driver, driver.find_element(By.LINK_TEXT, "Security"), "security")


def leave_by_menu_button(driver):
    click(driver, driver.find_element(By.NAME, "cgionly_configpage"))
    check(driver.find_elements(By.NAME, "menuForm"), "the button leads to the profile's menu", driver)


def main():
    binary, source = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    with browser_site(binary, "varnelt-viewpass-") as site:
        log = site.path("access.log")
        with open(log, "w") as out:
            subprocess.run([sys.executable, os.path.join(source, "tools", "genlog.py"), "--lines", "200"],
                           stdout=out, check=True)
        profile_path = site.write_profile(demo_profile(source, log))
        site.run("-rfcf", "demo", "-cm", "create_database")
        site.start()
        driver = site.driver
        check("Statistics" in statistics_for_anyone(site), "an open profile shows anyone its statistics")

        site.open_option_editor()
        submit_by(driver, driver.find_element(By.LINK_TEXT, "Security"), "security")
        check(NO_PASSWORD in driver.page_source, "the tab says that no password is set", driver)
        check(MISSING not in driver.page_source, "no warning while no password is required", driver)

        # Required, but none is set: no reader gets in.
        box = driver.find_element(By.XPATH, "//input[@type='checkbox' and @name='rp']")
        box.click()
        leave_by_menu_button(driver)
        check("require_password true" in open(profile_path).read(), "the tick is saved")
        page = statistics_for_anyone(site)
        check("Statistics" not in page and "entered_config_password" in page,
              "a required password that is not set lets no reader in:\n" + page[:2000])
        check("Statistics" not in statistics_for_anyone(site, {"entered_config_password": "anything"}),
              "no typed password opens a profile without one")
        security_tab(driver)
        check(MISSING in driver.page_source and NO_PASSWORD in driver.page_source,
              "the administrator is told that readers are locked out", driver)

        # A typed password goes with the form through the menu button.
        driver.find_element(By.NAME, "cgionly_newpassword_cvsp").send_keys("open sesame")
        leave_by_menu_button(driver)
        check('config_view_statistics_password "open sesame"' in open(profile_path).read(),
              "the password typed is saved by the menu button")
        page = statistics_for_anyone(site)
        check("Statistics" not in page and "entered_config_password" in page, "a reader is asked for the password")
        check("Statistics" not in statistics_for_anyone(site, {"entered_config_password": "wrong"}),
              "a wrong password opens nothing")
        check("Statistics" in statistics_for_anyone(site, {"entered_config_password": "open sesame"}),
              "the password opens the statistics")
        security_tab(driver)
        check(PASSWORD_SET in driver.page_source and MISSING not in driver.page_source,
              "the tab says that a password is set", driver)
        check("open sesame" not in driver.page_source, "the password itself is never shown", driver)
        if screenshot:
            driver.save_screenshot(screenshot)
        print("PASS")


if __name__ == "__main__":
    main()
