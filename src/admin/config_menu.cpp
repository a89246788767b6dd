/*
 * Writes two administrator pages about the current profile: the menu of actions on it and the
 * table of facts about its database and log source. Both check the profile name, run
 * prepare_page_run, which includes the login check, and then write the page from top to bottom.
 * The text goes straight into the response or, when run_state->page is set, into that buffer;
 * start_own_buffer and end_page work as a pair to decide who delivers it. Errors are kept in ctx
 * and tested after the calls, and a page that is delivered here ends the request by raising the
 * "no error" text.
 */
#include "admin/config_menu.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "admin/admin_page_parts.h"
#include "admin/config_page.h"
#include "admin/interview.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "config/resident_configs.h"
#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/integer_lists.h"
#include "core/language_module.h"
#include "core/page_buffer.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/database_segment.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/load_database.h"
#include "database/page_descriptor_text.h"
#include "database/read_log.h"
#include "logformat/database_field_info.h"
#include "logformat/date_normalize.h"
#include "logsource/log_source.h"
#include "logsource/log_source_info.h"
#include "net/cgi_output.h"
#include "report/generate_html_label.h"
#include "report/page_links.h"

namespace {

// A function-local static exists from its first use, so registration at start-up does not depend
// on the order of static initialisation.
config_menu_hooks& hooks() {
  static config_menu_hooks registered;
  return registered;
}

const char* const html_head = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n";

// Start-up registers every hook: a missing one is an internal error.
bool hook_missing(thread_struct* ctx, bool missing) {
  if (missing) RAISE_INTERNAL_ERROR(ctx);
  return missing;
}

void require_administrator_login(thread_struct* ctx) {
  if (hook_missing(ctx, !hooks().require_authentication)) return;
  hooks().require_authentication(ctx);
  CHECK_ERROR(ctx);
}

// Writing the profile from a web form needs the login's anti-forgery token,
// so that another site's page cannot post the button with its cookies.
void require_form_token(thread_struct* ctx) {
  // A run outside CGI mode has no form and no login cookie, so it passes without a token. For a
  // web request the error is left in ctx, and the caller must check it before it writes the
  // profile.
  if (!ctx->run_state->cgi_mode) return;
  if (!form_token_matches(ctx)) {
    RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN_MISSING}");
    return;
  }
}

// The post-configuration steps both pages run before writing.
void prepare_page_run(thread_struct* ctx, bool with_log_sources) {
  // The options go into the config structure first, because the later steps work on that
  // structure. The login check comes last, so callers must not write page text or change the
  // profile before this function has returned without an error. The information page passes false
  // for with_log_sources because write_log_source_time_row applies those options itself.
  if (hook_missing(ctx, !hooks().prepare_run)) return;
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  hooks().prepare_run(ctx);
  CHECK_ERROR(ctx);
  set_up_database_options(ctx);
  CHECK_ERROR(ctx);
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
  build_filter_page_descriptors(ctx);
  CHECK_ERROR(ctx);
  if (with_log_sources) {
    apply_log_source_options(ctx);
    CHECK_ERROR(ctx);
  }
  require_administrator_login(ctx);
  CHECK_ERROR(ctx);
}

// The live database folder with its final "/", empty when the profile names
// none (then nothing counts as built).
sstring live_database_folder(thread_struct* ctx) {
  if (!ctx->run_state->database || ctx->run_state->database->directory_path(false).empty()) return sstring();
  sstring live = live_database_directory(ctx);
  // The final "/" lets callers append a file name directly: "/data/db" becomes "/data/db/", and
  // then "/data/db/lastoperation". An empty result must be tested first, or the same append would
  // name a file in the working directory.
  return live.empty() ? sstring() : live + "/";
}


