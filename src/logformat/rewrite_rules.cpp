/*
 * Loads a list of rewrite rules from a file and runs texts through it. The constructor finds the
 * file, reads its text and hands it to the option interpreter, which passes directives to the
 * registered reader; that reader is a plain function, so the list being filled travels in the
 * thread context. Each complete directive becomes one rule, appended in file order. Applying feeds
 * a text through the rules, where a later rule sees what the last matching one produced. The
 * reader has to be registered before a list is constructed.
 */
#include "logformat/rewrite_rules.h"

#include "config/read_config_file.h"
#include "config/reconfigure.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/thread_struct.h"

namespace {

void read_rewrite_rule_directive(thread_struct* ctx, token_position& position, token_position end,
                                 const char* description) {
  rewrite_rules* list = ctx->rewrite_rules_being_read;
  // Null when a directive arrives while no reading_scope is in force.
  if (!list) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  list->parse_directive(ctx, position, end);
  CHECK_ERROR(ctx);
}

// Restores the context's list being read however the reading ends.
class reading_scope {
 public:
  reading_scope(thread_struct* ctx, rewrite_rules* list) : ctx_(ctx), saved_(ctx->rewrite_rules_being_read) {
    ctx->rewrite_rules_being_read = list;
  }
  ~reading_scope() { ctx_->rewrite_rules_being_read = saved_; }
  reading_scope(const reading_scope&) = delete;
  reading_scope& operator=(const reading_scope&) = delete;

 private:
  thread_struct* ctx_;
  rewrite_rules* saved_;
};

}  // namespace

// The fallback path is returned without a test here, so the caller has to check that the file
// exists.
sstring rewrite_rule_file_path(const sstring& file_name) {
  if (file_exists(file_name)) return file_name;
  return info_directory_file("RewriteRules/" + file_name);
}

rewrite_rules::rewrite_rules(thread_struct* ctx, const sstring& file_name) {
  sstring path = rewrite_rule_file_path(file_name);
  if (is_directory(path)) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_CONFIG_FILE_IS_DIRECTORY}");
    return;
  }
  if (!file_exists(path)) {
    set_literal_language_variable(ctx, "PARAM1", path);
    set_literal_language_variable(ctx, "PARAM2", path);
    RAISE_ERROR(ctx, "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}");
    return;
  }
  sstring text;
  read_file_text(ctx, path, text);
  CHECK_ERROR(ctx);
  // Has to stand before the interpreter runs, since read_rewrite_rule_directive finds this list
  // only through ctx.
  reading_scope scope(ctx, this);
  execute_config_text(ctx, text, path.c_str(), source_rewrite_rules);
  CHECK_ERROR(ctx);
}

void rewrite_rules::parse_directive(thread_struct* ctx, token_position& position, token_position end) {
  const sstring& word = *position;
  // Testing for a following token before each step keeps position from reaching end. This test
  // comes before the word is checked, so a lone unknown word is reported as an unexpected end.
  if (position + 1 == end) {
    RAISE_ERROR(ctx, "{ERROR_UNEXPECTED_EOF_IN_REWRITE_FILE}");
    return;
  }
  if (!(word == "RewriteRule")) {
    set_literal_language_variable(ctx, "PARAM1", word);
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_REWRITE_RULE_TYPE}");
    return;
  }
  const sstring& expression = *++position;
  if (position + 1 == end) {
    RAISE_ERROR(ctx, "{ERROR_UNEXPECTED_EOF_IN_REWRITE_FILE}");
    return;
  }
  const sstring& replacement = *++position;
  if (position + 1 == end) {
    RAISE_ERROR(ctx, "{ERROR_UNEXPECTED_EOF_IN_REWRITE_FILE}");
    return;
  }
  const sstring& flags = *++position;
  bool last;
  if (flags == "[L]") {
    last = true;
  } else if (flags == "[]" || flags.empty()) {
    last = false;
  } else {
    set_literal_language_variable(ctx, "PARAM1", flags);
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_OPTIONS_IN_REWRITE_FILE}");
    return;
  }
  auto rule = std::make_unique<rewrite_rule>(ctx, expression, replacement, last);
  // A rule whose expression failed to compile is dropped here and does not enter the list.
  CHECK_ERROR(ctx);
  rules.push_back(std::move(rule));
}

bool rewrite_rules::apply(thread_struct* ctx, const char* text, std::string& result) const {
  bool matched = false;
  // The current text between rules, per thread.
  thread_local std::string current;
  // Copied first, so text may point into result.
  current.assign(text);
  for (const auto& rule : rules) {
    bool rule_matched = rule->apply(ctx, current.c_str(), result);
    if (has_error(ctx)) {
      append_error_trace(ctx, __FILE__, __LINE__);
      return false;
    }
    if (!rule_matched) continue;
    // The rule's output is already in result. With "a" to "b" flagged "[]" and then "b" to "c"
    // flagged "[L]", the text "a" becomes "b" in current, and the second rule returns with "c".
    if (rule->last) return true;
    matched = true;
    // Makes this output the next rule's input without a copy; result is left with the older text,
    // so the end of the loop has to assign it again.
    current.swap(result);
  }
  if (matched) result.assign(current);
  return matched;
}

void register_rewrite_rule_reader() {
  register_config_directive_reader(source_rewrite_rules, read_rewrite_rule_directive);
}
