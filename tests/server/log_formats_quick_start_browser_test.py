#!/usr/bin/python3
"""Quick Start on mail, proxy and packet logs as real servers write them,
with the program started as `make run` starts it: a Postfix log among
Dovecot's lines, a sendmail log among Dovecot's, a kernel log with ufw's
packets among the containers' lines, a Squid log full of health checks'
closed connections, an Exim log of refusals at MAIL and cPanel's Exim log
under attack, which opens with connections and failed logins. Each is offered
its format first, chosen, and its statistics count what a count of the
sample by hand finds.

Usage: log_formats_quick_start_browser_test.py VARNELT_BINARY SOURCE_DIR
"""
import os
import shutil
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_support import check, click  # noqa: E402
from new_user_road_browser_test import body_lines, make_run_site  # noqa: E402

# The sample, its format, and the Overview's totals counted by hand.
SAMPLES = [
    # Postfix's entries are recipients: ten messages, one to two of them.
    ("mail_log_postfix_dovecot.log", "Postfix Log Format", {"Total recipients:": "11", "Total visitors:": "5"}),
    ("maillog_sendmail_dovecot.log", "Unix Sendmail Log Format", {"Total messages:": "5", "Total visitors:": "3"}),
    ("kern_log_ufw.log", "iptables Log Format", {"Total packets:": "10"}),
    # The probes are requests, and no page views.
    ("squid_health_checks.log", "Squid Native Access Log Format",
     {"Total requests:": "76", "Total page views:": "11"}),
    ("log_formats/EximMailRefusals.log", "Exim Log Format", {"Total messages:": "33", "Total visitors:": "14"}),
    # cPanel's exim_mainlog, its first refusal at line 240.
    ("exim_mainlog_cpanel.log", "Exim Log Format", {"Total messages:": "22", "Total visitors:": "10"}),
]


def first_match(driver):
    """The first format of the menu's group of formats that match the log."""
    options = driver.find_elements(By.XPATH, "//select[@name='lff']/optgroup[1]/option")
    return options[0].text if options else ""


def main():
    binary, source = sys.argv[1], sys.argv[2]
    for sample, format_name, totals in SAMPLES:
        with make_run_site(binary) as site:
            log = os.path.join(site.root, os.path.basename(sample))
            shutil.copy(os.path.join(source, "tests", "fixtures", sample), log)
            site.start()
            driver = site.driver

            def offered_first(driver):
                check(first_match(driver) == format_name,
                      "%s: %s is offered first, not %s" % (sample, format_name, first_match(driver)), driver)
                check(Select(driver.find_element(By.NAME, "lff")).first_selected_option.text == format_name,
                      sample + ": the offered format is chosen", driver)

            site.quick_start_to_structure(log, offered_first, format_name)
            for box in driver.find_elements(By.XPATH, "//input[@type='checkbox']"):
                if not box.is_selected():
                    box.click()
            site.quick_start_save("mail")
            click(driver, driver.find_element(By.LINK_TEXT, "Overview"))
            shown = {line.split(":")[0] + ":": line.split(":", 1)[1].strip()
                     for line in body_lines(driver) if line.startswith("Total") and ":" in line}
            for label, value in totals.items():
                check(shown.get(label) == value,
                      "%s: %s shows %s where the sample holds %s" % (sample, label, shown.get(label), value), driver)
    print("PASS")


if __name__ == "__main__":
    main()