// A background task's page goes to the waiting server process; otherwise
// the page is the response, unless the caller set up the buffer.
void end_page(thread_struct* ctx, bool own_buffer) {
  // There are three endings. An own buffer is handed to the waiting process and then sent, a
  // caller's buffer is left for the caller, and a direct response is finished. The first and the
  // last raise the end of the request, while the second returns normally.
  globals_struct* run = ctx->run_state;
  if (own_buffer) {
    if (hook_missing(ctx, !hooks().deliver_task_result)) return;
    // The text is taken out of the buffer and delivered before send_page_as_response gets to work
    // on the same page.
    hooks().deliver_task_result(ctx, sstring(run->page->c_str()));
    CHECK_ERROR(ctx);
    send_page_as_response(ctx);
    CHECK_ERROR(ctx);
  } else if (run->page) {
    // The caller that set up the buffer still has work to do with it, so control goes back without
    // the raise below.
    return;
  } else {
    finish_response(ctx, false);
    CHECK_ERROR(ctx);
  }
  RAISE_ERROR(ctx, no_error_exit_text);
}

// The result has to be kept and passed to end_page. Once this has run, run->page is set both for
// an own buffer and for a caller's one, so the pointer no longer tells them apart.
bool start_own_buffer(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  if (!run->progress_page_published || run->page) return false;
  run->page = std::make_unique<page_buffer>(ctx, 100);
  return true;
}

// Opens the document and its head but does not close the head: callers add their scripts and
// styles and then write "</head>" themselves.
void write_title(thread_struct* ctx, const char* key) {
  const char* title = expand_and_decode_text(ctx, key);
  CHECK_ERROR(ctx);
  std::string head = std::string(html_head) + "<title>" + title + "</title>\n";
  add_text_to_cgi(ctx, head.c_str());
  CHECK_ERROR(ctx);
}

// Carries the profile name through the form, so that the next request acts on the profile this
// page shows. It must be built after the name has its final value, such as "untitled".
std::string hidden_profile_field(thread_struct* ctx) {
  return "<input type=\"hidden\" name=\"rfcf\" value=\"" + escape_html(ctx->config->config_name.view()) + "\">\n";
}

// The formatter takes a double, which holds whole numbers exactly up to 2 to the power of 53, far
// above a database size in bytes. On an error the result is empty and the caller has to check.
std::string size_text(thread_struct* ctx, uint64_t bytes) {
  sstring text = format_count_or_bytes(ctx, false, static_cast<double>(bytes), true, false, false, false);
  return has_error(ctx) ? std::string() : escape_html(text.view());
}

// The rows of a log scan: what was read, and how many entries the filters
// accepted.
void write_scan_rows(thread_struct* ctx, log_scan_summary* summary) {
  write_info_row(ctx, "{SCAN_LOG_FILES}", sstring(escape_html(summary->text.view())));
  CHECK_ERROR(ctx);
  write_info_row(ctx, "{SCAN_LOG_ENTRIES}", sstring(std::to_string(summary->lines)));
  CHECK_ERROR(ctx);
  write_info_row(ctx, "{SCAN_LOG_ENTRIES_ACCEPTED}", sstring(std::to_string(summary->accepted)));
  CHECK_ERROR(ctx);
  // The field number indexes deepest_levels and deepest_values alike, so the two must have the
  // same length. FIELD is set anew in each round for the label of the row written at its end.
  for (size_t field = 0; field < summary->deepest_levels.size(); ++field) {
    sstring name = database_field_name(ctx, int32_t(field));
    CHECK_ERROR(ctx);
    set_literal_language_variable(ctx, "FIELD", name);
    CHECK_ERROR(ctx);
    sstring label = item_display_label(ctx, int32_t(field), summary->deepest_values[field]);
    CHECK_ERROR(ctx);
    // Cut as text, then escaped: a cut never splits an entity.
    bool wrapped = false;
    // The byte 1 serves as a marker for the cuts. With "<br>" as the separator, the escaping that
    // follows would turn the tag into visible text.
    sstring pieces = wrap_label_text(ctx, label, "\x01", wrapped);
    CHECK_ERROR(ctx);
    std::string shown = escape_html(pieces.view());
    // The search goes on at the same position, which is fine because the replacement contains no
    // marker and the next find moves past it.
    for (size_t at = shown.find('\x01'); at != std::string::npos; at = shown.find('\x01', at)) {
      shown.replace(at, 1, "<br>\n");
    }
    write_info_row(ctx, "{SCAN_LOG_FIELD_DEPTH}",
                   sstring(std::to_string(summary->deepest_levels[field]) + "&nbsp;&nbsp;(" + shown + ")"));
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "<tr><td colspan=2><hr></td></tr>\n");
  CHECK_ERROR(ctx);
}

