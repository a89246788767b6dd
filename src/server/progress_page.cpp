#include "server/progress_page.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "config/config_types.h"
#include "config/name_tables.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/md5.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_segment.h"
#include "database/itemnums.h"
#include "database/load_database.h"
#include "database/write_database.h"
#include "graphs/statistics_fonts.h"
#include "logformat/database_field_info.h"
#include "net/cgi_output.h"
#include "report/generate_html_image.h"
#include "report/page_links.h"
#include "server/handler_process.h"
#include "server/passwords.h"
#include "server/task_log.h"

int32_t cancel_stop_wait_milliseconds = 5000;

namespace {

constexpr int32_t bar_width = 400;
constexpr size_t console_line_width = 79;
constexpr int32_t console_bar_width = 20;
constexpr int32_t please_wait_text_type = 21;
// The task file that marks a task the administrator started.
constexpr char administrator_task_kind[] = "Administrator";

// Titled, so that the browser's tab does not show the progress URL.
const char cancelled_page[] =
    "<html><head><title>{TASK_CANCELLED}</title></head><body><br><br><br><br><center>{TASK_CANCELLED}</center></body>"
    "</html>\n";

// Every byte but letters, digits, "_", "." and "-" as %XX: a link's query
// gives the text back exactly, whatever it holds.
std::string percent_encoded(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
      out += char(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

bool is_mode(const config_struct* config, const char* mode) { return config->configuration_mode == mode; }

// Whole seconds as "hh:mm:ss".
std::string clock_text(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

void set_clock_variables(thread_struct* ctx, const char* suffix, int64_t seconds) {
  if (seconds < 0) seconds = 0;
  set_language_variable(ctx, sstring("HOURS_") + suffix, sstring(std::to_string(seconds / 3600)));
  set_language_variable(ctx, sstring("MINUTES_") + suffix, sstring(std::to_string(seconds / 60 % 60)));
  set_language_variable(ctx, sstring("SECONDS_") + suffix, sstring(std::to_string(seconds % 60)));
}

std::string expanded(thread_struct* ctx, const std::string& text) {
  const char* result = expand_and_decode_text(ctx, text.c_str());
  return has_error(ctx) || !result ? std::string() : std::string(result);
}

// A piece of the page that the page can do without (a picture, a font):
// its failure leaves it out instead of failing the report.
template <typename Make>
std::string optional_piece(thread_struct* ctx, Make make) {
  sstring piece = make();
  if (!has_error(ctx)) return piece.str();
  clear_error_state(ctx);
  return std::string();
}

double shared_double(double& value) { return std::atomic_ref<double>(value).load(std::memory_order_relaxed); }
int64_t shared_count(int64_t& value) { return std::atomic_ref<int64_t>(value).load(std::memory_order_relaxed); }

double consolidation_seconds(thread_struct* ctx, globals_struct* observed) {
  double total = 0;
  thread_lock_guard guard(ctx, observed->build_contexts_lock);
  for (thread_struct* context : observed->build_thread_contexts) total += context->consolidation_seconds;
  return total;
}

sstring byte_size_text(thread_struct* ctx, double bytes) {
  return format_count_or_bytes(ctx, false, bytes, false, false, false, true);
}

int64_t percentage(double fraction, double maximum) {
  if (maximum <= 0) return 0;
  return static_cast<int64_t>(fraction / maximum * 100);
}

// The words of the cancel settlement (progress_page.h).
constexpr char cancel_request[] = "CANCEL";
constexpr char past_cancelling[] = "TOO_LATE";
constexpr char late_cancel[] = "LATE";
constexpr char late_cancel_noted[] = "NOTED";
constexpr char task_over[] = "OVER";
constexpr int32_t cancel_poll_milliseconds = 50;

// A task file's text without its line end; empty when it is missing or
// cannot be read.
std::string task_file_word(thread_struct* ctx, const sstring& name) {
  if (!ipc_file_exists(ctx, name)) return std::string();
  sstring text = read_ipc_file(ctx, name);
  if (has_error(ctx)) {
    clear_error_state(ctx);
    return std::string();
  }
  return std::string(without_line_ends(text.view()));
}

void act_on_cancel(thread_struct* ctx) {
  ctx->run_state->cancel_acted_on.store(true);
  RAISE_ERROR(ctx, "{TASK_CANCELLED}");
}

// The button's request is taken away as it is obeyed, so that it cannot
// stop a later task of the same number.
void obey_cancel(thread_struct* ctx, const sstring& cancel) {
  remove_ipc_file(ctx, cancel);
  act_on_cancel(ctx);
}

// The browser's details switch: the only change the progress URL asks of a
// running task, applied through the typed setter.
void apply_config_update(thread_struct* ctx, const sstring& prefix) {
  if (!ipc_file_exists(ctx, prefix + "ConfigUpdate")) return;
  sstring text = read_ipc_file(ctx, prefix + "ConfigUpdate");
  CHECK_ERROR(ctx);
  remove_ipc_file(ctx, prefix + "ConfigUpdate");
  std::string update = text.str();
  while (!update.empty() && (update.back() == '\n' || update.back() == '\r' || update.back() == ' ')) update.pop_back();
  if (update != "sapi t" && update != "sapi f") return;
  bool details = update == "sapi t";
  set_option_bool(ctx, "show_advanced_progress_info", 0, details);
  CHECK_ERROR(ctx);
  // The flat copy alone: the other threads of a build read the record.
  ctx->config->show_advanced_progress_info = details;
}

// A scan of the log names itself, whatever the action of the run.
sstring major_task_text(thread_struct* ctx, const config_struct* config, bool scanning) {
  sstring key = scanning ? sstring("MAJOR_TASK_TEXT_scan_and_summarize")
                         : "MAJOR_TASK_TEXT_" + config->configuration_mode.str();
  if (!language_variable_defined(ctx, key)) return sstring();
  return sstring(expanded(ctx, "{" + key.str() + "}"));
}

void add_details_row(std::string& page, thread_struct* ctx, const char* label, const std::string& value,
                     bool with_blank = true) {
  page += "<tr><td>" + expanded(ctx, std::string("{") + label + "}") + (with_blank ? ": " : "") + "</td><td>" + value +
          "</td></tr>\n";
}

std::string speed_text(thread_struct* ctx, double entries, double bytes, double seconds) {
  if (seconds <= 0) seconds = 1;
  set_language_variable(ctx, "ENTRIES_PER_SECOND", format_count(ctx, static_cast<int64_t>(entries / seconds)));
  set_language_variable(ctx, "BYTES_PER_SECOND", byte_size_text(ctx, bytes / seconds));
  return expanded(ctx, " {ENTRIES_BYTES_PER_SECOND_VALUE}");
}

void write_dns_rows(std::string& page, thread_struct* ctx, const globals_struct::dns_lookup_counters& counters) {
  const std::pair<const char*, const std::atomic<int64_t>*> rows[] = {
      {"DNS_LOOKUPS_ATTEMPTED_LABEL", &counters.attempted},
      {"DNS_LOOKUPS_SUCCEEDED_NETWORK_LABEL", &counters.from_network},
      {"DNS_LOOKUPS_SUCCEEDED_CACHE_LABEL", &counters.from_cache},
      {"DNS_LOOKUPS_FAILED_LABEL", &counters.failed},
      {"DNS_LOOKUPS_TIMED_OUT_LABEL", &counters.timed_out},
  };
  for (const auto& [label, counter] : rows) {
    add_details_row(page, ctx, label, format_count(ctx, counter->load(std::memory_order_relaxed)).str());
  }
}

// One row per database field: the memory its item numbers hold.
void write_field_memory_rows(std::string& page, thread_struct* ctx, globals_struct* observed) {
  database_info* database = observed->database.get();
  if (!database) return;
  for (size_t field = 0; field < database->database_fields.size(); ++field) {
    const database_field_info* info = database->database_fields[field];
    if (!info) continue;
    // Field names are the profile's text.
    set_literal_language_variable(ctx, "FIELD_NAME", sstring(escape_html(info->name.view())));
    uint64_t bytes = item_table_bytes(ctx, database, int32_t(field));
    add_details_row(page, ctx, "MEMORY_USED_BY_FIELD_NAMES", byte_size_text(ctx, double(bytes)).str(), false);
  }
}

void write_details_table(std::string& page, thread_struct* ctx, globals_struct* observed, double fraction,
                         uint32_t now, bool names_files) {
  const config_struct* config = observed->configuration;
  bool pinned = observed->is_pinned();
  bool html_files = is_mode(ctx->config, "generate_html_files");
  progress_phase_text phase = read_progress_text(ctx, observed);
  page += "<table border=\"0\" cellpadding=\"10\"><tr><td>\n<center>\n<table border=\"0\">\n";
  if (pinned) {
    add_details_row(page, ctx, "CONFIGURATION_NAME_LABEL", escape_html(config->config_name.view()));
    add_details_row(page, ctx, "MAJOR_TASK_LABEL", major_task_text(ctx, config, observed->scanning_log).str());
    if (names_files) add_details_row(page, ctx, "MINOR_TASK_LABEL", escape_html(phase.label.view()));
    if (names_files && !phase.detail.empty()) {
      add_details_row(page, ctx, "MINOR_MINOR_TASK_LABEL", escape_html(phase.detail.view()));
    }
  }
  if (pinned && !html_files) {
    double lines = double(shared_count(observed->lines_read));
    double accepted = double(shared_count(observed->entries_processed));
    double bytes = shared_double(observed->bytes_read);
    int64_t elapsed = int64_t(now) - int64_t(observed->start_time);
    add_details_row(page, ctx, "LOG_ENTRIES_PROCESSED_LABEL", format_count(ctx, int64_t(lines)).str());
    add_details_row(page, ctx, "LOG_BYTES_PROCESSED_LABEL", byte_size_text(ctx, bytes).str());
    add_details_row(page, ctx, "LOG_ENTRIES_ACCEPTED_LABEL", format_count(ctx, int64_t(accepted)).str());
    set_clock_variables(ctx, "ELAPSED", elapsed);
    add_details_row(page, ctx, "TIME_ELAPSED_LABEL", expanded(ctx, "{TIME_ELAPSED}"));
    double consolidation = consolidation_seconds(ctx, observed);
    if (consolidation != 0) {
      set_clock_variables(ctx, "ELAPSED", int64_t(consolidation));
      add_details_row(page, ctx, "CONSOLIDATION_TIME_SPENT_LABEL", expanded(ctx, "{TIME_ELAPSED}"));
    }
    add_details_row(page, ctx, "AVERAGE_PROCESSING_SPEED_LABEL", speed_text(ctx, lines, bytes, double(elapsed)));
    if (observed->published_entries != 0) {
      double since = double(elapsed) - double(observed->published_elapsed);
      add_details_row(
          page, ctx, "CURRENT_PROCESSING_SPEED_LABEL",
          speed_text(ctx, lines - double(observed->published_entries), bytes - observed->published_bytes, since));
    }
    if (phase.range > 0 && fraction > 0) {
      double phase_elapsed = double(int64_t(now) - int64_t(observed->phase_start_time));
      set_clock_variables(ctx, "REMAINING",
                          int64_t(phase_elapsed / fraction * phase.range - phase_elapsed));
      add_details_row(page, ctx, "ESTIMATED_TIME_REMAINING_LABEL", expanded(ctx, "{TIME_REMAINING}"));
    }
    if (config->look_up_ip_numbers) write_dns_rows(page, ctx, observed->dns_lookups);
  }
  if (!(config->internal_scratch_option == "scanlog") && !html_files) {
    add_details_row(page, ctx, "MEMORY_USED_BY_WRITE_BUFFER", byte_size_text(ctx, total_database_memory(ctx)).str(),
                    false);
    add_details_row(page, ctx, "DISK_USED_BY_WRITE_BUFFER",
                    byte_size_text(ctx, build_buffer_file_bytes(observed)).str(), false);
    double visitor_lists = double(observed->integer_list_bytes.load(std::memory_order_relaxed));
    add_details_row(page, ctx, "MEMORY_USED_BY_VISITOR_INFO", byte_size_text(ctx, visitor_lists).str(), false);
    double largest = observed->database ? double(observed->database->largest_table.load()) : 0;
    add_details_row(page, ctx, "MEMORY_USED_BY_LARGEST_SEGMENT", byte_size_text(ctx, largest).str(), false);
    write_field_memory_rows(page, ctx, observed);
  }
  page += "</table>\n</center>\n</td></tr></table>\n";
}

// The way back from a cancelled task: the administrator to the profile's
// menu, anyone else to its statistics.
std::string cancelled_task_link(thread_struct* ctx, const sstring& profile) {
  std::string link = program_link_name(ctx).str();
  const char* label = "{CANCELLED_TASK_MENU_LINK}";
  if (ctx->is_administrator) {
    link += "?open+" + encode_url_text(profile, true).str();
  } else {
    link += "?rfcf+" + encode_query_value(profile).str() + "+cm+vs";
    label = "{CANCELLED_TASK_STATISTICS_LINK}";
  }
  set_literal_language_variable(ctx, "PARAM1", sstring(escape_html(profile.view())));
  std::string text = "<a href=\"" + escape_html(link) + "\">" + expanded(ctx, label) + "</a>";
  return text;
}

void stop_when_cancelled(thread_struct* ctx, const sstring& prefix) {
  globals_struct* run = ctx->run_state;
  // Another thread of the build acted on it already: this one stops too.
  if (run->cancel_acted_on.load()) {
    act_on_cancel(ctx);
    return;
  }
  if (run->past_point_of_no_return.load()) return;
  if (task_file_word(ctx, prefix + "Cancel") == cancel_request) obey_cancel(ctx, prefix + "Cancel");
}

// The way back from the answer to a cancel, when the task names no profile.
const char way_back_without_profile[] =
    "<br><br>Please click your browser's Back button several times,\n"
    "to go back past the progress page(s) and return\n"
    "to the page where you started this operation.</br>\n";

// The answer's page: the heading, and the text below it.
std::string cancel_answer_page(thread_struct* ctx, cancel_outcome outcome, const std::string& way_back) {
  std::string title = "Cancelled";
  std::string heading = "Operation Cancelled";
  std::string text;
  if (outcome != cancel_outcome::stopped) {
    const char* name = outcome == cancel_outcome::too_late           ? "TASK_CANCEL_TOO_LATE"
                       : outcome == cancel_outcome::ended_unfinished ? "TASK_ENDED_UNFINISHED"
                                                                     : "TASK_ALREADY_OVER";
    title = heading = expanded(ctx, std::string("{") + name + "_TITLE}");
    text = "\n<br><br>" + expanded(ctx, std::string("{") + name + "_TEXT}");
  }
  return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
         "<html><head><title>" + title + "</title></head>\n"
         "<body bgcolor=\"#ffffff\">\n"
         "<center>\n"
         "<br><br><br><font size=\"+2\">" + heading + "</font>" + text + "\n" + way_back + "</body>\n</html>\n";
}

// The profile that task n works on, as its files name it; empty when they
// name none.
sstring task_profile(thread_struct* ctx, int32_t task_number) {
  if (task_number <= 0) return sstring();
  return sstring(task_file_word(ctx, task_file_prefix(ctx, task_number) + "Profile"));
}

// The link under the answer to a cancel and under the page of a task that
// ended unfinished: back to the task's profile, else the Back button.
std::string task_way_back(thread_struct* ctx, int32_t task_number) {
  sstring profile = task_profile(ctx, task_number);
  if (profile.empty()) return way_back_without_profile;
  return "<br><br>" + cancelled_task_link(ctx, profile) + "\n";
}

// The task's side of the settlement: marks the task past cancelling unless
// the button's request came first. False when it did.
bool claim_past_cancelling(thread_struct* ctx, const sstring& cancel) {
  bool first = create_ipc_file_once(ctx, cancel, past_cancelling);
  CHECK_ERROR_RETURN(ctx, true);
  // Not first: the cancel button came before, or this task (a build and the
  // request that started it share the number) passed a point already.
  return first || task_file_word(ctx, cancel) != cancel_request;
}

}  // namespace

bool task_ended_unfinished(thread_struct* ctx, int32_t task_number) {
  if (task_number <= 0) return false;
  sstring prefix = task_file_prefix(ctx, task_number);
  if (!ipc_file_exists(ctx, prefix + "Exists") || ipc_file_exists(ctx, prefix + "Complete")) return false;
  std::string window = task_file_word(ctx, prefix + "LateCancel");
  if (window == task_over || window == late_cancel_noted) return false;
  int64_t process = task_progress_process(ctx, task_number);
  return process > 0 && !process_is_alive(process);
}

std::string task_ended_unfinished_page(thread_struct* ctx, int32_t task_number) {
  std::string way_back = task_way_back(ctx, task_number);
  CHECK_ERROR_RETURN(ctx, std::string());
  std::string title = expanded(ctx, "{TASK_ENDED_UNFINISHED_TITLE}");
  std::string text = expanded(ctx, "{TASK_ENDED_UNFINISHED_TEXT}");
  CHECK_ERROR_RETURN(ctx, std::string());
  return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
         "<html><head><title>" + title + "</title></head>\n"
         "<body bgcolor=\"#ffffff\">\n"
         "<center>\n"
         "<br><br><br><font size=\"+2\">" + title + "</font>\n<br><br>" + text + "\n" + way_back +
         "</body>\n</html>\n";
}

std::string progress_page_not_found(thread_struct* ctx) {
  std::string menu = escape_html(program_link_name(ctx).str() + "?admin");
  const char* page = expand_and_decode_text(
      ctx, ("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html><head><title>{PROGRESS_PAGE_NOT_"
            "FOUND_TITLE}</title></head><head><body bgcolor=\"#ffffff\"><pp><center><font size=\"+2\">{PROGRESS_PAGE_"
            "NOT_FOUND_TITLE}</font><p>{PROGRESS_PAGE_NOT_FOUND_TEXT}<p><a href=\"" +
            menu + "\">{BACK_TO_ADMIN_MENU_BUTTON}</a></body></html>")
               .c_str());
  CHECK_ERROR_RETURN(ctx, std::string());
  return page;
}

void report_task_progress(thread_struct* ctx, globals_struct* observed, double fraction, bool page) {
  if (page) {
    publish_progress_page(ctx, observed, fraction);
    CHECK_ERROR(ctx);
    return;
  }
  int32_t task = progress_task_number(ctx);
  if (task == 0 || is_mode(ctx->config, "send_view_by_email")) return;
  stop_when_cancelled(ctx, task_file_prefix(ctx, task));
  CHECK_ERROR(ctx);
}

std::string progress_page_text(thread_struct* ctx, globals_struct* observed, double fraction, uint32_t now) {
  const config_struct* observed_config = observed->configuration;
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  int32_t task = progress_task_number(ctx);
  std::string link = program_link_name(ctx).str();
  progress_phase_text phase = read_progress_text(ctx, observed);
  double maximum = phase.range;
  if (maximum > 0 && fraction > maximum) fraction = maximum;
  bool pinned = observed->is_pinned();
  // Whatever the profile's name holds, it is text in an attribute here.
  set_literal_language_variable(ctx, "CONFIGURATION_STATUS_CONFIGNAME",
                                sstring(escape_html(observed_config->config_name.view())));

  std::string refresh_url;
  std::string refresh_meta;
  if (pinned) {
    refresh_url = link + "?scs+__ipc_" + std::to_string(task);
    refresh_meta = "<meta http-equiv=\"Refresh\" content=\"" + std::to_string(observed_config->progress_page_interval) +
                   "; URL=" + escape_html(refresh_url) + "\">\n";
  } else {
    refresh_meta = "<meta http-equiv=\"Refresh\" content=\"0; URL=" +
                   escape_html(link + "?rfcf+%22" + percent_encoded(observed_config->config_name.view()) + "%22") +
                   "\">\n";
  }

  std::string page = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html><head>\n";
  page += "<form action=" + escape_html(link) + " method=POST>\n";
  // The cancel button changes state: its form carries the anti-forgery
  // field of the login that started the task.
  sstring prefix = task_file_prefix(ctx, task);
  if (task != 0 && ipc_file_exists(ctx, prefix + "FormToken")) {
    sstring field = read_ipc_file(ctx, prefix + "FormToken");
    if (has_error(ctx)) clear_error_state(ctx);
    std::string text = field.str();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    page += text;
  }
  page += refresh_meta;
  page += "<title>" + expanded(ctx, "{CONFIGURATION_STATUS_TITLE}");
  if (maximum > 0) page += ": " + std::to_string(percentage(fraction, maximum)) + "%";
  page += "</title></head><body bgcolor=\"#ffffff\">\n<table border=\"0\" width=\"100%\">\n<tr>\n";

  std::string animation;
  if (config->show_logo_in_administrative_header && (!run->web_server_mode || threads_enabled.load())) {
    std::string image = optional_piece(ctx, [&] { return build_image_tag(ctx, "anim.gif", 64, 0, false); });
    if (!image.empty()) animation = "<td width=\"64\" height=\"59\">" + image + "</td>\n";
  }
  page += animation;
  page += "<td align=\"center\">";
  page += optional_piece(ctx, [&] { return statistics_font_opening(ctx, please_wait_text_type); });
  page += expanded(ctx, "{PROCESSING_PLEASE_WAIT}");
  page += optional_piece(ctx, [&] { return statistics_font_closing(ctx, please_wait_text_type); });
  page += "<br />\n";
  bool scanning = observed->scanning_log.load();
  if (scanning || !config->configuration_mode.empty()) {
    page += "<font size=\"+1\">" + major_task_text(ctx, config, scanning).str() + "</font><br />\n";
  }
  // The phase names the files the task reads: the administrator's pages
  // show it, a reader is shown how far the task is.
  bool names_files = task_started_by_administrator(ctx, task);
  page += (names_files ? escape_html(phase.label.view()) : std::string()) + "<br />\n<br />\n";
  if (maximum > 0) {
    int32_t done = static_cast<int32_t>(fraction / maximum * bar_width);
    done = std::clamp(done, 0, bar_width);
    std::string left = std::to_string(done);
    std::string right = std::to_string(bar_width - done);
    page += "<table cellspacing=0 cellpadding=0 border=1><tr><td>\n<table cellspacing=0 cellpadding=0 border=0><tr>\n";
    page +=
        "<td bgcolor=\"#404040\" width=" + left + " height=10><spacer type=block width=" + left + " height=10></td>";
    page += "<td bgcolor=\"#c0c0f0\" width=" + right + " height=10><spacer type=block width=" + right +
            " height=10></td>\n";
    page += "</tr></table>\n</td></tr></table>\n<br>";
  }
  page += "<input type=\"submit\" value=\"" + expanded(ctx, "{CANCEL_BUTTON}") + "\" name=\"cancel_id_" +
          std::to_string(task) + "\">\n";
  if (!refresh_url.empty()) {
    page += "&nbsp;&nbsp;&nbsp;&nbsp;" + expanded(ctx, "{REFRESH_LINK_START}") + escape_html(refresh_url) +
            expanded(ctx, "{REFRESH_LINK_END}");
  }
  page += "</td>\n" + animation + "<tr></table><hr>";
  if (!pinned) page += "<center>" + expanded(ctx, "{CONFIGURATION_IDLE}") + "</center>\n";

  bool details = config->show_advanced_progress_info;
  std::string details_link =
      escape_html(link + "?scs+__ipc_" + std::to_string(task) + "+sapi+" + (details ? "f" : "t"));
  page += "&nbsp;\n<a href=\"" + details_link + "\">";
  page += optional_piece(ctx, [&] {
    return details ? build_image_tag(ctx, expanded_icon_name, 11, 6, false)
                   : build_image_tag(ctx, collapsed_icon_name, 6, 11, false);
  });
  page += "</a> <a href=\"" + details_link + "\">" + expanded(ctx, " {DETAILS_LABEL}") + "</a>";
  set_language_variable(ctx, "PARAM", sstring(std::to_string(observed_config->progress_page_interval)));
  page += expanded(
      ctx, details ? " {DETAILS_DISAPPEAR_NOTE}&nbsp;&nbsp;<br>\n" : " {DETAILS_APPEAR_NOTE}&nbsp;&nbsp;<br>\n");
  // The task sees the viewer's choice.
  observed->configuration->show_advanced_progress_info = details;
  if (details) write_details_table(page, ctx, observed, fraction, now, names_files);
  page += "</center><br>\n</form></body>\n";
  if (pinned) page += "<head>\n" + refresh_meta + "</head>\n";
  page += "</html>\n";
  return page;
}

std::string progress_console_line(thread_struct* ctx, globals_struct* observed, double fraction, uint32_t now) {
  progress_phase_text phase = read_progress_text(ctx, observed);
  double maximum = phase.range;
  if (maximum > 0 && fraction > maximum) fraction = maximum;
  const sstring& label = phase.label;
  std::string line(1, label.empty() ? ' ' : label.char_at(0));
  line += "[" + std::string(console_bar_width, ' ') + "]";
  if (maximum > 0) {
    int64_t percent = percentage(fraction, maximum);
    line += (percent < 10 ? " " : "") + std::to_string(percent);
  } else {
    line += "??";
  }
  line += "% ";
  int64_t elapsed = int64_t(now) - int64_t(observed->start_time);
  line += std::to_string(shared_count(observed->entries_processed)) + "e E" + clock_text(elapsed) + " R";
  if (maximum > 0 && fraction > 0) {
    double phase_elapsed = double(int64_t(now) - int64_t(observed->phase_start_time));
    line += clock_text(int64_t(phase_elapsed / fraction * maximum - phase_elapsed));
  } else if (maximum > 0) {
    line += clock_text(0);
  } else {
    line += "??:??:??";
  }
  line += " " + byte_size_text(ctx, total_database_memory(ctx)).str() + "/" +
          byte_size_text(ctx, build_buffer_file_bytes(observed)).str();
  if (line.size() < console_line_width) line.resize(console_line_width, ' ');
  if (maximum > 0) {
    double filled = fraction / maximum * console_bar_width;
    int32_t whole = std::clamp(static_cast<int32_t>(std::floor(filled)), 0, console_bar_width);
    for (int32_t i = 0; i < whole; ++i) line[size_t(2 + i)] = '#';
    double rest = filled - whole;
    if (whole < console_bar_width) {
      if (rest > 2.0 / 3) {
        line[size_t(2 + whole)] = '=';
      } else if (rest > 1.0 / 3) {
        line[size_t(2 + whole)] = '-';
      }
    }
  }
  return line;
}

void publish_database_busy_page(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  const config_struct* config = ctx->config;
  ensure_task_id(ctx);
  CHECK_ERROR(ctx);
  int32_t task = ctx->task_id;
  if (!run->progress_page_published) {
    // As for a progress page: the reader gets the cookie of this task, a
    // login is sent to the task's progress URL.
    mark_task_showing_progress(ctx, task);
    CHECK_ERROR(ctx);
    record_task_controls(ctx, task);
    CHECK_ERROR(ctx);
    answer_with_progress_url(ctx);
    CHECK_ERROR(ctx);
  }
  std::string link = program_link_name(ctx).str();
  std::string url = link + "?scs+__ipc_" + std::to_string(task);
  set_literal_language_variable(ctx, "CONFIGURATION_STATUS_CONFIGNAME",
                                sstring(escape_html(config->config_name.view())));
  std::string page = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html><head>\n";
  page += "<meta http-equiv=\"Refresh\" content=\"" + std::to_string(config->progress_page_interval) +
          "; URL=" + escape_html(url) + "\">\n";
  page += "<title>" + expanded(ctx, "{CONFIGURATION_STATUS_TITLE}") +
          "</title></head><body bgcolor=\"#ffffff\">\n<center>\n";
  page += optional_piece(ctx, [&] { return statistics_font_opening(ctx, please_wait_text_type); });
  page += expanded(ctx, "{PROCESSING_PLEASE_WAIT}");
  page += optional_piece(ctx, [&] { return statistics_font_closing(ctx, please_wait_text_type); });
  page += "<br />\n<br />\n" + expanded(ctx, "{DATABASE_BUSY_TEXT}") + "<br />\n<br />\n";
  page += expanded(ctx, "{REFRESH_LINK_START}") + escape_html(url) + expanded(ctx, "{REFRESH_LINK_END}");
  page += "\n</center>\n</body>\n</html>\n";
  CHECK_ERROR(ctx);
  run->progress_page_published = true;
  // Like a progress page, never the run's final page.
  bool final_published = run->task_result_published.load();
  bool context_published = ctx->result_published;
  deliver_task_result(ctx, sstring(std::move(page)));
  run->task_result_published.store(final_published);
  ctx->result_published = context_published;
}

void publish_progress_page(thread_struct* ctx, globals_struct* observed, double fraction) {
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  if (is_mode(config, "send_view_by_email")) return;
  int32_t task = progress_task_number(ctx);
  // A build's progress thread publishes for the task of the run it serves.
  if (ctx->task_id == 0) ctx->task_id = task;
  sstring prefix = task_file_prefix(ctx, task);
  if (task != 0) {
    apply_config_update(ctx, prefix);
    CHECK_ERROR(ctx);
    stop_when_cancelled(ctx, prefix);
    CHECK_ERROR(ctx);
  }
  if (!run->cgi_mode) {
    if (!observed->configuration->use_progress_bar) return;
    if (is_mode(config, "export_view_table")) return;
  }
  if (task != 0 && !run->progress_page_published) {
    // The page's cancel and details controls reach the task through its
    // files: they outlive the request, and the cancel button's form
    // carries the login's form token. A build's threads publish for the
    // context that started it.
    thread_struct* starter = run->build_main_context ? run->build_main_context : ctx;
    mark_task_showing_progress(ctx, task);
    CHECK_ERROR(ctx);
    record_task_controls(starter, task);
    CHECK_ERROR(ctx);
    // A form is never answered with a progress page, which Back or a reload
    // would post again.
    if (run->request_method == "POST") {
      answer_with_progress_url(starter);
      CHECK_ERROR(ctx);
    }
  }
  double maximum = read_progress_text(ctx, observed).range;
  if (maximum > 0 && fraction > maximum) fraction = maximum;
  refresh_current_time();
  uint32_t now = current_time();
  std::string page = progress_page_text(ctx, observed, fraction, now);
  CHECK_ERROR(ctx);
  run->progress_page_published = true;
  // A progress page is never the run's final page: the page the run ends
  // with is still published after it.
  bool final_published = ctx->run_state->task_result_published.load();
  bool context_published = ctx->result_published;
  deliver_task_result(ctx, sstring(std::move(page)));
  ctx->run_state->task_result_published.store(final_published);
  ctx->result_published = context_published;
  if (!run->cgi_mode || run->console_in_output_file) {
    console_print(ctx, console_always, progress_console_line(ctx, observed, fraction, now));
    std::fflush(stdout);
    console_print(ctx, console_always, "\r");
  }
  CHECK_ERROR(ctx);
  run->published_elapsed = now - observed->start_time;
  run->published_entries = shared_count(observed->lines_read);
  run->published_bytes = shared_double(observed->bytes_read);
}

void pass_task_point_of_no_return(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  int32_t task = progress_task_number(ctx);
  if (task == 0 || is_mode(ctx->config, "send_view_by_email")) return;
  if (run->cancel_acted_on.load()) {
    act_on_cancel(ctx);
    return;
  }
  if (run->past_point_of_no_return.load()) return;
  sstring cancel = task_file_prefix(ctx, task) + "Cancel";
  bool claimed = claim_past_cancelling(ctx, cancel);
  CHECK_ERROR(ctx);
  if (!claimed) {
    obey_cancel(ctx, cancel);
    return;
  }
  run->past_point_of_no_return.store(true);
}

cancel_outcome request_task_cancel(thread_struct* ctx, int32_t task_number) {
  if (task_number <= 0) return cancel_outcome::already_over;
  sstring prefix = task_file_prefix(ctx, task_number);
  sstring cancel = prefix + "Cancel";
  // Only a running task: a number from a form never leaves a marker for a
  // task that may take the number later.
  if (!ipc_file_exists(ctx, prefix + "Exists")) return cancel_outcome::already_over;
  if (task_ended_unfinished(ctx, task_number)) return cancel_outcome::ended_unfinished;
  bool won = create_ipc_file_once(ctx, cancel, cancel_request);
  CHECK_ERROR_RETURN(ctx, cancel_outcome::already_over);
  // Not won: an earlier press (which the task may have obeyed and taken
  // away meanwhile), or the task is past cancelling.
  if (won || task_file_word(ctx, cancel) != past_cancelling) {
    // The task stops at its next look, once a second at the latest while it
    // reports; when it is gone, its cancelled page and log line are written.
    bool killed = false;
    for (int32_t waited = 0; waited < cancel_stop_wait_milliseconds && ipc_file_exists(ctx, prefix + "Exists");
         waited += cancel_poll_milliseconds) {
      killed = task_ended_unfinished(ctx, task_number);
      if (killed) break;
      sleep_milliseconds(cancel_poll_milliseconds);
    }
    if (!killed) return cancel_outcome::stopped;
    // Its process ended without looking: nothing stopped, and the request
    // must not stay for a later task of the number.
    if (won) remove_ipc_file(ctx, cancel);
    return cancel_outcome::ended_unfinished;
  }
  bool late = create_ipc_file_once(ctx, prefix + "LateCancel", late_cancel);
  CHECK_ERROR_RETURN(ctx, cancel_outcome::already_over);
  if (late || task_file_word(ctx, prefix + "LateCancel") != task_over) return cancel_outcome::too_late;
  return cancel_outcome::already_over;
}

void cancel_task(thread_struct* ctx, int32_t task_number) {
  cancel_outcome outcome = request_task_cancel(ctx, task_number);
  CHECK_ERROR(ctx);
  std::string way_back = task_way_back(ctx, task_number);
  CHECK_ERROR(ctx);
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  std::string page = cancel_answer_page(ctx, outcome, way_back);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, page.c_str());
  CHECK_ERROR(ctx);
  finish_response(ctx);
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, no_error_exit_text);
}

void answer_cancel_button(thread_struct* ctx) {
  for (const auto& [name, value] : ctx->run_state->form_variables) {
    if (!name.has_prefix("cancel_id_")) continue;
    int32_t task = 0;
    std::string digits = name.str().substr(10);
    if (!digits.empty() && digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string::npos &&
        std::stoll(digits) <= 2147483647) {
      task = static_cast<int32_t>(std::stoll(digits));
    }
    if (task <= 0 || !may_control_task(ctx, task)) {
      if (!ctx->is_administrator && !ctx->authenticated) {
        require_authentication(ctx);
        CHECK_ERROR(ctx);
      }
      RAISE_ERROR(ctx, "{ERROR_TASK_NOT_YOURS}");
      return;
    }
    cancel_task(ctx, task);
    CHECK_ERROR(ctx);
    return;
  }
}

bool task_started_by(thread_struct* ctx, int32_t task_number, const sstring& user) {
  if (task_number <= 0 || user.empty()) return false;
  sstring name = task_file_prefix(ctx, task_number) + "User";
  if (!ipc_file_exists(ctx, name)) return false;
  sstring owner = read_ipc_file(ctx, name);
  if (has_error(ctx)) {
    clear_error_state(ctx);
    return false;
  }
  std::string text = owner.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text == user.str();
}

sstring task_reader_cookie(int32_t task_number) { return sstring("taskreader_" + std::to_string(task_number)); }

sstring tie_task_to_reader(thread_struct* ctx, int32_t task_number) {
  sstring token = random_token(ctx);
  CHECK_ERROR_RETURN(ctx, sstring());
  write_ipc_file(ctx, task_file_prefix(ctx, task_number) + "Reader", md5_hex_sstring(token), false, false);
  CHECK_ERROR_RETURN(ctx, sstring());
  return token;
}

bool task_read_by(thread_struct* ctx, int32_t task_number, const sstring& token) {
  if (task_number <= 0 || !is_token_text(token)) return false;
  std::string reader = task_file_word(ctx, task_file_prefix(ctx, task_number) + "Reader");
  return !reader.empty() && texts_equal_constant_time(sstring(reader), md5_hex_sstring(token));
}

bool may_control_task(thread_struct* ctx, int32_t task_number) {
  if (!ctx->run_state->cgi_mode || ctx->is_administrator) return true;
  if (login_follows_its_tasks(ctx) && task_started_by(ctx, task_number, ctx->user_name)) return true;
  return task_read_by(ctx, task_number, cookie_value(ctx, task_reader_cookie(task_number).c_str()));
}

bool task_started_by_administrator(thread_struct* ctx, int32_t task_number) {
  return task_number != 0 && ipc_file_exists(ctx, task_file_prefix(ctx, task_number) + administrator_task_kind);
}

void record_task_controls(thread_struct* ctx, int32_t task_number) {
  sstring prefix = task_file_prefix(ctx, task_number);
  // Its pages may name the server's files (the log being read).
  if (ctx->is_administrator) {
    write_ipc_file(ctx, prefix + administrator_task_kind, "yes", false, false);
    CHECK_ERROR(ctx);
  }
  // A viewer's name is everyone's: such a task is tied to its reader instead.
  if (login_follows_its_tasks(ctx)) {
    write_ipc_file(ctx, prefix + "User", ctx->user_name, false, false);
    CHECK_ERROR(ctx);
  }
  sstring token_field = form_token_field(ctx);
  if (!token_field.empty()) {
    write_ipc_file(ctx, prefix + "FormToken", token_field, false, false);
    CHECK_ERROR(ctx);
  }
  const sstring& profile = ctx->config->config_name;
  if (!profile.empty()) {
    write_ipc_file(ctx, prefix + "Profile", profile, false, false);
    CHECK_ERROR(ctx);
  }
}

void answer_with_progress_url(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  // A reader follows the task with the cookie that comes with the answer;
  // only a form of theirs (the question before a rebuild) needs the 303.
  if (!run->cgi_mode || (!login_follows_its_tasks(ctx) && !(run->request_method == "POST"))) return;
  ensure_task_id(ctx);
  CHECK_ERROR(ctx);
  record_task_controls(ctx, ctx->task_id);
  CHECK_ERROR(ctx);
  mark_task_answered_with_progress_url(ctx, ctx->task_id);
  CHECK_ERROR(ctx);
}

bool close_cancel_window(thread_struct* ctx) {
  pass_point_of_no_return(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  int32_t task = progress_task_number(ctx);
  if (task == 0 || is_mode(ctx->config, "send_view_by_email")) return false;
  sstring late = task_file_prefix(ctx, task) + "LateCancel";
  bool first = create_ipc_file_once(ctx, late, task_over);
  CHECK_ERROR_RETURN(ctx, false);
  if (first || task_file_word(ctx, late) != late_cancel) return false;
  // Named in one result only, also when the request that started this task
  // ends after it.
  write_ipc_file(ctx, late, late_cancel_noted, false, false);
  CHECK_ERROR_RETURN(ctx, false);
  return true;
}

void close_cancel_window_of_ended_task(thread_struct* ctx) {
  if (ctx->run_state->cancel_acted_on.load()) return;
  saved_error_state failure(ctx);
  int32_t task = progress_task_number(ctx);
  if (task != 0) {
    sstring prefix = task_file_prefix(ctx, task);
    // A press that came first waits for this task's end: the database is
    // as it was, so its answer holds.
    bool claimed = claim_past_cancelling(ctx, prefix + "Cancel");
    if (!has_error(ctx) && claimed) create_ipc_file_once(ctx, prefix + "LateCancel", task_over);
  }
  failure.restore(ctx);
}

void finish_cancelled_task(thread_struct* ctx) {
  if (!ctx->run_state->cancel_acted_on.load()) return;
  clear_error_state(ctx);
  if (ctx->task_id == 0) ctx->task_id = progress_task_number(ctx);
  const char* page = expand_and_decode_text(ctx, cancelled_page);
  CHECK_ERROR(ctx);
  deliver_task_result(ctx, page);
  const char* message = expand_and_decode_text(ctx, "\n{TASK_CANCELLED}\n");
  CHECK_ERROR(ctx);
  console_print(ctx, console_always, message);
  std::fflush(stdout);
  // The task log shows why the task has no END_TASK line.
  const config_struct* config = ctx->config;
  write_task_log_line(ctx, "CANCEL_TASK", config->configuration_mode, config->config_name, ctx->run_state->source_ip,
                      "", "", "");
  // The task has ended: whoever waits for it stops waiting.
  if (ctx->task_id != 0) remove_ipc_file(ctx, task_file_prefix(ctx, ctx->task_id) + "Exists");
}
