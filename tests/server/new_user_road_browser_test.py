#!/usr/bin/python3
"""The README's road as a new user walks it, in Chromium: the program is
started as `make run` starts it (no arguments, from the folder above its
own, the data directory found beside it), the administrator password is
chosen, Quick Start runs on a generated log with every box of the structure
page ticked and the site's domain typed (Back from the name page shows them
again, Next goes on with them; Save leads to the build's progress URL, which
a reload reads again: the profile is created once), and the saved profile
is checked: date/time is cross-referenced
with every other field, the calendar, broken-links and session views are
offered and show data, and a day chosen on the calendar gives a Pages view
whose page views are those the test counts in the log, and a page filter
that matches nothing leaves the page views' tables saying they have no data.
A visitor id filter of the log's busiest visitor, on every view, shows the
visitor's sessions and says of the tables of hits that they are not counted
per visitor, never that there is no data; on Session visitors the remove
link beside it takes it away.
Then an update is
cancelled from a progress page left open after it ended: the answer says it
is already over, and nothing says it was cancelled. Then a long update
started from the Configuration Menu is answered with its progress address,
which a reload reads again without starting a second update, then it is
cancelled on its progress page, and the database is as it was. Both builds write their console output to the
profile's Output file in the data directory. Last the profile is deleted:
the page that says so has no Back button, a reload of it deletes nothing,
and the browser's Back finds the profile gone, said plainly, with the way
to the main menu.

The one thing set before the start is the port, in the preferences of the
data directory beside the program, so that the test does not depend on the
default port being free.

Usage: new_user_road_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT_FOLDER]
"""
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_support import (browser_site, cancel_on_progress_page, check,  # noqa: E402
                             check_no_way_back_after_deletion, click, created_profiles, folder_digests, free_port,
                             shows_text, submitting)
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

# The file types that the web formats count as hits, not page views.
STATIC_TYPES = {"JPEG", "JPG", "GIF", "ICO", "PNG", "CSS", "SWF", "JS", "CLASS", "SVG", "SVGZ", "WEBP", "AVIF",
                "BMP", "WOFF", "WOFF2", "TTF", "OTF", "EOT", "MJS", "MAP"}
LINE = re.compile(r'^\S+ \S+ \S+ \[(\d+)/(\w+)/(\d+):[^\]]*\] "\S+ (\S+)[^"]*" (\d+) (\S+)')
CHOSEN_DAY = 10


class make_run_site(browser_site):
    """The program copied into a folder of its own, started without
    arguments from the folder above, as `make run` starts build/varnelt."""

    def __init__(self, binary):
        self.root = tempfile.mkdtemp(prefix="varnelt-road-")
        install = os.path.join(self.root, "build")
        os.makedirs(install)
        self.binary = os.path.join(install, "varnelt")
        shutil.copy2(os.path.abspath(binary), self.binary)
        self.data = os.path.join(install, "VadUderurirInfo")
        self.server = self.driver = None

    def start(self, window="1200,900"):
        os.makedirs(self.data)
        self.output = open(os.path.join(self.root, "server.log"), "w")
        for _ in range(5):
            port = free_port()
            with open(self.path("DefaultConfig"), "w") as preferences:
                preferences.write("web_server_port %d\n" % port)
            self.server = subprocess.Popen(["build/varnelt"], cwd=self.root, stdin=subprocess.DEVNULL,
                                           stdout=self.output, stderr=subprocess.STDOUT)
            # The first start writes the data directory's files.
            if self.await_server(port):
                break
        self.open_browser(window)
        return self.base

    def close(self):
        super().close()
        if self.server:
            self.output.close()
        shutil.rmtree(self.root, ignore_errors=True)


def page_label(path):
    """A log path as the Pages view names it: parameters counted together,
    and items in lower case (the page field ignores case)."""
    label = path.split("?")[0] + ("?(parameters)" if "?" in path else "")
    return label.lower()


def file_type(path):
    match = re.search(r"\.([A-Za-z0-9]{1,7})$", path.split("?")[0])
    return match.group(1).upper() if match and re.search("[A-Za-z]", match.group(1)) else ""


def day_page_views(log, day):
    """Page views of each page on the log's day: every request but those
    of the static file types."""
    counts = collections.Counter()
    with open(log) as lines:
        for line in lines:
            match = LINE.match(line)
            check(match, "a generated line is in the combined format: " + line)
            if int(match.group(1)) == day and file_type(match.group(4)) not in STATIC_TYPES:
                counts[page_label(match.group(4))] += 1
    return counts


