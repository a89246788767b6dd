#!/usr/bin/python3
"""A database build with host-name look-ups, started from the browser: its
progress page, once the details are switched on, counts the log's answered,
silent and unknown addresses in the five look-up rows.

The DNS peer answers on port 53 of a loopback address of its own, the only port
the program asks, so the test needs root (as CI has) and is skipped
otherwise. scripts/install-deps installs the peer's python3-dnslib, so a
peer that does not start fails the test with its own errors.

Usage: progress_lookups_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
"""
import os
import random
import re
import socket
import subprocess
import sys
import time

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

from browser_support import browser_site, check, click

# The exit code that tells ctest the test was skipped.
SKIPPED = 77

# One line per address: three the peer names, two it never answers, two it
# cannot name (no such name; a reply not marked as an answer).
ADDRESSES = ["192.0.2.1", "10.1.2.10", "198.51.100.7", "10.1.2.14", "192.0.2.2", "10.1.2.20", "10.1.2.11"]
EXPECTED = [("attempted", 7), ("answered by the DNS server", 3), ("answered from the cache", 0),
            ("failed", 2), ("timed out", 2)]


def free_loopback_address():
    """A loopback address whose port 53 no other test holds: another run of
    the suite beside this one serves its own."""
    for _ in range(100):
        address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            try:
                probe.bind((address, 53))
            except OSError:
                continue
        return address
    return "127.0.0.153"


def start_dns_peer(source, folder, address):
    """The DNS peer on port 53 of the address; when it cannot serve, the
    reason with what it wrote to its standard errors."""
    port_file = os.path.join(folder, "dns-port")
    errors_path = os.path.join(folder, "dns-errors")
    with open(errors_path, "w") as errors:
        peer = subprocess.Popen(["/usr/bin/python3", os.path.join(source, "tests", "net", "dns_peer.py"), port_file,
                                 address, "53"], stdout=subprocess.DEVNULL, stderr=errors)
    for _ in range(600):
        if os.path.exists(port_file):
            return peer, None
        if peer.poll() is not None:
            break
        time.sleep(0.1)
    peer.kill()
    peer.wait()
    with open(errors_path) as errors:
        return None, "ended with code %d; its errors:\n%s" % (peer.returncode, errors.read())


def lookup_counts(page):
    """The figures of the look-up rows of a progress page, by label."""
    return {label: int(value.replace(",", ""))
            for label, value in re.findall(r"<td>DNS look-ups ([A-Za-z ]+): </td><td>([\d,]+)</td>", page)}


def follow_details_switch(driver):
    """Follows the details switch of the progress page. The page reloads
    itself every second, so an element found on it may be gone by the time
    it is clicked: the link is read in one script call and then opened."""
    for _ in range(80):
        try:
            link = driver.execute_script(
                "var links = Array.from(document.links).filter(function (l) {"
                " return l.textContent.indexOf('Details') >= 0; });"
                " return links.length ? links[links.length - 1].href : null;")
        except WebDriverException:
            link = None
        if link:
            driver.get(link)
            return True
        time.sleep(0.25)
    return False


def main():
    binary, source = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    if os.geteuid() != 0:
        print("SKIPPED: the DNS peer serves port 53, which needs root")
        sys.exit(SKIPPED)
    with browser_site(binary, "varnelt-lookups-") as site:
        # The peer may lose its address to another run between the probe
        # and its own bind: it is tried again on another.
        for _ in range(5):
            address = free_loopback_address()
            peer, failure = start_dns_peer(source, site.data, address)
            if peer or "Address already in use" not in failure:
                break
        if not peer:
            print("FAILED: the DNS peer on %s:53 %s" % (address, failure))
            sys.exit(1)
        try:
            run(site, screenshot, address)
        finally:
            peer.kill()
            peer.wait()


def run(site, screenshot, dns_address):
    with open(site.path("access.log"), "w") as log:
        for second, address in enumerate(ADDRESSES):
            log.write('%s - - [05/Jan/2024:10:00:%02d +0000] "GET /page%d.html HTTP/1.1" 200 512\n'
                      % (address, second, second))
    # The second source ends several seconds later, with a line without an
    # address: the progress pages of that wait show the look-ups done.
    with open(site.path("late.log"), "w") as log:
        log.write('www.example.com - - [05/Jan/2024:10:01:00 +0000] "GET /late.html HTTP/1.1" 200 512\n')
    site.write_profile("""config_name lookups
log_source_url "%s
`sleep 12; cat %s`"
log_file_format "Common Access Log Format"
treat_brackets_as_quotes true
common_log_format true
log_date_format dd/mmm/yyyy:hh:mm:ss
log_time_format dd/mmm/yyyy:hh:mm:ss
log_field_info standard
  hostname host 1 0 . false false false collapsed
  "server domain" flat 2 0 "" false false false collapsed
  "authenticated user" flat 3 0 "" false false false collapsed
  date/time date/time 4 1 "" true false false collapsed
  operation flat 5 1 "" false false false collapsed
  page page 5 2 /? true true false collapsed
  protocol flat 5 3 "" false false false collapsed
  "server response" response 6 0 "" false false false collapsed
  size size 7 0 "" false false true collapsed
  field_end
database_field_info standard
  date/time 0 3 false collapsed
  hostname 0 2 false collapsed
  page 0 2 false collapsed
  field_end
count_hits true count_page_views true count_bandwidth false count_visitors false
look_up_ip_numbers true dns_server %s dns_timeout 1
multithread_log_reading true progress_page_interval 1
""" % (site.path("access.log"), site.path("late.log"), dns_address), name="lookups")

    site.start()
    driver = site.driver
    site.log_in()
    # The only profile opens without a choice page.
    click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('openconfig')\")]"))
    click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('rebuilddb')\")]"))

    # The progress page; its details switch reaches the running build.
    check(follow_details_switch(driver), "the build shows its progress page with a details switch", driver)
    # The last page that showed the rows: the build ends a few seconds
    # after its look-ups, and the browser then leaves the progress page.
    counts, page = {}, ""
    for _ in range(80):
        try:
            source = driver.page_source
        except WebDriverException:
            source = ""
        if lookup_counts(source):
            counts, page = lookup_counts(source), source
            if counts.get("timed out") == 2:
                if screenshot:
                    driver.save_screenshot(screenshot)
                break
        time.sleep(0.25)
    check(counts, "the progress page shows the look-up rows", driver)
    for label, expected in EXPECTED:
        check(counts.get(label) == expected,
              "DNS look-ups %s: %s, expected %d (%s)" % (label, counts.get(label), expected, counts), driver)
    check("Scanning the log data" not in page, "a build is not named a scan", driver)
    check("Building the database" in page, "the task is the build", driver)
    print("PASS")


if __name__ == "__main__":
    main()
