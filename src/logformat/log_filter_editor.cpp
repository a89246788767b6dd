// A log filter in the list editor: its cell (the one-line description, or
// the form of its sixteen texts), the form's fields coming back, and the
// translation of the language labels that the choice lists submit back into
// the keywords of the filter language.
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/name_tables.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "logformat/log_field_info.h"
#include "logformat/log_filter.h"
#include "net/cgi_output.h"

namespace {

filter_help_link_writer& help_link_writer() {
  static filter_help_link_writer writer = nullptr;
  return writer;
}

// The language label of a keyword, as the choice shows it and the browser
// submits it.
sstring keyword_label(thread_struct* ctx, const char* prefix, const char* keyword) {
  const char* label = expand_and_decode_sstring(ctx, sstring("{") + prefix + keyword + "}");
  CHECK_ERROR_RETURN(ctx, sstring());
  return sstring(label);
}

// A language text for the page: expanded, then escaped like any other text.
std::string page_text(thread_struct* ctx, const char* key) {
  const char* text = expand_and_decode_sstring(ctx, sstring("{") + key + "}");
  CHECK_ERROR_RETURN(ctx, std::string());
  return escape_html(text);
}

// One entry of a choice list. The value repeats the shown text, so that the
// browser sends it exactly (it would fold the blanks of a shown text).
struct choice {
  sstring shown;
  sstring keyword;  // compared with the member's text; empty for the empty choice
};

// The choice list of a member: selected is the choice whose keyword (or
// field name) is the text, exactly or else ignoring case. A text that no
// choice offers (a short keyword such as "accept", "entire_line", a field
// the profile lacks) is offered as it stands, so that posting the form
// back keeps it.
std::string choice_list(const std::string& name, const std::vector<choice>& choices, const sstring& text) {
  int32_t selected = -1;
  for (size_t i = 0; i < choices.size() && selected < 0; ++i) {
    if (choices[i].keyword == text) selected = static_cast<int32_t>(i);
  }
  for (size_t i = 0; i < choices.size() && selected < 0; ++i) {
    const sstring& keyword = choices[i].keyword;
    if (!keyword.empty() && sstring_equals_ignore_case(keyword, text.c_str())) selected = static_cast<int32_t>(i);
  }
  std::string html = "<select name=\"" + escape_html(name) + "\">";
  auto option = [&html](const sstring& shown, bool is_selected) {
    std::string escaped = escape_html(shown.view());
    html += "<option value=\"" + escaped + "\"" + (is_selected ? " selected" : "") + ">" + escaped + "</option>";
  };
  for (size_t i = 0; i < choices.size(); ++i) option(choices[i].shown, static_cast<int32_t>(i) == selected);
  if (selected < 0 && !text.empty()) option(text, true);
  html += "</select>";
  return html;
}

std::string text_input(const std::string& name, int size, const sstring& value) {
  return "<input type=\"text\" size=\"" + std::to_string(size) + "\" name=\"" + escape_html(name) + "\" value=\"" +
         escape_html(value.view()) + "\">";
}

// The profile's log fields as choices.
void add_field_choices(thread_struct* ctx, std::vector<choice>& choices) {
  int32_t count = log_field_count(ctx);
  for (int32_t field = 0; field < count; ++field) {
    sstring name = log_field_name(ctx, field);
    choices.push_back({name, name});
  }
}

// The field a member's text names: the section reader stores the language's
// display names of fields, and those select their field too.
sstring field_text_for_choice(thread_struct* ctx, const sstring& text) {
  int32_t count = log_field_count(ctx);
  for (int32_t field = 0; field < count; ++field) {
    sstring name = log_field_name(ctx, field);
    if (!(name == text) && field_name_text(ctx, name) == text) return name;
  }
  return text;
}

std::string member_name(const char* kind, const char* member, const std::string& position) {
  return std::string("treevar_") + kind + "_" + member + "_" + position;
}

// The choice list and text input of one operand (side "left" or "right").
std::string expression_editor(thread_struct* ctx, const char* kind, const std::string& position, const char* side,
                              const sstring& type, const sstring& value) {
  std::vector<choice> choices = {{sstring(), sstring()}};
  for (int32_t i = 0; i < filter_expression_type_count; ++i) {
    sstring label = keyword_label(ctx, "FILTER_EXPRESSION_TYPE_", filter_expression_type_names[i]);
    CHECK_ERROR_RETURN(ctx, std::string());
    choices.push_back({label, filter_expression_type_names[i]});
  }
  add_field_choices(ctx, choices);
  std::string html = choice_list(member_name(kind, (std::string(side) + "ExpressionType").c_str(), position),
                                 choices, field_text_for_choice(ctx, type));
  html += " " + text_input(member_name(kind, (std::string(side) + "ExpressionValue").c_str(), position), 40, value);
  return html;
}

// The table of one statement (side "then" or "else") and its parameters.
std::string statement_editor(thread_struct* ctx, const char* kind, const std::string& position, const char* side,
                             const sstring& statement, const sstring* params) {
  std::vector<choice> statements;
  for (int32_t i = 0; i < filter_statement_count; ++i) {
    sstring label = keyword_label(ctx, "FILTER_STATEMENT_", filter_statement_names[i]);
    CHECK_ERROR_RETURN(ctx, std::string());
    statements.push_back({label, filter_statement_names[i]});
  }
  std::vector<choice> fields = {{sstring(), sstring()}};
  add_field_choices(ctx, fields);
  auto name = [&](const char* member) { return member_name(kind, (side + std::string(member)).c_str(), position); };
  auto row = [](const std::string& label, const std::string& input) {
    return "<tr><td>" + label + ":</td><td>" + input + "</td></tr>\n";
  };
  std::string html = "<table border=\"0\">\n";
  html += row(page_text(ctx, "FILTER_ACTION"), choice_list(name("StatementType"), statements, statement));
  html += row(page_text(ctx, "FILTER_VALUE1"), text_input(name("StatementParam1"), 60, params[0]));
  html += row(page_text(ctx, "FILTER_VALUE2"), text_input(name("StatementParam2"), 60, params[1]));
  html += row(page_text(ctx, "FILTER_FIELD1"),
              choice_list(name("StatementParam3"), fields, field_text_for_choice(ctx, params[2])));
  html += row(page_text(ctx, "FILTER_FIELD2"),
              choice_list(name("StatementParam4"), fields, field_text_for_choice(ctx, params[3])));
  CHECK_ERROR_RETURN(ctx, std::string());
  html += "</table>\n";
  return html;
}

// The description as page text. The language's descriptions mark their
// line breaks with "<br>" and hold no other markup; everything else in them
// is the filter's own text, which may come from anywhere.
std::string description_html(const sstring& description) {
  std::string_view text = description.view();
  std::string html;
  for (;;) {
    size_t br = text.find("<br>");
    html += escape_html(text.substr(0, br));
    if (br == std::string_view::npos) break;
    html += "<br>";
    text.remove_prefix(br + 4);
  }
  return html;
}

void write_page(thread_struct* ctx, std::string& html) {
  add_text_to_cgi(ctx, html.c_str());
  html.clear();
  CHECK_ERROR(ctx);
}

// The heading of a part: its letter, large and bold, and the filters' help.
void write_part_heading(thread_struct* ctx, std::string& html, const char* letter) {
  html += "<tr><td valign=\"top\"><font size=\"+1\"><b>" + std::string(letter) + ":</b></font>";
  write_page(ctx, html);
  CHECK_ERROR(ctx);
  if (filter_help_link_writer writer = help_link_writer()) {
    writer(ctx, "lf", "");
    CHECK_ERROR(ctx);
  }
  html += "</td>\n<td>";
}

bool translate_label(thread_struct* ctx, sstring& text, const char* prefix, const char* keyword) {
  sstring label = keyword_label(ctx, prefix, keyword);
  CHECK_ERROR_RETURN(ctx, false);
  if (!(text == label)) return false;
  text = keyword;
  return true;
}

}  // namespace

