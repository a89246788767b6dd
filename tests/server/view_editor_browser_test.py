#!/usr/bin/python3
"""The administrator edits a view in a real browser, on the option editor's
Stats Views tab: opens a view and one of its subviews with their buttons,
chooses a new type from the type menu (which submits the form at once),
switches on an element from the element menu, changes the row limit and
unticks "show", then clicks the tab. The profile file is checked after
every step: the new type keeps the subview's name, sort key and limits.

Usage: view_editor_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
"""
import re
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from browser_support import browser_site, check, click, submitting

PROFILE = """config_name demo
log_source_url "{log}"
log_file_format "Apache/NCSA Combined Log Format"
treat_brackets_as_quotes true
common_log_format true
log_date_format dd/mmm/yyyy:hh:mm:ss
log_time_format dd/mmm/yyyy:hh:mm:ss
log_field_info standard
  hostname host 1 0 . false false false collapsed
  date/time date/time 4 1 "" true false false collapsed
  page page 5 2 /? true true false collapsed
  size size 7 0 "" false false true collapsed
  field_end
database_field_info standard
  date/time 0 3 false collapsed
  hostname 0 2 false collapsed
  page 0 9 false collapsed
  field_end
count_hits true count_page_views true count_bandwidth true count_visitors false
view_info standard
  Traffic inherit collapsed
    Pages "field:page" inherit true true bandwidth HitsColumn 10 20 0 collapsed
    Hours hours_of_day_computed inherit true true chronologically HitsColumn 24 24 0 collapsed
    subview_end
  view_end
"""


def subview_line(profile_path, name):
    """The profile's line of the subview of that name, its tokens split."""
    for line in open(profile_path).read().splitlines():
        if line.startswith('    "%s" ' % name):
            return re.findall(r'"[^"]*"|\S+', line.strip())
    return []


def main():
    binary = sys.argv[1]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    with browser_site(binary, "varnelt-views-") as site:
        log = site.path("access.log")
        with open(log, "w") as out:
            for n in range(1, 7):
                out.write('10.0.0.%d - - [10/Jan/2024:10:0%d:00 +0000] "GET /docs/page%d.html HTTP/1.0" 200 %d '
                          '"-" "Mozilla"\n' % (n, n, n, n * 100))
        profile_path = site.write_profile(PROFILE.format(log=log))
        site.run("-rfcf", "demo", "-cm", "create_database")
        site.start(window="1200,1400")
        driver = site.driver
        site.open_option_editor()
        click(driver, driver.find_element(By.LINK_TEXT, "Stats Views"))

        click(driver, driver.find_element(By.NAME, "expand this view (0)"))
        click(driver, driver.find_element(By.NAME, "expand this subview (0,0)"))
        pages = subview_line(profile_path, "Pages")
        check(pages[-1] == "expanded", "the subview opens: %r" % pages, driver)
        check(driver.find_elements(By.LINK_TEXT, "edit"), "a built database offers the filter editor", driver)
        sort = Select(driver.find_element(By.NAME, "treevar_view_sortBy_0,0"))
        check(sort.first_selected_option.text.strip() == "by bandwidth", "the sort key is shown", driver)

        submitting(driver, lambda: Select(driver.find_element(By.NAME, "treevar_view_type_0,0"))
                   .select_by_visible_text("Hours (C)"))
        pages = subview_line(profile_path, "Pages")
        check(pages[1:6] == ['"hours_of_day_computed"', '"inherit"', "true", "true", "bandwidth"],
              "the type changes and the rest stays: %r" % pages, driver)
        check(pages[7:10] == ["10", "20", "0"], "the limits stay: %r" % pages, driver)

        submitting(driver, lambda: Select(driver.find_element(By.NAME, "treevar_view_toggleviewelement_0,0"))
                   .select_by_value("RowNumbers"))
        pages = subview_line(profile_path, "Pages")
        check("RowNumbers" in pages[6], "the element is switched on: %r" % pages, driver)
        element_menu = Select(driver.find_element(By.NAME, "treevar_view_toggleviewelement_0,0"))
        labels = [option.text.strip() for option in element_menu.options]
        check("Row numbers" in labels and "(Row numbers)" not in labels, "the menu shows it on: %r" % labels, driver)

        rows = driver.find_element(By.NAME, "treevar_view_maxTableRows_0,0")
        rows.clear()
        rows.send_keys("42")
        driver.find_element(By.XPATH, "//input[@type='checkbox' and @name='treevar_view_show_0,0']").click()
        if screenshot:
            driver.save_screenshot(screenshot)
        submitting(driver, lambda: driver.find_element(By.LINK_TEXT, "Stats Views").click())
        pages = subview_line(profile_path, "Pages")
        check(pages[3:5] == ["false", "true"] and pages[7] == "42", "limit and show box saved: %r" % pages, driver)
        hours = subview_line(profile_path, "Hours")
        check(hours[1:5] == ['"hours_of_day_computed"', '"inherit"', "true", "true"], "the other subview: %r" % hours)
        print("PASS")


if __name__ == "__main__":
    main()
