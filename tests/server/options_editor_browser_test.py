#!/usr/bin/python3
"""The administrator edits a profile in a real browser: logs in, opens the
profile's option editor from its menu, types a text into an option of the
Network tab and ticks a box of a log field in the Log Fields tab; each tab
click saves. The profile file then holds both changes, and the text comes
back into its box exactly as typed.

Usage: options_editor_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
"""
import os
import re
import subprocess
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from browser_support import browser_site, check, gone

def demo_profile(source, log):
    """The README's demo profile, reading the given log."""
    readme = open(os.path.join(source, "README.md")).read()
    start = readme.index("cat > $D/Configs/demo <<EOF\n")
    start = readme.index("\n", start) + 1
    end = readme.index("\nEOF\n", start)
    return readme[start:end + 1].replace("$D/access.log", log)


def submit_by(driver, element, word):
    """Clicks what submits the editor's form (a tab's script link or a list
    button) and waits for the next page, on the tab of that word."""
    old_form = driver.find_element(By.NAME, "optionsForm")
    element.click()
    WebDriverWait(driver, 30).until(gone(old_form))
    WebDriverWait(driver, 30).until(lambda d: d.find_element(By.NAME, "ac").get_attribute("value") == word)


def main():
    binary, source = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    with browser_site(binary, "varnelt-editor-") as site:
        log = site.path("access.log")
        with open(log, "w") as out:
            subprocess.run([sys.executable, os.path.join(source, "tools", "genlog.py"), "--lines", "200"],
                           stdout=out, check=True)
        profile_path = site.write_profile(demo_profile(source, log))
        site.start()
        driver = site.driver
        site.open_option_editor()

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


if __name__ == "__main__":
    main()
