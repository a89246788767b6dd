#!/usr/bin/python3
"""A long update started from the configuration menu in Chromium: its
progress page's Cancel button stops it, the task ends on the plain
cancelled page, no error is logged, and the database is as it was.

Usage: cancel_build_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_support import browser_site, cancel_on_progress_page, check, click, folder_digests  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


PROFILE = """config_name demo
log_source_url "{log}"
log_file_format "Apache/NCSA Combined Log Format"
treat_brackets_as_quotes true
common_log_format true
log_date_format dd/mmm/yyyy:hh:mm:ss
log_time_format dd/mmm/yyyy:hh:mm:ss
log_field_info standard
  hostname host 1 0 . false false false collapsed
  date/time date/time 4 1 "" true false false collapsed
  page page 5 2 /? true true false collapsed
  field_end
database_field_info standard
  date/time 0 3 false collapsed
  hostname 0 2 false collapsed
  page 0 9 false collapsed
  field_end
cross_reference_groups
  date/time page xref_group_end
  xref_groups_end
count_hits true
progress_page_interval 5
"""


def main():
    binary, source = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    with browser_site(binary, "varnelt-cancel-") as site:
        log = site.path("access.log")
        chunk = subprocess.run(["/usr/bin/python3", os.path.join(source, "tools", "genlog.py"), "--lines", "20000",
                                "--days", "10"], check=True, capture_output=True).stdout
        with open(log, "wb") as out:
            out.write(chunk)
        site.write_profile(PROFILE.format(log=log))
        site.run("-rfcf", "demo", "-cm", "create_database")
        database = site.path("Databases", "demo")
        before = folder_digests(database)
        # Copies of the log behind a line of their own each: a copy that
        # starts like the part already read would be data already seen.
        with open(log, "ab") as out:
            for n in range(180):
                out.write(b'192.0.2.1 - - [05/Jan/2024:00:00:00 +0000] "GET /copy%d.html HTTP/1.1" 200 1 "-" "-"\n' % n)
                out.write(chunk)
        # Held to a fifth of a processor (preferences of the server), the
        # update runs for minutes.
        with open(site.path("DefaultConfig"), "w") as preferences:
            preferences.write("max_cpu_usage_percent 20\n")

        base = site.start()
        driver = site.driver
        driver.get(base + "?mainmenu")
        driver.find_element(By.NAME, "cgionly_authentication_password").send_keys("secret")
        click(driver, driver.find_element(By.NAME, "finish"))
        # The only profile opens without a choice page.
        click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('openconfig')\")]"))
        click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('updatedb')\")]"))
        cancel_on_progress_page(driver, site, screenshot)
        check(folder_digests(database) == before, "the database is as it was")
    print("PASS")


if __name__ == "__main__":
    main()
