#!/usr/bin/python3
"""The administrator deletes a profile from the main menu in a real browser:
Delete Configuration, the profile chosen and Delete pressed only ask for the
administrator password again; a wrong password asks once more; the right one
deletes the profile and its database and leaves the other profile and its
database. Nothing leads back to it then: the page that says so has no Back
button, a reload of it fails nothing, and the browser's Back finds the
profile gone, said plainly, with no question and no error. Finish returns
to the main menu, which no longer lists it.

Usage: delete_config_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT_PREFIX]
"""
import os
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from browser_support import browser_site, check, check_no_way_back_after_deletion, click

LOG_LINE = ('10.0.0.1 - - [10/Oct/2025:13:55:36 +0000] "GET /index.html HTTP/1.1" 200 2326 "-" "agent"\n')


def profile_text(site, name):
    return ('config_name %s\nlog_source_url "%s"\n'
            'log_file_format "Apache/NCSA Combined Log Format"\n'
            'log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n'
            'log_field_info standard\n'
            '  date/time date/time 4 1 "" true false false collapsed\n'
            '  page page 5 2 /? true true false collapsed\n'
            '  field_end\n'
            'database_field_info standard\n'
            '  date/time 0 3 false collapsed\n'
            '  page 0 9 false collapsed\n'
            '  field_end\n'
            'treat_brackets_as_quotes true common_log_format true\n' % (name, site.path("access.log")))


def main():
    binary = sys.argv[1]
    shots = sys.argv[3] if len(sys.argv) > 3 else None
    with browser_site(binary, "varnelt-delete-") as site:
        with open(site.path("access.log"), "w") as log:
            log.write(LOG_LINE)
        for name in ("demo", "keep"):
            site.write_profile(profile_text(site, name), name)
            site.run("-rfcf", name, "-cm", "create_database", "-v", "0")
        demo_database = site.path("Databases", "demo")
        check(os.path.isdir(demo_database), "the database of demo is built")

        site.start()
        driver = site.driver
        site.log_in()
        click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('deleteconfig')\")]"))
        if shots:
            driver.save_screenshot(shots + "-choice.png")
        Select(driver.find_element(By.NAME, "rfcf")).select_by_visible_text("demo")
        click(driver, driver.find_element(By.XPATH, "//input[@type='submit' and @name='cgionly_deleteconfig']"))
        if shots:
            driver.save_screenshot(shots + "-verify.png")
        check("and its database will be deleted" in driver.page_source, "Delete asks first", driver)
        check(os.path.exists(site.path("Configs", "demo")) and os.path.isdir(demo_database),
              "nothing is deleted before the confirmation", driver)

        driver.find_element(By.NAME, "password").send_keys("wrong")
        click(driver, driver.find_element(By.NAME, "cgionly_next"))
        if shots:
            driver.save_screenshot(shots + "-refused.png")
        check("Authentication failed" in driver.page_source and driver.find_elements(By.NAME, "password"),
              "a wrong password asks again", driver)
        check(os.path.exists(site.path("Configs", "demo")), "a wrong password deletes nothing", driver)

        driver.find_element(By.NAME, "password").send_keys("secret")
        click(driver, driver.find_element(By.NAME, "cgionly_next"))
        if shots:
            driver.save_screenshot(shots + "-deleted.png")
        check("and its database have been deleted" in driver.page_source, "the deletion is reported", driver)
        check(not os.path.exists(site.path("Configs", "demo")) and not os.path.exists(demo_database),
              "the profile and its database are gone", driver)
        check(os.path.exists(site.path("Configs", "keep")) and os.path.isdir(site.path("Databases", "keep")),
              "the other profile and its database stay", driver)

        check_no_way_back_after_deletion(driver, "demo", shots + "-back.png" if shots else None)
        if shots:
            driver.save_screenshot(shots + "-menu.png")
        check(driver.find_elements(By.XPATH, "//a[contains(@href, \"menuClick('deleteconfig')\")]"),
              "Finish returns to the main menu", driver)
        check(">demo<" not in driver.page_source and ">keep<" in driver.page_source,
              "the menu lists only the profile left", driver)
    print("PASS")


if __name__ == "__main__":
    main()
