"""What the browser tests share: a fresh data directory with the
administrator password "secret", the real server on a free port, Chromium
driven through WebDriver, the administrator's way into the option editor,
and clicks that wait for the page they load (reading a profile file or a
page right after a click races the request otherwise)."""
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException, WebDriverException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def check(condition, message, driver=None):
    """Ends the test with the message, and a screenshot of the page when a
    driver is given."""
    if not condition:
        print("FAIL:", message)
        if driver:
            name = os.path.splitext(os.path.basename(sys.argv[0]))[0]
            shot = os.path.join(tempfile.gettempdir(), name + "_failure.png")
            driver.save_screenshot(shot)
            print("The page is in", shot)
        sys.exit(1)


def gone(element):
    """True once the element has left the page. While the next page replaces
    the old one, Chromium may answer that the node "does not belong to the
    document" instead of calling it stale; that too means it is gone."""
    def predicate(_driver):
        try:
            element.is_enabled()
            return False
        except StaleElementReferenceException:
            return True
        except WebDriverException as error:
            if "does not belong to the document" in str(error):
                return True
            raise
    return predicate


def submitting(driver, action):
    """Runs an action that loads a new page and waits until it is there."""
    old = driver.find_element(By.TAG_NAME, "html")
    action()
    WebDriverWait(driver, 60).until(gone(old))
    WebDriverWait(driver, 60).until(lambda d: d.execute_script("return document.readyState") == "complete")


def click(driver, element):
    submitting(driver, element.click)


def shows_text(driver, text, seconds=20):
    """Whether the page shows the text within the time; a page that the
    browser brings back from its back-forward cache may reload itself."""
    try:
        WebDriverWait(driver, seconds).until(lambda d: text in d.page_source)
        return True
    except TimeoutException:
        return False


