/*
 * Lists, detects and loads log formats from a catalog, and turns a log's header line into log
 * fields and, on the set-up pages, database fields. Building the catalog executes every format's
 * description, so the callers that trigger it write the configuration to text first and execute
 * that text afterwards to undo the changes; only a successful load keeps its effect. A header line
 * is first classified, then parse_log_format_header_line sets the tokenizer options, cuts the line
 * into column names and passes each to define_header_column, which ends in define_log_field.
 * finish_log_field_setup must run last, because derived fields, compiled filters and the index map
 * depend on the complete field list. The context carries the error state, and its three
 * *_db_fields_created flags keep groups of database fields from being defined twice for one
 * header.
 */
#include "logformat/log_file_format.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/page_buffer.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "logformat/database_field_info.h"
#include "logformat/database_setup_hooks.h"
#include "logformat/date_normalize.h"
#include "logformat/derived_log_fields.h"
#include "logformat/log_field_info.h"
#include "logformat/log_filter.h"
#include "logformat/log_formats.h"
#include "net/cgi_output.h"

namespace {

constexpr const char* restore_description = "(internal config resetting original config)";
// The index of fields that no line reaches: derivations and filters fill them.
constexpr int32_t unreached_index = 99999;

// Folds only the letters A to Z, so the result doesn't depend on a locale and bytes above 127 must
// match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_any_ignoring_case(std::string_view text, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (equal_ignoring_case(text, name)) return true;
  }
  return false;
}

// Labels come from files that administrators edit: escaped on every page.
// The response: the run's page buffer when it collects one, else the
// writers of the response.
void write_response(thread_struct* ctx, const std::string& text) {
  if (page_buffer* page = ctx->run_state->page.get()) {
    page->append(text.c_str(), text.size());
    CHECK_ERROR(ctx);
    return;
  }
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

// Works in two steps: the snapshot is executed as option text, then the options are copied into
// the config struct, whose members the code here reads directly. Stopping after the first step
// would leave the two out of line.
void restore_configuration(thread_struct* ctx, const sstring& snapshot) {
  execute_config_text(ctx, snapshot, restore_description, source_internal);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
}

// After a failure: the configuration goes back to the snapshot while the
// first error stays the one reported.
void restore_after_failure(thread_struct* ctx, const sstring& snapshot) {
  // The pending error has to be set aside first: restore_configuration checks for an error after
  // its first step and would return before copying the options.
  saved_error_state failure(ctx);
  restore_configuration(ctx, snapshot);
  failure.restore(ctx);
}

// With both flags false every format is returned, with one set only the syslog or only the other
// formats, and with both set none. The pointers are borrowed from the catalog entries, so they
// must not be deleted or kept longer than the catalog. Formats that the comparison treats as equal
// stay in catalog order.
std::vector<const log_format_description*> sorted_formats(thread_struct* ctx, bool syslog_only, bool without_syslog) {
  std::vector<const log_format_description*> formats;
  for (const auto& entry : ctx->run_state->log_format_catalog->entries) {
    bool syslog = entry->log_data_type == "syslog";
    if ((syslog_only && !syslog) || (without_syslog && syslog)) continue;
    formats.push_back(entry.get());
  }
  std::stable_sort(
      formats.begin(), formats.end(),
      [](const log_format_description* a, const log_format_description* b) { return log_format_label_less(*a, *b); });
  return formats;
}

// Writes everything up to the first catalog entry; write_select_box_entries must follow to close
// the select element. Only the "lff" box submits the form when its choice changes.
void write_select_box_head(thread_struct* ctx, bool syslog_box) {
  std::string head = "<tr><td>\n";
  if (syslog_box) {
    const char* text =
        expand_and_decode_text(ctx, "{SYSLOG_FORMAT_LABEL}:&nbsp;</td><td><select name=\"cgionly_syslog\">\n");
    CHECK_ERROR(ctx);
    head += text;
  } else {
    // The option editor adds the label's help link; this box shows the label.
    config_command* option = find_command_by_short_name(ctx, "lff");
    CHECK_ERROR(ctx);
    sstring label = option->label(ctx);
    CHECK_ERROR(ctx);
    const char* expanded = expand_and_decode_sstring(ctx, label);
    CHECK_ERROR(ctx);
    head += expanded;
    head += ":&nbsp;</td><td><select name=\"lff\"\n";
    head += " onChange=\"document.mainform.submit();\">";
    // A blank choice comes first and is marked selected. If an entry's label equals the current
    // format, that later entry is marked too, and a browser shows the last one marked in a
    // single-choice list.
    head += "<option selected>\n";
  }
  write_response(ctx, head);
  CHECK_ERROR(ctx);
}

void write_select_box_entries(thread_struct* ctx, bool syslog_box, const sstring& current) {
  std::string text;
  for (const log_format_description* format : sorted_formats(ctx, syslog_box, !syslog_box)) {
    text += "<option";
    if (format->label == current) text += " selected";
    text += ">";
    text += escape_html(format->label.view());
    text += "\n";
  }
  text += "</select><td><tr>\n";
  write_response(ctx, text);
  CHECK_ERROR(ctx);
}

// Includes the syslog formats, unlike the select boxes, and returns the HTML instead of writing
// it, so that log_format_list_directive can insert it in a page.
sstring format_list_text(thread_struct* ctx) {
  std::string text = "<ul>\n";
  for (const log_format_description* format : sorted_formats(ctx, false, false)) {
    text += "<li>";
    text += escape_html(format->label.view());
    text += "\n";
  }
  text += "</ul><p>\n";
  return sstring(std::move(text));
}

// The load pass. Returns true when the format is loaded (the configuration
// is then kept); on false the caller restores it.
bool load_catalog_format(thread_struct* ctx, const sstring& label, const sstring& snapshot,
                         const sstring& structure_snapshot) {
  // The format is looked up before anything is restored, because both outcomes need a restore: an
  // unknown label must also undo what a catalog scan in the same call has set. The label goes
  // through literal_template_text since it becomes part of an error text.
  const log_format_description* format = find_catalog_format(ctx, label);
  if (!format) {
    RAISE_ERROR(ctx, std::string("Unknown log file format: \"") + literal_template_text(label).c_str() + "\"");
    restore_after_failure(ctx, snapshot);
    return false;
  }
  // Nothing that the catalog scan set may reach the profile.
  restore_configuration(ctx, snapshot);
  CHECK_ERROR_RETURN(ctx, false);
  execute_log_format_description(ctx, *format);
  if (has_error(ctx)) {
    // The description may have replaced sections before it failed.
    restore_after_failure(ctx, structure_snapshot);
    append_error_trace(ctx, __FILE__, __LINE__);
    return false;
  }
  return true;
}

}  // namespace

