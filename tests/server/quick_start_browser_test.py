#!/usr/bin/python3
"""A new user's first visit in a real browser: the first page asks for an
administrator password, Quick Start asks where the log is, shows the
detected format chosen with every other format below the matches (picking
one there sends the page, which keeps it), asks what to track, the site's
domain and a name (Back from the name page shows the answers again, and
Next goes on with them), then builds the database and shows the statistics
of the new profile. Save leads to the build's progress URL: a reload while
the build runs reads its progress, and the profile is created and built
once. Links from the site's own pages are "(internal referrer)", not the
top referrer, the day-by-day detail gives a calendar, browsers are named
without a trailing "/", and the views explain themselves and say what their
options menu holds.

Usage: quick_start_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
"""
import os
import re
import subprocess
import sys
import time

from selenium.webdriver.common.by import By

from selenium.webdriver.support.ui import Select

from browser_support import browser_site, check, click, created_profiles, submitting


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


def screenshot_named(screenshot, name):
    return os.path.splitext(screenshot)[0] + "-" + name + ".png" if screenshot else None


def reload_while_building(screenshot):
    """The page Save leads to is the running build's progress; a reload
    there reads it again."""
    def reload(driver):
        check(driver.title.startswith("Progress of qs"), "the build runs: " + driver.title, driver)
        url = driver.current_url
        if screenshot:
            driver.save_screenshot(screenshot)
        driver.refresh()
        check(driver.current_url == url and ("Progress of qs" in driver.title or "Statistics: qs" in driver.title),
              "a reload reads the progress again: " + driver.title, driver)
    return reload


def main():
    binary, source = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    with browser_site(binary, "varnelt-quickstart-") as site:
        # The first start: no administrator password yet.
        os.remove(site.path("AdminPassword"))
        log = site.path("access.log")
        chunk = subprocess.run([sys.executable, os.path.join(source, "tools", "genlog.py"), "--lines", "20000"],
                               check=True, capture_output=True).stdout
        # Long enough, held to a fifth of a processor (preferences of the
        # server), for the build to run on after its first progress page.
        with open(log, "wb") as out:
            for _ in range(50):
                out.write(chunk)
        with open(site.path("DefaultConfig"), "w") as preferences:
            preferences.write("max_cpu_usage_percent 20\n")
        site.start()
        driver = site.driver
        site.quick_start_to_structure(log, pick_another_format_and_back)
        # What to track: hits too, day by day, and the site's domain
        # (genlog's site links its own pages from https://www.example.org);
        # Back from the name page keeps them. Then the name, and Save builds
        # the database and shows the statistics.
        check("The log format is Apache/NCSA Combined Log Format." in driver.page_source,
              "the structure page names the format once", driver)
        driver.find_element(By.NAME, "cgionly_site_domain").send_keys("www.example.org")
        for name in ("ch", "cgionly_xref_datetime"):
            driver.find_element(By.XPATH, "//input[@type='checkbox' and @name='%s']" % name).click()
        site.quick_start_back_and_next()
        if screenshot:
            driver.save_screenshot(screenshot_named(screenshot, "back"))
        site.quick_start_save("qs", reload_while_building(screenshot_named(screenshot, "progress")))
        check(created_profiles(site) == 1, "the profile is created once", driver)
        check("Calendar" in [line.strip() for line in driver.find_element(By.TAG_NAME, "body").text.split("\n")],
              "day by day gives the calendar view", driver)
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
        open_view(driver, "Overview")
        views = re.search(r"Total page views:\s*([\d,]+)", driver.find_element(By.TAG_NAME, "body").text)
        check(views and int(views.group(1).replace(",", "")) > 0, "the overview counts page views", driver)
        check_reports(driver)
        print("PASS")


if __name__ == "__main__":
    main()
