/*
 * Owns the list of log fields in ctx->config->log_fields and everything that keeps it consistent.
 * The section reader fills the list from either of two layouts and the writer emits only the
 * standard one. In the standard layout, for sources that are stored and when the data is not
 * syslog, the reader then adds derived fields and builds the map from (index, subindex) to list
 * position. The editor functions show a field as HTML and take posted values back by member name.
 * Elsewhere fields are known by list position or name, so order matters, and a rename or deletion
 * has to consider database fields and filters too.
 */
#include "logformat/log_field_info.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/config_sections.h"
#include "config/config_types.h"
#include "config/get_from_config.h"
#include "config/name_tables.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/smalloc.h"
#include "core/string_ops_imp.h"
#include "core/text_encoding.h"
#include "core/utilities.h"
#include "logformat/database_field_info.h"
#include "logformat/derived_log_fields.h"
#include "logformat/log_filter.h"
#include "net/cgi_output.h"

namespace {

// A "{KEY}" label of the editor, expanded.
sstring label_text(thread_struct* ctx, const char* key) { return get_language_text(ctx, key); }

const char* boolean_column(bool value, bool short_form) {
  if (short_form) return value ? "t" : "f";
  return value ? "true" : "false";
}

// The type can be one of two fixed spellings or the translated label, because the editor's type
// list submits its label and set_field stores that text unchanged.
bool is_visitor_id_type(thread_struct* ctx, const sstring& type) {
  return type == "visitorid" || type == "visitor id" || type == get_language_text(ctx, "LOG_FIELD_TYPE_visitorid");
}

// The comparison is done on the long, before narrowing, so a huge number cannot wrap into range.
// -3 gives 0, maximum + 5 gives maximum, and text that std::atol cannot read arrives as 0.
int32_t clamp_position(long value, int32_t maximum) {
  if (value < 0) return 0;
  if (value > maximum) return maximum;
  return static_cast<int32_t>(value);
}

// The list owns its fields, so they are deleted before the pointers are dropped. Any field pointer
// obtained earlier is invalid afterwards.
void release_log_fields(config_struct* config) {
  for (log_field_info* field : config->log_fields) delete field;
  config->log_fields.clear();
}

// For the three excluded kinds the section is still parsed token by token, which checks it and
// moves the position past it, but the list in the config stays as it was.
bool stores_log_fields(int32_t source_kind) {
  return source_kind != source_defaults && source_kind != source_format_detection &&
         source_kind != source_profile_list;
}

void raise_layout_error(thread_struct* ctx, const char* description) {
  set_literal_language_variable(ctx, "PARAM1", description);
  RAISE_ERROR(ctx, "{ERROR_INVALID_LFI_LAYOUT}\n");
}

// Both layouts give index, subindex, dividers, left-to-right and leading
// divider in this order.
void read_place_and_hierarchy(thread_struct* ctx, config_command* command, const char* description,
                              int32_t& parameter, token_position& position, token_position end,
                              log_field_info& field) {
  // The parameter count and position belong to the caller, which goes on reading where this helper
  // stops. CHECK_ERROR leaves only the function it stands in, so callers have to repeat it after
  // the call.
  read_config_integer(ctx, command, description, parameter, position, end, 0, max_log_field_index, field.index);
  CHECK_ERROR(ctx);
  read_config_integer(ctx, command, description, parameter, position, end, 0, max_log_field_subindex, field.subindex);
  CHECK_ERROR(ctx);
  read_config_string(ctx, command, description, parameter, position, end, field.hierarchyDividers);
  CHECK_ERROR(ctx);
  read_config_boolean(ctx, command, description, parameter, position, end, field.leftToRightHierarchy);
  CHECK_ERROR(ctx);
  read_config_boolean(ctx, command, description, parameter, position, end, field.leadingDivider);
  CHECK_ERROR(ctx);
}

// The version 5 statement: a position, then twelve tokens.
void read_numbered_log_field(thread_struct* ctx, config_command* command, token_position& position,
                             const char* description, token_position end, int32_t source_kind, long number) {
  // Set before the range check and for every source kind, so even a rejected or unstored statement
  // leaves the mark.
  ctx->config->format_conversion_pending = true;
  // Positions outside this range would index before the list or grow it
  // without bound.
  if (number < 1 || number > max_numbered_log_field_position) {
    raise_layout_error(ctx, description);
    return;
  }
  auto field = std::make_unique<log_field_info>();
  sstring ignored, display;
  // The position number was already read as parameter 1, so counting resumes at 2.
  int32_t parameter = 2;
  read_config_string(ctx, command, description, parameter, position, end, field->name);
  CHECK_ERROR(ctx);
  read_config_string(ctx, command, description, parameter, position, end, field->type);
  CHECK_ERROR(ctx);
  // Four of the twelve tokens, the third, ninth, tenth and twelfth, are read only to get past
  // them. Dropping one of these reads would shift each later value into the wrong member.
  read_config_string(ctx, command, description, parameter, position, end, ignored);
  CHECK_ERROR(ctx);
  read_place_and_hierarchy(ctx, command, description, parameter, position, end, *field);
  CHECK_ERROR(ctx);
  read_config_string(ctx, command, description, parameter, position, end, ignored);
  CHECK_ERROR(ctx);
  read_config_string(ctx, command, description, parameter, position, end, ignored);
  CHECK_ERROR(ctx);
  read_config_string(ctx, command, description, parameter, position, end, display);
  CHECK_ERROR(ctx);
  read_config_string(ctx, command, description, parameter, position, end, ignored);
  CHECK_ERROR(ctx);
  // No token of this layout is taken for case sensitivity, so it is fixed here.
  field->caseSensitive = true;
  field->expanded = display == "expanded";
  // Subindex 1 is kept only for date/time and operation. A field "page" with subindex 1 becomes
  // subindex 0, while subindex 2 stays 2 whatever the name.
  if (field->subindex == 1 && field->name != "date/time" && field->name != "operation") field->subindex = 0;
  // Returning only now means all tokens have been consumed; the unique_ptr frees the field.
  if (!stores_log_fields(source_kind)) return;

  // Skipped positions hold inert fields (not in the line), so that every
  // position holds a description and the numbering is kept.
  std::vector<log_field_info*>& fields = ctx->config->log_fields;
  while (fields.size() < static_cast<size_t>(number)) fields.push_back(new log_field_info());
  // The slot holds a filler or an earlier description of the same position, so a repeated number
  // replaces the older field. Number 3 on an empty list first pushes three fillers, then deletes
  // the one at offset 2 and puts the real field there.
  delete fields[number - 1];
  fields[number - 1] = field.release();
}

}  // namespace

