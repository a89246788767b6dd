#!/usr/bin/python3
"""Quick Start on mail, proxy and packet logs as real servers write them,
with the program started as `make run` starts it: a Postfix log among
Dovecot's lines, a sendmail log among Dovecot's, a Squid log full of health
checks' closed connections, an Exim log of refusals at MAIL and cPanel's Exim
log under attack, which opens with connections and failed logins. Each is
offered its format first, chosen, and its statistics count what a count of
the sample by hand finds. A server's syslog of cron jobs with a few Postfix
lines is offered the generic syslog format first, chosen, and every line is
a message; a kernel log with a few of ufw's packets among the containers'
lines is offered it first too, with iptables beside it, which the user picks.

Usage: log_formats_quick_start_browser_test.py VARNELT_BINARY SOURCE_DIR
"""
import os
import shutil
import sys
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_support import check, click, submitting  # noqa: E402
from new_user_road_browser_test import body_lines, make_run_site  # noqa: E402

GENERIC = "Unix Syslog Messages (Generic)"

# The sample, the format offered first, the format the user takes, and the
# Overview's totals counted by hand.
SAMPLES = [
    # The mail formats' entries are recipients: ten Postfix messages, one
    # to two of them; five recipients of four sendmail messages; Exim's
    # refusals, each of a recipient or of the sender of one.
    ("mail_log_postfix_dovecot.log", "Postfix Log Format", "Postfix Log Format",
     {"Total recipients:": "11", "Total visitors:": "5"}),
    ("maillog_sendmail_dovecot.log", "Unix Sendmail Log Format", "Unix Sendmail Log Format",
     {"Total recipients:": "5", "Total visitors:": "3"}),
    ("syslog_cron_postfix.log", GENERIC, GENERIC, {"Total messages:": "304"}),
    ("kern_log_ufw.log", GENERIC, "iptables Log Format", {"Total packets:": "10"}),
    # The probes are requests, and no page views.
    ("squid_health_checks.log", "Squid Native Access Log Format", "Squid Native Access Log Format",
     {"Total requests:": "76", "Total page views:": "11"}),
    ("log_formats/EximMailRefusals.log", "Exim Log Format", "Exim Log Format",
     {"Total recipients:": "33", "Total visitors:": "14"}),
    # cPanel's exim_mainlog, its first refusal at line 240.
    ("exim_mainlog_cpanel.log", "Exim Log Format", "Exim Log Format",
     {"Total recipients:": "22", "Total visitors:": "10"}),
]


def first_match(driver):
    """The first format of the menu's group of formats that match the log."""
    options = driver.find_elements(By.XPATH, "//select[@name='lff']/optgroup[1]/option")
    return options[0].text if options else ""


def main():
    binary, source = sys.argv[1], sys.argv[2]
    for sample, offered, format_name, totals in SAMPLES:
        with make_run_site(binary) as site:
            log = os.path.join(site.root, os.path.basename(sample))
            shutil.copy(os.path.join(source, "tests", "fixtures", sample), log)
            # A finished log, as a rotated one is: its last line, which has
            # no line end in some samples, counts however soon the build
            # reads it (a log written to moments ago keeps it for later).
            finished = time.time() - 3600
            os.utime(log, (finished, finished))
            site.start()
            driver = site.driver

            def offered_first(driver):
                check(first_match(driver) == offered,
                      "%s: %s is offered first, not %s" % (sample, offered, first_match(driver)), driver)
                check(Select(driver.find_element(By.NAME, "lff")).first_selected_option.text == offered,
                      sample + ": the offered format is chosen", driver)
                if format_name == offered:
                    return
                matches = [option.text for option in
                           driver.find_elements(By.XPATH, "//select[@name='lff']/optgroup[1]/option")]
                check(format_name in matches, "%s: %s is offered beside: %s" % (sample, format_name, matches), driver)
                submitting(driver, lambda: Select(driver.find_element(By.NAME, "lff")).select_by_visible_text(format_name))
                check(Select(driver.find_element(By.NAME, "lff")).first_selected_option.text == format_name,
                      sample + ": the picked format is chosen", driver)

            site.quick_start_to_structure(log, offered_first, offered)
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