def numbered_rows(driver):
    """The cells of the numbered rows of the report table."""
    for row in driver.find_elements(By.XPATH, "//tr[td]"):
        cells = row.find_elements(By.XPATH, "./td")
        if len(cells) >= 4 and cells[0].text.strip().isdigit():
            yield cells


def table_rows(driver):
    """The numbered rows of the report table: label and first count."""
    rows = {}
    for cells in numbered_rows(driver):
        label = cells[2].text.replace("\n", "").replace("(default page)", "").strip().lower()
        rows[label] = int(cells[3].text.replace(",", ""))
    return rows


def row_labels(driver):
    return [cells[2].text.strip() for cells in numbered_rows(driver)]


def body_text(driver):
    return " ".join(driver.find_element(By.TAG_NAME, "body").text.split())


def body_lines(driver):
    return [line.strip() for line in driver.find_element(By.TAG_NAME, "body").text.split("\n")]


def open_view(driver, name):
    click(driver, driver.find_element(By.LINK_TEXT, name))
    # The sidebar shows the current view as text, not as a link.
    check(name in body_lines(driver) and not driver.find_elements(By.LINK_TEXT, name), "the view " + name + " opens",
          driver)


def quick_start(site, log, screenshots):
    site.quick_start_to_structure(log)
    driver = site.driver
    boxes = driver.find_elements(By.XPATH, "//input[@type='checkbox']")
    check(len(boxes) >= 7, "the structure page offers its choices", driver)
    for box in boxes:
        if not box.is_selected():
            box.click()
    driver.find_element(By.NAME, "cgionly_site_domain").send_keys("www.example.org")
    if screenshots:
        driver.save_screenshot(os.path.join(screenshots, "structure.png"))
    site.quick_start_back_and_next()
    if screenshots:
        driver.save_screenshot(os.path.join(screenshots, "structure_after_back.png"))
    # A reload of the page Save leads to reads the progress again.
    site.quick_start_save("road", lambda driver: driver.refresh())
    check(created_profiles(site) == 1, "the profile is created once", driver)
    if screenshots:
        driver.save_screenshot(os.path.join(screenshots, "statistics.png"))


def check_saved_profile(site):
    profile_path = site.path("Configs", "road")
    check(os.path.exists(profile_path), "the profile is saved")
    with open(profile_path) as profile:
        text = profile.read()
    groups = text[text.index("\ncross_reference_groups\n"):text.index("\nxref_groups_end")]
    lines = [line.strip() for line in groups.split("\n")[2:] if line.strip()]
    check(len(lines) > 10, "one group per field with the date/time:\n" + groups)
    for line in lines:
        check(line.startswith("date/time ") and "visitor id" not in line,
              "every group holds date/time with another field: " + line)
    check([line for line in lines if ' page "server response"' in line], "page and response share a group:\n" + groups)


def check_special_views(driver, screenshots):
    sidebar = body_lines(driver)
    for view in ("Calendar", "Broken links (404s)", "Sessions overview", "Paths (clickstreams)",
                 "Individual session(s)"):
        check(view in sidebar, "the view " + view + " is offered", driver)
    # The calendar is the first view: its days are links.
    check(driver.find_elements(By.LINK_TEXT, str(CHOSEN_DAY)), "the calendar links its days", driver)
    open_view(driver, "Broken links (404s)")
    check(sum(table_rows(driver).values()) > 0, "the broken links view lists pages", driver)
    open_view(driver, "Sessions overview")
    sessions = re.search(r"Total sessions\D*([\d,]+)", driver.find_element(By.TAG_NAME, "body").text)
    check(sessions and int(sessions.group(1).replace(",", "")) > 0, "the sessions overview counts sessions", driver)
    open_view(driver, "Paths (clickstreams)")
    check(re.search(r"Visitors entered the site in [\d,]+ sessions", driver.find_element(By.TAG_NAME, "body").text),
          "the paths view shows its tree", driver)
    if screenshots:
        driver.save_screenshot(os.path.join(screenshots, "paths.png"))