// The earliest and latest item of the date/time field, by their times.
void write_date_range_rows(thread_struct* ctx) {
  // A profile without a date/time field gets no range rows at all, in contrast to a field without
  // items, which gets two rows with empty values.
  int32_t field = date_time_field(ctx);
  CHECK_ERROR(ctx);
  if (field < 0) return;
  uint32_t root = static_cast<uint32_t>(root_item_number(ctx, field, true));
  CHECK_ERROR(ctx);
  field_limit limit(ctx, field, root);
  CHECK_ERROR(ctx);
  // The map tells which items lie under the field's root, indexed by item number. If it is null,
  // the loop below does not run and both rows stay empty.
  const uint8_t* covered = limit.build_item_map();
  CHECK_ERROR(ctx);
  uint32_t count = field_item_count(ctx, field);
  uint32_t earliest = 0, latest = 0;
  epoch_seconds earliest_time = 0, latest_time = 0;
  // Items are numbered from 1, so 0 can stand for "none found yet". Testing the item and not the
  // time matters, because a time of 0 is a valid value. With the times 500, 200 and 900 for items
  // 1 to 3, item 1 is first taken for both ends, then item 2 becomes the earliest and item 3 the
  // latest.
  for (uint32_t item = 1; covered && item <= count; ++item) {
    if (!covered[item]) continue;
    const char* text = item_text(ctx, field, item);
    CHECK_ERROR(ctx);
    epoch_seconds seconds = date_time_to_epoch_seconds(ctx, text);
    CHECK_ERROR(ctx);
    if (earliest == 0 || seconds < earliest_time) earliest = item, earliest_time = seconds;
    if (latest == 0 || seconds > latest_time) latest = item, latest_time = seconds;
  }
  for (auto [key, item] : {std::pair{"{OVERVIEW_EARLIEST_ENTRY_LABEL}", earliest},
                           std::pair{"{OVERVIEW_LATEST_ENTRY_LABEL}", latest}}) {
    sstring label;
    if (item != 0) {
      const char* text = item_text(ctx, field, item);
      CHECK_ERROR(ctx);
      label = item_display_label(ctx, field, sstring(text));
      CHECK_ERROR(ctx);
    }
    write_info_row(ctx, key, sstring(escape_html(label.view())));
    CHECK_ERROR(ctx);
  }
}

// Applies the log source options here, since the information page skips them in its preparation.
// The row is written in any case; its value stays empty when the time is not known.
void write_log_source_time_row(thread_struct* ctx) {
  apply_log_source_options(ctx);
  CHECK_ERROR(ctx);
  // A profile without a log source, or a source that cannot tell (a
  // command), leaves the time empty.
  std::time_t modified = 0;
  if (!ctx->config->log_sources.empty()) {
    std::unique_ptr<log_source> source(create_log_source(ctx, false, live_database_folder(ctx)));
    CHECK_ERROR(ctx);
    modified = source ? static_cast<std::time_t>(source->latest_modification_time()) : 0;
  }
  char text[30] = "";
  // Zero stands for "not known" and must not be formatted, or the row would show the start of the
  // epoch. The time is shown in the server's local time zone.
  if (modified != 0) {
    std::tm local{};
    localtime_r(&modified, &local);
    std::strftime(text, sizeof text, "%d/%b/%Y %H:%M:%S", &local);
  }
  write_info_row(ctx, "{OVERVIEW_LOG_SOURCE_MODIFIED_LABEL}", sstring(text));
  CHECK_ERROR(ctx);
}