class browser_site:
    """The data directory, the server and the browser of one test; close()
    (or leaving a with block) stops and removes them all."""

    def __init__(self, binary, prefix):
        self.binary = os.path.abspath(binary)
        self.data = tempfile.mkdtemp(prefix=prefix)
        self.server = self.driver = None
        os.makedirs(self.path("Configs"))
        with open(self.path("AdminPassword"), "w") as password:
            password.write(hashlib.md5(b"secret").hexdigest())

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def path(self, *names):
        return os.path.join(self.data, *names)

    def write_profile(self, text, name="demo"):
        path = self.path("Configs", name)
        with open(path, "w") as profile:
            profile.write(text)
        return path

    def run(self, *arguments):
        """The program on the command line with this data directory."""
        subprocess.run([self.binary, "-laid", self.data, *arguments], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def start(self, window="1200,900"):
        """Starts the server and the browser; the server's URL."""
        for _ in range(5):
            port = free_port()
            self.server = subprocess.Popen(
                [self.binary, "-laid", self.data, "-ws", "t", "-wsp", str(port), "-sh", "127.0.0.1"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self.await_server(port):
                break
        self.open_browser(window)
        return self.base

    def await_server(self, port, seconds=60):
        """Waits until this server answers on the port; its URL is the base.
        It is this server once its data directory's IPC/URL names the port:
        another program may take a free port before the server binds it,
        and would answer in its place. False when the server ended first."""
        self.base = "http://127.0.0.1:%d/" % port
        for _ in range(seconds * 10):
            if self.server.poll() is not None:
                return False
            try:
                with open(self.path("IPC", "URL")) as url:
                    listening = (":%d/" % port) in url.read()
                if listening:
                    urllib.request.urlopen(self.base, timeout=5).read()
                    return True
            except OSError:
                pass
            time.sleep(0.1)
        return True

    def open_browser(self, window="1200,900"):
        """Starts Chromium for the server that runs."""
        options = Options()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=" + window):
            options.add_argument(argument)
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.set_page_load_timeout(60)

    def log_in(self):
        """Logs the administrator in from the main menu's login page."""
        driver = self.driver
        driver.get(self.base + "?mainmenu")
        driver.find_element(By.NAME, "cgionly_authentication_password").send_keys("secret")
        click(driver, driver.find_element(By.NAME, "finish"))

    def open_option_editor(self):
        """Logs the administrator in and opens the only profile's option
        editor from its menu."""
        driver = self.driver
        self.log_in()
        # The only profile opens without a choice page.
        click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('openconfig')\")]"))
        click(driver, driver.find_element(By.XPATH, "//a[contains(@href, \"menuClick('editoptions')\")]"))
        check(driver.find_elements(By.NAME, "optionsForm"), "the option editor opens", driver)

    def quick_start_to_structure(self, log, on_format_page=None, detected="Combined"):
        """A first visit: the administrator password "secret", then Quick
        Start on the log, whose detected format (its name holds detected) is
        taken (on_format_page, when given, is called on the format page
        first); ends on the page that asks what to track."""
        driver = self.driver
        driver.get(self.base)
        check("password" in driver.title.lower(), "the first page asks for a password: " + driver.title, driver)
        for name in ("password1", "password2"):
            driver.find_element(By.NAME, name).send_keys("secret")
        click(driver, driver.find_element(By.XPATH, "//input[@type='submit' and contains(@value, 'Quick Start')]"))
        path = driver.find_elements(By.NAME, "treevar_logsource_pathname_0")
        check(path, "Quick Start asks where the log is", driver)
        path[0].clear()
        path[0].send_keys(log)
        click(driver, driver.find_element(By.NAME, "cgionly_next"))
        formats = driver.find_elements(By.NAME, "lff")
        check(formats and detected in Select(formats[0]).first_selected_option.text,
              "the detected format is chosen", driver)
        if on_format_page:
            on_format_page(driver)
        click(driver, driver.find_element(By.NAME, "cgionly_next"))

    def quick_start_back_and_next(self):
        """From the structure page: Next to the name page, its Back, and
        a check that the structure page shows again what was ticked and
        typed; ends on the structure page."""
        driver = self.driver
        chosen = structure_answers(driver)
        click(driver, driver.find_element(By.NAME, "cgionly_next"))
        check(driver.find_elements(By.NAME, "cn"), "the name page follows", driver)
        click(driver, driver.find_element(By.NAME, "cgionly_back"))
        shown = structure_answers(driver)
        check(shown == chosen, "Back from the name page keeps the answers:\nchosen %s\nshown %s" % (chosen, shown),
              driver)

    def quick_start_save(self, name, while_building=None):
        """From the structure page: Next, the profile's name, Save; waits
        for the statistics that the build ends on, reloading the page the
        browser shows (the build's progress URL) meanwhile. while_building,
        when given, is called first with the page that Save leads to."""
        driver = self.driver
        click(driver, driver.find_element(By.NAME, "cgionly_next"))
        field = driver.find_elements(By.NAME, "cn")
        check(field, "the name page follows", driver)
        field[0].clear()
        field[0].send_keys(name)
        click(driver, driver.find_element(By.NAME, "save"))
        check("?scs+__ipc_" in driver.current_url, "Save leads to the build's progress URL: " + driver.current_url,
              driver)
        if while_building:
            while_building(driver)
        for _ in range(240):
            if "Statistics" in driver.title:
                break
            time.sleep(1)
            driver.refresh()
        check("Statistics: " + name in driver.title, "the new profile's statistics: " + driver.title, driver)

    def close(self):
        if self.driver:
            self.driver.quit()
        if self.server:
            open(self.path("IPC", "Terminate"), "w").close()
            try:
                self.server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.server.kill()
        shutil.rmtree(self.data, ignore_errors=True)


def structure_answers(driver):
    """The structure page's ticked boxes and the site's domain as typed."""
    answers = {box.get_attribute("name"): box.is_selected()
               for box in driver.find_elements(By.XPATH, "//input[@type='checkbox']")}
    domain = driver.find_elements(By.NAME, "cgionly_site_domain")
    if domain:
        answers["cgionly_site_domain"] = domain[0].get_attribute("value")
    return answers


def created_profiles(site):
    """How often the task log says a profile was created."""
    with open(site.path("TaskLog"), errors="replace") as task_log:
        return task_log.read().count('"Created configuration"')


def folder_digests(folder):
    """Every file under folder, by its path there, with its content's digest."""
    digests = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as data:
                digests[os.path.relpath(path, folder)] = hashlib.md5(data.read()).hexdigest()
    return digests


def check_no_way_back_after_deletion(driver, name, back_screenshot=None):
    """On the report of a profile's deletion: it has no Back button, a reload
    deletes and fails nothing, and the browser's Back finds the profile gone
    (no question, no error) with a Finish button, which it presses."""
    check(not driver.find_elements(By.NAME, "cgionly_back"), "no Back button leads to a profile that is gone", driver)
    driver.refresh()
    check("<b>%s</b> and its database have been deleted" % name in driver.page_source and "Error" not in driver.title,
          "a reload of the report deletes nothing and fails nothing: " + driver.title, driver)
    # Back past the report: the question asked before now finds the profile gone.
    submitting(driver, driver.back)
    check(shows_text(driver, "<b>%s</b> does not exist, so there is nothing to delete" % name),
          "Back finds the profile gone: " + driver.title, driver)
    if back_screenshot:
        driver.save_screenshot(back_screenshot)
    check(not driver.find_elements(By.NAME, "password") and "Error" not in driver.title,
          "nothing asks for the password again, and no error", driver)
    click(driver, driver.find_element(By.NAME, "finish"))


def cancel_on_progress_page(driver, site, screenshot=None):
    """Presses Cancel on the progress page the browser shows, and checks that
    the cancel is taken, that the task ends on the plain cancelled page and
    that no error is logged."""
    buttons = driver.find_elements(By.XPATH, "//input[starts-with(@name, 'cancel_id_')]")
    check(buttons, "the build shows its progress page with a Cancel button", driver)
    task = buttons[0].get_attribute("name")[len("cancel_id_"):]
    if screenshot:
        driver.save_screenshot(screenshot)
    # The page reloads itself: the button is found afresh.
    for _ in range(50):
        try:
            driver.find_element(By.NAME, "cancel_id_" + task).click()
            break
        except WebDriverException:
            time.sleep(0.1)
    try:
        WebDriverWait(driver, 30).until(lambda d: "Operation Cancelled" in d.page_source)
    except TimeoutException:
        pass
    check("Operation Cancelled" in driver.page_source, "Cancel is taken, not sent to the login page", driver)
    # A build held to a fifth of a processor on a loaded machine may take a
    # while to reach its next look at the Cancel file.
    result = site.path("IPC", "Task-%s-Result" % task)
    page = ""
    for _ in range(1800):
        if os.path.exists(result):
            with open(result, errors="replace") as text:
                page = text.read()
            if "Task cancelled by administrator" in page:
                break
        time.sleep(0.1)
    check("<center>Task cancelled by administrator</center>" in page, "the build ends on the cancelled page")
    with open(site.path("TaskLog"), errors="replace") as task_log:
        check("\tERROR\t" not in task_log.read(), "a cancel is no error")
