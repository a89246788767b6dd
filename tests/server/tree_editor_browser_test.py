#!/usr/bin/python3
"""The administrator changes the list of log fields in a real browser, with
the list editor's image buttons on the option editor's Log Fields tab:
duplicating a field puts its copy in front of it, deleting the copy brings
the list back, lowering a field swaps it with the next, and deleting a field
that a database field uses is refused and changes nothing. The profile file
is checked after every click.

Usage: tree_editor_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
"""
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

PROFILE = """config_name demo
log_source_url "{log}"
log_file_format "Apache/NCSA Combined Log Format"
treat_brackets_as_quotes true
common_log_format true
log_date_format dd/mmm/yyyy:hh:mm:ss
log_time_format dd/mmm/yyyy:hh:mm:ss
log_field_info standard
  hostname host 1 0 . false false false collapsed
  "server domain" flat 2 0 "" false false false collapsed
  date/time date/time 4 1 "" true false false collapsed
  page page 5 2 /? true true false collapsed
  "server response" response 6 0 "" false false false collapsed
  size size 7 0 "" false false true collapsed
  field_end
database_field_info standard
  date/time 0 3 false collapsed
  page 0 9 false collapsed
  field_end
count_hits true count_page_views true count_bandwidth true count_visitors false
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def check(condition, message, driver=None):
    if not condition:
        print("FAIL:", message)
        if driver:
            shot = os.path.join(tempfile.gettempdir(), "tree_editor_failure.png")
            driver.save_screenshot(shot)
            print("The page is in", shot)
        sys.exit(1)


def log_field_names(profile_text):
    """The names of the profile's log field section, in order."""
    section = profile_text[profile_text.index("log_field_info"):]
    section = section[:section.index("field_end")]
    return re.findall(r'^  "([^"]*)" ', section, re.MULTILINE)


def main():
    binary, source = os.path.abspath(sys.argv[1]), sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    data = tempfile.mkdtemp(prefix="varnelt-lists-")
    server = driver = None
    try:
        os.makedirs(os.path.join(data, "Configs"))
        with open(os.path.join(data, "AdminPassword"), "w") as password:
            password.write(hashlib.md5(b"secret").hexdigest())
        profile_path = os.path.join(data, "Configs", "demo")
        with open(profile_path, "w") as profile:
            profile.write(PROFILE.format(log=os.path.join(data, "access.log")))
        port = free_port()
        server = subprocess.Popen([binary, "-laid", data, "-ws", "t", "-wsp", str(port), "-sh", "127.0.0.1"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        base = "http://127.0.0.1:%d/" % port
        for _ in range(100):
            try:
                urllib.request.urlopen(base, timeout=5).read()
                break
            except OSError:
                time.sleep(0.1)

        options = Options()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1200,900"):
            options.add_argument(argument)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.set_page_load_timeout(60)

        driver.get(base + "?mainmenu")
        driver.find_element(By.NAME, "cgionly_authentication_password").send_keys("secret")
        driver.find_element(By.NAME, "finish").click()
        driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('openconfig')\")]").click()
        driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('editoptions')\")]").click()
        driver.find_element(By.LINK_TEXT, "Log Fields").click()
        original = log_field_names(open(profile_path).read())
        check(original[:4] == ["hostname", "server domain", "date/time", "page"], "the fields: %r" % original)

        driver.find_element(By.NAME, "duplicate this log field (1)").click()
        names = log_field_names(open(profile_path).read())
        check(names == original[:1] + ["server domain"] + original[1:], "the copy is in front: %r" % names, driver)
        check(driver.find_elements(By.NAME, "collapse this log field (2)"), "the source opens", driver)

        driver.find_element(By.NAME, "delete this log field (1)").click()
        check(log_field_names(open(profile_path).read()) == original, "the copy is gone", driver)

        driver.find_element(By.NAME, "lower this log field (0)").click()
        names = log_field_names(open(profile_path).read())
        check(names[:2] == ["server domain", "hostname"], "hostname moved down: %r" % names, driver)
        if screenshot:
            driver.save_screenshot(screenshot)

        before = open(profile_path, "rb").read()
        driver.find_element(By.NAME, "delete this log field (3)").click()
        check("The log field page cannot be deleted: a database field uses it." in driver.page_source,
              "the refusal shows", driver)
        check(open(profile_path, "rb").read() == before, "a refused deletion changed the profile", driver)
        print("PASS")
    finally:
        if driver:
            driver.quit()
        if server:
            open(os.path.join(data, "IPC", "Terminate"), "w").close()
            try:
                server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                server.kill()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
