/*
 * Keeps the list of database fields in the run's database: reads it from its configuration
 * section, writes it back, edits it through the list editor and ties each field by name to a log
 * field. Reading closes an open database, fills the list, then finds which fields play the special
 * roles before the database items are set up. The list owns its fields through plain pointers, and
 * slots can be null after numbered statements, so code that walks it must allow for them. A
 * process-wide counter rises as fields are made, copied or dropped, and a cached log field index
 * in each field spares repeated lookups by name.
 */
#include "logformat/database_field_info.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/config_sections.h"
#include "config/get_from_config.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "logformat/database_setup_hooks.h"
#include "logformat/log_field_info.h"
#include "net/cgi_output.h"

namespace {

// The type occurs in two spellings, with and without the space, and both must count as the visitor
// id.
bool is_visitor_id_type(const sstring& type) { return type == "visitorid" || type == "visitor id"; }

// The response of the list editor and the option editor.
void append_to_response(thread_struct* ctx, const std::string& text) {
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

std::string expanded_text(thread_struct* ctx, const char* text) { return expand_and_decode_text(ctx, text); }

// Null when the run has no database. The pointer is to the live list, not a copy, so changes
// through it take effect at once.
std::vector<database_field_info*>* field_list(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  return database ? &database->database_fields : nullptr;
}

// A negative count of levels means nothing; it is kept as 0.
void read_levels(thread_struct* ctx, config_command* command, const char* description, int32_t& parameter,
                 token_position& position, token_position end, int32_t& out) {
  // The full int32 range is passed on purpose: the lower limit is applied by the clamp below,
  // which turns -3 into 0.
  read_config_integer(ctx, command, description, parameter, position, end, INT32_MIN, INT32_MAX, out);
  CHECK_ERROR(ctx);
  if (out < 0) out = 0;
}

void raise_layout_error(thread_struct* ctx, const char* description) {
  // The parameter is set before the error is raised, so it is in place when the message text is
  // made.
  set_literal_language_variable(ctx, "PARAM1", description);
  RAISE_ERROR(ctx, "{ERROR_INVALID_DFI_LAYOUT}");
}

// The version 5 statement: a position, then seven tokens.
void read_numbered_database_field(thread_struct* ctx, config_command* command, token_position& position,
                                  const char* description, token_position end, bool store, long number) {
  // Set before anything is checked, so it stands even when the statement then fails or is not to
  // be stored.
  ctx->config->format_conversion_pending = true;
  // Positions outside this range would index before the list or grow it
  // without bound.
  if (number < 1 || number > max_numbered_database_field_position) {
    raise_layout_error(ctx, description);
    return;
  }
  // The unique_ptr frees the field on every early return; the list becomes its owner only at the
  // release on the last line.
  auto field = std::make_unique<database_field_info>(ctx->run_state, ctx->config);
  // The position was token 1 and the caller has read it already, so counting goes on at 2.
  int32_t parameter = 2;
  sstring name, layout;
  bool ignored = false;
  read_config_string(ctx, command, description, parameter, position, end, name);
  CHECK_ERROR(ctx);
  field->name = field_name_text(ctx, name);
  read_config_string(ctx, command, description, parameter, position, end, layout);
  CHECK_ERROR(ctx);
  if (layout != "extended2") {
    RAISE_ERROR(ctx, "{ERROR_EXTENDED2_REQUIRED}");
    return;
  }
  read_levels(ctx, command, description, parameter, position, end, field->suppressTop);
  CHECK_ERROR(ctx);
  read_levels(ctx, command, description, parameter, position, end, field->suppressBottom);
  CHECK_ERROR(ctx);
  // This token's value is not used, but it must be read to bring the position to the includeBottom
  // token that follows.
  read_config_boolean(ctx, command, description, parameter, position, end, ignored);
  CHECK_ERROR(ctx);
  read_config_boolean(ctx, command, description, parameter, position, end, field->includeBottom);
  CHECK_ERROR(ctx);
  // Without store the statement has still been read to its end, so the position has moved past it
  // and errors in it have been reported. Past this line the database exists, as store requires
  // one, so field_list cannot return null.
  if (!store) return;
  std::vector<database_field_info*>& fields = *field_list(ctx);
  // Positions count from 1 and may come in any order. Position 5 on a list of two fields grows it
  // to five slots: indices 2 and 3 stay null and index 4 takes the field.
  if (fields.size() < static_cast<size_t>(number)) fields.resize(static_cast<size_t>(number), nullptr);
  // A repeated position replaces the earlier field, which must be freed first; deleting a null
  // slot does nothing.
  delete fields[number - 1];
  fields[number - 1] = field.release();
}

// The setup interview's structure page with visitor counting or session
// tracking on asks for the visitor-id field.
bool interview_asks_for_visitor_id(thread_struct* ctx) {
  const auto& form = ctx->run_state->form_variables;
  // Looks up without inserting; a variable the form did not send comes back empty and so matches
  // none of the values tested.
  auto value = [&form](const char* name) {
    auto found = form.find(name);
    return found == form.end() ? sstring() : found->second;
  };
  return value("ip") == "structure" && (value("cv") == "t" || value("tsi") == "t");
}

// The views are the report layer's: it registers how to find the subview
// that shows a field.
subview_showing_field_function& subview_showing_field() {
  // One slot for the whole process, returned by reference so that registration writes into it and
  // check_delete reads it. It is null until something registers.
  static subview_showing_field_function registered = nullptr;
  return registered;
}

// Compares by pointer to leave out the field itself, so only a second field of the same name
// counts.
bool same_name_elsewhere(thread_struct* ctx, const database_field_info* self) {
  std::vector<database_field_info*>* fields = field_list(ctx);
  if (!fields) return false;
  for (database_field_info* field : *fields) {
    if (field && field != self && field->name == self->name) return true;
  }
  return false;
}

// Starts at 1, so a holder that begins with 0 sees its first comparison as a change.
std::atomic<uint64_t> field_changes{1};

// The release order pairs with the acquire in database_field_changes: a thread that sees the new
// count also sees what was written before it was raised.
void note_field_change() { field_changes.fetch_add(1, std::memory_order_release); }

}  // namespace

uint64_t database_field_changes() { return field_changes.load(std::memory_order_acquire); }

database_field_info::database_field_info(globals_struct* run_state, config_struct* configuration)
    : run_state(run_state), configuration(configuration), name("untitled") {
  note_field_change();
}

// The cached log field index is not among the members copied here, so a copy finds its log field
// by its own name.
database_field_info::database_field_info(const database_field_info& other)
    : tree_object(other),
      run_state(other.run_state),
      configuration(other.configuration),
      name(other.name),
      suppressTop(other.suppressTop),
      suppressBottom(other.suppressBottom),
      includeBottom(other.includeBottom) {
  note_field_change();
}

// Resolves the name once and keeps the number; -1 in the cache means not looked up yet. A failure
// returns 0, which is also a valid index, so callers must check the standing error before using
// the result.
int32_t database_field_info::log_field_index(thread_struct* ctx) {
  // Build threads may ask at the same time; they all store the same number.
  std::atomic_ref<int32_t> cache(log_field_index_cache);
  // Relaxed order is enough because the number stands alone: no other data is published through
  // it.
  int32_t index = cache.load(std::memory_order_relaxed);
  if (index != -1) return index;
  // This may add a log field of that name, so merely asking for the index can lengthen the log
  // field list. On an error the cache stays -1 and the next call tries again.
  index = find_or_add_log_field(ctx, name.c_str());
  CHECK_ERROR_RETURN(ctx, 0);
  cache.store(index, std::memory_order_relaxed);
  return index;
}

log_field_info* database_field_info::log_field(thread_struct* ctx) {
  int32_t index = log_field_index(ctx);
  CHECK_ERROR_RETURN(ctx, nullptr);
  return log_field_at(ctx, index);
}

// A collapsed field gets its name alone; an expanded one gets a small form. The position ends each
// input's name, as in treevar_dbfield_suppressTop_3, which keeps the inputs of several expanded
// fields apart.
void database_field_info::write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) {
  std::string html;
  // Field names come from configuration text, so they are escaped before they go into the page.
  std::string shown_name = escape_html(name.view());
  if (!expanded) {
    html += "</td><td><b>" + shown_name + "</b>\n";
    // The field may carry the plain name or the current language's name for it, which is what the
    // section reader gives the field it adds itself.
    if (name == "visitor id" || name == get_language_text(ctx, "FIELD_NAME_visitor id")) {
      html += expanded_text(ctx, " {VISITOR_ID_DESCRIPTION}");
      html += "\n";
    }
    html += "</td></tr>\n";
    append_to_response(ctx, html);
    CHECK_ERROR(ctx);
    return;
  }

  std::string n = std::to_string(position);
  int32_t own_log_field = log_field_index(ctx);
  CHECK_ERROR(ctx);
  html += "</td><td bgcolor=\"#f0f0f0\">\n<table border=0 cellspacing=0 cellpadding=0>\n";
  html += expanded_text(ctx, "<tr><td>{BASED_ON_LOG_FIELD}:</td>");
  html += "\n<td><select  name=treevar_dbfield_name_" + n + ">\n";
  const int32_t* special = ctx->run_state->log_field_indices;
  for (int32_t i = 0; i < log_field_count(ctx); ++i) {
    // The separate date and time log fields are not offered as a base for a database field.
    if (i == special[special_date] || i == special[special_time]) continue;
    // No value attribute: the browser submits the shown name.
    html += std::string("  <option") + (i == own_log_field ? " selected" : "") + "> " +
            escape_html(log_field_name(ctx, i).view()) + "\n";
  }
  html += "</select></td></tr>\n";
  html += expanded_text(ctx, "<tr><td>{SUPPRESS_ABOVE_LABEL}:</td>");
  html += "<td><input type=text size=3 name=treevar_dbfield_suppressTop_" + n +
          " value=" + std::to_string(suppressTop) + ">\n</td></tr>\n";
  html += expanded_text(ctx, "<tr><td>{SUPPRESS_BELOW_LABEL}:</td>");
  html += "<td><input type=text size=3 name=treevar_dbfield_suppressBottom_" + n +
          " value=" + std::to_string(suppressBottom) + ">\n</td></tr>\n";
  // A checked box submits false, then true; the later value wins.
  html += "<tr><td></td><td>\n";
  html += "<input type=\"hidden\" value=false name=treevar_dbfield_includeBottom_" + n + ">\n";
  html += "<input type=checkbox value=true name=treevar_dbfield_includeBottom_" + n + " " +
          (includeBottom ? "checked" : "") + ">\n";
  html += expanded_text(ctx, "{INCLUDE_LEAVES_LABEL}");
  html += "</td></tr>\n</table>\n";
  // One check covers the text expansions above. Since the cell is sent only after it, an error
  // leaves no half-written form in the response.
  CHECK_ERROR(ctx);
  append_to_response(ctx, html);
  CHECK_ERROR(ctx);
}

