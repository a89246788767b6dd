#!/usr/bin/python3
"""The administrator in a real browser: Create Many Configurations from the
main menu makes one profile per typed line from the chosen template (the
browser sends the lines with CR LF), Finish returns to the menu, and the
server administration page's button stops the server.

Usage: batch_admin_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
"""
import os
import sys
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from browser_support import browser_site, check, click


def main():
    binary = sys.argv[1]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    with browser_site(binary, "varnelt-batch-") as site:
        site.write_profile('config_name demo\nlog_source_url "/logs/demo/access.log"\n'
                           'log_file_format "Apache/NCSA Combined Log Format"\n')
        base = site.start()
        driver = site.driver
        driver.get(base + "?mainmenu")
        driver.find_element(By.NAME, "cgionly_authentication_password").send_keys("secret")
        click(driver, driver.find_element(By.NAME, "finish"))

        click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('createmanyconfigs')\")]"))
        Select(driver.find_element(By.NAME, "cgionly_template_config")).select_by_visible_text("demo")
        driver.find_element(By.NAME, "cgionly_confignames").send_keys("siteA\nsiteB|cv f")
        click(driver, driver.find_element(By.NAME, "cgionly_next"))
        if screenshot:
            driver.save_screenshot(screenshot)
        for name in ("siteA", "siteB"):
            check(os.path.exists(site.path("Configs", name)), "the profile " + name + " is written", driver)
        with open(site.path("Configs", "siteB")) as profile:
            text = profile.read()
        check("/logs/siteB/access.log" in text and "demo" not in text, "siteB reads its own log", driver)
        with open(site.path("CreateManyConfigsData.txt"), newline="") as kept:
            check(kept.read() == "siteA\r\nsiteB|cv f\r\n", "the list is kept with CR LF", driver)

        click(driver, driver.find_element(By.NAME, "finish"))
        click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('admin')\")]"))
        check("running as a web server" in driver.page_source, "the server line is shown", driver)
        driver.find_element(By.NAME, "kill").click()
        for _ in range(600):
            if os.path.exists(site.path("IPC", "Killed")):
                break
            time.sleep(0.1)
        check(os.path.exists(site.path("IPC", "Killed")), "the kill button stops the server", driver)
    print("PASS")


if __name__ == "__main__":
    main()