// The mode follows from the arguments in this order: select_box writes a box to the response, list
// returns HTML, a non-null line is passed to detection, and with none of these the format named by
// the option log_file_format is loaded. The result is empty in every mode but list, so callers
// must look at the context's error state to tell a failure. syslog_box matters only together with
// select_box.
sstring select_log_format(thread_struct* ctx, const char* line, bool select_box, bool list, bool syslog_box) {
  globals_struct* run = ctx->run_state;
  bool loading = !select_box && !list && !line;
  if (select_box) {
    write_select_box_head(ctx, syslog_box);
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  // Read before the scan below, since executing the descriptions may change this very option.
  sstring current = get_option_string(ctx, "log_file_format", 0);
  CHECK_ERROR_RETURN(ctx, sstring());
  // Only the catalog scan and a load execute descriptions; the other modes
  // leave the configuration untouched once the catalog exists. The long
  // form of the text gives every value back, the empty ones included.
  bool scanning = !run->log_format_catalog;
  sstring snapshot;
  // The snapshot has to exist before build_log_format_catalog runs. A call that finds the catalog
  // built and loads nothing skips this cost, and therefore has no snapshot to restore later.
  if (scanning || loading) {
    snapshot = write_config_text(ctx, true, false, false, false, false);
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  sstring structure_snapshot;
  // The second text is written with a different third flag and is used only when a description
  // fails halfway; the plain snapshot covers the other restores.
  if (loading) {
    structure_snapshot = write_config_text(ctx, true, false, true, false, false);
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  if (scanning) {
    build_log_format_catalog(ctx);
    if (has_error(ctx)) {
      restore_after_failure(ctx, snapshot);
      append_error_trace(ctx, __FILE__, __LINE__);
      return sstring();
    }
  }

  sstring result;
  if (select_box) {
    write_select_box_entries(ctx, syslog_box, current);
  } else if (list) {
    result = format_list_text(ctx);
  } else if (line) {
    detect_log_format_line(ctx, line);
  } else {
    // A successful load returns at once, because the restore further down would throw away the
    // format just loaded. On failure load_catalog_format has already put the configuration back,
    // so only the trace is added here.
    if (load_catalog_format(ctx, current, snapshot, structure_snapshot)) return sstring();
    append_error_trace(ctx, __FILE__, __LINE__);
    return sstring();
  }
  if (has_error(ctx)) {
    // Loads have returned by now, so a snapshot was taken only if this call scanned; without a
    // scan the text is empty and must not be executed.
    if (scanning) restore_after_failure(ctx, snapshot);
    append_error_trace(ctx, __FILE__, __LINE__);
    return sstring();
  }

  // The catalog itself lives in run_state and outlasts this restore. The next call therefore finds
  // it, doesn't scan and leaves the configuration alone unless it loads a format.
  if (scanning) {
    restore_configuration(ctx, snapshot);
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  if (line) prune_generic_log_formats(ctx);
  return result;
}

// Gives either the syslog formats or all the others, never both together. The first use builds the
// catalog between a snapshot and a restore, as select_log_format does; later uses only filter and
// sort. The pointers stay owned by the catalog, and an empty result may also mean that an error is
// pending.
std::vector<const log_format_description*> log_formats_by_label(thread_struct* ctx, bool syslog) {
  using formats = std::vector<const log_format_description*>;
  if (!ctx->run_state->log_format_catalog) {
    sstring snapshot = write_config_text(ctx, true, false, false, false, false);
    CHECK_ERROR_RETURN(ctx, formats());
    build_log_format_catalog(ctx);
    if (has_error(ctx)) {
      restore_after_failure(ctx, snapshot);
      append_error_trace(ctx, __FILE__, __LINE__);
      return formats();
    }
    restore_configuration(ctx, snapshot);
    CHECK_ERROR_RETURN(ctx, formats());
  }
  return sorted_formats(ctx, syslog, !syslog);
}

// replacement is assigned only after the list has been made without error; on failure it keeps its
// former text.
void log_format_list_directive(thread_struct* ctx, std::string_view argument, std::string& replacement) {
  sstring list = select_log_format(ctx, nullptr, false, true, false);
  CHECK_ERROR(ctx);
  replacement = list.str();
}

// ---- field set-up

void define_database_field(thread_struct* ctx, const char* name, int32_t suppress_top, int32_t suppress_bottom,
                           bool include_bottom) {
  // Finds the field by name or appends a new one, then overwrites the name and the three display
  // settings in either case, so a repeated call updates the field instead of doubling it. It needs
  // a database object in the run and raises an internal error without one.
  globals_struct* run = ctx->run_state;
  database_info* database = run->database.get();
  if (!database) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  int32_t number = find_database_field(ctx, name);
  database_field_info* field;
  bool added = number < 0;
  if (added) {
    field = new database_field_info(run, ctx->config);
    database->database_fields.push_back(field);
    // A database field's number is its position in the list, so an appended field takes the last
    // one: with 4 fields before the call, the new field is number 4.
    number = static_cast<int32_t>(database->database_fields.size()) - 1;
  } else {
    field = database->database_fields[number];
  }
  field->name = field_name_text(ctx, name);
  CHECK_ERROR(ctx);
  field->suppressTop = suppress_top;
  field->suppressBottom = suppress_bottom;
  field->includeBottom = include_bottom;
  // A closed database builds the tables of every field when it opens.
  if (added && database->open) {
    add_database_field_tables(ctx, number);
    CHECK_ERROR(ctx);
  }
}

namespace {

// Tells whether a comma-separated list holds exactly this name. The four tests cover the name
// alone, in the middle, at the end and at the start, each with its commas, so part of a name
// doesn't count: "size,agent" omits "agent" but not "age". A blank next to a comma belongs to the
// name and prevents a match.
bool omitted_from_database(const sstring& omitted, const sstring& raw) {
  std::string_view list = omitted.view();
  std::string_view name = raw.view();
  if (list == name) return true;
  std::string middle = "," + raw.str() + ",";
  if (list.find(middle) != std::string_view::npos) return true;
  if (list.ends_with("," + raw.str())) return true;
  return list.starts_with(raw.str() + ",");
}

// An error while reading the option is left in the context; the caller checks for it before using
// the answer.
bool on_structure_page(thread_struct* ctx) {
  sstring page = get_option_string(ctx, "interview_page", 0);
  return page == "structure" || page == "lp";
}

// Chooses the database fields that go with one log field; the first branch that fits decides. raw
// is the name as given to define_log_field and own the stored one. The created flags in the
// context limit the date, host and page groups to one each per header, and
// parse_log_format_header_line clears them before it reads the columns.
void define_suited_database_fields(thread_struct* ctx, const sstring& raw, const sstring& own, const sstring& type,
                                   int32_t index, bool referrer) {
  config_struct* config = ctx->config;
  const char* own_name = own.c_str();
  bool date_like = is_any_ignoring_case(raw.view(), {"time", "date", "date/time"}) || type == "time" ||
                   type == "date" || type == "date/time";
  // Either the name or the type is enough. For a header with the columns "date" and "time", the
  // first defines "date/time", "day of week" and "hour of day", and the second finds the flag set
  // and adds nothing.
  if (date_like) {
    if (!ctx->date_db_fields_created) {
      define_database_field(ctx, "date/time", 0, 3, false);
      CHECK_ERROR(ctx);
      define_database_field(ctx, "day of week", 0, 2, false);
      CHECK_ERROR(ctx);
      define_database_field(ctx, "hour of day", 0, 2, false);
      CHECK_ERROR(ctx);
    }
    ctx->date_db_fields_created = true;
    return;
  }
  // Once the flag is set, a further host field passes the remaining tests and ends at the last
  // definition, with just a database field of its own.
  if (type == "host" && !ctx->host_db_fields_created) {
    for (const char* name : {own_name, "domain description", "location"}) {
      define_database_field(ctx, name, 0, 2, false);
      CHECK_ERROR(ctx);
    }
    ctx->host_db_fields_created = true;
    return;
  }
  if (type == "agent") {
    for (const char* name : {"web browser", "operating system", "spider"}) {
      define_database_field(ctx, name, 0, 2, false);
      CHECK_ERROR(ctx);
    }
    return;
  }
  // define_log_field has already changed the type "referrer" to "url", so only the referrer flag
  // tells the two apart. The referrer test must come first, or a referrer column would be taken
  // for the page and set page_db_fields_created.
  bool url = equal_ignoring_case(type.view(), "url");
  if (url && referrer) {
    define_database_field(ctx, own_name, 1, 3, false);
    CHECK_ERROR(ctx);
    for (const char* name : {"search engine", "search phrase", "referrer description"}) {
      define_database_field(ctx, name, 0, 2, false);
      CHECK_ERROR(ctx);
    }
    return;
  }
  if (url && !ctx->page_db_fields_created) {
    define_database_field(ctx, own_name, 1, 3, false);
    CHECK_ERROR(ctx);
    ctx->page_db_fields_created = true;
    return;
  }
  // A page field at the unreached index is filled by filters and not by the line; it falls through
  // to the plain definition and gets no "file type" or screen fields.
  if (type == "page" && !ctx->page_db_fields_created && index != unreached_index) {
    define_database_field(ctx, own_name, 0, 9, false);
    CHECK_ERROR(ctx);
    define_database_field(ctx, "file type", 0, 2, false);
    CHECK_ERROR(ctx);
    bool web = config->log_data_type == "http_access" || config->log_data_type == "generic_w3c";
    // The column "x-im-message-text" is given the type page by define_header_column although it
    // holds message text, so the screen and worm fields are withheld from it.
    if (web && !equal_ignoring_case(raw.view(), "x-im-message-text")) {
      for (const char* name : {"screen dimensions", "screen depth", "worm"}) {
        define_database_field(ctx, name, 0, 2, false);
        CHECK_ERROR(ctx);
      }
    }
    ctx->page_db_fields_created = true;
    return;
  }
  define_database_field(ctx, own_name, 0, 2, false);
  CHECK_ERROR(ctx);
}

// Returns early unless progress output is on, which spares the expansion for each field. The index
// and subindex are text because one caller passes "#Date" where there is no number.
void set_field_message(thread_struct* ctx, const sstring& name, const sstring& index, const sstring& subindex) {
  if (!debug_stream(ctx, console_progress)) return;
  set_literal_language_variable(ctx, "PARAM1", name);
  set_literal_language_variable(ctx, "PARAM2", index);
  set_literal_language_variable(ctx, "PARAM3", subindex);
  const char* text = expand_and_decode_text(ctx, "{MSG_SET_FIELD}");
  CHECK_ERROR(ctx);
  console_print(ctx, console_progress, text);
}

}  // namespace

void define_log_field(thread_struct* ctx, const char* name, const char* type, int32_t index, int32_t subindex,
                      const char* hierarchy_dividers, bool left_to_right, bool leading_divider, bool case_sensitive) {
  config_struct* config = ctx->config;
  // Two names are kept. raw is what the caller gave and serves the omit list and
  // format_field_name; the stored name has "%" and "." replaced by "_" and then goes through
  // field_name_text. For example "%Ses->client.ip%" becomes "_Ses->client_ip_" before that call.
  sstring raw = name;
  std::string cleaned = raw.str();
  std::replace(cleaned.begin(), cleaned.end(), '%', '_');
  std::replace(cleaned.begin(), cleaned.end(), '.', '_');
  sstring field_name = field_name_text(ctx, sstring(cleaned));
  CHECK_ERROR(ctx);

  // Two fields cannot be read from one place of the line; the place no line
  // reaches is shared by every field that filters fill.
  for (log_field_info* field : config->log_fields) {
    if (index == unreached_index) break;
    if (field->index == index && field->subindex == subindex) {
      field->index = 0;
      field->subindex = 0;
    }
  }

  // At most one name may hold the type host, and one the type page; a later field with another
  // name is stored as flat. With "c-ip" defined as host, a column "hostname" becomes flat.
  // Defining "c-ip" again keeps host, because the stored name and the raw name are both compared
  // and one match is enough.
  sstring stored_type = type;
  bool demoted = false;
  if (stored_type == "host" || stored_type == "page") {
    for (const log_field_info* field : config->log_fields) {
      if (!(field->type == stored_type)) continue;
      bool same = field->name == raw || field->name == field_name || field->format_field_name == raw ||
                  field->format_field_name == field_name;
      if (!same) demoted = true;
    }
  }
  if (demoted) stored_type = "flat";
  // The type "referrer" is never stored: the field becomes a url, and the flag carries the
  // difference to define_suited_database_fields.
  bool referrer = stored_type == "referrer";
  if (referrer) stored_type = "url";

  set_field_message(ctx, field_name, sstring(std::to_string(index)), sstring(std::to_string(subindex)));
  CHECK_ERROR(ctx);

  log_field_info* field = log_field_info_by_name(ctx, field_name.c_str());
  CHECK_ERROR(ctx);
  field->set(field_name, stored_type, index, subindex, hierarchy_dividers, left_to_right, leading_divider,
             case_sensitive, false);
  // set takes neither the raw name nor the derivations, so they are assigned here. The -1 makes
  // the field count as read from the line or filled by filters, even if it was derived from
  // another field before.
  field->format_field_name = raw;
  field->derived_from = -1;
  field->derived_from2 = -1;

  // The config struct's copies of two options are refreshed on the way, and
  // define_suited_database_fields reads log_data_type from there. The omit list is compared with
  // raw, so it has to use the name as passed in and not the cleaned one.
  config->omit_database_fields = get_option_string(ctx, "omit_database_fields", 0);
  CHECK_ERROR(ctx);
  if (omitted_from_database(config->omit_database_fields, raw)) return;
  config->log_data_type = get_option_string(ctx, "log_data_type", 0);
  CHECK_ERROR(ctx);
  // From here on only database fields are concerned. The log field is complete at this point, and
  // a demoted field simply gets no database field to go with it.
  if (demoted) return;
  bool structure = on_structure_page(ctx);
  CHECK_ERROR(ctx);
  if (!structure) return;
  define_suited_database_fields(ctx, raw, field_name, stored_type, index, referrer);
  CHECK_ERROR(ctx);
}

// Completes the field list after all columns are defined. The order matters: derived fields first,
// then the fields that session tracking needs, then the database lookups and filters, and the
// index map last, since it reflects the list only as it stands when built.
void finish_log_field_setup(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  if (ctx->release_superitem_iterators) ctx->release_superitem_iterators(ctx);
  create_derived_log_fields(ctx);
  CHECK_ERROR(ctx);
  if (config->track_session_information) {
    bool defined = false;
    // Tracking sessions needs a page. If the log has none, one is defined at the unreached index,
    // where filters can fill it and no token of the line can.
    if (run->log_field_indices[special_page] == -1) {
      log_field_info_by_name(ctx, "page");
      CHECK_ERROR(ctx);
      define_log_field(ctx, "page", "page", unreached_index, 0, "/?", true, true, true);
      CHECK_ERROR(ctx);
      defined = true;
    }
    // A date/time that only the global date can fill is none of the log's.
    int32_t date_time = run->log_field_indices[special_date_time];
    // log_field_at gives null for -1, so a missing date/time takes the same path as one whose
    // derived_from is its own number. define_log_field then resets derived_from to -1.
    const log_field_info* date_time_field = log_field_at(ctx, date_time);
    if (!date_time_field || date_time_field->derived_from == date_time) {
      log_field_info_by_name(ctx, "date/time");
      CHECK_ERROR(ctx);
      define_log_field(ctx, "date/time", "date/time", unreached_index, 0, "", true, true, false);
      CHECK_ERROR(ctx);
      defined = true;
    }
    // The derivations run a second time only if a field was added, so that fields derived from the
    // new page or date/time are created too.
    if (defined) {
      create_derived_log_fields(ctx);
      CHECK_ERROR(ctx);
    }
  }
  find_special_database_fields(ctx);
  CHECK_ERROR(ctx);
  // Both filter lists, the ordinary and the parsing one, are compiled after the log fields are
  // complete. Null entries in a list are skipped.
  for (bool parsing : {false, true}) {
    for (log_filter* filter : log_filter_list(ctx, parsing)) {
      if (!filter) continue;
      filter->compile(ctx);
      CHECK_ERROR(ctx);
    }
  }
  reset_database_field_log_indices(ctx);
  build_log_field_index_map(ctx);
  CHECK_ERROR(ctx);
}

// ---- header lines

const char* log_format_header_kind(const char* line, bool csv_header_expected) {
  // Every header begins with one of these bytes, and most log lines with none.
  char first = line[0];
  // An empty line has the terminating zero as its first byte, so it ends here too. If a CSV header
  // is expected, any line that fits no known header is taken as one.
  if (first != '!' && first != 'f' && first != '"' && first != '#' && first != 'n') {
    return csv_header_expected ? "CSV GENERIC" : nullptr;
  }
  std::string_view text = line;
  if (text.starts_with("!!LOG_FORMAT")) return "WebSTAR";
  if (text.starts_with("format=")) return "Netscape";
  // Tested before the CSV rule, as both kinds begin with a quote.
  if (text.starts_with("\"Number\" \"Date\" \"Time\"")) return "FW1NG";
  if (text.starts_with("#Fields:") || text.starts_with("# Date\tTime")) return "W3C";
  // The byte after "num" isn't only checked here: set_up_header_kind makes it the field separator.
  // "num;date;time" therefore gives ";" and the three columns num, date and time.
  if (text.starts_with("num") && text.size() > 3 && (text[3] == ';' || text[3] == '\xF2')) return "FW1";
  if (text.starts_with("\"") && text.find("\"Date\",\"Time\"") != std::string_view::npos) return "CSV";
  if (csv_header_expected) return "CSV GENERIC";
  return nullptr;
}

namespace {

// Writes to the config struct only and leaves the options as they are. The text of each format and
// its code must change together, so the members should not be set one by one elsewhere.
void set_working_formats(thread_struct* ctx, const char* date, const char* time) {
  config_struct* config = ctx->config;
  config->log_date_format = date;
  config->log_date_format_code = log_date_format_code_of(config->log_date_format);
  config->log_time_format = time;
  config->log_time_format_code = log_time_format_code_of(config->log_time_format);
}

// The separator of a W3C header: taken from the line's blanks and tabs.
void choose_w3c_separator(thread_struct* ctx, std::string_view line) {
  // A tab that is already configured is kept. Otherwise the whole line is counted, the blank after
  // "#Fields:" included.
  config_struct* config = ctx->config;
  if (!(config->log_field_separator == "\t")) {
    size_t tabs = static_cast<size_t>(std::count(line.begin(), line.end(), '\t'));
    size_t blanks = static_cast<size_t>(std::count(line.begin(), line.end(), ' '));
    // Without blanks the choice is a tab, and without tabs it is the empty separator. With both,
    // three or more blanks win: "#Fields: date", tab, "time", tab, "c-ip" has one blank and two
    // tabs, so it gives a tab.
    const char* choice = blanks == 0 ? "\t" : tabs == 0 ? "" : blanks >= 3 ? " " : "\t";
    set_option_string(ctx, "log_field_separator", 0, choice);
    CHECK_ERROR(ctx);
    config->log_field_separator = choice;
  }
  // A "[" or an x-localtime column announces values in brackets, which may hold blanks. Brackets
  // then act as quotes and the separator in the struct becomes empty, whatever was chosen above.
  if (line.find('[') != std::string_view::npos || line.find("x-localtime") != std::string_view::npos) {
    config->log_field_separator = "";
    config->treat_brackets_as_quotes = true;
  } else {
    config->treat_brackets_as_quotes = false;
  }
}

// Sets the tokenizer options and formats of the kind; gives the position at
// which the column names start, or -1 for an unknown kind.
int32_t set_up_header_kind(thread_struct* ctx, std::string_view line, std::string_view kind) {
  // Must run before the columns are read: the loop in parse_log_format_header_line cuts at the
  // separator set here, and some columns replace the date and time formats again.
  config_struct* config = ctx->config;
  const char* message = nullptr;
  int32_t start = 0;
  if (kind == "WebSTAR") {
    message = "{MSG_PARSING_LOG_FORMAT_LINE}";
    set_working_formats(ctx, "m/d/y", "hh:mm:ss");
    config->log_field_separator = "\t";
    config->treat_brackets_as_quotes = false;
    // "!!LOG_FORMAT" has 12 characters and one separator follows, so the names begin at 13. In the
    // same way "format=" gives 7 and "#Fields: " gives 9.
    start = 13;
  } else if (kind == "Netscape") {
    message = "{MSG_PARSING_FORMAT_LINE}";
    set_working_formats(ctx, "dd/mmm/yyyy:hh:mm:ss", "dd/mmm/yyyy:hh:mm:ss");
    config->treat_brackets_as_quotes = true;
    config->common_log_format = true;
    start = 7;
  } else if (kind == "FW1NG") {
    message = "{MSG_PARSING_FORMAT_LINE}";
    set_working_formats(ctx, "ddmmmyyyy", "h:m:s");
    // Cutting at quote, blank, quote keeps column names that contain blanks whole. The outer
    // quotes left on the first and last name are removed in the column loop, and a single blank
    // replaces this separator after it.
    config->log_field_separator = "\" \"";
    config->treat_brackets_as_quotes = false;
    config->common_log_format = false;
  } else if (kind == "W3C") {
    message = "{MSG_PARSING_FIELDS_LINE}";
    bool fields_prefix = line.starts_with("#Fields: ") || line.starts_with("#Fields:\t");
    set_working_formats(ctx, ctx->log_software_name == "Vicomsoft Log Generator" ? "dd/mm/yy" : "auto",
                        fields_prefix ? "hh:mm:ss" : "h:m:s");
    choose_w3c_separator(ctx, line);
    CHECK_ERROR_RETURN(ctx, -1);
    start = fields_prefix ? 9 : 2;
  } else if (kind == "FW1") {
    message = "{MSG_PARSING_FW1_FORMAT_LINE}";
    set_working_formats(ctx, "ddmmmyyyy", "h:mm:ss");
    config->log_field_separator = line.size() > 3 ? sstring(line.substr(3, 1)) : sstring();
    config->treat_brackets_as_quotes = false;
  } else if (kind == "CSV" || kind == "CSV GENERIC") {
    message = "{MSG_PARSING_CSV_FORMAT_LINE}";
    set_working_formats(ctx, "auto", "auto");
    config->log_field_separator = ",";
    config->treat_brackets_as_quotes = false;
  } else {
    RAISE_INTERNAL_ERROR(ctx);
    return -1;
  }
  if (debug_stream(ctx, console_progress)) {
    const char* text = expand_and_decode_text(ctx, message);
    CHECK_ERROR_RETURN(ctx, -1);
    console_print(ctx, console_progress, std::string(text) + std::string(line) + "\n");
  }
  // A start beyond a short line (a bare "!!LOG_FORMAT") names no column.
  return std::min<int32_t>(start, static_cast<int32_t>(line.size()));
}

void define_common_log_format(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (debug_stream(ctx, console_progress)) {
    const char* text = expand_and_decode_text(ctx, "{MSG_DETECTED_COMMON_LOG_FORMAT}");
    CHECK_ERROR(ctx);
    console_print(ctx, console_progress, text);
  }
  // The values are set twice, as options and then in the config struct, because the column loop
  // and the tokenizer settings here use the struct's members directly.
  execute_config_text_c(ctx, "ldf dd/mmm/yyyy:hh:mm:ss ltf dd/mmm/yyyy:hh:mm:ss tbaq t lfs \"\"",
                        "(internal config setting up COMMON_LOG_FORMAT)", source_internal);
  CHECK_ERROR(ctx);
  set_working_formats(ctx, "dd/mmm/yyyy:hh:mm:ss", "dd/mmm/yyyy:hh:mm:ss");
  config->treat_brackets_as_quotes = true;
  config->common_log_format = true;
  config->log_field_separator = "";
  struct fixed_field {
    const char* name;
    const char* type;
    int32_t index;
    int32_t subindex;
    const char* dividers;
    bool left_to_right, leading, case_sensitive;
  };
  // The numbers are token positions in a line such as: host - user [time zone] "GET /a.gif
  // HTTP/1.0" 200 2326. The bracketed time is token 4 and the quoted request token 5, whose parts
  // 1 to 3 are GET, /a.gif and HTTP/1.0; the response is token 6 and the size token 7.
  static const fixed_field fields[] = {
      {"hostname", "host", 1, 0, ".", false, false, false},
      {"server domain", "flat", 2, 0, "", false, false, false},
      {"authenticated user", "flat", 3, 0, "", false, false, false},
      {"date/time", "date/time", 4, 1, "", true, true, false},
      {"operation", "flat", 5, 1, "", false, false, false},
      {"page", "page", 5, 2, "/?", true, true, false},
      {"protocol", "flat", 5, 3, "", false, false, false},
      {"server response", "response", 6, 0, "", false, false, false},
      {"size", "size", 7, 0, "", false, false, true},
  };
  for (const fixed_field& f : fields) {
    define_log_field(ctx, f.name, f.type, f.index, f.subindex, f.dividers, f.left_to_right, f.leading,
                     f.case_sensitive);
    CHECK_ERROR(ctx);
  }
}

// Defines the fields of one column name; shares_number is set when the next
// column takes the same number.
void define_header_column(thread_struct* ctx, const std::string& name, int32_t n, bool& shares_number) {
  // The first matching branch decides, and is() ignores case. Fields made through the define
  // helper share the index n, so a column whose token is split gives several fields that differ
  // only in their subindex.
  config_struct* config = ctx->config;
  const char* column = name.c_str();
  auto is = [&](std::initializer_list<const char*> names) { return is_any_ignoring_case(name, names); };
  auto define = [&](const char* field, const char* type, int32_t subindex, const char* dividers, bool ltr, bool leading,
                    bool case_sensitive) {
    define_log_field(ctx, field, type, n, subindex, dividers, ltr, leading, case_sensitive);
  };
  shares_number = false;
  if (is({"[%SYSDATE%]"})) {
    define("date/time", "date/time", 1, "", true, true, false);
  } else if (is({"%Req->srvhdrs.clf-status%"})) {
    define(column, "response", 0, "", false, false, true);
  } else if (is({"%Req->reqpb.clf-request%"})) {
    define("operation", "flat", 1, "", false, false, false);
    CHECK_ERROR(ctx);
    define("page", "page", 2, "/?", true, true, true);
    CHECK_ERROR(ctx);
    define("protocol", "flat", 3, "", false, false, false);
  } else if (is({"%Req->reqpb.proxy-request%"})) {
    define("operation", "flat", 1, "", false, false, false);
    CHECK_ERROR(ctx);
    define("page", "url", 2, "/", true, false, false);
    CHECK_ERROR(ctx);
    define("protocol", "flat", 3, "", false, false, false);
  } else if (is({"COMMON_LOG_FORMAT", "CLF"})) {
    define_common_log_format(ctx);
  } else if (is({"[DATE"})) {
    // A header "[DATE TIME]" is cut at its blank into two names, but in the log lines the brackets
    // make it one token. Both names therefore take the same number: as column 4, date is (4, 1)
    // and time is (4, 2), and the next column is 5.
    define("date", "date", 1, "/", true, false, false);
    config->treat_brackets_as_quotes = true;
    shares_number = true;
  } else if (is({"TIME]"})) {
    define("time", "time", 2, ":", true, false, false);
  } else if (is({"x-timestamp", "timestamp"})) {
    define("date/time", "date/time", 0, "", false, false, false);
    // Replaces the formats that set_up_header_kind chose for the header as a whole, because this
    // one column holds date and time together.
    set_working_formats(ctx, "seconds_since_jan1_1970", "seconds_since_jan1_1970");
  } else if (is({"x-event-datetime"})) {
    define("date/time", "date/time", 0, "", false, false, false);
    set_working_formats(ctx, "yyyy/mm/dd hh:mm:ss", "yyyy/mm/dd hh:mm:ss");
  } else if (is({"localtime", "x-localtime"})) {
    define(column, "date/time", 1, "", false, false, false);
    set_working_formats(ctx, "dd/mmm/yyyy:hh:mm:ss", "dd/mmm/yyyy:hh:mm:ss");
    config->treat_brackets_as_quotes = true;
  } else if (is({"URL", "CS-URI", "cs-uri-path", "cs-uri-stem"})) {
    define(column, "page", 0, "/?", true, true, false);
  } else if (is({"c-ip", "c-dns", "%Ses->client.ip%", "hostname"})) {
    define(column, "host", 0, ".", false, false, false);
  } else if (is({"date"})) {
    define(column, "date", 0, "/", true, false, false);
  } else if (is({"time"})) {
    define(column, "time", 0, ":", true, false, true);
  } else if (is({"cs-username"})) {
    define(column, "flat", 0, "", false, false, false);
  } else if (is({"cs-status", "sc-status", "c-status"})) {
    define(column, "response", 0, "", false, false, false);
  } else if (is({"cs-method", "s-operation"})) {
    define(column, "flat", 0, "", false, false, false);
  } else if (is({"cs-version", "cs-protocol"})) {
    define(column, "flat", 0, "", false, false, false);
  } else if (is({"x-im-message-text"})) {
    define(column, "page", 0, "", false, false, false);
  } else if (is({"sc-bytes", "x-bytes-received", "BYTES_SENT", "BYTES", "%Req->vars.p2c-cl%",
                 "%Req->srvhdrs.content-length%", "filesize"}) ||
             name == "len" || name == "Acct-Output-Octets" || name == "total-bytes") {
    // The three names compared with == must match in case as well: "len" is a size, while "LEN"
    // goes to the last branch and becomes a flat field.
    define(column, "size", 0, "", false, false, true);
  } else if (is({"cs(User-Agent)", "c-agent", "agent", "%Req->headers.user-agent%", "browser"})) {
    define(column, "agent", 0, "", false, false, false);
  } else if (is({"cs(Referer)", "cs-referred", "cs-referer", "referrer", "referer", "%Req->headers.referer%"})) {
    // The field is named "referrer" however the column is spelled, so this is also the name that
    // the omit list has to use.
    define("referrer", "referrer", 0, "/", true, false, false);
  } else {
    // The log's text becomes the field's name: quotes and "%" would break
    // the option text it is written in, and braces and brackets would make
    // it a template in every message and page that names the field.
    std::string cleaned;
    // For example "cs{X-Id}" becomes "csX-Id". A "." is kept here and turned into "_" by
    // define_log_field.
    for (char c : name) {
      if (std::string_view("\"'%{}[]").find(c) == std::string_view::npos) cleaned += c;
    }
    // A name made up only of dropped characters, or an empty one, defines no field. The caller
    // still counts the column, so those after it keep their right numbers.
    if (cleaned.empty()) return;
    define_log_field(ctx, cleaned.c_str(), "flat", n, 0, "", true, false, false);
  }
  CHECK_ERROR(ctx);
}

}  // namespace

// Rebuilds the fields from a header line of the kind that log_format_header_kind names. Old
// database fields go first, then the tokenizer is set up, the columns are defined from left to
// right, and finish_log_field_setup closes the work. An error ends it at once, with the steps done
// so far left in place.
void parse_log_format_header_line(thread_struct* ctx, const char* line, const char* kind) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  database_info* database = run->database.get();
  std::string_view text = line;

  if (database) {
    sstring folder = database->directory_path(true);
    if (folder.length() > 2) {
      write_file_text(ctx, sstring(text), folder + "last_format_line.txt");
      CHECK_ERROR(ctx);
    }
  }

  sstring page = get_option_string(ctx, "interview_page", 0);
  CHECK_ERROR(ctx);
  // Only these two pages rebuild the database fields; elsewhere the existing ones stay and the
  // header changes just the log fields.
  if (page == "structure" || page == "lp") {
    // The tables of an open database belong to the fields about to go.
    if (database && database->open) {
      close_open_database(run);
      CHECK_ERROR(ctx);
    }
    delete_all_database_fields(ctx);
    CHECK_ERROR(ctx);
    // The groups were deleted with the other fields, so the flags must fall too; otherwise
    // define_suited_database_fields would take them as present and leave them out.
    ctx->date_db_fields_created = false;
    ctx->host_db_fields_created = false;
    ctx->page_db_fields_created = false;
    clear_database_xref_groups(ctx);
    CHECK_ERROR(ctx);
    if (page == "structure" && (config->count_visitors || config->track_session_information)) {
      define_database_field(ctx, "visitor id", 0, 2, true);
      CHECK_ERROR(ctx);
    }
  }

  int32_t start = set_up_header_kind(ctx, text, kind);
  CHECK_ERROR(ctx);

  // With a global date the "date" field exists at index 0, outside the line. This comes before the
  // columns, so a date column in the header can still give the field a real place.
  if (!run->global_date.empty()) {
    log_field_info* date = log_field_info_by_name(ctx, "date");
    CHECK_ERROR(ctx);
    date->set("date", "date", 0, 0, "/", true, false, false, false);
    set_field_message(ctx, "date", "#Date", "#Date");
    CHECK_ERROR(ctx);
  }

  size_t position = static_cast<size_t>(start);
  while (position < text.size() && text[position] == ' ') ++position;
  int32_t column = 1;
  while (true) {
    std::string_view rest = text.substr(position);
    // Looked up again for each column, since define_header_column may change the separator. The
    // values end and step are taken before that call, so the move to the next name still fits the
    // cut that was made.
    const sstring& separator = config->log_field_separator;
    size_t end;
    size_t step = 1;
    if (!separator.empty()) {
      end = rest.find(separator.view());
      step = static_cast<size_t>(separator.length());
    } else {
      // An empty separator cuts at the next blank, and at a tab only when no blank is left in the
      // rest of the line.
      end = rest.find(' ');
      if (end == std::string_view::npos) end = rest.find('\t');
    }
    bool last = end == std::string_view::npos;
    std::string name(last ? rest : rest.substr(0, end));
    if (!name.empty() && name.front() == '"') name.erase(0, 1);
    if (!name.empty() && name.back() == '"') name.pop_back();
    bool shares_number = false;
    // A column named "-" gets no field but still uses up its number. The same holds for an empty
    // name: in "a,,b" the field b is column 3, as in the log lines.
    if (name != "-") {
      define_header_column(ctx, name, column, shares_number);
      CHECK_ERROR(ctx);
    }
    if (!shares_number) ++column;
    if (last) break;
    position += end + step;
  }

  // The three-character separator served only to cut the header. The option and the struct both
  // change to a single blank before the set-up is finished.
  if (config->log_field_separator == "\" \"") {
    set_option_string(ctx, "log_field_separator", 0, " ");
    CHECK_ERROR(ctx);
    config->log_field_separator = " ";
  }
  finish_log_field_setup(ctx);
  CHECK_ERROR(ctx);
}
