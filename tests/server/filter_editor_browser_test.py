#!/usr/bin/python3
"""The administrator edits a log filter in a real browser, on the option
editor's Log Filters tab: opens the filter with its button, chooses a type,
an operator, a field operand and a statement from the choice lists (which
send their labels), types a value, and clicks the tab. The profile then
holds the keywords and field name of the choices; a value with markup is
shown as text in its box and in the description.

Usage: filter_editor_browser_test.py VARNELT_BINARY SOURCE_DIR [SCREENSHOT]
"""
import re
import sys
import urllib.parse

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from browser_support import browser_site, check, click, submitting

PROFILE = """config_name demo
log_source_url "/nonexistent/access.log"
log_file_format "Apache/NCSA Combined Log Format"
treat_brackets_as_quotes true
common_log_format true
log_date_format dd/mmm/yyyy:hh:mm:ss
log_time_format dd/mmm/yyyy:hh:mm:ss
log_field_info standard
  hostname host 1 0 . false false false collapsed
  date/time date/time 4 1 "" true false false collapsed
  page page 5 2 /? true true false collapsed
  referrer url 8 0 /? true true false collapsed
  field_end
database_field_info standard
  date/time 0 3 false collapsed
  page 0 9 false collapsed
  field_end
log_filters standard
  do_b none "" none none "" set_field "<i>x</i>" "" referrer "" goto_next_filter "" "" "" "" collapsed
  filter_end
"""


def filter_tokens(profile_path):
    """The tokens of the profile's first log filter."""
    lines = open(profile_path).read().splitlines()
    line = lines[lines.index("log_filters") + 2]
    return re.findall(r'"[^"]*"|\S+', line.strip())


def texts(tokens):
    """Tokens as the option reader gets them: unquoted and decoded twice."""
    return [urllib.parse.unquote(urllib.parse.unquote(t[1:-1] if t.startswith('"') else t)) for t in tokens]


def main():
    binary = sys.argv[1]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    with browser_site(binary, "varnelt-filters-") as site:
        profile_path = site.write_profile(PROFILE)
        site.start(window="1200,1400")
        driver = site.driver
        site.open_option_editor()
        click(driver, driver.find_element(By.LINK_TEXT, "Log Filters"))
        check("set the referrer field to \"<i>x</i>\"" in driver.find_element(By.TAG_NAME, "body").text,
              "the description shows the value as text", driver)

        click(driver, driver.find_element(By.NAME, "expand this log filter (0)"))
        check(filter_tokens(profile_path)[-1] == "expanded", "the filter opens", driver)
        value = driver.find_element(By.NAME, "treevar_logfilter_thenStatementParam1_0")
        check(value.get_attribute("value") == "<i>x</i>", "the box holds the value as it is", driver)

        Select(driver.find_element(By.NAME, "treevar_logfilter_type_0")).select_by_visible_text(
            "If A is true, then do B followed by C")
        Select(driver.find_element(By.NAME, "treevar_logfilter_expressionOperator_0")).select_by_visible_text(
            "value1 < value2")
        Select(driver.find_element(By.NAME, "treevar_logfilter_leftExpressionType_0")).select_by_visible_text("page")
        Select(driver.find_element(By.NAME, "treevar_logfilter_rightExpressionType_0")).select_by_visible_text(
            "this value:")
        right = driver.find_element(By.NAME, "treevar_logfilter_rightExpressionValue_0")
        right.send_keys("/m & n \"q\" 1+1%")
        Select(driver.find_element(By.NAME, "treevar_logfilter_elseStatementType_0")).select_by_visible_text(
            "accept as hit")
        if screenshot:
            driver.save_screenshot(screenshot)
        submitting(driver, lambda: driver.find_element(By.LINK_TEXT, "Log Filters").click())

        tokens = filter_tokens(profile_path)
        check(texts(tokens[:6]) == ["if_a_then_b_c", "page", "", "less_than", "value", "/m & n \"q\" 1+1%"],
              "the choices are saved as keywords: %r" % tokens, driver)
        check(texts(tokens[6:10]) == ["set_field", "<i>x</i>", "", "referrer"],
              "the statement stays: %r" % tokens, driver)
        check(texts(tokens[11:12]) == ["accept_as_hit"], "the else statement: %r" % tokens, driver)
        check(tokens[-1] == "collapsed", "a changed filter closes: %r" % tokens, driver)
        print("PASS")


if __name__ == "__main__":
    main()
