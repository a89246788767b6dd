// The rules of one rewrite-rule file, tried in file order to rewrite a field
// value (the filter statement rewrite_field_using_rules). The file is option
// text of the rewrite-rule kind: directives "RewriteRule <regular
// expression> <replacement> <flags>", flags "[L]" (stop after this rule),
// "[]" or "". A bare file name is looked for in "RewriteRules" of the data
// directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "core/sstring.h"
#include "logformat/rewrite_rule.h"

struct thread_struct;

class rewrite_rules {
 public:
  // Reads the file; an error stays in ctx and the list keeps the rules read
  // before it.
  rewrite_rules(thread_struct* ctx, const sstring& file_name);
  rewrite_rules(const rewrite_rules&) = delete;
  rewrite_rules& operator=(const rewrite_rules&) = delete;

  // True when a rule matched, with the rewritten text in result; false when
  // none did (also on failure, with the error standing).
  // Several threads may apply the same rules at once.
  bool apply(thread_struct* ctx, const char* text, std::string& result) const;
  // One directive from position (its word) to its flags token, where
  // position is left; the rule is appended.
  void parse_directive(thread_struct* ctx, token_position& position, token_position end);

  std::vector<std::unique_ptr<rewrite_rule>> rules;
};

// The file that a rule-file name stands for: the name itself when it names
// a file, else the name in "RewriteRules" of the data directory.
sstring rewrite_rule_file_path(const sstring& file_name);

// Plugs the directive reader into the option interpreter's rewrite-rule
// kind. Once at start-up.
void register_rewrite_rule_reader();