// Fillers for skipped positions and fields created by name alone start from these values, so a
// field added by name is of type "flat" until changed.
log_field_info::log_field_info() : name("untitled"), type("flat"), hierarchyDividers("/?") {}

// Going through set leaves the copy with an empty type code cache, so it resolves its own type on
// first use. The derivation members are copied separately because set does not touch them.
log_field_info::log_field_info(const log_field_info& other)
    : tree_object(other), derived_from(other.derived_from), derived_from2(other.derived_from2) {
  set(other.name, other.type, other.index, other.subindex, other.hierarchyDividers, other.leftToRightHierarchy,
      other.leadingDivider, other.caseSensitive, other.expanded);
}

// The name "path", in any letter case, is stored as "page". This agrees with find_log_field, which
// turns a failed search for "path" into one for "page".
void log_field_info::set(const sstring& new_name, const sstring& new_type, int32_t new_index,
                         int32_t new_subindex, const sstring& dividers, bool left_to_right, bool leading,
                         bool case_sensitive, bool is_expanded) {
  name = sstring_equals_ignore_case(new_name, "path") ? sstring("page") : new_name;
  set_type(new_type);
  index = new_index;
  subindex = new_subindex;
  hierarchyDividers = dividers;
  leftToRightHierarchy = left_to_right;
  leadingDivider = leading;
  caseSensitive = case_sensitive;
  expanded = is_expanded;
}

