#!/usr/bin/python3
"""The administrator edits a profile in a real browser: logs in, opens the
profile's option editor from its menu, types a text into an option of the
Network tab and ticks a box of a log field in the Log Fields tab; each tab
click saves. The profile file then holds both changes, and the text comes
back into its box exactly as typed.

Usage: options_editor_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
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
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait


def demo_profile(source, log):
    """The README's demo profile, reading the given log."""
    readme = open(os.path.join(source, "README.md")).read()
    start = readme.index("cat > $D/Configs/demo <<EOF\n")
    start = readme.index("\n", start) + 1
    end = readme.index("\nEOF\n", start)
    return readme[start:end + 1].replace("$D/access.log", log)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def check(condition, message, driver=None):
    if not condition:
        print("FAIL:", message)
        if driver:
            shot = os.path.join(tempfile.gettempdir(), "options_editor_failure.png")
            driver.save_screenshot(shot)
            print("The page is in", shot)
        sys.exit(1)


def submit_by(driver, element, word):
    """Clicks what submits the editor's form (a tab's script link or a list
    button) and waits for the next page, on the tab of that word."""
    old_form = driver.find_element(By.NAME, "optionsForm")
    element.click()
    WebDriverWait(driver, 30).until(expected_conditions.staleness_of(old_form))
    WebDriverWait(driver, 30).until(lambda d: d.find_element(By.NAME, "ac").get_attribute("value") == word)


def main():
    binary, source = os.path.abspath(sys.argv[1]), sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    data = tempfile.mkdtemp(prefix="varnelt-editor-")
    server = driver = None
    try:
        log = os.path.join(data, "access.log")
        with open(log, "w") as out:
            subprocess.run([sys.executable, os.path.join(source, "tools", "genlog.py"), "--lines", "200"],
                           stdout=out, check=True)
        os.makedirs(os.path.join(data, "Configs"))
        with open(os.path.join(data, "AdminPassword"), "w") as password:
            password.write(hashlib.md5(b"secret").hexdigest())
        profile_path = os.path.join(data, "Configs", "demo")
        with open(profile_path, "w") as profile:
            profile.write(demo_profile(source, log))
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
        # Links that run a page's script return before the next page is there.
        driver.implicitly_wait(10)

        driver.get(base + "?mainmenu")
        driver.find_element(By.NAME, "cgionly_authentication_password").send_keys("secret")
        driver.find_element(By.NAME, "finish").click()
        # The only profile opens without a choice page.
        driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('openconfig')\")]").click()
        driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('editoptions')\")]").click()
        check(driver.find_elements(By.NAME, "optionsForm"), "the option editor opens", driver)

        # A text with a literal "%20", a quote and a backslash-quote pair.
        typed = 'Weekly a%20b "report" \\"x'
        submit_by(driver, driver.find_element(By.LINK_TEXT, "Network"), "network")
        subject = driver.find_element(By.NAME, "ves")
        subject.clear()
        subject.send_keys(typed)
        submit_by(driver, driver.find_element(By.LINK_TEXT, "Log Fields"), "logfield")
        check("view_email_subject" in open(profile_path).read(), "the tab click saved the text")

        # A list entry: the hostname log field becomes case-sensitive.
        submit_by(driver, driver.find_element(By.NAME, "expand this log field (0)"), "logfield")
        box = driver.find_element(By.XPATH, "//input[@type='checkbox' and @name='treevar_logfield_caseSensitive_0']")
        check(not box.is_selected(), "the box starts unticked", driver)
        box.click()
        submit_by(driver, driver.find_element(By.LINK_TEXT, "Network"), "network")
        saved = open(profile_path).read()
        check(re.search(r'"hostname" "host" 1 0 "\." false false true ', saved), "the log field change is saved")
        check(driver.find_element(By.NAME, "ves").get_attribute("value") == typed,
              "the text comes back as typed: %r" % driver.find_element(By.NAME, "ves").get_attribute("value"),
              driver)

        # A tab click without changes leaves the file as it was.
        submit_by(driver, driver.find_element(By.LINK_TEXT, "Stats Colors"), "statscolors")
        check(open(profile_path).read() == saved, "an unchanged tab click changed the profile", driver)
        if screenshot:
            driver.save_screenshot(screenshot)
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