// Sizes in 64 bits: a database passes 4 GiB long before its counts do.
void write_size_rows(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  // The segment list can still be empty after the database was opened; without this step the total
  // would come out as zero.
  if (database->segments.empty()) {
    reopen_database_segments(ctx);
    CHECK_ERROR(ctx);
  }
  uint64_t total = 0, resident = 0;
  for (auto& group : database->segments) {
    for (auto& segment : group) {
      if (!segment) continue;
      FILE* file = std::fopen(segment->file_path().c_str(), "rb");
      if (!file) {
        set_literal_language_variable(ctx, "PARAM1", segment->file_path());
        RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}");
        return;
      }
      segment->read_header(ctx, file);
      // Closed before the error check, because that check returns from the function and would
      // leave the file open.
      std::fclose(file);
      CHECK_ERROR(ctx);
      // The size is worked out from the slot count and the entry size, not taken from the length
      // of the file. One factor is widened before the multiplication: 200,000,000 slots of 40
      // bytes are 8,000,000,000 bytes, which does not fit into 32 bits. A segment counts as
      // resident only when its table is loaded.
      uint64_t size = uint64_t(segment->slot_count()) * segment->entry_size();
      total += size;
      if (segment->table_loaded()) resident += size;
    }
  }
  uint64_t indices = 0, hierarchies = 0;
  for (uint32_t field = 0; field < database->item_table_count; ++field) {
    const item_table& table = database->item_tables[field];
    // Adds 4 bytes per hash slot, 4 bytes per item plus one extra entry, and the used part of the
    // text pool. With 1024 slots, 99 items and 3000 bytes of pool that is 4096 + 400 + 3000 = 7496
    // bytes.
    indices += uint64_t(table.hash_size) * 4 + uint64_t(table.item_count + 1) * 4 + table.pool_used;
  }
  for (uint32_t field = 0; field < database->subitems_list_count; ++field) {
    const integer_lists* lists = database->subitems_lists[field];
    if (!lists) continue;
    for (uint32_t node = 0; node < lists->count; ++node) {
      // A node without values costs nothing; another one counts 8 bytes and 4 per value, so a node
      // with 3 values adds 20. Fields without a list were skipped above.
      if (lists->length(node) == 0) continue;
      hierarchies += 8 + uint64_t(lists->value_count(node)) * 4;
    }
  }
  struct size_row {
    const char* key;
    uint64_t bytes;
  };
  for (const size_row& row : {size_row{"{OVERVIEW_TOTAL_DATABASE_SIZE_LABEL}", total},
                              size_row{"{OVERVIEW_RESIDENT_DATABASE_SIZE_LABEL}", resident},
                              size_row{"{OVERVIEW_INDICES_SIZE_LABEL}", indices},
                              size_row{"{OVERVIEW_HIERARCHIES_SIZE_LABEL}", hierarchies}}) {
    std::string text = size_text(ctx, row.bytes);
    CHECK_ERROR(ctx);
    write_info_row(ctx, row.key, sstring(text));
    CHECK_ERROR(ctx);
  }
}

// Opens the built database when this run owns its description and has not
// read it yet; a resident one is loaded already.
void open_built_database(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  load_resident_config(ctx);
  CHECK_ERROR(ctx);
  // The pointer is fetched after load_resident_config, so that it is the database in place after
  // that call and not one from before.
  database_info* database = run->database.get();
  // A description owned by another run must not be loaded into from here, and a config_file_time
  // other than zero marks one that was read already. In these cases the function returns without
  // an error, so callers still have to look at the open flag.
  if (!database || database->owner != run || database->config_file_time != 0) return;
  if (database_field_count(run) == 0) {
    RAISE_ERROR(ctx, "{ERROR_NO_DATABASE_FIELDS}");
    return;
  }
  load_database(ctx);
  CHECK_ERROR(ctx);
}

}  // namespace

// Replaces the whole set. A hook left null is reported as an internal error when a page first
// needs it, not here.
void register_config_menu_hooks(const config_menu_hooks& registered) { hooks() = registered; }