// The cached code has to be dropped with the old text, or type_code would go on returning the code
// of the previous type. The section readers may write the type member directly because their field
// is new and has no code yet.
void log_field_info::set_type(const sstring& new_type) {
  type = new_type;
  type_code_cache = 0;
}

// Finds the type's position in log_field_type_names, matching either the name there or its
// translated label, ignoring case. Codes start at 1, which leaves 0 free to mean "not resolved
// yet" in the cache. An unknown type raises an error and is not cached, so the next call searches
// and raises again.
int32_t log_field_info::type_code(thread_struct* ctx) {
  // Parsing threads may ask at the same time; they all store the same code.
  std::atomic_ref<int32_t> cache(type_code_cache);
  // Relaxed order is enough because the integer is the only thing shared; a race costs at most a
  // repeated search. set_type writes the cache without this wrapper, so the type must not change
  // while other threads ask for its code.
  int32_t code = cache.load(std::memory_order_relaxed);
  if (code != 0) return code;
  for (int32_t i = 1; i <= log_field_type_count; ++i) {
    if (strings_equal_ignore_case(type.c_str(), log_field_type_names[i]) ||
        strings_equal_ignore_case(type.c_str(),
                                  get_language_text(ctx, sstring("LOG_FIELD_TYPE_") + log_field_type_names[i]).c_str())) {
      cache.store(i, std::memory_order_relaxed);
      return i;
    }
  }
  set_literal_language_variable(ctx, "PARAM1", type);
  RAISE_ERROR(ctx, "{ERROR_UNKNOWN_LOG_FIELD_TYPE}");
  return 0;
}

// Zero stands for "no divider". With "/?" the two functions give '/' and '?', with "/" they give
// '/' and 0.
char log_field_info::first_divider() const { return hierarchyDividers.empty() ? 0 : hierarchyDividers.char_at(0); }

char log_field_info::second_divider() const {
  return hierarchyDividers.length() < 2 ? 0 : hierarchyDividers.char_at(1);
}

// The cell is built completely before output, so an error while building it adds nothing to the
// page.
void log_field_info::write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) {
  sstring cell = log_field_editor_cell(ctx, *this, position);
  CHECK_ERROR(ctx);
  add_string_to_cgi(ctx, cell);
  CHECK_ERROR(ctx);
}

// The accepted names are those log_field_editor_cell puts into its input names, so the two must be
// changed together. An unknown name is ignored, and for the flags any value other than "true"
// means false.
void log_field_info::set_field(thread_struct* ctx, const sstring& field_name, const sstring& value,
                               int32_t sub_index) {
  if (field_name == "name") {
    name = value;
  } else if (field_name == "type") {
    set_type(value);
  } else if (field_name == "index") {
    // Clamping keeps a posted number within the range build_log_field_index_map accepts; a field
    // outside it would be left out of the map.
    index = clamp_position(std::atol(value.c_str()), max_log_field_index);
  } else if (field_name == "subindex") {
    subindex = clamp_position(std::atol(value.c_str()), max_log_field_subindex);
  } else if (field_name == "hierarchyDividers") {
    hierarchyDividers = value;
  } else if (field_name == "leftToRightHierarchy") {
    leftToRightHierarchy = value == "true";
  } else if (field_name == "leadingDivider") {
    leadingDivider = value == "true";
  } else if (field_name == "caseSensitive") {
    caseSensitive = value == "true";
  }
}

tree_object* log_field_info::clone() { return new log_field_info(*this); }

