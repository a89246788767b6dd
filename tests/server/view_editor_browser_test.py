#!/usr/bin/python3
"""The administrator edits a view in a real browser, on the option editor's
Stats Views tab: opens a view and one of its subviews with their buttons,
chooses a new type from the type menu (which submits the form at once),
switches on an element from the element menu, changes the row limit and
unticks "show", then clicks the tab. The profile file is checked after
every step: the new type keeps the subview's name, sort key and limits.

Usage: view_editor_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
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
from selenium.webdriver.support.ui import Select, WebDriverWait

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


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def check(condition, message, driver=None):
    if not condition:
        print("FAIL:", message)
        if driver:
            shot = os.path.join(tempfile.gettempdir(), "view_editor_failure.png")
            driver.save_screenshot(shot)
            print("The page is in", shot)
        sys.exit(1)


def subview_line(profile_path, name):
    """The profile's line of the subview of that name, its tokens split."""
    for line in open(profile_path).read().splitlines():
        if line.startswith('    "%s" ' % name):
            return re.findall(r'"[^"]*"|\S+', line.strip())
    return []


def submitting(driver, action):
    """Runs an action that submits the form and waits for the next page."""
    old = driver.find_element(By.TAG_NAME, "html")
    action()
    WebDriverWait(driver, 30).until(expected_conditions.staleness_of(old))
    WebDriverWait(driver, 30).until(lambda d: d.execute_script("return document.readyState") == "complete")


def main():
    binary, source = os.path.abspath(sys.argv[1]), sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    data = tempfile.mkdtemp(prefix="varnelt-views-")
    server = driver = None
    try:
        os.makedirs(os.path.join(data, "Configs"))
        log = os.path.join(data, "access.log")
        with open(log, "w") as out:
            for n in range(1, 7):
                out.write('10.0.0.%d - - [10/Jan/2024:10:0%d:00 +0000] "GET /docs/page%d.html HTTP/1.0" 200 %d '
                          '"-" "Mozilla"\n' % (n, n, n, n * 100))
        with open(os.path.join(data, "AdminPassword"), "w") as password:
            password.write(hashlib.md5(b"secret").hexdigest())
        profile_path = os.path.join(data, "Configs", "demo")
        with open(profile_path, "w") as profile:
            profile.write(PROFILE.format(log=log))
        subprocess.run([binary, "-laid", data, "-rfcf", "demo", "-cm", "create_database"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1200,1400"):
            options.add_argument(argument)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.set_page_load_timeout(60)
        driver.get(base + "?mainmenu")
        driver.find_element(By.NAME, "cgionly_authentication_password").send_keys("secret")
        driver.find_element(By.NAME, "finish").click()
        driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('openconfig')\")]").click()
        driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('editoptions')\")]").click()
        driver.find_element(By.LINK_TEXT, "Stats Views").click()

        driver.find_element(By.NAME, "expand this view (0)").click()
        driver.find_element(By.NAME, "expand this subview (0,0)").click()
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
