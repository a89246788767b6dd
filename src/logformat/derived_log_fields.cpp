#include "logformat/derived_log_fields.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/string_keyed_map.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "logformat/derived_value_store.h"
#include "logformat/domainnames.h"
#include "logformat/generate_search_terms_table.h"
#include "logformat/generate_spiders_table.h"
#include "logformat/generate_worms_table.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"

namespace {

// Labels and size ranges hold no '%': stored as derived values they are
// not looked at again.
constexpr std::string_view hour_of_day_labels[24] = {
    "midnight - 1:00 AM", "1:00 AM - 2:00 AM",   "2:00 AM - 3:00 AM",   "3:00 AM - 4:00 AM",
    "4:00 AM - 5:00 AM",  "5:00 AM - 6:00 AM",   "6:00 AM - 7:00 AM",   "7:00 AM - 8:00 AM",
    "8:00 AM - 9:00 AM",  "9:00 AM - 10:00 AM",  "10:00 AM - 11:00 AM", "11:00 AM - noon",
    "noon - 1:00 PM",     "1:00 PM - 2:00 PM",   "2:00 PM - 3:00 PM",   "3:00 PM - 4:00 PM",
    "4:00 PM - 5:00 PM",  "5:00 PM - 6:00 PM",   "6:00 PM - 7:00 PM",   "7:00 PM - 8:00 PM",
    "8:00 PM - 9:00 PM",  "9:00 PM - 10:00 PM",  "10:00 PM - 11:00 PM", "11:00 PM - midnight",
};

struct size_range {
  uint64_t below;
  std::string_view label;
};

const size_range size_ranges[] = {
    {10, "0 - 10 bytes"},    {100, "10 bytes - 100 bytes"}, {1024, "100 bytes - 1k"},
    {10240, "1k - 10k"},     {102400, "10k - 100k"},        {1048576, "100k - 1M"},
    {10485760, "1M - 10M"},  {104857600, "10M - 100M"},     {1073741824, "100M - 1G"},
};

constexpr std::string_view screen_depth_values[7] = {"1", "2", "4", "8", "16", "24", "32"};

// Days from 1970-01-01 of a date on the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  int64_t day_of_year_march = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year_march;
  return era * 146097 + day_of_era - 719468;
}

int64_t year_of_days(int64_t days) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t day_of_era = days - era * 146097;
  int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year_march = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t month_index = (5 * day_of_year_march + 2) / 153;
  return year_of_era + era * 400 + (month_index >= 10 ? 1 : 0);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// A text that post-processing would leave as it is (derived_field_text::plain).
bool is_plain_text(std::string_view text, bool holds_percent) {
  return !text.empty() && !holds_percent && !(text.front() == '"' && text.back() == '"');
}

// ---- user agents

struct agent_analysis {
  thread_struct* ctx;
  const char* agent;
  const char* name = nullptr;
  const char* version = "unknown";
  const char* operating_system = "unknown/spider";
  bool mozilla = false;
  bool rv = false;
};

// A copy of the text from position up to the next blank (or the end).
const char* text_to_blank(thread_struct* ctx, const char* from) {
  const char* blank = std::strchr(from, ' ');
  return blank ? temp_copy_bytes(ctx, from, static_cast<int32_t>(blank - from)) : temp_copy(ctx, from);
}

const char* copy_view(thread_struct* ctx, std::string_view text) {
  return temp_copy_bytes(ctx, text.data(), static_cast<int32_t>(text.size()));
}

bool is_any_of(std::string_view token, std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    if (token == text) return true;
  }
  return false;
}

struct windows_version {
  const char* token;
  const char* name;
};

const windows_version windows_versions[] = {
    {"Windows 95", "Windows 95"},         {"Win95", "Windows 95"},          {"Windows 98", "Windows 98"},
    {"Win98", "Windows 98"},             {"Win 9x 4.90", "Windows ME"},    {"Windows NT 5.1", "Windows XP"},
    {"Windows NT 5.0", "Windows 2000"},  {"Windows NT", "Windows NT"},     {"WinNT", "Windows NT"},
    {"Windows NT 6.0", "Windows Vista"}, {"Windows NT 6.1", "Windows 7"},  {"Windows NT 6.2", "Windows 8"},
    {"Windows NT 6.3", "Windows 8.1"},   {"Windows NT 10.0", "Windows 10/11"},
};

struct prefix_system {
  const char* prefix;
  const char* name;
};

const prefix_system prefix_systems[] = {
    {"SunOS", "SunOS"},     {"OSF", "Digital UNIX"}, {"AIX", "AIX"},          {"Linux", "Linux"},
    {"FreeBSD", "FreeBSD"}, {"OpenBSD", "OpenBSD"},  {"NetBSD", "NetBSD"},    {"IRIX", "IRIX"},
    {"BeOS", "BeOS"},       {"AmigaOS", "AmigaOS"},  {"OS/2", "OS/2"},        {"HP-UX", "HP/UX"},
    {"RISC OS", "RISC OS"}, {"OpenVMS", "OpenVMS"},  {"Unix", "Other Unix"},  {"Android", "Android"},
    {"Intel Mac OS X", "Mac OS X"}, {"CrOS", "Chrome OS"},
};