void handle_config_menu_page(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  // In this mode the main menu takes the place of the page. The test comes first, so no profile is
  // checked, read or written on this path.
  if (config->security_mode == "browse_only") {
    if (hook_missing(ctx, !hooks().write_main_menu)) return;
    hooks().write_main_menu(ctx, true);
    CHECK_ERROR(ctx);
    return;
  }
  // The name becomes part of a file path further down, so it is checked before the first use.
  check_profile_name(ctx, config->config_name);
  CHECK_ERROR(ctx);
  bool own_buffer = start_own_buffer(ctx);
  CHECK_ERROR(ctx);
  // After the last step of adding log data the profile is read again, and this has to happen
  // before prepare_page_run so that the prepared options match the file.
  if (!form_field_value(ctx, "cgionly_addlogfinish").empty()) {
    read_config_file(ctx, config->config_name, source_profile);
    CHECK_ERROR(ctx);
  }
  prepare_page_run(ctx, true);
  CHECK_ERROR(ctx);

  // The form's hidden fields "i" and "ip" carry "configpage", so the two options are emptied
  // before the main menu is written. With a category still pending, the button is passed over and
  // the menu of this page is written.
  if (!form_field_value(ctx, "cgionly_mainmenu").empty() && run->pending_category.empty()) {
    execute_config_text_c(ctx, "i \"\" ip \"\"", "(internal handling mainmenu)", source_internal);
    CHECK_ERROR(ctx);
    if (hook_missing(ctx, !hooks().write_main_menu)) return;
    hooks().write_main_menu(ctx, false);
    CHECK_ERROR(ctx);
    return;
  }
  if (!form_field_value(ctx, "cgionly_configpage").empty()) {
    // This branch writes the profile file, so the token is checked before the first change to the
    // name or the options.
    require_form_token(ctx);
    CHECK_ERROR(ctx);
    // A profile without a name still needs a file to be written to. The name is set before the
    // path is built from it, giving "Configs/untitled".
    if (config->config_name.empty()) config->config_name = "untitled";
    sstring path = info_directory_file("Configs/" + config->config_name);
    execute_config_text_c(ctx, "i \"\" ip \"\" scs \"\"", "(internal config switching rfcf 2)", source_internal);
    CHECK_ERROR(ctx);
    // The path is data: set, never spliced into option text.
    set_option_string(ctx, "read_from_config_file", 0, path);
    CHECK_ERROR(ctx);
    // set_option_string changes the option table, so the structure's field is set by hand here.
    // That keeps the two in step without copying the whole table again.
    config->read_from_config_file = path;
    write_config_file(ctx, config->config_name);
    CHECK_ERROR(ctx);
  }

  // The header is sent only when the page goes directly into the response, and it has to come
  // before the first text. A buffered page gets none here.
  if (!run->page) {
    send_html_header(ctx);
    CHECK_ERROR(ctx);
  }
  // The page names the profile it acts on.
  set_literal_language_variable(ctx, "CONFIGURATION_MENU_PROFILE", escape_html(config->config_name.view()));
  CHECK_ERROR(ctx);
  write_title(ctx, "{CONFIGURATION_PAGE_TITLE}");
  CHECK_ERROR(ctx);
  // menuClick stores the chosen word in the hidden field and marks the request as sent by script
  // before it submits the form. resetMenu empties the word when the page loads, so that coming
  // back with the browser's back button does not leave the previous choice in the form.
  add_text_to_cgi(ctx,
                  "<script type=\"text/javascript\">\n<!--\n"
                  "function verifyRebuild() {\n  return false;\n}\n"
                  "function menuClick(menuOption) {\n"
                  "  document.menuForm.cgionly_configmenuoption.value = menuOption;\n"
                  "  document.menuForm.cgionly_scriptsubmit.value = 'true';\n"
                  "  document.menuForm.submit();\n}\n"
                  "function resetMenu() {\n  document.menuForm.cgionly_configmenuoption.value = '';\n}\n"
                  "//-->\n</script>\n"
                  "<style type=\"text/css\">\n<!--\na{text-decoration:none}\n//-->\n</style>\n</head>\n"
                  "<body bgcolor=\"#ffffff\" link=\"#000000\" vlink=\"#000000\" alink=\"#000000\" "
                  "onLoad=\"resetMenu()\">\n");
  CHECK_ERROR(ctx);
  write_admin_title_bar(ctx, "{CONFIGURATION_PAGE_LABEL}");
  CHECK_ERROR(ctx);
  std::string link = escape_html(program_link_name(ctx).view());
  add_three_to_cgi(ctx, "<form name=\"menuForm\" action=\"", link.c_str(), "\" method=\"POST\">\n");
  CHECK_ERROR(ctx);
  form_start_hook(ctx);
  CHECK_ERROR(ctx);
  // The menu option starts as "none" and is emptied by resetMenu on loading, so "none" arrives
  // only from a browser that did not run the script. The field names must stay the same as those
  // the script above uses.
  std::string fields = hidden_profile_field(ctx) +
                       "<input type=\"hidden\" name=\"i\" value=\"configpage\">\n"
                       "<input type=\"hidden\" name=\"ip\" value=\"configpage\">\n"
                       "<input type=\"hidden\" name=\"cgionly_scriptsubmit\" value=\"\">\n"
                       "<input type=\"hidden\" name=\"cgionly_configmenuoption\" value=\"none\">\n"
                       "<table align=center border=0>\n<tr>\n";
  add_text_to_cgi(ctx, fields.c_str());
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<td><input type=submit name=cgionly_mainmenu value=\"{BACK_TO_ADMIN_MENU_BUTTON}\"></td>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</tr>\n</table>\n<hr>\n");
  CHECK_ERROR(ctx);
  write_config_menu_items(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</form>\n");
  CHECK_ERROR(ctx);

  sstring folder = live_database_folder(ctx);
  // The test for an empty folder has to come first, because file_exists would otherwise look for
  // "lastoperation" in the working directory.
  if (!folder.empty() && file_exists(folder + "lastoperation")) {
    sstring text;
    read_file_text(ctx, folder + "lastoperation", text);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "<table border=\"1\" width=\"100%\" cellspacing=\"0\" cellpadding=\"1\">\n"
                         "<tr><td bgcolor=\"#e0e0e0\">");
    CHECK_ERROR(ctx);
    add_string_to_cgi(ctx, text);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "</td></tr>\n</table>\n");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "<br>\n</body></html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
  end_page(ctx, own_buffer);
  CHECK_ERROR(ctx);
}