def check_day_filter(driver, log, screenshots):
    open_view(driver, "Calendar")
    click(driver, driver.find_element(By.LINK_TEXT, str(CHOSEN_DAY)))
    check("Showing data during %02d/Jan/2024" % CHOSEN_DAY in driver.find_element(By.TAG_NAME, "body").text,
          "the day is the page's filter", driver)
    open_view(driver, "Pages")
    rows_link = driver.find_elements(By.LINK_TEXT, "all rows")
    if rows_link:
        click(driver, rows_link[0])
    if screenshots:
        driver.save_screenshot(os.path.join(screenshots, "pages_of_the_day.png"))
    # Items with hits but no page view (a folder of pictures) close the table.
    shown = {label: count for label, count in table_rows(driver).items() if count}
    expected = {label: count for label, count in day_page_views(log, CHOSEN_DAY).items() if count}
    check(shown == expected, "the day's page views are the log's:\nshown %s\nlog %s" % (
        sorted(set(shown.items()) - set(expected.items())), sorted(set(expected.items()) - set(shown.items()))),
          driver)
    total = re.search(r"Total\s+([\d,]+)", driver.find_element(By.TAG_NAME, "body").text)
    check(total and int(total.group(1).replace(",", "")) == sum(expected.values()), "the total is the log's", driver)


def check_filter_that_matches_nothing(site, driver, screenshots):
    """A page filter that matches no page, as a typo gives, on the views that
    list pages: each says it has no data, none is an error page."""
    for name in ("Pages", "Pages/directories", "Single-page summary"):
        driver.get(site.base + "?rfcf+road+cm+vs")
        view = driver.find_element(By.LINK_TEXT, name).get_attribute("href")
        driver.get(view + "+f+matches:page:*zzzq9999*")
        check("There is no data for this report" in driver.page_source and "Error" not in driver.title,
              name + " with a filter that matches no page says it has no data", driver)
    if screenshots:
        driver.save_screenshot(os.path.join(screenshots, "filter_matches_nothing.png"))


def busiest_visitor(log):
    """The host of the most lines of the log: the visitor id of the road's
    profile."""
    counts = collections.Counter()
    with open(log) as lines:
        for line in lines:
            counts[line.split(" ", 1)[0]] += 1
    return counts.most_common(1)[0][0]


def check_visitor_filter(site, driver, log, screenshots):
    """A visitor id filter of a visitor with data, reached by a report
    address, on every view: the tables of hits say they cannot be counted
    per visitor, the session views show the visitor's sessions, and none
    says there is no data. Then the filter, as the Session visitors view
    shows it, goes with the remove link beside it."""
    visitor = busiest_visitor(log)
    address = "+f+" + urllib.parse.quote("singlefilter:visitor id:" + visitor, safe="")
    driver.get(site.base + "?rfcf+road+cm+vs")
    # The sidebar links every view but the one shown, the first.
    views = {0} | {int(number) for link in driver.find_elements(By.XPATH, "//a[contains(@href, '+asv+')]")
                   for number in re.findall(r"\+asv\+(\d+)$", link.get_attribute("href"))}
    check(len(views) > 30, "the sidebar lists the views: %s" % sorted(views), driver)
    not_counted = 0
    for number in sorted(views):
        driver.get(site.base + "?rfcf+road+cm+vs+asv+%d" % number + address)
        source = driver.page_source
        check("Error" not in driver.title and "</html>" in source, "view %d answers" % number, driver)
        for wrong in ("There is no data for this report", "Data not available", "Make the data available"):
            check(wrong not in source, "view %d under the visitor's filter does not say %s" % (number, wrong), driver)
        not_counted += "Not counted per visitor" in source
        if screenshots:
            driver.save_screenshot(os.path.join(screenshots, "visitor_view_%02d.png" % number))
    check(not_counted > 20, "the tables of hits say they are not counted per visitor")
    driver.get(site.base + "?rfcf+road+cm+vs+asv+" + urllib.parse.quote("Sessions overview") + address)
    figures = {label: int(figure.replace(",", "")) for label, figure in
               re.findall(r"(Total sessions|Total visitors with sessions): ([0-9,]+)", body_text(driver))}
    check(figures.get("Total visitors with sessions") == 1 and figures.get("Total sessions", 0) > 0,
          "the Sessions overview counts the visitor's sessions: %s" % figures, driver)
    driver.get(site.base + "?rfcf+road+cm+vs+asv+" + urllib.parse.quote("Session visitors") + address)
    labels = row_labels(driver)
    check(labels == [visitor], "Session visitors lists the visitor alone: %s" % labels, driver)
    bar = driver.find_element(By.XPATH, "//td[contains(., 'Filters:') and .//a[contains(@href, 'clearAll')]]")
    check(visitor in bar.text, "the filter bar names the visitor: " + bar.text, driver)
    if screenshots:
        driver.save_screenshot(os.path.join(screenshots, "visitor_filter.png"))
    # The filter page opened and left with Back: the page comes back as it
    # was, and its remove link still removes.
    click(driver, bar.find_element(By.LINK_TEXT, "edit"))
    driver.back()
    bar = driver.find_element(By.XPATH, "//td[contains(., 'Filters:') and .//a[contains(@href, 'clearAll')]]")
    click(driver, bar.find_element(By.LINK_TEXT, "remove all"))
    check(visitor not in driver.find_element(By.XPATH, "//td[contains(., 'Filters:')]").text,
          "remove all takes the visitor's filter away", driver)
    check(len(row_labels(driver)) > 1, "Session visitors lists every visitor again", driver)
    if screenshots:
        driver.save_screenshot(os.path.join(screenshots, "visitor_filter_removed.png"))