// One token between the parentheses of a user agent; the first row that fits
// decides.
void apply_agent_token(agent_analysis& a, std::string_view token) {
  thread_struct* ctx = a.ctx;
  if (starts_with(token, "MSIE ")) {
    if (!std::strstr(a.agent, "Opera")) {
      a.name = "Internet Explorer";
      a.version = copy_view(ctx, token.substr(5));
    }
    return;
  }
  if (starts_with(token, "AOL ")) {
    a.name = "America Online";
    a.version = copy_view(ctx, token.substr(4));
    return;
  }
  if (starts_with(token, "Konqueror/")) {
    a.name = "Konqueror";
    a.version = copy_view(ctx, token.substr(10));
    return;
  }
  if (starts_with(token, "rv:")) {
    a.version = copy_view(ctx, token.substr(3));
    a.rv = true;
    return;
  }
  if (starts_with(token, "Trident/")) {
    // Internet Explorer 11 names itself only by its engine; its version is the rv token.
    a.name = "Internet Explorer";
    return;
  }
  if (token == "compatible" || token == "Win64") return;
  for (const windows_version& windows : windows_versions) {
    if (token == windows.token) {
      a.operating_system = windows.name;
      return;
    }
  }
  if (starts_with(token, "Win")) {
    a.operating_system = copy_view(ctx, token);
    return;
  }
  if (token == "PPC Mac OS X") {
    a.operating_system = "Mac OS X";
    return;
  }
  if (token == "Macintosh") {
    a.operating_system = "Macintosh";
    return;
  }
  if (is_any_of(token, {"PPC", "Mac_PowerPC", "Mac_PPC", "Power Macintosh"})) {
    a.operating_system = "Power Macintosh";
    return;
  }
  if (is_any_of(token, {"68K", "Mac_68000", "Mac_68K"})) {
    a.operating_system = "Macintosh/68K";
    return;
  }
  if (is_any_of(token, {"iPhone", "iPad", "iPod", "iPod touch"})) {
    a.operating_system = "iOS";
    return;
  }
  if (starts_with(token, "AOL")) {
    a.name = "America Online";
    return;
  }
  for (const prefix_system& system : prefix_systems) {
    if (starts_with(token, system.prefix)) {
      a.operating_system = system.name;
      return;
    }
  }
}

struct engine_marker {
  const char* marker;
  const char* name;
};

// Browsers built on WebKit or Blink, by the product they add after the
// engine; the first one found names the browser.
const engine_marker webkit_browsers[] = {
    {"Edg/", "Microsoft Edge"}, {"OPR/", "Opera"},  {"SamsungBrowser/", "Samsung Internet"},
    {"CriOS/", "Chrome"},       {"FxiOS/", "Firefox"}, {"Chrome/", "Chrome"},
};

// A browser named after the parentheses of the agent: Opera, then the Gecko
// and WebKit families. g is the closing parenthesis.
void name_browser_after_parentheses(agent_analysis& a, size_t g) {
  thread_struct* ctx = a.ctx;
  std::string_view agent(a.agent);
  if (agent.size() > g + 8 && agent.substr(g + 2, 6) == "Opera ") {
    a.name = "Opera";
    size_t blank = agent.find(' ', g + 8);
    if (blank != std::string_view::npos) a.version = copy_view(ctx, agent.substr(g + 8, blank - g - 8));
    return;
  }
  size_t gecko = agent.find("Gecko", g);
  if (gecko == std::string_view::npos) return;
  auto find_from = [&](std::string_view text, size_t from) {
    return from <= agent.size() ? agent.find(text, from) : std::string_view::npos;
  };
  if (gecko + 5 < agent.size() && agent[gecko + 5] == '/') {
    size_t found;
    if ((found = find_from("Netscape6/", gecko + 7)) != std::string_view::npos) {
      a.name = "Netscape Navigator";
      a.version = copy_view(ctx, agent.substr(found + 10));
    } else if ((found = find_from("Netscape/", gecko + 8)) != std::string_view::npos) {
      a.name = "Netscape Navigator";
      a.version = copy_view(ctx, agent.substr(found + 9));
    } else if (find_from("Phoenix/", gecko + 7) != std::string_view::npos) {
      a.name = "Phoenix";
    } else if (find_from("Chimera/", gecko + 7) != std::string_view::npos) {
      a.name = "Chimera";
    } else if (agent.size() > 20 && agent.substr(12, 7) == "Galeon/") {
      a.name = "Galeon";
      size_t blank = agent.find(' ', 19);
      if (blank != std::string_view::npos) a.version = copy_view(ctx, agent.substr(19, blank - 19));
    } else if ((found = find_from("Firefox/", gecko + 7)) != std::string_view::npos) {
      a.name = "Firefox";
      a.version = text_to_blank(ctx, a.agent + found + 8);
    } else {
      a.name = a.rv ? "Mozilla" : "Gecko";
    }
    return;
  }
  for (const engine_marker& browser : webkit_browsers) {
    size_t found = agent.find(browser.marker, g);
    if (found == std::string_view::npos) continue;
    a.name = browser.name;
    a.version = text_to_blank(ctx, a.agent + found + std::strlen(browser.marker));
    return;
  }
  size_t safari = agent.find("Safari/", g);
  if (safari == std::string_view::npos) return;
  a.name = "Safari";
  // Later versions give the product version apart from the engine build.
  size_t version = agent.find("Version/", g);
  if (version != std::string_view::npos) {
    a.version = text_to_blank(ctx, a.agent + version + 8);
  } else {
    a.version = copy_view(ctx, agent.substr(safari + 7));
  }
}