void write_config_menu_items(thread_struct* ctx) {
  bool built = database_is_built(ctx);
  sstring folder = live_database_folder(ctx);
  // The older version's database sits beside the live one.
  bool older_version = !folder.empty() && file_exists(folder.substr(0, folder.length() - 1) + "-6.1");
  // Expiring needs both a built database and a rule in the profile that says what to expire.
  bool expiry = built && !ctx->config->expire_database_data.empty();
  struct entry {
    bool shown;
    const char* word;
    const char* label;
  };
  // The rows appear in this order. "rebuilddb" stands here twice under opposite conditions, so one
  // of the two is shown: the action is the same, but the label says "build" while there is no
  // database and "rebuild" afterwards. A new entry needs a word that the handling of the form
  // knows.
  const entry entries[] = {
      {true, "viewstats", "{VIEW_STATISTICS_BUTTON}"},
      {true, "editoptions", "{EDIT_CONFIGURATION_OPTIONS_BUTTON}"},
      {built, "updatedb", "{UPDATE_DATABASE_BUTTON}"},
      {built, "rebuilddb", "{REBUILD_DATABASE_BUTTON}"},
      {expiry, "expiredatabase", "{EXPIRE_DATABASE_BUTTON}"},
      {!built, "rebuilddb", "{BUILD_DATABASE_BUTTON}"},
      {older_version, "convertdatabase", "{CONVERT_DATABASE_BUTTON}"},
      {true, "addlogdata", "{ADD_LOG_DATA_BUTTON}"},
      {true, "sendviewbyemail", "{SEND_VIEW_BY_EMAIL_BUTTON}"},
      {true, "generatehtml", "{GENERATE_HTML_BUTTON}"},
      {true, "databaseinfo", "{DATABASE_INFO_BUTTON}"},
      {true, "saveas", "{SAVE_CONFIGURATION_AS_BUTTON}"},
  };
  add_text_to_cgi(ctx, "<table border=0 align=center>\n");
  CHECK_ERROR(ctx);
  for (const entry& row : entries) {
    if (!row.shown) continue;
    // The image gets the word with the prefix as its name, so "viewstats" becomes
    // "cgionly_viewstats".
    std::string image_name = std::string("cgionly_") + row.word;
    write_menu_item_row(ctx, row.word, image_name.c_str(), row.label);
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</table>\n");
  CHECK_ERROR(ctx);
}

// With a summary the log source is scanned first and the result appears at the top of the table;
// with null the page shows what is known without a scan.
void write_database_info_page(thread_struct* ctx, log_scan_summary* summary) {
  globals_struct* run = ctx->run_state;
  check_profile_name(ctx, ctx->config->config_name);
  CHECK_ERROR(ctx);
  prepare_page_run(ctx, false);
  CHECK_ERROR(ctx);
  if (summary) {
    // The build reads the log source and fills the summary; it counts and
    // writes nothing.
    load_resident_config(ctx);
    CHECK_ERROR(ctx);
    // The options are set one by one as data, so a profile name with quotes or spaces cannot be
    // taken for option text. They reach the config structure through the copy after the loop,
    // which must come before the scan.
    for (const auto& [option, value] : {std::pair<const char*, sstring>{"interview", "configpage"},
                                        {"interview_page", "configpage"},
                                        {"active_category", "overview"},
                                        {"read_from_config_file", ctx->config->config_name}}) {
      set_option_string(ctx, option, 0, value);
      CHECK_ERROR(ctx);
    }
    copy_options_to_config_struct(ctx);
    CHECK_ERROR(ctx);
    read_log(ctx, false, false, false);
    CHECK_ERROR(ctx);
  }
  // Started after the scan, so that the test of progress_page_published sees the state the scan
  // left behind. The result goes to end_page at the bottom.
  bool own_buffer = start_own_buffer(ctx);
  if (!run->page) {
    send_html_header(ctx);
    CHECK_ERROR(ctx);
  }
  write_title(ctx, "{DATABASE_INFO_PAGE_TITLE}");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</head>\n<body bgcolor=\"#ffffff\">\n");
  CHECK_ERROR(ctx);
  write_admin_title_bar(ctx, "{DATABASE_INFO_PAGE_TITLE}\n");
  CHECK_ERROR(ctx);
  std::string link = escape_html(program_link_name(ctx).view());
  add_three_to_cgi(ctx, "<form action=\"", link.c_str(), "\" method=\"POST\">\n");
  CHECK_ERROR(ctx);
  form_start_hook(ctx);
  CHECK_ERROR(ctx);
  std::string fields = hidden_profile_field(ctx) +
                       "<input type=\"hidden\" name=\"i\" value=\"databaseinfo\">\n"
                       "<input type=\"hidden\" name=\"ip\" value=\"databaseinfo\">\n"
                       "<table align=\"center\" border=\"0\">\n<tr>\n";
  add_text_to_cgi(ctx, fields.c_str());
  CHECK_ERROR(ctx);
  add_expanded_text(ctx,
                    "<td><input type=\"submit\" name=\"cgionly_configpage\" value=\"{BACK_TO_CONFIG_MENU_BUTTON}\">"
                    "</td>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</tr>\n</table>\n<hr>\n<table border=\"0\" width=\"100%\">\n<tr><td align=\"center\">\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{FOR_MORE_INFORMATION_LABEL}: \n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<input type=\"submit\" name=\"cgionly_scanlogsource\" value=\"{SCAN_AND_SUMMARIZE_BUTTON}\">\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr>\n</table>\n<hr>\n<table border=\"0\" align=\"center\"><tr><td>\n");
  CHECK_ERROR(ctx);
  write_database_info_table(ctx, summary);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr></table>\n</form>\n</body>\n</html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
  end_page(ctx, own_buffer);
  CHECK_ERROR(ctx);
}

