"""The login's "Remember my username and password" box in Chromium, on a
server addressed as "localhost": the browser keeps a lasting HttpOnly cookie
with a token (not the password), and after the login itself is gone the
login page comes filled in and logs in with one click.

Usage: saved_login_browser_test.py <varnelt binary> <source folder>"""
import hashlib
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_support import browser_site, check, click  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


def main():
    with browser_site(sys.argv[1], "varnelt-saved-login-") as site:
        base = site.start().replace("127.0.0.1", "localhost")
        driver = site.driver
        driver.get(base + "?mainmenu")
        driver.find_element(By.NAME, "cgionly_authentication_password").send_keys("secret")
        driver.find_element(By.XPATH, "//input[@type='checkbox'][@name='cgionly_savepasswordcookie']").click()
        click(driver, driver.find_element(By.NAME, "finish"))
        check("Administrative Menu" in driver.title, "the login leads to the menu", driver)

        saved = driver.get_cookie("loganalyzersavedpassword")
        check(saved is not None, "the browser keeps the saved login on localhost", driver)
        token = saved["value"]
        check(len(token) == 32 and token not in ("secret", hashlib.md5(b"secret").hexdigest()),
              "the cookie holds a token, not the password: " + token)
        check(saved.get("httpOnly"), "the saved login's cookie is HttpOnly")
        check(saved.get("expiry", 0) > time.time() + 86400, "the saved login outlasts the browser session")

        # A new browser session: the login's own cookies are gone.
        for name in ("authtoken", "authusername"):
            driver.delete_cookie(name)
        driver.get(base + "?mainmenu")
        password = driver.find_element(By.NAME, "cgionly_authentication_password")
        check(password.get_attribute("value") == token, "the login page fills the token in", driver)
        box = driver.find_element(By.XPATH, "//input[@type='checkbox'][@name='cgionly_savepasswordcookie']")
        check(box.is_selected(), "the Remember box comes checked", driver)
        click(driver, driver.find_element(By.NAME, "finish"))
        check("Administrative Menu" in driver.title, "the saved login logs in", driver)
        renewed = driver.get_cookie("loganalyzersavedpassword")
        check(renewed and renewed["value"] not in ("", token), "each use saves the login anew", driver)
        driver.save_screenshot(os.path.join(os.environ.get("TMPDIR", "/tmp"), "saved_login_menu.png"))
    print("PASS")


if __name__ == "__main__":
    main()
