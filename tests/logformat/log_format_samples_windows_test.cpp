// The Windows event log and Windows syslog daemon formats against their
// sample logs in tests/fixtures/log_formats. The event log variants differ
// only in their locale's dates and their separator; where a day-first date
// could be either variant, both are detected, the line's own first.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "log_format_samples_support.h"

namespace {

// These texts must match the formats' own labels to the letter. The Kiwi ones are also handed to
// load() further down, so a renamed format has to be renamed here too.
const char* const unix_syslog = "Unix Syslog";
const char* const us_csv = "Windows Event Log Format (comma-separated, m/d/yyyy dates, AM/PM times)";
// Differs from us_csv in the order of day and month as well as in the clock: 1/12/2024 is 1
// December here and 12 January there.
const char* const day_first_csv = "Windows Event Log Format (comma-separated, d/m/yyyy dates, 24-hour times)";
const char* const saved_csv = "Windows 2000/XP Event Log Format (saved as CSV, dd/mm/yyyy dates)";
const char* const exported_csv = "Windows 2000/XP Event Log Format (exported list as CSV, dd/mm/yyyy dates)";
const char* const tab_separated = "Windows Event Log Format (tab-separated)";
const char* const nt4_csv = "Windows NT 4.0 Event Log Format (comma-separated)";
const char* const snare = "Snare for Windows Log Format";
const char* const kiwi_iso = "Kiwi Syslog Daemon Log Format (yyyy-mm-dd dates)";
const char* const kiwi_month_first = "Kiwi Syslog Daemon Log Format (mm-dd-yyyy dates)";
const char* const kiwi_day_first = "Kiwi Syslog Daemon Log Format (dd-mm-yyyy dates)";
const char* const kiwi_comma = "Kiwi Syslog Daemon Log Format (yyyy-mm-dd dates, comma-separated)";

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid for the test registration at the end. A new sample is a new row here and needs no
// test of its own.
const std::vector<sample_case>& event_log_cases() {
  // Each expected value is a triple of entry index (from 0), field name and text. Dates are
  // expected in one normalized form, dd/Mmm/yyyy hh:mm:ss, whatever order the sample writes them
  // in. On the 12-hour clock PM adds twelve hours except at 12, and 12 AM becomes 00, so 1:05:10
  // PM is expected as 13:05:10 and 12:15:00 AM as 00:15:00.
  static const std::vector<sample_case> cases = {
      // A description with commas stays whole; 1 PM and 12 AM on the 12-hour clock.
      {"WindowsEventLogAMPMMDYYYY.log",
       us_csv,
       nullptr,
       {us_csv},
       {},
       "",
       {{0, "event type", "Information"},
        {0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "source", "Service Control Manager"},
        {0, "category", "None"},
        {0, "event ID", "7036"},
        {0, "user", "N/A"},
        {0, "computer", "SERVER01"},
        {0, "description", "The Print Spooler service entered the running state."},
        {1, "event type", "Error"},
        {1, "date/time", "12/Jan/2024 13:05:10"},
        {1, "user", "NT AUTHORITY\\NETWORK SERVICE"},
        {1, "description",
         "The application-specific permission settings do not grant Local Activation permission, to the user NT "
         "AUTHORITY\\NETWORK SERVICE."},
        {2, "event type", "Failure Audit"},
        {2, "date/time", "03/Dec/2024 00:15:00"},
        {2, "category", "Logon/Logoff"}}},
      // Days and months without their zeros, dots or slashes; the two-digit
      // line is also the dd/mm/yyyy variant's.
      {"WindowsEventLog24HourDMYYYY.log",
       day_first_csv,
       nullptr,
       {day_first_csv, saved_csv},
       {},
       "",
       {{0, "date/time", "05/Jan/2024 06:25:43"},
        {0, "event ID", "7036"},
        {1, "date/time", "25/Dec/2024 18:02:11"},
        {1, "event type", "Warning"},
        {2, "date/time", "12/Nov/2024 07:00:00"},
        {2, "user", "EXAMPLE\\jdoe"}}},
      {"Windows2000_XPEventLogSavedCSVddmmyyyy.log",
       saved_csv,
       nullptr,
       {saved_csv, day_first_csv},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "source", "Service Control Manager"},
        {1, "date/time", "25/Jan/2024 13:05:10"},
        {1, "category", "(100)"},
        {1, "description", "Faulting application app.exe, version 1.0.0.0, faulting module app.dll."}}},
      // The column line is no entry; the rows end at the computer.
      {"Windows2000_XPEventLogExportCSVddmmyyyy.log",
       exported_csv,
       nullptr,
       {exported_csv},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "computer", "SERVER01"},
        {0, "description", "(empty)"},
        {1, "date/time", "25/Jan/2024 19:30:02"},
        {1, "source", "Tcpip"},
        {1, "event ID", "4226"}},
       filter_accept_page_view,
       2},
      {"WindowsEventLogTabDelimited.log",
       tab_separated,
       nullptr,
       {tab_separated},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "description", "The Print Spooler service entered the running state, after a restart."},
        {1, "date/time", "12/Jan/2024 23:59:02"},
        {1, "source", "W32Time"}}},
      // The type after the source; a two-digit year of the last century.
      {"WindowsNT4EventLogFormatCSV.log",
       nt4_csv,
       nullptr,
       {nt4_csv},
       {},
       "",
       {{0, "date/time", "12/Jan/1999 06:25:43"},
        {0, "source", "EventLog"},
        {0, "event type", "Information"},
        {0, "event ID", "6005"},
        {1, "date/time", "12/Jan/2024 15:02:11"},
        {1, "description",
         "The server's configuration parameter \"irpstacksize\" is too small, for the server to use a local "
         "device."}}},
      // Behind a syslog header, with another program's line between.
      {"Snare.log",
       snare,
       unix_syslog,
       {snare},
       {unix_syslog},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "logging device", "server01"},
        {0, "criticality", "1"},
        {0, "log name", "Security"},
        {0, "event ID", "528"},
        {0, "source", "Security"},
        {0, "user", "jdoe"},
        {0, "SID type", "User"},
        {0, "event type", "Success Audit"},
        {0, "computer", "SERVER01"},
        {0, "category", "Logon/Logoff"},
        {0, "description", "Successful Logon:   User Name: jdoe   Domain: EXAMPLE   Logon Type: 2"},
        {1, "date/time", "12/Jan/2024 06:26:01"},
        {1, "source", "Service Control Manager"},
        {1, "event type", "Information"},
        {1, "category", "None"}},
       filter_accept_hit,
       2},
  };
  return cases;
}