// Returning without an error means the field may go. Deletion is refused when this is the only
// field of its name and a database field or a filter still uses that name.
void log_field_info::check_delete(thread_struct* ctx) {
  // A field whose name another field also bears can always go.
  int32_t same_name = 0;
  for (log_field_info* field : ctx->config->log_fields) {
    if (field->name == name) ++same_name;
  }
  // The count includes this field itself when it is in the list, so 1 means that no other field
  // could take over the name.
  if (same_name != 1) return;
  const char* refusal = nullptr;
  // Without a loaded database only the filters can refuse.
  if (database_info* database = ctx->run_state->database.get()) {
    for (database_field_info* field : database->database_fields) {
      if (field && field->name == name) refusal = "{ERROR_CANT_DELETE_LOG_FIELD_DB}";
    }
  }
  // Filters name fields in their operand types and statement parameters.
  auto filters_use = [this](const std::vector<log_filter*>& filters) {
    for (const log_filter* filter : filters) {
      if (!filter) continue;
      for (const sstring* text :
           {&filter->leftExpressionType, &filter->rightExpressionType, &filter->thenStatementParam1,
            &filter->thenStatementParam2, &filter->thenStatementParam3, &filter->thenStatementParam4,
            &filter->elseStatementParam1, &filter->elseStatementParam2, &filter->elseStatementParam3,
            &filter->elseStatementParam4}) {
        // The whole text has to equal the name: "page" is found in a parameter "page" but not in
        // "page_title".
        if (*text == name) return true;
      }
    }
    return false;
  };
  // The first reason found is the one reported, in the order database, log filters, parsing
  // filters.
  if (!refusal && filters_use(ctx->config->log_filter_list)) refusal = "{ERROR_CANT_DELETE_LOG_FIELD_FILTER}";
  if (!refusal && filters_use(ctx->config->log_parsing_filter_list)) {
    refusal = "{ERROR_CANT_DELETE_LOG_FIELD_PARSING_FILTER}";
  }
  if (!refusal) return;
  set_literal_language_variable(ctx, "PARAM1", name);
  RAISE_ERROR(ctx, refusal);
}

// A derived_from of -1 marks a field that is not derived from another. The editor offers inputs
// only for fields that pass this test.
bool log_field_info::is_removable(thread_struct* ctx) {
  return derived_from == -1 && type != "visitorid" && type != "visitor id";
}

// Gives one of three forms: a plain name for a field that is not removable, a bold name for a
// collapsed one, and a table of inputs for an expanded one. The position keeps input names
// distinct between fields, so the name input at position 4 is "treevar_logfield_name_4".
sstring log_field_editor_cell(thread_struct* ctx, log_field_info& field, int32_t position) {
  std::string html;
  std::string name = escape_html(field.name.view());
  if (!field.is_removable(ctx)) return sstring("</td><td>" + name + " (derived)\n");
  if (!field.expanded) return sstring("</td><td><b>" + name + "</b>\n");

  std::string suffix = "_" + std::to_string(position);
  auto input_name = [&](const char* member) { return std::string("treevar_logfield_") + member + suffix; };
  auto row = [&](const std::string& label, const std::string& content) {
    html += "<tr><td>" + label + "</td><td>" + content + "</td></tr>\n";
  };
  auto text_input = [&](const char* member, const std::string& value, bool small) {
    return std::string("<input type=text") + (small ? " size=3" : "") + " name=\"" + input_name(member) +
           "\" value=\"" + escape_html(value) + "\">";
  };
  auto checkbox = [&](const char* member, bool checked, const char* label_key) {
    // A browser sends nothing for an unticked checkbox. The hidden input of the same name makes
    // sure "false" is sent then; when ticked, "false" is followed by "true".
    return "<input type=hidden name=\"" + input_name(member) + "\" value=\"false\"><input type=checkbox name=\"" +
           input_name(member) + "\" value=\"true\"" + (checked ? " checked" : "") + ">" +
           escape_html(label_text(ctx, label_key).view());
  };

  // Resolved before any markup is added, since an unknown type ends the cell with an empty string.
  int32_t code = field.type_code(ctx);
  CHECK_ERROR_RETURN(ctx, sstring());
  html += "</td><td bgcolor=\"#f0f0f0\"><table border=0 cellspacing=0 cellpadding=0>\n";
  row(escape_html(label_text(ctx, "LOG_FIELD_NAME_LABEL").view()) + ":", text_input("name", field.name.str(), false));
  // The options carry no value: the browser submits the label, which
  // type_code reads back.
  std::string select = "<select name=\"" + input_name("type") + "\">";
  // The loop uses the same numbering from 1 as type_code, so comparing i with the code preselects
  // the current type.
  for (int32_t i = 1; i <= log_field_type_count; ++i) {
    sstring label = get_language_text(ctx, sstring("LOG_FIELD_TYPE_") + log_field_type_names[i]);
    select += std::string("<option") + (i == code ? " selected" : "") + ">" + escape_html(label.view()) +
              "</option>";
  }
  select += "</select>";
  row("Type:", select);
  row(escape_html(label_text(ctx, "LOG_FIELD_INDEX_LABEL").view()) + ":",
      text_input("index", std::to_string(field.index), true));
  row(escape_html(label_text(ctx, "LOG_FIELD_SUBINDEX_LABEL").view()) + ":",
      text_input("subindex", std::to_string(field.subindex), true));
  row(escape_html(label_text(ctx, "LOG_FIELD_HIERARCHY_DIVIDERS_LABEL").view()) + ":",
      text_input("hierarchyDividers", field.hierarchyDividers.str(), false));
  row("", checkbox("leftToRightHierarchy", field.leftToRightHierarchy, "LOG_FIELD_LEFT_RIGHT_LABEL"));
  row("", checkbox("leadingDivider", field.leadingDivider, "LOG_FIELD_LEADING_DIVIDER_LABEL"));
  row("", checkbox("caseSensitive", field.caseSensitive, "LOG_FIELD_CASE_SENSITIVE_LABEL"));
  html += "</table>\n";
  return sstring(html);
}