// A derived field: found or created by its language name, every member set.
int32_t derive_log_field(thread_struct* ctx, const char* english, const char* type, const char* dividers,
                         bool left_to_right, bool case_sensitive, int32_t base) {
  int32_t index = find_or_add_log_field(ctx, field_name_text(ctx, english).c_str());
  log_field_info* field = log_field_at(ctx, index);
  field->set(field->name, type, 0, 0, dividers, left_to_right, false, case_sensitive, false);
  field->derived_from = base;
  field->derived_from2 = -1;
  return index;
}

int32_t derive_flat_field(thread_struct* ctx, const char* english, int32_t base) {
  return derive_log_field(ctx, english, "flat", "", false, false, base);
}

}  // namespace

namespace {

// The first look-up of a run, under the lock; out of line, so that the
// look-ups of every line after it take no lock's frame.
[[gnu::noinline]] const derived_field_texts* load_derived_field_texts_once(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  thread_lock_guard guard(ctx, run->derived_texts_lock);
  const derived_field_texts* texts = run->derived_texts.load(std::memory_order_acquire);
  if (texts) return texts;

  auto made = std::make_shared<derived_field_texts>();
  struct text_name {
    const char* name;
    derived_field_text derived_field_texts::*member;
  };
  const text_name names[] = {
      {"NO_FILE_TYPE", &derived_field_texts::no_file_type},
      {"NO_SPIDER", &derived_field_texts::no_spider},
      {"NO_WORM", &derived_field_texts::no_worm},
      {"SPIDER", &derived_field_texts::spider},
      {"NO_SEARCH_ENGINE", &derived_field_texts::no_search_engine},
      {"NO_SEARCH_PHRASE", &derived_field_texts::no_search_phrase},
      {"NO_IP", &derived_field_texts::no_ip},
      {"UNKNOWN_COUNTRY", &derived_field_texts::unknown_country},
      {"IP_ADDRESS", &derived_field_texts::ip_address},
      {"SCREEN_INFO", &derived_field_texts::screen_info},
      {"CORRUPT_DATE_TIME", &derived_field_texts::corrupt_date_time},
      {"NO_REFERRER", &derived_field_texts::no_referrer},
      {"NOT_AN_URL", &derived_field_texts::not_an_url},
  };
  for (const text_name& text : names) {
    ((*made).*text.member).assign(get_language_text(ctx, text.name));
    CHECK_ERROR_RETURN(ctx, nullptr);
  }
  for (int32_t i = 0; i < 7; ++i) {
    sstring name = sstring("SCREEN_DEPTH_DESCRIPTION_") + sstring(screen_depth_values[i]);
    made->screen_depths[i].assign(get_language_text(ctx, name));
    CHECK_ERROR_RETURN(ctx, nullptr);
  }
  run->derived_texts_holder = made;
  run->derived_texts.store(made.get(), std::memory_order_release);
  return made.get();
}

}  // namespace

const derived_field_texts* load_derived_field_texts(thread_struct* ctx) {
  const derived_field_texts* texts = ctx->run_state->derived_texts.load(std::memory_order_acquire);
  return texts ? texts : load_derived_field_texts_once(ctx);
}

const char* hour_of_day_label(int32_t hour) {
  return hour >= 0 && hour < 24 ? hour_of_day_labels[hour].data() : nullptr;
}

int32_t day_of_year(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  // Months outside 1-12 carry into the year first, as mktime does.
  int64_t month_index = static_cast<int64_t>(month) - 1;
  int64_t years = year + (month_index >= 0 ? month_index / 12 : (month_index - 11) / 12);
  month_index -= (years - year) * 12;
  int64_t seconds = static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second;
  int64_t day_offset = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t days = days_from_civil(years, month_index + 1, 1) + (static_cast<int64_t>(day) - 1) + day_offset;
  return static_cast<int32_t>(days - days_from_civil(year_of_days(days), 1, 1));
}

