#!/usr/bin/python3
"""A new user's first visit in a real browser: the first page asks for an
administrator password, Quick Start asks where the log is, shows the
detected format chosen with every other format below the matches (picking
one there sends the page, which keeps it), asks what to track, the site's
domain and a name, then builds the database and shows the statistics of the
new profile: links from the site's own pages are "(internal referrer)", not
the top referrer, browsers are named without a trailing "/", and the views explain
themselves and say what their options menu holds.

Usage: quick_start_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
"""
import os
import re
import subprocess
import sys
import time

from selenium.webdriver.common.by import By

from selenium.webdriver.support.ui import Select

from browser_support import browser_site, check, click, submitting


def chosen_format(driver):
    return Select(driver.find_element(By.NAME, "lff")).first_selected_option.text


def pick_another_format_and_back(driver):
    """The matches, then every other format in a group of its own; a pick
    from either sends the page, and the page comes back with it chosen."""
    groups = [group.get_attribute("label")
              for group in driver.find_elements(By.CSS_SELECTOR, "select[name=lff] optgroup")]
    check(groups == ["Formats that match the log", "Every other format"], "the menu's groups: %s" % groups, driver)
    detected = chosen_format(driver)
    for label in ("Common Access Log Format", detected):
        submitting(driver, lambda: Select(driver.find_element(By.NAME, "lff")).select_by_visible_text(label))
        check(chosen_format(driver) == label, "the picked format is kept: " + chosen_format(driver), driver)


def open_view(driver, name):
    click(driver, driver.find_element(By.LINK_TEXT, name))


def item_labels(driver):
    """The labels of the report table's numbered rows."""
    labels = []
    for row in driver.find_elements(By.XPATH, "//tr[td]"):
        cells = row.find_elements(By.XPATH, "./td")
        if len(cells) >= 4 and cells[0].text.strip().isdigit():
            labels.append(cells[2].text.strip())
    return labels


def check_reports(driver):
    open_view(driver, "Referrers")
    # They are "(internal referrer)", which the table leaves out with the
    # other items in parentheses.
    labels = item_labels(driver)
    check(labels and not [label for label in labels if "example.org" in label],
          "no row of the site itself: %s" % labels, driver)
    open_view(driver, "Web browsers")
    labels = item_labels(driver)
    check(labels and not [label for label in labels if label.endswith("/")],
          "browsers are named without a trailing slash: %s" % labels, driver)
    check("more instructions" in driver.page_source, "the view has its instruction line", driver)
    menu = Select(driver.find_element(By.NAME, "cgionly_viewelement"))
    check(menu.first_selected_option.text.strip() == "show or hide a part of this view",
          "the options menu says what it holds: " + menu.first_selected_option.text, driver)


def main():
    binary, source = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    with browser_site(binary, "varnelt-quickstart-") as site:
        # The first start: no administrator password yet.
        os.remove(site.path("AdminPassword"))
        log = site.path("access.log")
        with open(log, "w") as out:
            subprocess.run([sys.executable, os.path.join(source, "tools", "genlog.py"), "--lines", "500"],
                           stdout=out, check=True)
        site.start()
        driver = site.driver
        site.quick_start_to_structure(log, pick_another_format_and_back)
        # What to track: the defaults, and the site's domain (genlog's site
        # links its own pages from https://www.example.org); the name, then
        # Save builds the database and shows the statistics.
        check("The log format is Apache/NCSA Combined Log Format." in driver.page_source,
              "the structure page names the format once", driver)
        driver.find_element(By.NAME, "cgionly_site_domain").send_keys("www.example.org")
        site.quick_start_save("qs")
        check(os.path.exists(site.path("Configs", "qs")), "the profile is written", driver)
        # The build's copy becomes the database just after the page is sent.
        for _ in range(600):
            if os.path.exists(site.path("Databases", "qs", "config")):
                break
            time.sleep(0.1)
        check(os.path.exists(site.path("Databases", "qs", "config")), "the database is built", driver)
        if screenshot:
            driver.save_screenshot(screenshot)
        # A new profile counts page views; the log's pages are counted.
        views = re.search(r"Total page views:\s*([\d,]+)", driver.find_element(By.TAG_NAME, "body").text)
        check(views and int(views.group(1).replace(",", "")) > 0, "the overview counts page views", driver)
        check_reports(driver)
        print("PASS")


if __name__ == "__main__":
    main()