// Takes one edited value by its member's name; a name that matches none of the four changes
// nothing.
void database_field_info::set_field(thread_struct* ctx, const sstring& field_name, const sstring& value,
                                    int32_t sub_index) {
  if (field_name == "name") {
    name = value;
  } else if (field_name == "suppressTop" || field_name == "suppressBottom") {
    // Text without a leading number gives 0, as does a negative number. A value above the int32
    // range is cut to its maximum: with a 64-bit long, 3000000000 becomes 2147483647.
    long levels = std::atol(value.c_str());
    int32_t kept = levels < 0 ? 0 : (levels > INT32_MAX ? INT32_MAX : static_cast<int32_t>(levels));
    (field_name == "suppressTop" ? suppressTop : suppressBottom) = kept;
  } else if (field_name == "includeBottom") {
    // Only the exact text "true" sets it, which is what the checkbox of the editor cell submits.
    includeBottom = value == "true";
  }
}

// The caller owns the copy.
tree_object* database_field_info::clone() { return new database_field_info(*this); }

// Raises an error when a view still shows this field, and returns quietly when deletion may go on.
void database_field_info::check_delete(thread_struct* ctx) {
  // With a second field of the same name, the views still find one after this field is gone.
  if (same_name_elsewhere(ctx, this)) return;
  bool has_views = ctx->config->views && !ctx->config->views->empty();
  if (has_views && !subview_showing_field()) {
    // Start-up registers it.
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  sstring subview_name, view_name;
  // The order of the tests matters: without views the lookup may be unregistered, and the first
  // test keeps a null function from being called.
  if (!has_views || !subview_showing_field()(ctx, name, subview_name, view_name)) return;
  set_literal_language_variable(ctx, "PARAM1", name);
  set_literal_language_variable(ctx, "PARAM2", subview_name);
  set_literal_language_variable(ctx, "PARAM3", view_name);
  RAISE_ERROR(ctx, "{ERROR_CANT_DELETE_DB_FIELD_VIEW}");
}

void database_field_info::after_duplicate(thread_struct* ctx) {
  // An open database rests on the field list as it was before the copy, so it is closed.
  close_open_database(ctx->run_state);
  CHECK_ERROR(ctx);
}

bool database_field_info::is_removable(thread_struct* ctx) {
  // Looked up by name rather than through log_field, which could add a missing log field. A field
  // without a log field counts as removable.
  log_field_info* field = log_field_info_by_name(ctx, name.c_str());
  return !field || !is_visitor_id_type(field->type);
}

void register_subview_showing_field(subview_showing_field_function find) { subview_showing_field() = find; }

void register_database_field_info_section() {
  config_section_handlers handlers;
  handlers.read = read_database_field_info_section;
  handlers.write = write_database_field_info_section;
  register_config_section("dfi", handlers);
}

// Writes what the reader's standard layout takes: per field its name, the two level counts, the
// boolean and the display state, as in "page 0 2 true collapsed", with t for true in the short
// form. Without a database only the layout and the end mark are written.
sstring write_database_field_info_section(thread_struct* ctx, bool short_form) {
  std::string text = short_form ? "dfi" : "database_field_info";
  text += "\n  standard\n";
  if (std::vector<database_field_info*>* fields = field_list(ctx)) {
    for (const database_field_info* field : *fields) {
      // Empty slots are left out, so numbered positions close up once the section is written and
      // read again.
      if (!field) continue;
      text += "  ";
      text += quoted_section_column(field->name) + " ";
      text += std::to_string(field->suppressTop) + " ";
      text += std::to_string(field->suppressBottom) + " ";
      text += std::string(field->includeBottom ? (short_form ? "t" : "true") : (short_form ? "f" : "false")) + " ";
      text += field->expanded ? "expanded " : "collapsed ";
      text += "\n";
    }
  }
  text += "  field_end";
  return sstring(text);
}

void read_database_field_info_section(thread_struct* ctx, config_command* command, token_position& position,
                                      const char* description, token_position end, int32_t source_kind) {
  // Field names are taken through the language's texts below, so the language must be loaded
  // first.
  ensure_language_loaded(ctx);
  CHECK_ERROR(ctx);
  globals_struct* run = ctx->run_state;
  database_info* database = run->database.get();
  // Only a database this run owns is changed, and never while detecting a format or listing
  // profiles. Otherwise the section is read just for its errors and to move the position past it.
  bool store = database && database->owner == run && source_kind != source_format_detection &&
               source_kind != source_profile_list;

  // Nothing indexed by the old list may outlive it.
  if (store) {
    if (database->open) {
      close_open_database(run);
      CHECK_ERROR(ctx);
    }
    if (ctx->release_superitem_iterators) ctx->release_superitem_iterators(ctx);
  }

  sstring layout;
  int32_t parameter = 1;
  read_config_string(ctx, command, description, parameter, position, end, layout);
  CHECK_ERROR(ctx);
  // The first token is either a layout name or a position: "standard" converts to 0 and goes on
  // below, "3" takes the numbered path. A literal 0 also goes on and is refused as a layout.
  long number = std::atol(layout.c_str());
  if (number != 0) {
    // A numbered statement carries one field, so the list is not emptied here: further statements
    // add to it.
    read_numbered_database_field(ctx, command, position, description, end, store, number);
    CHECK_ERROR(ctx);
    return;
  }

  // A format that needs a syslog header adds its fields after the header's.
  bool completes_syslog = source_kind == source_syslog_format;
  if (store && !completes_syslog) {
    delete_all_database_fields(ctx);
    CHECK_ERROR(ctx);
  }
  if (layout != "standard") {
    raise_layout_error(ctx, description);
    return;
  }
  if (store && !completes_syslog && interview_asks_for_visitor_id(ctx)) {
    // Added right after the list was emptied, so it comes before the fields the section names.
    auto* visitor_id = new database_field_info(run, ctx->config);
    visitor_id->name = get_language_text(ctx, "FIELD_NAME_visitor id");
    database->database_fields.push_back(visitor_id);
  }

  while (true) {
    // A fresh object each round; the one made for the round that reads field_end is freed on the
    // break, as is one skipped as a duplicate.
    auto field = std::make_unique<database_field_info>(run, ctx->config);
    sstring name, display;
    read_config_string(ctx, command, description, parameter, position, end, name);
    CHECK_ERROR(ctx);
    if (name == "field_end") break;
    field->name = field_name_text(ctx, name);
    read_levels(ctx, command, description, parameter, position, end, field->suppressTop);
    CHECK_ERROR(ctx);
    read_levels(ctx, command, description, parameter, position, end, field->suppressBottom);
    CHECK_ERROR(ctx);
    read_config_boolean(ctx, command, description, parameter, position, end, field->includeBottom);
    CHECK_ERROR(ctx);
    read_config_string(ctx, command, description, parameter, position, end, display);
    CHECK_ERROR(ctx);
    // Any other word counts as collapsed.
    field->expanded = display == "expanded";
    // A field the syslog header has made already (its logging device) is
    // the same field: made twice, two database fields would rest on one log field.
    if (store && completes_syslog && find_database_field(ctx, field->name.c_str()) >= 0) continue;
    if (store) database->database_fields.push_back(field.release());
  }

  if (!store) return;
  // Option text that gives both sections gives cross_reference_groups after
  // this one: the relation and the groups start afresh here.
  clear_database_xref_groups(ctx);
  CHECK_ERROR(ctx);
  reset_database_xref_matrix(ctx);
  CHECK_ERROR(ctx);
  // The roles are kept as positions in the list, so they can be found only once the list is final.
  find_special_database_fields(ctx);
  CHECK_ERROR(ctx);
  // Comes last, when the list and the roles are settled, and only for a closed database.
  if (!database->open) {
    set_up_database_items(ctx);
    CHECK_ERROR(ctx);
  }
}

// Frees every field, so pointers got earlier from database_field_at must not be used afterwards.
// Unlike most list functions here, a missing database is an internal error.
void delete_all_database_fields(thread_struct* ctx) {
  std::vector<database_field_info*>* fields = field_list(ctx);
  if (!fields) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  for (database_field_info* field : *fields) delete field;
  fields->clear();
  note_field_change();
}

// Makes each field look its log field up by name again, as needed when log fields are renumbered.
// The store is a plain one, unlike the atomic access in log_field_index, so no build thread may be
// asking for an index meanwhile.
void reset_database_field_log_indices(thread_struct* ctx) {
  std::vector<database_field_info*>* fields = field_list(ctx);
  if (!fields) return;
  for (database_field_info* field : *fields) {
    if (field) field->log_field_index_cache = -1;
  }
  note_field_change();
}

void drop_empty_database_fields(thread_struct* ctx) {
  std::vector<database_field_info*>* fields = field_list(ctx);
  if (!fields) return;
  // Later fields move down: with indices 0, 1 and 4 filled, the last becomes 2. Positions noted
  // before this call no longer hold.
  std::erase(*fields, nullptr);
  note_field_change();
}

// Goes by the type of the log field behind each field, so a renamed visitor id is still found.
bool has_visitor_id_database_field(thread_struct* ctx) {
  std::vector<database_field_info*>* fields = field_list(ctx);
  if (!fields) return false;
  for (database_field_info* field : *fields) {
    if (!field) continue;
    log_field_info* log_field = field->log_field(ctx);
    CHECK_ERROR_RETURN(ctx, false);
    if (log_field && is_visitor_id_type(log_field->type)) return true;
  }
  return false;
}

// Counts slots, empty ones included, so it bounds indices rather than telling how many fields
// exist.
int32_t database_field_count(const globals_struct* run_state) {
  if (!run_state || !run_state->database) return 0;
  return static_cast<int32_t>(run_state->database->database_fields.size());
}

// Null stands for both an index out of range and an empty slot, and no error is raised. The list
// keeps ownership.
database_field_info* database_field_at(thread_struct* ctx, int32_t index) {
  if (index < 0 || index >= database_field_count(ctx->run_state)) return nullptr;
  return ctx->run_state->database->database_fields[index];
}

sstring database_field_name(thread_struct* ctx, int32_t index) {
  database_field_info* field = database_field_at(ctx, index);
  if (!field) {
    RAISE_INTERNAL_ERROR(ctx);
    return sstring();
  }
  return field->name;
}

// Returns the first match, or -1. The name must not be null, even for an empty list, because the
// fallback below makes a string_view of it.
int32_t find_database_field(thread_struct* ctx, const char* name) {
  int32_t count = database_field_count(ctx->run_state);
  for (int32_t i = 0; i < count; ++i) {
    database_field_info* field = ctx->run_state->database->database_fields[i];
    if (field && field->name == name) return i;
  }
  // A list without a "path" field answers with its "page" field; the second call cannot recurse
  // further.
  if (std::string_view(name) == "path") return find_database_field(ctx, "page");
  return -1;
}

log_field_info* database_field_log_field_info(thread_struct* ctx, int32_t index) {
  database_field_info* field = database_field_at(ctx, index);
  if (!field) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  log_field_info* log_field = field->log_field(ctx);
  CHECK_ERROR_RETURN(ctx, nullptr);
  return log_field;
}

void find_special_database_fields(thread_struct* ctx) {
  // The log field role behind each database field role, in the order of
  // special_database_field.
  static const special_log_field roles[special_database_field_count] = {
      special_page,          special_date_time,          special_host,           special_response,
      special_visitor_id,    special_referrer,           special_agent,          special_day_of_week,
      special_search_phrase, special_size_range,         special_day_of_year,    special_week_of_year,
      special_domain_description, special_referrer_description, special_operating_system,
      special_web_browser,   special_hour_of_day,
  };
  globals_struct* run = ctx->run_state;
  // A role that no field fills must read -1 afterwards, which the sessions test at the end relies
  // on.
  run->reset_database_field_indices();
  int32_t count = database_field_count(run);
  for (int32_t i = 0; i < count; ++i) {
    database_field_info* field = run->database->database_fields[i];
    if (!field) continue;
    int32_t log_index = field->log_field_index(ctx);
    CHECK_ERROR(ctx);
    for (int32_t role = 0; role < special_database_field_count; ++role) {
      // A field takes only the first role that matches. When two fields rest on the same log
      // field, say at 2 and 7, the later one overwrites the role and 7 stays.
      if (run->log_field_indices[roles[role]] == log_index) {
        run->database_field_indices[role] = i;
        break;
      }
    }
  }
  // Drops the indices cached by the loop and raises the change count, so holders of older role
  // positions can notice.
  reset_database_field_log_indices(ctx);
  // Sessions need both who made a visit and when, so either role missing rules them out.
  run->sessions_computable = run->database_field_indices[special_db_date_time] != -1 &&
                             run->database_field_indices[special_db_visitor_id] != -1;
}