// The reader and writer are reached through this registration, which also hands over the function
// that frees the field list along with a config.
void register_log_field_info_section() {
  config_section_handlers handlers;
  handlers.read = read_log_field_info_section;
  handlers.write = write_log_field_info_section;
  register_config_section("lfi", handlers);
  register_config_struct_release(release_log_fields);
}

// Each field becomes one line of nine columns, in exactly the order the standard branch of
// read_log_field_info_section reads them. A column added, removed or moved here needs the same
// change there.
sstring write_log_field_info_section(thread_struct* ctx, bool short_form) {
  std::string text = short_form ? "lfi" : "log_field_info";
  text += "\n  standard\n";
  for (log_field_info* field : ctx->config->log_fields) {
    // Derived fields are left out because the reader calls create_derived_log_fields after the
    // last entry; writing them as well would turn them into ordinary fields on the next read.
    if (field->derived_from != -1 || is_visitor_id_type(ctx, field->type)) continue;
    text += "  ";
    text += quoted_section_column(field->name) + " ";
    text += quoted_section_column(field->type) + " ";
    text += std::to_string(field->index) + " ";
    text += std::to_string(field->subindex) + " ";
    text += quoted_section_column(field->hierarchyDividers) + " ";
    text += std::string(boolean_column(field->leftToRightHierarchy, short_form)) + " ";
    text += std::string(boolean_column(field->leadingDivider, short_form)) + " ";
    text += std::string(boolean_column(field->caseSensitive, short_form)) + " ";
    // The reader tests only for "expanded", so "collapsed" comes back as false like any other word
    // would.
    text += field->expanded ? "expanded " : "collapsed ";
    text += "\n";
  }
  text += "  field_end";
  return sstring(text);
}