// The label is expanded as a template and gets its colon here, so it is passed without one. The
// value is added as finished HTML: callers must escape plain text first, and may put in tags such
// as "<br>".
void write_info_row(thread_struct* ctx, const sstring& label, const sstring& value) {
  add_text_to_cgi(ctx, "<tr><td align=right valign=top><b>");
  CHECK_ERROR(ctx);
  add_expanded_string(ctx, label);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, ":</b></td><td>");
  CHECK_ERROR(ctx);
  add_string_to_cgi(ctx, value);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);
}

void write_database_info_table(thread_struct* ctx, log_scan_summary* summary) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  add_text_to_cgi(ctx, "<table border=0>\n");
  CHECK_ERROR(ctx);
  // The scan rows come first and end with a rule across both columns, which separates them from
  // the facts about the profile.
  if (summary) {
    write_scan_rows(ctx, summary);
    CHECK_ERROR(ctx);
  }
  write_info_row(ctx, "{OVERVIEW_NAME_LABEL}", sstring(escape_html(config->config_name.view())));
  CHECK_ERROR(ctx);
  std::string names;
  int32_t fields = database_field_count(run);
  for (int32_t field = 0; field < fields; ++field) {
    sstring name = database_field_name(ctx, field);
    CHECK_ERROR(ctx);
    // Each name is escaped before it is joined, so the line breaks between the names remain
    // markup.
    names += (field == 0 ? "" : ",<br>") + escape_html(name.view());
  }
  write_info_row(ctx, "{OVERVIEW_DBFIELDS_LABEL}", sstring(names));
  CHECK_ERROR(ctx);
  bool built = database_is_built(ctx);
  write_info_row(ctx, "{OVERVIEW_DBBUILT_LABEL}", built ? "yes" : "no");
  CHECK_ERROR(ctx);
  if (built) {
    write_info_row(ctx, "{OVERVIEW_LOG_FORMAT_LABEL}", sstring(escape_html(config->log_file_format.view())));
    CHECK_ERROR(ctx);
    // Opening can leave the database closed without raising an error, hence the separate test of
    // the open flag here and again before the sizes. The rows that do not need an open database
    // are written either way.
    open_built_database(ctx);
    CHECK_ERROR(ctx);
    if (run->database->open) {
      write_date_range_rows(ctx);
      CHECK_ERROR(ctx);
    }
  }
  write_log_source_time_row(ctx);
  CHECK_ERROR(ctx);
  if (built && run->database->open) {
    write_size_rows(ctx);
    CHECK_ERROR(ctx);
  }
  // "%" and "+" of the name are encoded too, so that the query reads back
  // the same name.
  std::string name = config->config_name.str();
  // The percent signs of the name are replaced before the other characters are escaped, so that
  // the signs added later are not encoded again. The search goes on one position further, because
  // the replacement itself begins with "%" and would be found forever. "50%off" becomes
  // "50%25off".
  for (size_t at = name.find('%'); at != std::string::npos; at = name.find('%', at + 1)) name.replace(at, 1, "%25");
  // The words of the query are separated by "+", and "%22" is a double quote on each side of the
  // name, which keeps a name with spaces in one word. For the profile "shop" the query is
  // "?rfcf+%22shop%22+cm+vs".
  sstring query = "?rfcf+%22" + url_escape_link_text(ctx, sstring(name), true) + "%22+cm+vs";
  CHECK_ERROR(ctx);
  // The link comes HTML-escaped.
  sstring direct = full_program_link(ctx, query);
  CHECK_ERROR(ctx);
  write_info_row(ctx, "{OVERVIEW_DIRECT_URL_LABEL}", direct);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</table>\n");
  CHECK_ERROR(ctx);
}