uint64_t transfer_size_value(std::string_view size) {
  // 19 digits stay below 2^64 - 1: only a longer text needs the saturating step.
  if (size.size() <= 19) {
    uint64_t value = 0;
    for (char c : size) {
      if (!is_digit(c)) return 0;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
  }
  uint64_t value = 0;
  for (char c : size) {
    if (!is_digit(c)) return 0;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

namespace {

std::string_view size_range_text(std::string_view size) {
  uint64_t value = transfer_size_value(size);
  for (const size_range& range : size_ranges) {
    if (value < range.below) return range.label;
  }
  return "more than 1G";
}

}  // namespace

const char* size_range_label(std::string_view size) { return size_range_text(size).data(); }

std::string_view page_file_type(std::string_view page, char* buffer) {
  if (page.empty() || page[0] == '?') return {};
  size_t question = page.find('?');
  size_t end = (question == std::string_view::npos ? page.size() : question) - 1;
  bool dot = false;
  bool letter = false;
  size_t position = end;
  // At most 7 characters are examined, and never the first one.
  for (int32_t examined = 0; position > 0 && examined < 7; ++examined) {
    char c = page[position];
    if (c == '.') {
      dot = true;
      break;
    }
    if (is_letter(c)) {
      letter = true;
    } else if (!is_digit(c)) {
      break;
    }
    --position;
  }
  if (!dot || !letter) return {};
  // At most 6; the bound tells the compiler so (inlined callers' buffers hold 8).
  size_t length = std::min<size_t>(end - position, 7);
  for (size_t i = 0; i < length; ++i) {
    char c = page[position + 1 + i];
    buffer[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  buffer[length] = '\0';
  return std::string_view(buffer, length);
}

namespace {

// ---- answers remembered per source text

// A log has few agents and few referrers of searches, and many lines; each
// thread keeps what the derivations found per source text, at most
// most_remembered of them. The last answers found are at hand without
// hashing: the fields of one line, and lines in a row from one visitor, ask
// about the same text.
template <typename Answers, typename Definition>
struct remembered_answers {
  static constexpr size_t most_remembered = 10000;
  string_keyed_map<Answers> by_text;
  const std::string* last_text = nullptr;
  Answers* last = nullptr;
  // Where the text last looked up stood, for a caller that sets it (last
  // holds its answers).
  const char* last_asked = nullptr;
  definition_list_mark<Definition> list;  // the list the answers are of

  // Forgets every answer when the run's list is not the one they are of.
  void keep_for(const std::vector<std::shared_ptr<Definition>>& definitions) {
    if (list.marks(definitions)) return;
    forget();
    list.mark(definitions);
  }

  // The answers for the text, new and empty when it is not known.
  Answers& find_or_add(std::string_view text) {
    if (last && *last_text == text) return *last;
    auto known = by_text.find(text);
    if (known == by_text.end()) {
      if (by_text.size() >= most_remembered) forget();
      known = by_text.emplace(std::string(text), Answers{}).first;
    }
    last_text = &known->first;
    last = &known->second;
    return known->second;
  }
  void forget() {
    by_text.clear();
    last_text = nullptr;
    last = nullptr;
    last_asked = nullptr;
  }
};

// An agent's spider (a position in the spider list, -1 for none), operating
// system and browser, each filled in when first asked for.
struct agent_answers {
  int32_t spider = -2;  // -2: not looked up yet
  bool analysed = false;
  std::string operating_system;
  std::string browser;  // name "/" version
  // Whether each holds a '%', and whether each is plain (as derived_field_text::plain).
  bool operating_system_percent = false;
  bool browser_percent = false;
  bool operating_system_plain = false;
  bool browser_plain = false;
  bool agent_plus = false;  // the agent text holds a '+'
};

// The spider positions are of the spider list.
thread_local remembered_answers<agent_answers, spider_definition> remembered_agents;

// The name of the agent's spider (valid while the run's list lives), or
// null; key is the agent's text as derivation_source_key gives it.
const char* spider_of_agent(thread_struct* ctx, const char* agent, std::string_view key) {
  load_spider_definitions(ctx);
  CHECK_ERROR_RETURN(ctx, nullptr);
  const auto& definitions = ctx->run_state->spider_definitions;
  if (definitions.empty()) return nullptr;
  auto& memo = remembered_agents;
  memo.keep_for(definitions);
  agent_answers& answers = memo.find_or_add(key);
  memo.last_asked = agent;
  if (answers.spider == -2) {
    int32_t found = find_spider_position(ctx, agent);
    CHECK_ERROR_RETURN(ctx, nullptr);
    answers.spider = found;
  }
  return answers.spider < 0 ? nullptr : definitions[size_t(answers.spider)]->name.c_str();
}

// A search referrer's engine (a name in the list, null for none) and
// normalised phrase.
struct search_answers {
  bool searched = false;
  const char* engine = nullptr;
  std::string phrase;
};

// The engines are of the search engine list.
thread_local remembered_answers<search_answers, search_engine_definition> remembered_searches;

// The referrer's search answers (extract_search_phrase, normalize_search_phrase),
// valid until the next look-up; null with the error standing. Only referrers
// with a "?" are remembered: a look-up costs about what describing any other
// referrer does.
const search_answers* search_answers_of_referrer(thread_struct* ctx, const char* referrer) {
  static const search_answers no_search;
  // A referrer without "?" never matches, and the list is not even loaded.
  if (!std::strchr(referrer, '?')) return &no_search;
  load_search_engine_definitions(ctx);
  CHECK_ERROR_RETURN(ctx, nullptr);
  const auto& definitions = ctx->run_state->search_engine_definitions;
  if (definitions.empty()) return &no_search;
  auto& memo = remembered_searches;
  memo.keep_for(definitions);
  search_answers& answers = memo.find_or_add(referrer);
  if (!answers.searched) {
    const char* engine = nullptr;
    const char* phrase = nullptr;
    bool found = extract_search_phrase(ctx, referrer, &engine, &phrase);
    CHECK_ERROR_RETURN(ctx, nullptr);
    if (found) {
      answers.phrase = normalize_search_phrase(ctx, phrase);
      CHECK_ERROR_RETURN(ctx, nullptr);
      answers.engine = engine;
    }
    answers.searched = true;
  }
  return &answers;
}

// The weekday of a date/time text, a position in the weekday names (as
// weekday_name_of_date gives it). Lines in a row mostly share their day, and
// a text's day, month and year are its first 11 bytes alone: the last 11
// bytes read, when none is a NUL, keep their weekday. The position depends
// on nothing else, so no run or profile keys it; the names are the thread's.
struct weekday_memo {
  char date[11] = {};
  int32_t index = -1;
};
thread_local weekday_memo last_weekday;

// key is the date/time as derivation_source_key gives it.
int32_t weekday_index_of(std::string_view key) {
  weekday_memo& memo = last_weekday;
  const char* date_time = key.data();
  // The remembered bytes hold no NUL: a text matches them only where its
  // first 11 bytes hold none either, and the key then reaches past them.
  if (memo.index >= 0 && key.size() >= sizeof memo.date && std::memcmp(date_time, memo.date, sizeof memo.date) == 0) {
    return memo.index;
  }
  std::string_view text(date_time);
  date_time_fields fields = split_date_time_text(text);
  int32_t index = day_of_week(fields.day, fields.month, fields.year);
  if (index < 0 || index > 6) index = 0;
  if (text.size() >= sizeof memo.date) {
    std::memcpy(memo.date, date_time, sizeof memo.date);
    memo.index = index;
  }
  return index;
}

}  // namespace

// ---- the derivations of log_entry

void log_entry::derive_hour_of_day(thread_struct* ctx) {
  const int32_t* special = ctx->run_state->log_field_indices;
  const char* date_time = derivation_source(ctx, special[special_date_time]);
  CHECK_ERROR(ctx);
  int32_t hour = 24;
  if (std::strlen(date_time) >= 14 && is_digit(date_time[12]) && is_digit(date_time[13])) {
    hour = (date_time[12] - '0') * 10 + (date_time[13] - '0');
  }
  if (hour < 24) {
    store_derived_value(ctx, special[special_hour_of_day], plain_text{hour_of_day_labels[hour]});
  } else {
    const derived_field_texts* texts = load_derived_field_texts(ctx);
    CHECK_ERROR(ctx);
    store_derived_value(ctx, special[special_hour_of_day], texts->corrupt_date_time.c_str(),
                        texts->corrupt_date_time.holds_percent);
  }
  CHECK_ERROR(ctx);
}

void log_entry::derive_day_of_week(thread_struct* ctx) {
  const int32_t* special = ctx->run_state->log_field_indices;
  std::string_view date_time = derivation_source_key(ctx, special[special_date_time]);
  CHECK_ERROR(ctx);
  int32_t index = weekday_index_of(date_time);
  const sstring& weekday = weekday_name(ctx, index);
  CHECK_ERROR(ctx);
  store_derived_value(ctx, special[special_day_of_week], weekday.view());
  CHECK_ERROR(ctx);
}

void log_entry::derive_day_or_week_of_year(thread_struct* ctx, int32_t field) {
  const int32_t* special = ctx->run_state->log_field_indices;
  const char* date_time = derivation_source(ctx, special[special_date_time]);
  CHECK_ERROR(ctx);
  date_time_fields f = split_date_time_text(date_time);
  int32_t day = day_of_year(f.year, f.month, f.day, f.hour, f.minute, f.second);
  int32_t value = field == special[special_week_of_year] ? day / 7 : day;
  char text[16];  // an int takes at most 11: the bound below says so to the compiler
  auto converted = std::to_chars(text, text + sizeof text, value);
  // Digits, after a '-' at most.
  store_derived_value(ctx, field, plain_text{std::string_view(text, std::min<size_t>(converted.ptr - text, 15))});
  CHECK_ERROR(ctx);
}

void log_entry::derive_domain_description(thread_struct* ctx) {
  const int32_t* special = ctx->run_state->log_field_indices;
  const char* host = derivation_source(ctx, special[special_host]);
  CHECK_ERROR(ctx);
  described_domain description = host_domain_described(ctx, host);
  CHECK_ERROR(ctx);
  if (description.text) {
    store_derived_value(ctx, special[special_domain_description],
                        std::string_view(description.text, description.length), description.holds_percent);
  } else {
    store_derived_value(ctx, special[special_domain_description], plain_text{"unknown"});
  }
  CHECK_ERROR(ctx);
}

void log_entry::derive_referrer_description(thread_struct* ctx) {
  const int32_t* special = ctx->run_state->log_field_indices;
  const char* referrer = derivation_source(ctx, special[special_referrer]);
  CHECK_ERROR(ctx);
  described_domain description = referrer_domain_described(ctx, referrer);
  CHECK_ERROR(ctx);
  if (description.text) {
    store_derived_value(ctx, special[special_referrer_description],
                        std::string_view(description.text, description.length), description.holds_percent);
  } else {
    store_derived_value(ctx, special[special_referrer_description], plain_text{"Unknown"});
  }
  CHECK_ERROR(ctx);
}

void log_entry::derive_search_fields(thread_struct* ctx) {
  const int32_t* special = ctx->run_state->log_field_indices;
  const char* referrer = derivation_source(ctx, special[special_referrer]);
  CHECK_ERROR(ctx);
  const search_answers* answer = search_answers_of_referrer(ctx, referrer);
  CHECK_ERROR(ctx);
  bool found = answer->engine != nullptr;
  const derived_field_texts* texts = load_derived_field_texts(ctx);
  CHECK_ERROR(ctx);
  if (special[special_search_phrase] != -1) {
    if (found) {
      store_derived_value(ctx, special[special_search_phrase], answer->phrase.c_str());
    } else {
      store_derived_text(ctx, special[special_search_phrase], texts->no_search_phrase);
    }
    CHECK_ERROR(ctx);
  }
  if (special[special_search_engine] != -1) {
    if (found) {
      store_derived_value(ctx, special[special_search_engine], answer->engine);
    } else {
      store_derived_text(ctx, special[special_search_engine], texts->no_search_engine);
    }
    CHECK_ERROR(ctx);
  }
}

void log_entry::derive_file_type(thread_struct* ctx) {
  const int32_t* special = ctx->run_state->log_field_indices;
  const char* page = derivation_source(ctx, special[special_page]);
  CHECK_ERROR(ctx);
  char extension[8];
  std::string_view type = page_file_type(page, extension);
  if (type.empty()) {
    const derived_field_texts* texts = load_derived_field_texts(ctx);
    CHECK_ERROR(ctx);
    store_derived_text(ctx, special[special_file_type], texts->no_file_type);
  } else {
    // An extension is letters and digits, at most 6 (the bound says so to the compiler).
    store_derived_value(ctx, special[special_file_type], plain_text{type.substr(0, 7)});
  }
  CHECK_ERROR(ctx);
}

void log_entry::derive_screen_fields(thread_struct* ctx) {
  const int32_t* special = ctx->run_state->log_field_indices;
  if (screen_info[0] == '\0') {
    // Most lines are no screen-information request: each part is "(-)".
    std::memcpy(screen_width, "(-)", 4);
    std::memcpy(screen_height, "(-)", 4);
    std::memcpy(screen_depth, "(-)", 4);
    store_derived_value(ctx, special[special_screen_dimensions], plain_text{"(-) x (-)"});
    CHECK_ERROR(ctx);
    store_derived_value(ctx, special[special_screen_depth], plain_text{"(-)"});
    CHECK_ERROR(ctx);
    return;
  }
  screen_width[0] = screen_height[0] = screen_depth[0] = '\0';
  std::string_view info(screen_info);
  auto copy_part = [](char* part, std::string_view text) {
    size_t length = std::min<size_t>(text.size(), 5);
    std::memcpy(part, text.data(), length);
    part[length] = '\0';
    return length;
  };
  size_t width_length = 0;
  size_t height_length = 0;
  size_t depth_length = 0;
  size_t width = info.find("width=");
  size_t height = width == std::string_view::npos ? width : info.find("height=", width + 7);
  size_t depth = height == std::string_view::npos ? height : info.find("depth=", height + 8);
  if (depth != std::string_view::npos) {
    // Each part ends one character before the next name, at its separator.
    width_length = copy_part(screen_width, info.substr(width + 6, height - width - 7));
    height_length = copy_part(screen_height, info.substr(height + 7, depth - height - 8));
    depth_length = copy_part(screen_depth, info.substr(depth + 6));
  }
  if (width_length == 0) {
    width_length = height_length = depth_length = copy_part(screen_width, "(-)");
    copy_part(screen_height, "(-)");
    copy_part(screen_depth, "(-)");
  }
  // "width x height"
  char dimensions[sizeof screen_width + sizeof screen_height + 3];
  std::memcpy(dimensions, screen_width, width_length);
  std::memcpy(dimensions + width_length, " x ", 3);
  std::memcpy(dimensions + width_length + 3, screen_height, height_length);
  store_derived_value(ctx, special[special_screen_dimensions],
                      std::string_view(dimensions, width_length + 3 + height_length));
  CHECK_ERROR(ctx);
  std::string_view description(screen_depth, depth_length);
  for (int32_t i = 6; i >= 0; --i) {
    if (description != screen_depth_values[i]) continue;
    const derived_field_texts* texts = load_derived_field_texts(ctx);
    CHECK_ERROR(ctx);
    description = texts->screen_depths[i].view();
    break;
  }
  store_derived_value(ctx, special[special_screen_depth], description);
  CHECK_ERROR(ctx);
}

void log_entry::derive_spider(thread_struct* ctx) {
  const int32_t* special = ctx->run_state->log_field_indices;
  std::string_view agent = derivation_source_key(ctx, special[special_agent]);
  CHECK_ERROR(ctx);
  const char* name = spider_of_agent(ctx, agent.data(), agent);
  CHECK_ERROR(ctx);
  if (name) {
    spider_found = true;
    store_derived_value(ctx, special[special_spider], name);
  } else {
    const derived_field_texts* texts = load_derived_field_texts(ctx);
    CHECK_ERROR(ctx);
    store_derived_text(ctx, special[special_spider], texts->no_spider);
  }
  CHECK_ERROR(ctx);
}

void log_entry::derive_worm(thread_struct* ctx) {
  const int32_t* special = ctx->run_state->log_field_indices;
  int32_t worm = special[special_worm];
  if (worm < 0) return;
  if (worm_found) {
    grow_field_slots(ctx, worm);
    CHECK_ERROR(ctx);
    slots[worm].set = 1;
    return;
  }
  const char* page = derivation_source(ctx, special[special_page]);
  CHECK_ERROR(ctx);
  const char* name = find_worm_name(ctx, page);
  CHECK_ERROR(ctx);
  if (name) {
    worm_found = true;
    store_derived_value(ctx, worm, name);
  } else {
    const derived_field_texts* texts = load_derived_field_texts(ctx);
    CHECK_ERROR(ctx);
    store_derived_text(ctx, worm, texts->no_worm);
  }
  CHECK_ERROR(ctx);
}

void log_entry::derive_size_range(thread_struct* ctx) {
  const int32_t* special = ctx->run_state->log_field_indices;
  if (special[special_size] < 0) return;
  const char* size = derivation_source(ctx, special[special_size]);
  CHECK_ERROR(ctx);
  store_derived_value(ctx, special[special_size_range], plain_text{size_range_text(size)});
  CHECK_ERROR(ctx);
}

void log_entry::derive_browser_and_os(thread_struct* ctx) {
  const int32_t* special = ctx->run_state->log_field_indices;
  int32_t spider = special[special_spider];
  auto& memo = remembered_agents;
  memo.last_asked = nullptr;
  if (spider >= 0) {
    ensure_field(ctx, spider);
    CHECK_ERROR(ctx);
  }
  int32_t agent = special[special_agent];
  char no_agent[1] = {'\0'};
  char* agent_text = no_agent;
  if (agent >= 0) {
    field_value(ctx, agent);
    CHECK_ERROR(ctx);
    agent_text = slots[agent].buffer;
  }
  // A spider derived just now looked up the agent's value, read as this
  // text is and not changed since (only a filter sets a field, and none
  // runs in between): its answers are this text's.
  agent_answers& known =
      memo.last_asked == agent_text && memo.last ? *memo.last : memo.find_or_add(agent_text);
  if (!known.analysed) {
    known.agent_plus = std::strchr(agent_text, '+') != nullptr;
    analyze_user_agent(ctx, agent_text);
    CHECK_ERROR(ctx);
    known.operating_system = operating_system;
    known.browser = std::string(browser_name) + "/" + browser_version;
    known.operating_system_percent = known.operating_system.find('%') != std::string::npos;
    known.browser_percent = known.browser.find('%') != std::string::npos;
    known.operating_system_plain = is_plain_text(known.operating_system, known.operating_system_percent);
    known.browser_plain = is_plain_text(known.browser, known.browser_percent);
    known.analysed = true;
  } else if (known.agent_plus) {
    // As the analysis does; the text is the one the answers are of.
    for (char* plus = std::strchr(agent_text, '+'); plus; plus = std::strchr(plus + 1, '+')) *plus = ' ';
  }
  operating_system = known.operating_system.c_str();
  if (known.operating_system_plain) {
    store_derived_value(ctx, special[special_operating_system], plain_text{known.operating_system});
  } else {
    store_derived_value(ctx, special[special_operating_system], known.operating_system,
                        known.operating_system_percent);
  }
  CHECK_ERROR(ctx);
  if (special[special_web_browser] < 0) return;
  if (spider >= 0 && spider_found) {
    const derived_field_texts* texts = load_derived_field_texts(ctx);
    CHECK_ERROR(ctx);
    store_derived_text(ctx, special[special_web_browser], texts->spider);
  } else if (known.browser_plain) {
    store_derived_value(ctx, special[special_web_browser], plain_text{known.browser});
  } else {
    store_derived_value(ctx, special[special_web_browser], known.browser, known.browser_percent);
  }
  CHECK_ERROR(ctx);
}

void log_entry::analyze_user_agent(thread_struct* ctx, char* agent) {
  for (char* p = agent; *p; ++p) {
    if (*p == '+') *p = ' ';
  }
  agent_analysis a{ctx, agent};
  std::string_view text(agent);

  size_t product_end = text.find('/');
  if (product_end == std::string_view::npos) {
    if (starts_with(text, "SiteSweeper ") || starts_with(text, "Cold Fusion ")) {
      product_end = 11;
    } else if (starts_with(text, "Scanner ")) {
      product_end = 7;
    } else if (starts_with(text, "Java ")) {
      product_end = 4;
    } else if (starts_with(text, "Java") || starts_with(text, "Wget")) {
      // "Java1.1" and "Wget1.5" name their product without a separator.
      char product[] = "Java ";
      std::memcpy(product, agent, 4);
      a.agent = temp_concat2(ctx, product, agent + 4);
      CHECK_ERROR(ctx);
      text = a.agent;
      product_end = 4;
    }
  }

  if (product_end != std::string_view::npos) {
    a.name = copy_view(ctx, text.substr(0, product_end));
    CHECK_ERROR(ctx);
    if (std::strcmp(a.name, "Mozilla") == 0) {
      a.mozilla = true;
      a.name = nullptr;
    }
    size_t version_end = product_end + 1;
    while (version_end < text.size() &&
           (is_digit(text[version_end]) || is_letter(text[version_end]) || text[version_end] == '.')) {
      ++version_end;
    }
    if (version_end > product_end + 1) {
      a.version = copy_view(ctx, text.substr(product_end + 1, version_end - product_end - 1));
      CHECK_ERROR(ctx);
    }

    size_t open = text.find('(');
    if (open != std::string_view::npos) {
      size_t close = text.find(')', open);
      if (close == std::string_view::npos) close = text.size();
      // Tokens run from after "(" or after the blank that follows a ";".
      for (size_t e = open; e < close;) {
        size_t semicolon = text.find(';', e);
        if (semicolon == std::string_view::npos || semicolon > close) semicolon = close;
        size_t start = std::min(e + 1, semicolon);
        apply_agent_token(a, text.substr(start, semicolon - start));
        CHECK_ERROR(ctx);
        e = semicolon + 1;
      }
      if (!a.name) {
        name_browser_after_parentheses(a, close);
        CHECK_ERROR(ctx);
      }
    }
  }

  if (!a.name) a.name = a.mozilla && a.rv ? "Mozilla" : a.mozilla ? "Netscape Navigator" : "unknown";
  if (std::strcmp(a.operating_system, "unknown/spider") == 0) {
    if (text.find("WebTV") != std::string_view::npos) a.operating_system = "WebTV";
    if (text == "-") a.operating_system = "unspecified";
  }
  if (std::strcmp(a.name, "unknown") == 0) {
    if (text.find("Microsoft URL Control") != std::string_view::npos) a.name = "Microsoft URL Control";
    if (text.find("CheckUrl") != std::string_view::npos) a.name = "CheckUrl";
    if (text == "-") a.name = "unspecified";
  }
  browser_name = a.name;
  browser_version = a.version;
  operating_system = a.operating_system;
}

namespace {

// Lists, for each log field, the fields derived from it (what
// log_entry::set_field_checked forgets when the field is set).
void list_log_field_dependents(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  int32_t count = log_field_count(ctx);
  std::vector<int32_t>& start = run->log_field_dependents_start;
  std::vector<int32_t>& dependents = run->log_field_dependents;
  start.assign(static_cast<size_t>(count) + 1, 0);
  dependents.clear();
  for (int32_t source = 0; source < count; ++source) {
    start[static_cast<size_t>(source)] = static_cast<int32_t>(dependents.size());
    for (int32_t j = 0; j < count; ++j) {
      const log_field_info* info = log_field_at(ctx, j);
      if (info->derived_from == source || info->derived_from2 == source) dependents.push_back(j);
    }
  }
  start[static_cast<size_t>(count)] = static_cast<int32_t>(dependents.size());
}

}  // namespace

void create_derived_log_fields(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  int32_t* special = run->log_field_indices;
  run->reset_log_field_indices();
  run->date_time_derived = false;
  // Until the list is made again, entries look at every field.
  run->log_field_dependents_start.clear();

  derive_log_field(ctx, "visitor id", "visitorid", "", false, false, -1);
  if (ctx->config->count_bandwidth && !has_size_log_field(ctx)) {
    int32_t size = find_or_add_log_field(ctx, "size");
    log_field_info* field = log_field_at(ctx, size);
    field->set(field->name, "size", 99999, 0, "", false, false, false, false);
    field->derived_from = -1;
    field->derived_from2 = -1;
  }

  sstring referrer_name = field_name_text(ctx, "referrer");
  for (int32_t i = 0; i < log_field_count(ctx); ++i) {
    log_field_info* field = log_field_at(ctx, i);
    int32_t code = field->type_code(ctx);
    CHECK_ERROR(ctx);
    switch (code) {
      case 1: special[special_page] = i; break;
      case 2:
        special[special_referrer] = i;
        if (field->name != referrer_name) special[special_alternative_page] = i;
        special[special_search_phrase] = derive_flat_field(ctx, "search phrase", i);
        special[special_search_engine] = derive_flat_field(ctx, "search engine", i);
        special[special_referrer_description] = derive_flat_field(ctx, "referrer description", i);
        break;
      case 3: special[special_date_time] = i; break;
      case 4: special[special_date] = i; break;
      case 5: special[special_time] = i; break;
      case 6:
        special[special_host] = i;
        special[special_host2] = i;
        special[special_domain_description] = derive_flat_field(ctx, "domain description", i);
        special[special_country] = derive_flat_field(ctx, "country", i);
        special[special_region] = derive_flat_field(ctx, "region", i);
        special[special_city] = derive_flat_field(ctx, "city", i);
        special[special_location] = derive_log_field(ctx, "location", "hierarchical", "/", true, false, i);
        break;
      case 7: special[special_visitor_id] = i; break;
      case 8: special[special_response] = i; break;
      case 9:
        special[special_agent] = i;
        special[special_web_browser] = derive_log_field(ctx, "web browser", "hierarchical", "/.", true, false, i);
        special[special_operating_system] = derive_flat_field(ctx, "operating system", i);
        special[special_spider] = derive_flat_field(ctx, "spider", i);
        break;
      case 10:
        special[special_size] = i;
        special[special_size_range] = derive_flat_field(ctx, "size range", i);
        break;
      default: break;
    }
    // The lookups above may have grown the list; the field is looked up again.
    field = log_field_at(ctx, i);
    if (field->name == "cs-uri-query" || field->name == "URL query") special[special_query] = i;
  }
  if (special[special_page] == -1 && special[special_alternative_page] != -1) {
    special[special_page] = special[special_alternative_page];
  }
  int32_t page = special[special_page];
  if (page != -1) {
    special[special_file_type] = derive_flat_field(ctx, "file type", page);
    special[special_screen_dimensions] = derive_flat_field(ctx, "screen dimensions", page);
    special[special_screen_depth] = derive_flat_field(ctx, "screen depth", page);
    special[special_worm] = derive_flat_field(ctx, "worm", page);
  }
  special[special_log_filename] = derive_flat_field(ctx, "log filename", -2);

  int32_t date_time = special[special_date_time];
  if (date_time == -1) {
    date_time = find_or_add_log_field(ctx, field_name_text(ctx, "date/time").c_str());
    log_field_info* field = log_field_at(ctx, date_time);
    if (!(field->type == "date/time")) {
      field->set(field->name, "date/time", 0, 0, "", false, false, false, false);
      int32_t date = special[special_date];
      int32_t time = special[special_time];
      // With neither a date nor a time field the date/time comes from the
      // global date; it names itself as its source so that it is never saved.
      field->derived_from = date != -1 ? date : time != -1 ? time : date_time;
      field->derived_from2 = date != -1 && time != -1 ? time : -1;
    }
    special[special_date_time] = date_time;
  }
  run->date_time_derived = log_field_at(ctx, date_time)->derived_from != -1;
  special[special_hour_of_day] = derive_log_field(ctx, "hour of day", "flat", "", false, true, date_time);
  special[special_day_of_week] = derive_log_field(ctx, "day of week", "flat", "", false, true, date_time);
  special[special_week_of_year] = derive_log_field(ctx, "week of year", "integer", "", false, true, date_time);
  special[special_day_of_year] = derive_log_field(ctx, "day of year", "integer", "", false, true, date_time);
  list_log_field_dependents(ctx);
}