void read_log_field_info_section(thread_struct* ctx, config_command* command, token_position& position,
                                 const char* description, token_position end, int32_t source_kind) {
  bool store = stores_log_fields(source_kind);
  sstring layout;
  int32_t parameter = 1;
  read_config_string(ctx, command, description, parameter, position, end, layout);
  CHECK_ERROR(ctx);
  // std::atol separates the layouts: "3" gives 3 and selects the numbered one, while "standard"
  // gives 0 and goes on below. A literal "0" also goes on and is then rejected by the comparison
  // with "standard". A negative number reaches the numbered reader, which rejects it.
  long number = std::atol(layout.c_str());
  if (number != 0) {
    read_numbered_log_field(ctx, command, position, description, end, source_kind, number);
    CHECK_ERROR(ctx);
    return;
  }
  if (layout != "standard") {
    raise_layout_error(ctx, description);
    return;
  }
  // A format that needs a syslog header adds its fields after the header's.
  if (store && source_kind != source_syslog_format) clear_log_fields(ctx);

  while (true) {
    auto field = std::make_unique<log_field_info>();
    sstring name;
    read_config_string(ctx, command, description, parameter, position, end, name);
    CHECK_ERROR(ctx);
    // The end marker stands where the next name would be, and is compared before field_name_text
    // processes the name.
    if (name == "field_end") break;
    field->name = field_name_text(ctx, name);
    sstring display;
    read_config_string(ctx, command, description, parameter, position, end, field->type);
    CHECK_ERROR(ctx);
    read_place_and_hierarchy(ctx, command, description, parameter, position, end, *field);
    CHECK_ERROR(ctx);
    read_config_boolean(ctx, command, description, parameter, position, end, field->caseSensitive);
    CHECK_ERROR(ctx);
    read_config_string(ctx, command, description, parameter, position, end, display);
    CHECK_ERROR(ctx);
    field->expanded = display == "expanded";
    // Ownership passes to the list here. When the source is not stored, the unique_ptr frees the
    // field at the end of the pass.
    if (store) add_log_field(ctx, field.release());
  }

  // Derived fields have to exist before the map is built, because the map records list positions
  // and covers only fields present at that moment. Neither step runs for syslog data, nor for
  // numbered statements, which returned earlier.
  if (store && get_option_string(ctx, "log_data_type", 0) != "syslog") {
    create_derived_log_fields(ctx);
    CHECK_ERROR(ctx);
    build_log_field_index_map(ctx);
    CHECK_ERROR(ctx);
  }
}

// Takes ownership; the field must come from new because the list is released with delete. The
// index map is not refreshed, so a caller that needs the new field in it has to rebuild it.
void add_log_field(thread_struct* ctx, log_field_info* field) { ctx->config->log_fields.push_back(field); }

void clear_log_fields(thread_struct* ctx) { release_log_fields(ctx->config); }

// Looks only at the type text. log_gives_sizes also asks whether something can fill the field.
bool has_size_log_field(thread_struct* ctx) {
  for (log_field_info* field : ctx->config->log_fields) {
    if (field->type == "size") return true;
  }
  return false;
}

namespace {

// Whether a parsing or log filter passes the test.
template <class Test>
bool any_filter(thread_struct* ctx, Test test) {
  // Both lists are searched, the log filters first, and the search stops at the first match. Empty
  // lists give false.
  for (bool parsing : {false, true}) {
    for (const log_filter* filter : log_filter_list(ctx, parsing)) {
      if (filter && test(*filter)) return true;
    }
  }
  return false;
}

// A filter server and a listed collection set fields by the names the log
// gives (amavis's "size: n").
bool filters_set_fields_the_log_names(thread_struct* ctx) {
  return any_filter(ctx, [](const log_filter& filter) {
    for (const sstring* type : {&filter.thenStatementType, &filter.elseStatementType}) {
      if (*type == "set_fields_from_tcpip_server" || *type == "collect_multiple_fields_regexp_listed") return true;
    }
    return false;
  });
}

// A filter whose statement names the field. Names inside patterns count
// too: the test may say yes wrongly, never no.
bool filters_name(thread_struct* ctx, const sstring& name) {
  return any_filter(ctx, [&](const log_filter& filter) {
    for (const sstring* text :
         {&filter.thenStatementParam1, &filter.thenStatementParam2, &filter.thenStatementParam3,
          &filter.thenStatementParam4, &filter.elseStatementParam1, &filter.elseStatementParam2,
          &filter.elseStatementParam3, &filter.elseStatementParam4}) {
      // This is a substring search, so a field "size" also counts as named by a parameter
      // containing "filesize".
      if (text->includes(name.c_str())) return true;
    }
    return false;
  });
}

// A field at the unreached index is in no line: filters alone fill it.
bool log_field_parsed(thread_struct* ctx, const log_field_info& field) {
  // When only filters parse, no field counts as parsed, whatever its index.
  return !ctx->config->parse_only_with_filters && field.index != unreached_log_field_index;
}

// Derived and parsed fields are answered at once; the filters are scanned only for the rest.
bool log_field_filled(thread_struct* ctx, const log_field_info& field) {
  if (field.derived_from != -1 || log_field_parsed(ctx, field)) return true;
  return filters_set_fields_the_log_names(ctx) || filters_name(ctx, field.name);
}

}  // namespace