void register_filter_editor_help_link(filter_help_link_writer writer) { help_link_writer() = writer; }

void log_filter::write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) {
  std::string html = "&nbsp;<font color=\"#808080\">[" + std::to_string(position + 1) + "]</font>";
  if (!expanded) {
    sstring description = to_text(ctx, false);
    CHECK_ERROR(ctx);
    html += "</td><td>" + description_html(description) + "\n";
    write_page(ctx, html);
    CHECK_ERROR(ctx);
    return;
  }

  std::string at = std::to_string(position);
  std::vector<choice> types;
  for (int32_t i = 0; i < filter_type_count; ++i) {
    sstring label = keyword_label(ctx, "FILTER_TYPE_", filter_type_names[i]);
    CHECK_ERROR(ctx);
    types.push_back({label, filter_type_names[i]});
  }
  std::vector<choice> operators = {{sstring(), sstring()}};
  for (int32_t i = 0; i < filter_operator_count; ++i) {
    sstring label = keyword_label(ctx, "FILTER_OP_", filter_operator_names[i]);
    CHECK_ERROR(ctx);
    operators.push_back({label, filter_operator_names[i]});
  }

  html += "</td><td bgcolor=\"#f0f0f0\"><table border=\"0\"><tr><td>\n";
  html += choice_list(member_name(kind, "type", at), types, type) + "<br>\n";
  html += "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n";
  write_part_heading(ctx, html, "A");
  CHECK_ERROR(ctx);
  html += "<table border=\"0\">\n";
  html += "<tr><td>Operation:</td><td>" +
          choice_list(member_name(kind, "expressionOperator", at), operators, expressionOperator) + "</td></tr>\n";
  std::string left = expression_editor(ctx, kind, at, "left", leftExpressionType, leftExpressionValue);
  CHECK_ERROR(ctx);
  std::string right = expression_editor(ctx, kind, at, "right", rightExpressionType, rightExpressionValue);
  CHECK_ERROR(ctx);
  html += "<tr><td>" + page_text(ctx, "FILTER_VALUE1") + ":</td><td>" + left + "</td></tr>\n";
  html += "<tr><td>" + page_text(ctx, "FILTER_VALUE2") + ":</td><td>" + right + "</td></tr>\n";
  CHECK_ERROR(ctx);
  html += "</table>\n</td></tr>\n";

  const sstring then_params[] = {thenStatementParam1, thenStatementParam2, thenStatementParam3, thenStatementParam4};
  const sstring else_params[] = {elseStatementParam1, elseStatementParam2, elseStatementParam3, elseStatementParam4};
  struct part {
    const char* letter;
    const char* side;
    const sstring& statement;
    const sstring* params;
  };
  for (const part& each : {part{"B", "then", thenStatementType, then_params},
                           part{"C", "else", elseStatementType, else_params}}) {
    write_part_heading(ctx, html, each.letter);
    CHECK_ERROR(ctx);
    std::string editor = statement_editor(ctx, kind, at, each.side, each.statement, each.params);
    CHECK_ERROR(ctx);
    html += "<font size=\"-1\">\n" + editor + "</font>\n</td></tr>\n";
  }
  html += "</table>\n</td></tr></table>\n";
  write_page(ctx, html);
  CHECK_ERROR(ctx);
}