// The Kiwi headers alone: every line's header goes into one collected
// entry, which the end of the log hands on with the last line's values. The
// device formats behind them check their dates (FortiGate's sample is
// behind the ISO form).
const std::vector<sample_case>& kiwi_cases() {
  // The triples use index 0 throughout because the lines of a sample end up in one entry, and
  // their values are those of its last line. Date and time are expected as the header writes them,
  // not normalized. The month-first and day-first rows both use the 26th, which cannot be a month,
  // so 01-26-2024 and 26-01-2024 each make sense in one order only.
  static const std::vector<sample_case> cases = {
      {"KiwiISO.log",
       kiwi_iso,
       nullptr,
       {},
       {kiwi_iso},
       "",
       {{0, "date", "2024-01-12"}, {0, "time", "06:26:10"}, {0, "syslog priority", "User.Notice"}, {0, "logging device", "fileserver"}},
       filter_accept_page_view,
       1},
      {"KiwiMMDDYYYY.log",
       kiwi_month_first,
       nullptr,
       {},
       {kiwi_month_first},
       "",
       {{0, "date", "01-26-2024"},
        {0, "time", "07:01:02"},
        {0, "syslog priority", "Daemon.Warning"},
        {0, "logging device", "fileserver"}},
       filter_accept_page_view,
       1},
      {"KiwiDDMMYYYY.log",
       kiwi_day_first,
       nullptr,
       {},
       {kiwi_day_first},
       "",
       {{0, "date", "26-01-2024"}, {0, "time", "07:01:02"}, {0, "logging device", "fileserver"}},
       filter_accept_page_view,
       1},
      {"KiwiYYYYMMDDComma.log",
       kiwi_comma,
       nullptr,
       {},
       {kiwi_comma},
       "",
       {{0, "date", "2024-01-12"}, {0, "time", "06:26:10"}, {0, "syslog priority", "User.Notice"}, {0, "logging device", "fileserver"}},
       filter_accept_page_view,
       1},
  };
  return cases;
}