bool log_gives_sizes(thread_struct* ctx) {
  for (log_field_info* field : ctx->config->log_fields) {
    if (field->type == "size" && log_field_filled(ctx, *field)) return true;
  }
  return false;
}

// True only if there is a size field and each one depends on names given in the log. A single size
// field that is derived, parsed from the line or named by a filter makes the answer false, and so
// does a list with no size field at all.
bool log_names_its_sizes(thread_struct* ctx) {
  bool sized = false;
  for (log_field_info* field : ctx->config->log_fields) {
    if (!(field->type == "size")) continue;
    if (field->derived_from != -1 || log_field_parsed(ctx, *field) || filters_name(ctx, field->name)) return false;
    sized = true;
  }
  return sized && filters_set_fields_the_log_names(ctx);
}

namespace {

// With duplicate names the first one in the list wins.
int32_t find_exact_log_field(thread_struct* ctx, const char* name) {
  const std::vector<log_field_info*>& fields = ctx->config->log_fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

// The aliases are tried only after an exact match fails, so a field really called "path" or
// "agent" is preferred. "path" can still give -1, but "agent" adds a "browser" field if there is
// none, so this lookup may lengthen the list.
int32_t find_log_field(thread_struct* ctx, const char* name) {
  int32_t found = find_exact_log_field(ctx, name);
  if (found >= 0) return found;
  if (std::strcmp(name, "path") == 0) return find_exact_log_field(ctx, "page");
  if (std::strcmp(name, "agent") == 0) return find_or_add_log_field(ctx, "browser");
  return -1;
}

// A new field goes to the end, which leaves the positions of existing fields unchanged. The push
// may move the vector's storage, so this must not be called while iterating over log_fields.
int32_t find_or_add_log_field(thread_struct* ctx, const char* name) {
  int32_t found = find_exact_log_field(ctx, name);
  if (found >= 0) return found;
  auto* field = new log_field_info();
  field->name = name;
  add_log_field(ctx, field);
  return log_field_count(ctx) - 1;
}

// A missing name is added rather than reported. The list keeps ownership, and the pointer lasts
// only until the field is deleted.
log_field_info* log_field_info_by_name(thread_struct* ctx, const char* name) {
  return ctx->config->log_fields[find_or_add_log_field(ctx, name)];
}

sstring log_field_name(thread_struct* ctx, int32_t field) {
  log_field_info* info = log_field_at(ctx, field);
  return info ? info->name : sstring();
}

void build_log_field_index_map(thread_struct* ctx) {
  const std::vector<log_field_info*>& fields = ctx->config->log_fields;
  // The same test guards both the sizing and the filling pass, so each field written below falls
  // inside the table.
  auto in_bounds = [](const log_field_info* field) {
    return field->index >= 0 && field->index <= max_log_field_index && field->subindex >= 0 &&
           field->subindex <= max_log_field_subindex;
  };
  // Starting from 0 gives even an empty list a table of one entry.
  int32_t max_index = 0;
  int32_t max_subindex = 0;
  for (const log_field_info* field : fields) {
    if (!in_bounds(field)) continue;
    max_index = std::max(max_index, field->index);
    max_subindex = std::max(max_subindex, field->subindex);
  }

  // The context is emptied before allocating, so a failure leaves it with no map instead of
  // pointers to freed memory. The new arrays are installed at the end, once both are filled;
  // nothing may use the map during a rebuild.
  sfree(ctx->log_field_index_map);
  ctx->log_field_index_map = nullptr;
  sfree(ctx->log_field_has_subindexes);
  ctx->log_field_has_subindexes = nullptr;
  ctx->log_field_max_index = 0;
  ctx->log_field_max_subindex = 0;

  // Both factors are widened first, so the product is not computed in 32 bits.
  size_t entries = static_cast<size_t>(max_index + 1) * static_cast<size_t>(max_subindex + 1);
  auto* map = static_cast<int32_t*>(
      smalloc(ctx, entries * sizeof(int32_t), "Allocating index/subindex to log field map", __FILE__, __LINE__));
  CHECK_ERROR(ctx);
  auto* has_subindexes =
      static_cast<uint8_t*>(smalloc(ctx, static_cast<size_t>(max_index) + 1, "Allocating subindexing array"));
  // The first array is not in the context yet, so it has to be freed here or it would leak.
  if (!has_subindexes) {
    sfree(map);
    CHECK_ERROR(ctx);
  }
  // -1 marks a pair that no field occupies.
  std::fill(map, map + entries, -1);
  std::memset(has_subindexes, 0, static_cast<size_t>(max_index) + 1);
  for (size_t j = 0; j < fields.size(); ++j) {
    const log_field_info* field = fields[j];
    if (!in_bounds(field)) continue;
    // Each subindex has a row of max_index + 1 entries. With max_index 4, index 2 and subindex 1
    // land at 1 * 5 + 2 = 7. If two fields share a pair, the later one in the list takes it.
    map[static_cast<size_t>(field->subindex) * (max_index + 1) + field->index] = static_cast<int32_t>(j);
    has_subindexes[field->index] = field->subindex != 0 ? 1 : 0;
  }
  ctx->log_field_index_map = map;
  ctx->log_field_has_subindexes = has_subindexes;
  ctx->log_field_max_index = max_index;
  ctx->log_field_max_subindex = max_subindex;
}

// Renames the first field bearing the old name and then the references to it; an unknown name
// changes nothing. old_name must not refer to the field's own name string, since that is
// overwritten before the other comparisons. List positions stay the same, so the index map needs
// no rebuild.
void rename_log_field(thread_struct* ctx, const sstring& old_name, const sstring& new_name) {
  log_field_info* field = nullptr;
  for (int32_t i = 0; i < log_field_count(ctx); ++i) {
    if (log_field_at(ctx, i)->name == old_name) {
      field = log_field_at(ctx, i);
      break;
    }
  }
  if (!field) return;
  field->name = new_name;
  ctx->config->flat_copy_current = false;
  // A database field is named by the log field it rests on.
  if (database_info* database = ctx->run_state->database.get()) {
    for (database_field_info* column : database->database_fields) {
      if (column && column->name == old_name) column->name = new_name;
    }
  }
  // The filter texts that can name a field as their whole text.
  for (const std::vector<log_filter*>* filters : {&ctx->config->log_filter_list, &ctx->config->log_parsing_filter_list}) {
    for (log_filter* filter : *filters) {
      if (!filter) continue;
      for (sstring* text : {&filter->leftExpressionValue, &filter->rightExpressionValue, &filter->thenStatementParam3,
                            &filter->thenStatementParam4, &filter->elseStatementParam3, &filter->elseStatementParam4}) {
        // A longer text that merely contains the old name is left alone: renaming "page" does not
        // touch "page_title".
        if (*text == old_name) *text = new_name;
      }
    }
  }
  // This runs last, and if it raises an error the changes made above remain in place.
  rename_log_field_in_sections(ctx, old_name, new_name);
  CHECK_ERROR(ctx);
}
