#!/usr/bin/python3
"""A report page brought back with the browser's Back after its filter bar's
"edit" link: each form of the page then does its own action alone. The date
range form shows the range, and the table's check-box menu shows the checked
rows, instead of the Edit Filters page that the earlier click asked for.

Usage: report_forms_after_back_browser_test.py VARNELT_BINARY SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from browser_support import browser_site, check, click, submitting
from filter_forms_browser_test import PROFILE


def filter_bar(driver):
    return driver.find_element(By.XPATH, "//td[contains(., 'Filters:') and .//a[contains(@href, 'editFilters')]]")


def leave_by_edit(driver):
    """The filter bar's "edit" opens the Edit Filters page; Back returns."""
    click(driver, filter_bar(driver).find_element(By.LINK_TEXT, "edit"))
    check(driver.title == "Edit Filters", "the edit link opens " + driver.title, driver)
    submitting(driver, driver.back)
    check(driver.title.startswith("Varnelt Statistics"), "Back brings the report back: " + driver.title, driver)


def use_date_form(driver):
    """3 to 5 January 2024 in the date range form; what the bar must name."""
    for name, value in (("day_from", "3"), ("month_from", "Jan"), ("year_from", "2024"), ("day_to", "5"),
                        ("month_to", "Jan"), ("year_to", "2024")):
        Select(driver.find_element(By.NAME, "cgionly_daterange_" + name)).select_by_visible_text(value)
    click(driver, driver.find_element(By.NAME, "cgionly_daterange_submit"))
    return "03/Jan/2024"


def use_checked_rows_menu(driver):
    """The first row of the table ticked, then the menu's "current view"
    entry, which submits at once; what the bar must name."""
    box = driver.find_element(By.XPATH, "//input[starts-with(@name, 'cgionly_checkedlimititem_')]")
    row = box.find_element(By.XPATH, "ancestor::tr[1]")
    label = row.find_elements(By.TAG_NAME, "td")[-1].text.strip()
    labels = [cell.text.strip() for cell in row.find_elements(By.TAG_NAME, "td") if cell.text.strip()]
    label = labels[1] if len(labels) > 1 else labels[0]
    box.click()
    menu = driver.find_element(By.XPATH, "//select[contains(@onchange, 'cgionly_doChecksOptionNum')]")
    submitting(driver, lambda: Select(menu).select_by_value("limit_to_checked"))
    return label


CASES = [
    # What is used after "edit" and Back, the view's query words, the form.
    ("the date range form", "", use_date_form),
    ("the check-box rows' menu", "+asv+Pages+cgionly_showviewelement_FilterCheckboxes", use_checked_rows_menu),
]


def main():
    binary, source = sys.argv[1], sys.argv[2]
    screenshots = tempfile.mkdtemp(prefix="report-forms-after-back-")
    with browser_site(binary, "varnelt-browser-") as site:
        log = site.path("access.log")
        with open(log, "w") as out:
            subprocess.run([sys.executable, os.path.join(source, "tools", "genlog.py"), "--lines", "3000"],
                           stdout=out, check=True)
        site.write_profile(PROFILE.format(log=log))
        site.run("-rfcf", "demo", "-cm", "create_database")
        base = site.start()
        driver = site.driver
        for number, (what, words, use) in enumerate(CASES):
            driver.get(base + "?rfcf+demo+cm+vs" + words)
            leave_by_edit(driver)
            expected = use(driver)
            driver.save_screenshot(os.path.join(screenshots, "%d.png" % number))
            check(driver.title.startswith("Varnelt Statistics"),
                  "%s after edit and Back shows the report, not %s" % (what, driver.title), driver)
            bar = filter_bar(driver).text
            check(expected in bar, "%s after edit and Back filters the report: %s" % (what, bar), driver)
        print("PASS; screenshots in", screenshots)


if __name__ == "__main__":
    main()