def output_file(site):
    """The console output of the profile's last build from the web."""
    path = site.path("Output", "Output-road")
    check(os.path.exists(path), "the build writes " + path)
    with open(path, errors="replace") as output:
        return output.read()


def append_copies(log, chunk, count, tag):
    """Appends copies of the log's first part, each behind a line of its own:
    a copy that starts like the part already read would be data already
    seen, which an update skips."""
    with open(log, "ab") as out:
        for n in range(count):
            out.write(b'192.0.2.1 - - [05/Jan/2024:00:00:00 +0000] "GET /%s%d.html HTTP/1.1" 200 1 "-" "-"\n'
                      % (tag, n))
            out.write(chunk)


def cancel_after_the_update_ended(site, driver, log, chunk, screenshots):
    """An update of a few more lines whose Cancel is pressed from a tab that
    still shows its progress after it ended: the answer says the update is
    already over, and the task log and the progress address agree."""
    append_copies(log, chunk, 40, b"ended")
    # Held to a fifth of a processor, the update shows its progress for a
    # few seconds.
    with open(site.path("DefaultConfig")) as preferences:
        kept = preferences.read()
    with open(site.path("DefaultConfig"), "a") as preferences:
        preferences.write("max_cpu_usage_percent 20\n")
    driver.get(site.base + "?mainmenu")
    click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('openconfig')\")]"))
    click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('updatedb')\")]"))
    task = progress_task(driver)
    # The Cancel form as the progress page shows it, pressed once the
    # update is over, as from a tab left behind.
    action, fields = driver.execute_script(
        "const form = document.getElementsByName(arguments[0])[0].form;"
        "return [form.getAttribute('action'),"
        " Array.from(form.elements).filter(e => e.name && (e.type == 'hidden' || e.name == arguments[0]))"
        ".map(e => [e.name, e.value])];", "cancel_id_" + task)
    complete = site.path("IPC", "Task-%s-Complete" % task)
    for _ in range(1200):
        if os.path.exists(complete):
            break
        time.sleep(0.1)
    check(os.path.exists(complete), "the update ends")
    with open(site.path("DefaultConfig"), "w") as preferences:
        preferences.write(kept)
    driver.execute_script(
        "const form = document.createElement('form'); form.method = 'POST'; form.action = arguments[0];"
        "for (const [name, value] of arguments[1]) { const field = document.createElement('input');"
        " field.type = 'hidden'; field.name = name; field.value = value; form.appendChild(field); }"
        "document.body.appendChild(form); form.submit();", action, fields)
    check(shows_text(driver, "Operation Already Over", 30), "a Cancel after the end says the update is over", driver)
    if screenshots:
        driver.save_screenshot(os.path.join(screenshots, "cancel_too_late.png"))
    with open(site.path("TaskLog"), errors="replace") as task_log:
        text = task_log.read()
    check("CANCEL_TASK" not in text, "the task log holds no cancel")
    check(text.count("\tEND_TASK\tupdate_database\troad\t") == 1, "the update ended once")
    driver.get(site.base + "?scs+__ipc_" + task)
    check("Task cancelled" not in driver.page_source, "the progress address says nothing of a cancel", driver)