void log_filter::set_field(thread_struct* ctx, const sstring& field_name, const sstring& value, int32_t) {
  const std::pair<const char*, sstring*> members[] = {
      {"type", &type},
      {"leftExpressionType", &leftExpressionType},
      {"leftExpressionValue", &leftExpressionValue},
      {"expressionOperator", &expressionOperator},
      {"rightExpressionType", &rightExpressionType},
      {"rightExpressionValue", &rightExpressionValue},
      {"thenStatementType", &thenStatementType},
      {"thenStatementParam1", &thenStatementParam1},
      {"thenStatementParam2", &thenStatementParam2},
      {"thenStatementParam3", &thenStatementParam3},
      {"thenStatementParam4", &thenStatementParam4},
      {"elseStatementType", &elseStatementType},
      {"elseStatementParam1", &elseStatementParam1},
      {"elseStatementParam2", &elseStatementParam2},
      {"elseStatementParam3", &elseStatementParam3},
      {"elseStatementParam4", &elseStatementParam4},
  };
  sstring* member = nullptr;
  for (const auto& [name, text] : members) {
    if (field_name == name) member = text;
  }
  if (!member) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  sstring before[std::size(members)];
  for (size_t i = 0; i < std::size(members); ++i) before[i] = *members[i].second;
  *member = value;
  normalize_texts(ctx);
  // A form posted back as it was shown changes nothing: the filter keeps
  // its compiled codes and stays open. A failed translation may have
  // changed some texts already.
  for (size_t i = 0; i < std::size(members); ++i) {
    if (!(before[i] == *members[i].second)) {
      reset();
      break;
    }
  }
  CHECK_ERROR(ctx);
}

bool log_filter::normalize_texts(thread_struct* ctx) {
  if (type == "if_a_then_b_else_c" || type == "if_a_then_b_c") {
    if (leftExpressionType.empty()) leftExpressionType = "value";
    if (rightExpressionType.empty()) rightExpressionType = "value";
  }
  bool type_translated = false;
  for (int32_t i = 0; i < filter_type_count; ++i) {
    bool translated = translate_label(ctx, type, "FILTER_TYPE_", filter_type_names[i]);
    CHECK_ERROR_RETURN(ctx, false);
    type_translated = type_translated || translated;
  }
  for (int32_t i = 0; i < filter_operator_count; ++i) {
    translate_label(ctx, expressionOperator, "FILTER_OP_", filter_operator_names[i]);
    CHECK_ERROR_RETURN(ctx, false);
  }
  for (int32_t i = 0; i < filter_expression_type_count; ++i) {
    for (sstring* operand : {&leftExpressionType, &rightExpressionType}) {
      translate_label(ctx, *operand, "FILTER_EXPRESSION_TYPE_", filter_expression_type_names[i]);
      CHECK_ERROR_RETURN(ctx, false);
    }
  }
  sstring* const field_members[] = {&leftExpressionType, &rightExpressionType, &thenStatementParam3,
                                    &elseStatementParam3, &thenStatementParam4, &elseStatementParam4};
  int32_t count = log_field_count(ctx);
  for (int32_t field = 0; field < count; ++field) {
    sstring name = log_field_name(ctx, field);
    sstring display = field_name_text(ctx, name);
    for (sstring* text : field_members) {
      if (*text == display) *text = name;
    }
  }
  for (sstring* text : field_members) {
    if (*text == "path") *text = "page";
    if (*text == "datetime") *text = "date/time";
  }
  for (int32_t i = 0; i < filter_statement_count; ++i) {
    for (sstring* statement : {&thenStatementType, &elseStatementType}) {
      translate_label(ctx, *statement, "FILTER_STATEMENT_", filter_statement_names[i]);
      CHECK_ERROR_RETURN(ctx, false);
    }
  }
  return type_translated;
}