// Each date order and separator of the Kiwi header dates the device
// messages read behind it.
TEST(KiwiSyslogFormats, EachVariantDatesTheMessagesBehindIt) {
  // The message carries no date of its own, so the date checked below can come from the header
  // alone. It does hold a comma, inside the brackets at its end; in the comma-separated variant
  // that one follows the three commas that part the header and must not be taken for a fourth
  // separator.
  const std::string message =
      "%ASA-4-106023: Deny tcp src outside:192.0.2.1/4455 dst inside:10.0.0.5/23 by access-group \"outside_in\" [0x0, "
      "0x0]";
  // Four spellings of the same moment, 25 January 2024 at 06:25:43, which lets one set of
  // expectations serve them all. Besides the date order, the gap between date and time differs: a
  // space in the two yyyy-mm-dd forms, a tab in the other two.
  const std::pair<const char*, std::string> variants[] = {
      {kiwi_iso, "2024-01-25 06:25:43\tLocal4.Warning\t192.0.2.254\t" + message},
      {kiwi_month_first, "01-25-2024\t06:25:43\tLocal4.Warning\t192.0.2.254\t" + message},
      {kiwi_day_first, "25-01-2024\t06:25:43\tLocal4.Warning\t192.0.2.254\t" + message},
      {kiwi_comma, "2024-01-25 06:25:43,Local4.Warning,192.0.2.254," + message},
  };
  for (const auto& [label, line] : variants) {
    // The assertions are the same for each variant, so a failure would not tell which header it
    // came from without this label.
    SCOPED_TRACE(label);
    // A new run for each variant keeps the formats loaded for one header from also reading the
    // next.
    format_test_run t;
    t.set_option_text("default_log_date_year 2024");
    t.load(label);
    // Both formats go into the same run: the Kiwi one reads the header, this one the message
    // behind it. With either missing, the three values checked below could not all be found.
    t.load("Cisco PIX/ASA Log Format");
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    // The triples name the fields wanted from entry 0. Their texts are left empty because the
    // values are compared one by one below.
    std::vector<data_line_values> parsed =
        parse_sample(t, {line}, false, {{0, "date/time", ""}, {0, "logging device", ""}, {0, "source IP", ""}});
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    // Has to be an ASSERT, since parsed[0] is read next and indexing an empty vector is undefined.
    // A failure leaves the whole test, so the variants after it are not tried.
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].values["date/time"], "25/Jan/2024 06:25:43");
    EXPECT_EQ(parsed[0].values["logging device"], "192.0.2.254");
    EXPECT_EQ(parsed[0].values["source IP"], "192.0.2.1");
  }
}

// Holds no state; it only gives the parameterized test its sample_case. Both instantiations below
// share it, so the one test body runs for the event log and the Kiwi rows alike.
class WindowsFormatSample : public testing::TestWithParam<sample_case> {};

}  // namespace

TEST_P(WindowsFormatSample, DetectsAndParsesItsSample) { check_format_sample(GetParam()); }

// GoogleTest needs the names that sample_name makes to be unique within an instantiation and free
// of characters other than letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EventLogs, WindowsFormatSample, testing::ValuesIn(register_sample_cases(event_log_cases())),
                         sample_name);
INSTANTIATE_TEST_SUITE_P(SyslogDaemons, WindowsFormatSample, testing::ValuesIn(register_sample_cases(kiwi_cases())),
                         sample_name);
