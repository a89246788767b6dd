// A device's format that comes inside syslog lines reads its sample the
// same behind every syslog header: each line's header is rewritten into
// the form of each other header description, and the rewritten sample,
// read with that header loaded first, gives the same entries with the
// same values (the header's own fields aside), and detection offers the
// header and, as behind the sample's own header, the format.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "log_format_samples_support.h"

namespace {

// What a syslog header says about its message.
struct header_parts {
  int32_t year = 2024;
  int32_t month = 1;
  int32_t day = 1;
  std::string time;  // hh:mm:ss
  std::string host;
  // RFC 3164 says a relay gives a message that came without a priority
  // user.notice, 13.
  int32_t facility = 1;
  int32_t severity = 5;
  std::string message;
};

const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The facilities and levels of RFC 3164, by code, as names for Kiwi's
// priority column (Facility.Level).
const char* const facility_names[] = {"Kernel", "User",   "Mail",     "Daemon", "Auth",   "Syslog", "Lpr",    "News",
                                      "UUCP",   "Cron",   "Security", "FTP",    "NTP",    "Audit",  "Alert",  "Clock",
                                      "Local0", "Local1", "Local2",   "Local3", "Local4", "Local5", "Local6", "Local7"};
const char* const severity_names[] = {"Emerg", "Alert", "Critical", "Error", "Warning", "Notice", "Info", "Debug"};

int32_t month_number(const std::string& name) {
  for (int32_t m = 0; m < 12; ++m) {
    if (name == month_names[m]) return m + 1;
  }
  return 0;
}

int32_t name_index(const char* const* names, size_t count, const std::string& name) {
  for (size_t i = 0; i < count; ++i) {
    if (strcasecmp(name.c_str(), names[i]) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

std::string two_digits(int32_t n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// "Jan 12", "Feb  3": the day padded with a blank, as RFC 3164 writes it.
std::string month_day(const header_parts& p) {
  char text[16];
  std::snprintf(text, sizeof text, "%s %2d", month_names[p.month - 1], p.day);
  return text;
}

enum class kiwi_order { none, ymd, mdy, dmy };

// How a header description's lines are written and read back. The forms
// follow each header's own regular expression and the documentation of
// the daemon that writes it.
struct header_form {
  const char* label;
  kiwi_order kiwi = kiwi_order::none;
  char kiwi_sep = '\t';
};

const std::vector<header_form>& header_forms() {
  static const std::vector<header_form> forms = {
      // RFC 3164 as a syslog daemon stores it: Mmm dd hh:mm:ss host message
      {"Unix Syslog"},
      // syslog-ng's template "$MONTH_ABBREV $DAY $YEAR $HOUR:$MIN:$SEC $HOST ..."
      {"Unix Syslog (with year)"},
      // RFC 3164 on the wire: <PRI>Mmm dd hh:mm:ss host message
      {"Network Syslog (with priority)"},
      // syslog-ng's ISODATE: yyyy-mm-ddThh:mm:ss+hh:mm host message
      {"Syslog-NG (ISO 8601 dates)"},
      // Kiwi's log file: date time<sep>Facility.Level<sep>host<sep>message
      {"Kiwi Syslog Daemon Log Format (yyyy-mm-dd dates)", kiwi_order::ymd, '\t'},
      {"Kiwi Syslog Daemon Log Format (mm-dd-yyyy dates)", kiwi_order::mdy, '\t'},
      {"Kiwi Syslog Daemon Log Format (dd-mm-yyyy dates)", kiwi_order::dmy, '\t'},
      {"Kiwi Syslog Daemon Log Format (yyyy-mm-dd dates, comma-separated)", kiwi_order::ymd, ','},
  };
  return forms;
}

const header_form* find_header_form(const std::string& label) {
  for (const header_form& form : header_forms()) {
    if (label == form.label) return &form;
  }
  return nullptr;
}

std::string write_header(const header_form& form, const header_parts& p) {
  const std::string label = form.label;
  if (form.kiwi != kiwi_order::none) {
    std::string y = std::to_string(p.year), m = two_digits(p.month), d = two_digits(p.day);
    std::string date = form.kiwi == kiwi_order::ymd   ? y + "-" + m + "-" + d
                       : form.kiwi == kiwi_order::mdy ? m + "-" + d + "-" + y
                                                      : d + "-" + m + "-" + y;
    std::string sep(1, form.kiwi_sep);
    return date + " " + p.time + sep + facility_names[p.facility] + "." + severity_names[p.severity] + sep + p.host +
           sep + p.message;
  }
  if (label == "Unix Syslog") return month_day(p) + " " + p.time + " " + p.host + " " + p.message;
  if (label == "Unix Syslog (with year)") {
    return month_day(p) + " " + std::to_string(p.year) + " " + p.time + " " + p.host + " " + p.message;
  }
  if (label == "Network Syslog (with priority)") {
    return "<" + std::to_string(p.facility * 8 + p.severity) + ">" + month_day(p) + " " + p.time + " " + p.host + " " +
           p.message;
  }
  // Syslog-NG (ISO 8601 dates)
  return std::to_string(p.year) + "-" + two_digits(p.month) + "-" + two_digits(p.day) + "T" + p.time + "+01:00 " +
         p.host + " " + p.message;
}

// Reads a line's header back; nothing for a line that has none.
std::optional<header_parts> read_header(const header_form& form, const std::string& line) {
  const std::string label = form.label;
  const std::string time = "([0-9][0-9]:[0-9][0-9]:[0-9][0-9])";
  std::smatch m;
  header_parts p;
  if (form.kiwi != kiwi_order::none) {
    auto kiwi_pattern = [&](const std::string& sep) {
      return std::regex("^([0-9]+)-([0-9]+)-([0-9]+)[ " + sep + "]" + time + sep + "([A-Za-z0-9]+)\\.([A-Za-z]+)" +
                        sep + "([^" + sep + "]+)" + sep + "(.*)$");
    };
    static const std::regex kiwi_tab = kiwi_pattern("\t"), kiwi_comma = kiwi_pattern(",");
    if (!std::regex_match(line, m, form.kiwi_sep == ',' ? kiwi_comma : kiwi_tab)) return std::nullopt;
    int32_t a = std::stoi(m[1]), b = std::stoi(m[2]), c = std::stoi(m[3]);
    if (form.kiwi == kiwi_order::ymd) p.year = a, p.month = b, p.day = c;
    if (form.kiwi == kiwi_order::mdy) p.month = a, p.day = b, p.year = c;
    if (form.kiwi == kiwi_order::dmy) p.day = a, p.month = b, p.year = c;
    p.time = m[4];
    p.facility = name_index(facility_names, std::size(facility_names), m[5]);
    p.severity = name_index(severity_names, std::size(severity_names), m[6]);
    if (p.facility < 0 || p.severity < 0) return std::nullopt;
    p.host = m[7];
    p.message = m[8];
    return p;
  }
  static const std::regex unix_line("^([A-Z][a-z][a-z]) ([ 0-9][0-9]) " + time + "[.0-9]* ([^ ]+) (.*)$");
  static const std::regex year_line("^([A-Z][a-z][a-z]) ([ 0-9][0-9]) ([0-9]{4}) " + time + "[.0-9]* ([^ ]+) (.*)$");
  static const std::regex network_line("^<([0-9]+)>([A-Z][a-z][a-z]) ([ 0-9][0-9]) " + time + " ([^ ]+) (.*)$");
  static const std::regex iso_line("^([0-9]{4})-([0-9][0-9])-([0-9][0-9])T" + time +
                                   "(\\.[0-9]+)?(Z|[-+][0-9][0-9]:?[0-9][0-9]) ([^ ]+) (.*)$");
  if (label == "Unix Syslog" && std::regex_match(line, m, unix_line)) {
    p.month = month_number(m[1]), p.day = std::stoi(m[2]), p.time = m[3], p.host = m[4], p.message = m[5];
    return p;
  }
  if (label == "Unix Syslog (with year)" && std::regex_match(line, m, year_line)) {
    p.month = month_number(m[1]), p.day = std::stoi(m[2]), p.year = std::stoi(m[3]);
    p.time = m[4], p.host = m[5], p.message = m[6];
    return p;
  }
  if (label == "Network Syslog (with priority)" && std::regex_match(line, m, network_line)) {
    int32_t pri = std::stoi(m[1]);
    p.facility = pri / 8, p.severity = pri % 8;
    p.month = month_number(m[2]), p.day = std::stoi(m[3]), p.time = m[4], p.host = m[5], p.message = m[6];
    return p;
  }
  if (label == "Syslog-NG (ISO 8601 dates)" && std::regex_match(line, m, iso_line)) {
    p.year = std::stoi(m[1]), p.month = std::stoi(m[2]), p.day = std::stoi(m[3]);
    p.time = m[4], p.host = m[7], p.message = m[8];
    return p;
  }
  return std::nullopt;
}

struct sample_read {
  std::vector<std::string> detected;
  std::vector<std::string> detected_syslog;
  std::vector<data_line_values> entries;
  std::string error;
};

bool contains(const std::vector<std::string>& labels, const std::string& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

sample_read read_sample(const log_format_list& catalog, const sample_case& c, const std::string& header,
                        const std::vector<std::string>& lines) {
  format_test_run t;
  t.use_catalog(catalog);
  t.set_option_text("default_log_date_year 2024");
  sample_read read;
  t.detect(lines);
  read.detected = t.detected();
  read.detected_syslog = t.detected_syslog();
  t.load(header);
  if (!has_error(t.ctx.get())) t.load(c.label);
  if (!has_error(t.ctx.get())) read.entries = parse_sample(t, lines, false, c.expected);
  if (has_error(t.ctx.get())) read.error = t.error_text();
  return read;
}

}  // namespace

TEST(SyslogHeaderSamples, EveryDeviceFormatReadsItsSampleBehindEveryHeader) {
  unsynced_files scratch;
  format_test_run catalog_run;
  catalog_run.detect({""});
  ASSERT_TRUE(catalog_run.run->log_format_catalog);
  const log_format_list& catalog = *catalog_run.run->log_format_catalog;

  // The headers, and the fields they fill, which differ between headers.
  std::vector<const header_form*> headers;
  std::set<std::string> header_fields;
  std::set<std::string> device_formats;
  for (const auto& entry : catalog.entries) {
    if (entry->log_data_type == "syslog_required") device_formats.insert(entry->label.str());
    if (entry->log_data_type != "syslog") continue;
    const header_form* form = find_header_form(entry->label.str());
    ASSERT_NE(form, nullptr) << "no header form written for " << entry->label.str();
    headers.push_back(form);
    format_test_run t;
    t.load(entry->label.str());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    for (const std::string& name : t.log_field_names()) header_fields.insert(name);
  }
  ASSERT_GE(headers.size(), 8u);

  size_t pairs = 0;
  std::set<std::string> formats_read;
  for (const sample_case& c : registered_sample_cases()) {
    if (!device_formats.count(c.label)) continue;
    SCOPED_TRACE(c.file);
    ASSERT_NE(c.syslog_label, nullptr) << "a device's sample is written behind a header";
    formats_read.insert(c.label);
    const header_form* own = find_header_form(c.syslog_label);
    ASSERT_NE(own, nullptr) << c.syslog_label;
    std::vector<std::string> lines = read_lines(log_format_fixture(c.file));
    std::vector<std::optional<header_parts>> parts;
    for (const std::string& line : lines) {
      parts.push_back(read_header(*own, line));
      EXPECT_TRUE(parts.back()) << "no " << c.syslog_label << " header: " << line;
    }
    sample_read baseline = read_sample(catalog, c, c.syslog_label, lines);
    ASSERT_TRUE(baseline.error.empty()) << baseline.error;

    for (const header_form* form : headers) {
      if (form == own) continue;
      SCOPED_TRACE(std::string("behind ") + form->label);
      ++pairs;
      std::vector<std::string> rewritten;
      for (size_t i = 0; i < lines.size(); ++i) {
        rewritten.push_back(parts[i] ? write_header(*form, *parts[i]) : lines[i]);
      }
      sample_read read = read_sample(catalog, c, form->label, rewritten);
      // Detection knows the header as written, and the format behind it
      // as behind its own header.
      EXPECT_TRUE(contains(read.detected_syslog, form->label));
      EXPECT_EQ(contains(read.detected, c.label), contains(baseline.detected, c.label));
      EXPECT_TRUE(read.error.empty()) << read.error;
      EXPECT_EQ(read.entries.size(), baseline.entries.size());
      if (!read.error.empty() || read.entries.size() != baseline.entries.size()) continue;
      for (size_t e = 0; e < read.entries.size(); ++e) {
        EXPECT_EQ(read.entries[e].filter_result, baseline.entries[e].filter_result) << "entry " << e;
      }
      for (const expected_value& v : c.expected) {
        if (header_fields.count(v.field)) continue;
        EXPECT_EQ(read.entries[v.line].values[v.field], v.value) << "entry " << v.line << ", field " << v.field;
      }
    }
  }
  // Every device format has a sample that went through the headers.
  for (const std::string& label : device_formats) EXPECT_TRUE(formats_read.count(label)) << label;
  EXPECT_GE(pairs, 7 * device_formats.size());
}
