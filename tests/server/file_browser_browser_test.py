#!/usr/bin/python3
"""The administrator picks a log file with the server-side file browser in
a real browser: the Browse button of the profile's log source opens the
browser in the log's directory, a click opens a sub-directory, and a click
on the arrow before a file whose name holds a quote, blanks, "%41" and "<b>"
brings the option editor back with exactly that path in the field.

Usage: file_browser_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
"""
import os
import sys

from selenium.webdriver.common.by import By

from browser_support import browser_site, check, click

def demo_profile(source, log):
    """The README's demo profile, reading the given log."""
    readme = open(os.path.join(source, "README.md")).read()
    start = readme.index("cat > $D/Configs/demo <<EOF\n")
    start = readme.index("\n", start) + 1
    end = readme.index("\nEOF\n", start)
    return readme[start:end + 1].replace("$D/access.log", log)


def main():
    binary, source = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    with browser_site(binary, "varnelt-browse-") as site:
        log = site.path("access.log")
        open(log, "w").close()
        os.makedirs(site.path("tree", "sub"))
        name = "it's a <b> %41 log.txt"
        open(site.path("tree", name), "w").write("x" * 3000)
        site.write_profile(demo_profile(source, log))
        site.start()
        driver = site.driver
        site.open_option_editor()

        click(driver, driver.find_element(By.NAME, "browsefor_lsu0"))
        check(driver.find_elements(By.NAME, "browseForm"), "the Browse button opens the file browser", driver)
        shown = driver.find_element(By.NAME, "cgionly_browse_for_pathname").get_attribute("value")
        check(shown == site.data.rstrip("/") + "/", "the browser starts in the log's directory: %r" % shown, driver)

        click(driver, driver.find_element(By.LINK_TEXT, "tree"))
        shown = driver.find_element(By.NAME, "cgionly_browse_for_pathname").get_attribute("value")
        check(shown == site.path("tree") + "/", "a click opens the directory: %r" % shown, driver)
        check(name in driver.find_element(By.TAG_NAME, "body").text, "the name shows as written", driver)
        if screenshot:
            driver.save_screenshot(screenshot)

        pick = driver.find_element(By.XPATH, "//a[contains(@href, 'fileSelected') and contains(@href, '_27s_20a')]")
        click(driver, pick)
        check(driver.find_elements(By.NAME, "optionsForm"), "picking returns to the option editor", driver)
        field = driver.find_element(By.NAME, "treevar_logsource_pathname_0").get_attribute("value")
        check(field == site.path("tree", name), "the field holds the picked path: %r" % field, driver)
        print("PASS")


if __name__ == "__main__":
    main()