def cancel_long_update(site, driver, log, chunk, screenshots):
    database = site.path("Databases", "road")
    before = folder_digests(database)
    os.remove(site.path("Output", "Output-road"))
    append_copies(log, chunk, 120, b"long")
    # Held to a fifth of a processor, the update runs for minutes.
    with open(site.path("DefaultConfig"), "a") as preferences:
        preferences.write("max_cpu_usage_percent 20\n")
    with open(site.path("TaskLog"), errors="replace") as task_log:
        updates_before = task_log.read().count("\tBEGIN_TASK\tupdate_database\troad\t")
    driver.get(site.base + "?mainmenu")
    # The only profile opens without a choice page.
    click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('openconfig')\")]"))
    check("Configuration Menu: road" in driver.title, "the menu names its profile: " + driver.title, driver)
    click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('updatedb')\")]"))
    # The form is answered with the update's progress address: a reload
    # there shows the same update's progress and starts no second one.
    check("?scs+__ipc_" in driver.current_url, "Update leads to its progress address: " + driver.current_url, driver)
    task = progress_task(driver)
    submitting(driver, driver.refresh)
    check(progress_task(driver) == task, "a reload shows the same update's progress", driver)
    if screenshots:
        driver.save_screenshot(os.path.join(screenshots, "progress_reloaded.png"))
    with open(site.path("TaskLog"), errors="replace") as task_log:
        check(task_log.read().count("\tBEGIN_TASK\tupdate_database\troad\t") == updates_before + 1,
              "the reload starts no update")
    cancel_on_progress_page(driver, site, os.path.join(screenshots, "progress.png") if screenshots else None)
    check(folder_digests(database) == before, "the database is as it was")
    # Each progress page the update showed is a line of its output.
    check(re.search(r"\[[#= -]{20}\] *\d+%", output_file(site)), "the update's output shows its progress")


def progress_task(driver):
    """The task number of the Cancel button on the progress page shown."""
    buttons = driver.find_elements(By.XPATH, "//input[starts-with(@name, 'cancel_id_')]")
    check(buttons, "the page shows the build's progress", driver)
    return buttons[0].get_attribute("name")[len("cancel_id_"):]


def delete_profile(site, driver, screenshots):
    # The whole processor again, as before the long update.
    with open(site.path("DefaultConfig"), "w") as preferences:
        preferences.write("web_server_port %d\n" % int(site.base.rstrip("/").rsplit(":", 1)[1]))
    driver.get(site.base + "?mainmenu")
    click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('deleteconfig')\")]"))
    Select(driver.find_element(By.NAME, "rfcf")).select_by_visible_text("road")
    click(driver, driver.find_element(By.XPATH, "//input[@type='submit' and @name='cgionly_deleteconfig']"))
    driver.find_element(By.NAME, "password").send_keys("secret")
    click(driver, driver.find_element(By.NAME, "cgionly_next"))
    # Erasing a large database shows its progress first.
    check(shows_text(driver, "<b>road</b> and its database have been deleted", 120), "the deletion is reported", driver)
    check(not os.path.exists(site.path("Configs", "road")), "the profile is gone", driver)
    if screenshots:
        driver.save_screenshot(os.path.join(screenshots, "deleted.png"))
    back_screenshot = os.path.join(screenshots, "deleted_back.png") if screenshots else None
    check_no_way_back_after_deletion(driver, "road", back_screenshot)
    check("Administrative Menu" in driver.title and ">road<" not in driver.page_source,
          "Finish leads to the main menu, without the profile: " + driver.title, driver)
    # The report of the deletion was the deletion's own: the same address
    # made by hand, without its proof, reports none.
    driver.get(site.base + "?configdeleted+road")
    check("have been deleted" not in driver.page_source and "nothing to delete" in driver.page_source,
          "a link made elsewhere reports no deletion", driver)


def main():
    binary, source = sys.argv[1], sys.argv[2]
    screenshots = sys.argv[3] if len(sys.argv) > 3 else None
    with make_run_site(binary) as site:
        chunk = subprocess.run(["/usr/bin/python3", os.path.join(source, "tools", "genlog.py"), "--lines", "6000",
                                "--days", "14"], check=True, capture_output=True).stdout
        log = os.path.join(site.root, "access.log")
        with open(log, "wb") as out:
            out.write(chunk)
        site.start()
        driver = site.driver
        quick_start(site, log, screenshots)
        output_file(site)
        check_saved_profile(site)
        check_special_views(driver, screenshots)
        check_day_filter(driver, log, screenshots)
        check_filter_that_matches_nothing(site, driver, screenshots)
        check_visitor_filter(site, driver, log, screenshots)
        cancel_after_the_update_ended(site, driver, log, chunk, screenshots)
        cancel_long_update(site, driver, log, chunk, screenshots)
        delete_profile(site, driver, screenshots)
    print("PASS")


if __name__ == "__main__":
    main()
