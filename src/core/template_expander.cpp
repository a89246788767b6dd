/*
 * Expands bracketed references in a text by a recursive scan. The expander copies plain text to
 * the output, hands the content of each outermost bracket pair to an evaluate method, and has
 * settle expand what comes back until no reference remains. Evaluators may call the scan again for
 * nested references, so a per-thread counter bounds the recursion. Failures travel as false with
 * the error standing in the context, and the public functions turn them into the shared empty
 * string. Percent-decoding of the result waits until the expansion is complete, which lets encoded
 * brackets pass through it as plain text.
 */
#include "core/template_expander.h"

#include <boost/regex.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/config_struct.h"
#include "core/docs.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/temp_string.h"
#include "core/text_encoding.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"

namespace {

constexpr size_t none = std::string_view::npos;
constexpr size_t rule_group_capacity = 1000;  // the whole match and 999 subexpressions
constexpr size_t too_deep_shown_length = 60;

// Folds A to Z only, so bytes outside ASCII must be identical to compare equal.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Text placed into a message parameter is %XX-encoded, so that the message's
// own expansion shows it as it is instead of expanding it again.
sstring protected_text(thread_struct* ctx, std::string_view text) {
  return percent_encode_all(ctx, std::string(text).c_str());
}

struct registered_directive {
  std::string prefix;
  template_directive directive;
};

// Built at the first call, so registering also works during static initialisation. No lock guards
// the list: registration must be over before other threads expand.
std::vector<registered_directive>& directives() {
  static std::vector<registered_directive> list;
  return list;
}

template_option_texts& option_texts() {
  static template_option_texts texts;
  return texts;
}

void decode_in_place(std::string& text) {
  if (text.find('%') == std::string::npos) return;
  // Decoding writes over the encoded bytes, and the resize drops what is left over behind the
  // shorter result.
  text.resize(url_decode_in_place(text.data()));
}

// The copy ends at the first NUL, so a NUL produced by decoding cuts the text there.
const char* to_temp(thread_struct* ctx, const std::string& text) {
  const char* copy = temp_copy_bytes(ctx, text.data(), static_cast<int32_t>(text.size()));
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  return copy;
}

// Nested expansions of this thread, counted across every entry point: a
// documentation title may bring its own expansion back in.
thread_local int32_t expansion_nesting = 0;

// Counting down in the destructor keeps the count right on each early return of expand.
struct nesting_guard {
  nesting_guard() { ++expansion_nesting; }
  ~nesting_guard() { --expansion_nesting; }
};

class expander {
 public:
  // Without documentation references, "[" and "]" are ordinary text.
  expander(thread_struct* ctx, bool documentation_references)
      : ctx_(ctx), documentation_references_(documentation_references) {}

  // Appends the expansion of text to out. False, with the error standing,
  // on any failure.
  bool expand(std::string_view text, std::string& out);

 private:
  // Must agree with what expand treats as a reference. If "[" counted here while documentation
  // references are off, expand would leave it in place and settle would repeat until it failed as
  // too deep.
  bool has_reference(std::string_view text) const {
    return text.find_first_of(documentation_references_ ? "[{" : "{") != none;
  }
  bool too_deep(std::string_view text);
  // Expands the replacement again until it holds no reference.
  bool settle(std::string& replacement);
  // Clears out before text is read, so text must not be a view into out.
  bool expand_whole(std::string_view text, std::string& out) {
    out.clear();
    return expand(text, out);
  }
  bool evaluate_name(std::string_view name, std::string& replacement);
  bool evaluate_plain_name(std::string_view name, std::string& replacement);
  bool evaluate_rule_directive(std::string_view name, size_t prefix_length, const char* rule_set,
                               std::string& replacement);
  bool evaluate_if_defined(std::string_view name, std::string& replacement);
  bool evaluate_if_equal(std::string_view name, std::string& replacement);
  bool evaluate_documentation_reference(std::string_view content, std::string& replacement);
  bool expand_parts(std::vector<sstring>& parts);
  // For calls that report through the context instead of a return value: tests for a standing
  // error and, if there is one, adds the caller's place to its trace.
  bool failed(const char* file, int32_t line) {
    if (!has_error(ctx_)) return false;
    append_error_trace(ctx_, file, line);
    return true;
  }

  thread_struct* ctx_;
  bool documentation_references_;
};

// Shows at most 60 bytes of the text, followed by "..." when it was cut. Returns false so that a
// caller can return its result directly.
bool expander::too_deep(std::string_view text) {
  std::string shown(text.substr(0, too_deep_shown_length));
  if (text.size() > too_deep_shown_length) shown += "...";
  set_language_variable(ctx_, "PARAM1", protected_text(ctx_, shown));
  set_language_variable(ctx_, "PARAM2", std::to_string(maximum_expansion_depth));
  RAISE_ERROR(ctx_, "{ERROR_EXPANSION_TOO_DEEP}");
  return false;
}

// Works on the outermost brackets only: in "{A{B}}" the evaluator gets "A{B}" and deals with the
// inner pair itself. On failure out may already hold part of the expansion and must be thrown
// away.
bool expander::expand(std::string_view text, std::string& out) {
  nesting_guard nesting;
  if (expansion_nesting > maximum_expansion_depth) {
    too_deep(text);
    return false;
  }
  // Start of the plain text not yet copied to out. It moves to an opening bracket when one is met
  // and past the closing one after evaluation.
  size_t copy_mark = 0;
  // Counts only the kind of bracket that opened the reference. At most one of curly_start and
  // square_start is set, so "[" inside curly brackets and "{" inside square ones are plain content
  // here.
  int32_t open_depth = 0;
  size_t curly_start = none;
  size_t square_start = none;
  std::string replacement;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '[' && curly_start == none && documentation_references_) {
      if (open_depth == 0) {
        out.append(text.substr(copy_mark, i - copy_mark));
        copy_mark = i;
        square_start = i;
      }
      ++open_depth;
    } else if (c == '{' && square_start == none) {
      if (open_depth == 0) {
        out.append(text.substr(copy_mark, i - copy_mark));
        copy_mark = i;
        curly_start = i;
      }
      // A closing bracket with no open reference of its kind is not counted and stays in the text
      // as it is.
      ++open_depth;
    } else if (c == '}' && curly_start != none) {
      if (--open_depth == 0) {
        // The language is needed for curly references alone, so a text without any is expanded
        // without loading it.
        ensure_language_loaded(ctx_);
        if (failed(__FILE__, __LINE__)) return false;
        std::string_view name = text.substr(curly_start + 1, i - curly_start - 1);
        curly_start = none;
        if (!evaluate_name(name, replacement)) return false;
        copy_mark = i + 1;
      }
    } else if (c == ']' && square_start != none) {
      if (--open_depth == 0) {
        std::string_view content = text.substr(square_start + 1, i - square_start - 1);
        square_start = none;
        if (!evaluate_documentation_reference(content, replacement)) return false;
        copy_mark = i + 1;
      }
    }
    if (!replacement.empty()) {
      if (!settle(replacement)) return false;
      out += replacement;
      // Evaluators may leave replacement untouched to produce nothing, which works only because it
      // is empty again before the next reference.
      replacement.clear();
    }
  }
  // Reached with an open bracket, as in "{A" or "{A{B}", where the inner "}" only brings the depth
  // back to 1.
  if (open_depth != 0) {
    RAISE_ERROR(ctx_, "{ERROR_MISMATCHED_BRACKETS}");
    return false;
  }
  out.append(text.substr(copy_mark));
  return true;
}

bool expander::settle(std::string& replacement) {
  std::string next;
  // The nesting limit does not count repeated passes at one level, so they have a limit of their
  // own: rounds 0 to 64 run, and a reference still left after them is an error.
  for (int32_t round = 0; has_reference(replacement); ++round) {
    if (round > maximum_expansion_depth) return too_deep(replacement);
    // The result goes into a second string, because expanding into replacement would clear the
    // text being read.
    if (!expand_whole(replacement, next)) return false;
    replacement.swap(next);
  }
  return true;
}

bool expander::evaluate_name(std::string_view name, std::string& replacement) {
  auto rest_after = [&](std::string_view prefix) { return name.substr(prefix.size()); };
  // Registered directives come before the built-in ones, and the first matching prefix in
  // registration order wins. A short prefix registered early therefore hides a longer one that
  // begins with it.
  for (const registered_directive& entry : directives()) {
    if (!name.starts_with(entry.prefix)) continue;
    entry.directive(ctx_, rest_after(entry.prefix), replacement);
    return !failed(__FILE__, __LINE__);
  }
  if (name.starts_with("QUOTEVAR:")) {
    // The name is looked up as written; brackets inside it are not expanded first.
    sstring value = get_language_text(ctx_, sstring(rest_after("QUOTEVAR:")));
    if (failed(__FILE__, __LINE__)) return false;
    replacement = percent_encode_all(ctx_, value.c_str());
  } else if (name.starts_with("QUOTE:")) {
    // The text is encoded without being expanded, so {QUOTE:{X}} shows "{X}" after the final
    // decoding.
    replacement = percent_encode_all(ctx_, std::string(rest_after("QUOTE:")).c_str());
  } else if (name.starts_with("PLURALIZE:")) {
    return evaluate_rule_directive(name, std::strlen("PLURALIZE:"), "PLURALIZE", replacement);
  } else if (name.starts_with("CAPITALIZE:")) {
    return evaluate_rule_directive(name, std::strlen("CAPITALIZE:"), "CAPITALIZE", replacement);
  } else if (name.starts_with("FAQ:")) {
    set_language_variable(ctx_, "FAQPAGENAME", sstring(rest_after("FAQ:")));
    if (failed(__FILE__, __LINE__)) return false;
    // FAQ_ENTRY is expanded only after FAQPAGENAME is set, so that its text can refer to the page
    // name.
    if (!expand_whole("{FAQ_ENTRY}", replacement)) return false;
    decode_in_place(replacement);
  } else if (name.starts_with("STARTFORM")) {
    // Until the response sink exists the opening tag is made directly; the
    // form-start hook adds nothing yet.
    replacement = std::string("<form action=\"") + program_link_name(ctx_).c_str() + "\" method=\"POST\">\n";
  } else if (name.starts_with("IFDEFINED:")) {
    return evaluate_if_defined(name, replacement);
  } else if (name.starts_with("IFEQUAL:")) {
    return evaluate_if_equal(name, replacement);
  } else {
    return evaluate_plain_name(name, replacement);
  }
  return true;
}

// Tries a language text first, then an option value. A name known to neither stands for itself, so
// {foo} becomes "foo" without an error.
bool expander::evaluate_plain_name(std::string_view name, std::string& replacement) {
  std::string resolved(name);
  // Expands from name, not from resolved, which is cleared as the output. This is how a name can
  // be put together from other references.
  if (has_reference(resolved) && !expand_whole(name, resolved)) return false;
  bool defined = language_variable_defined(ctx_, resolved);
  if (failed(__FILE__, __LINE__)) return false;
  if (defined) {
    sstring text = get_language_text(ctx_, resolved);
    if (failed(__FILE__, __LINE__)) return false;
    replacement = text.str();
    return true;
  }
  if (option_texts().value && option_texts().value(ctx_, resolved, replacement)) return true;
  replacement = resolved;
  return true;
}

// Expands the name together with its prefix and cuts the prefix off afterwards. The prefix holds
// no bracket, so it comes through unchanged and prefix_length still fits: "PLURALIZE:{X}" with X
// as "hit" gives "PLURALIZE:hit", and the word starts at 10.
bool expander::evaluate_rule_directive(std::string_view name, size_t prefix_length, const char* rule_set,
                                       std::string& replacement) {
  std::string whole;
  if (!expand(name, whole)) return false;
  sstring word = whole.size() > prefix_length ? sstring(whole.substr(prefix_length)) : sstring();
  sstring result = apply_text_rules(ctx_, rule_set, word);
  if (failed(__FILE__, __LINE__)) return false;
  replacement = result.str();
  return true;
}

// Runs after the split, so a colon that comes out of an expanded value does not cut a part in two.
bool expander::expand_parts(std::vector<sstring>& parts) {
  std::string expanded;
  for (sstring& part : parts) {
    if (!expand_whole(part.view(), expanded)) return false;
    part = sstring(expanded);
  }
  return true;
}

bool expander::evaluate_if_defined(std::string_view name, std::string& replacement) {
  // The prefix is split along with the rest: "IFDEFINED:X:text" gives "IFDEFINED", "X" and "text",
  // hence the indexes 1 and 2. A fourth part or later ones are not used.
  std::vector<sstring> parts = split_directive_parts(ctx_, sstring(name));
  if (failed(__FILE__, __LINE__)) return false;
  if (!expand_parts(parts)) return false;
  // With fewer than three parts there is nothing to produce.
  if (parts.size() < 3) return true;
  bool defined = language_variable_defined(ctx_, parts[1]);
  if (failed(__FILE__, __LINE__)) return false;
  // An undefined name leaves replacement empty, and the reference vanishes from the text.
  if (defined) replacement = parts[2].str();
  return true;
}

bool expander::evaluate_if_equal(std::string_view name, std::string& replacement) {
  // Here the prefix is cut off first, so the operands are parts 0 and 1 and the two outcomes parts
  // 3 and 5. Parts 2 and 4 must be there for the count, but their content is not checked.
  std::vector<sstring> parts = split_directive_parts(ctx_, sstring(name.substr(std::strlen("IFEQUAL:"))));
  if (failed(__FILE__, __LINE__)) return false;
  if (parts.size() != 6) {
    set_language_variable(ctx_, "PARAM1", protected_text(ctx_, name));
    set_language_variable(ctx_, "PARAM2", std::to_string(parts.size()));
    RAISE_ERROR(ctx_, "{ERROR_IFEQUAL}");
    return false;
  }
  // Both outcomes are expanded before the comparison, so an error in the one not chosen fails the
  // directive too.
  if (!expand_parts(parts)) return false;
  bool equal = equal_ignoring_case(parts[0].view(), parts[1].view());
  replacement = (equal ? parts[3] : parts[5]).str();
  return true;
}

bool expander::evaluate_documentation_reference(std::string_view content, std::string& replacement) {
  // Marks a label not found yet. If no lookup below replaces it, the topic itself in double quotes
  // becomes the label.
  sstring label = "ERROR";
  // Only the all-lower and all-upper spellings count; "Docs-" goes on to the option labels.
  if (content.starts_with("docs-") || content.starts_with("DOCS-")) {
    label = get_docs_page_text(ctx_, sstring(content.substr(5)), true);
    if (failed(__FILE__, __LINE__)) return false;
  }
  if (content.starts_with("faq-") || content.starts_with("FAQ-")) {
    label = get_faq_page_text(ctx_, sstring(content.substr(4)), true);
    if (failed(__FILE__, __LINE__)) return false;
  } else if (option_texts().label) {
    option_texts().label(ctx_, content, label);
    if (failed(__FILE__, __LINE__)) return false;
  }
  if (label == "ERROR") label = sstring("\"") + sstring(content) + "\"";

  globals_struct* run = ctx_->run_state;
  config_struct* config = ctx_->config;
  // Without a configuration no link is made. While statistics are viewed, links need
  // show_docs_links_in_stats.
  bool links_wanted =
      config && (config->show_docs_links_in_stats || !(config->configuration_mode == "view_statistics"));
  if (run->cgi_mode && run->online && links_wanted) {
    // The link carries the full topic, prefix included: docs-intro is looked up as "intro" but
    // linked as "?ho+docs-intro".
    replacement = std::string(documentation_link_start) + run->program_link_base.c_str() + "?ho+" +
                  std::string(content) + "\">" + label.c_str() + "</a>";
  } else if (run->online) {
    replacement = std::string("\"") + label.c_str() + "\"";
  } else {
    replacement = label.str();
  }
  return true;
}

const char* expand_to_temp(thread_struct* ctx, std::string_view text, bool decode,
                           bool documentation_references = true) {
  std::string result;
  if (!expander(ctx, documentation_references).expand(text, result)) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return temp_empty_string;
  }
  // Decoding before this point would turn encoded brackets into real ones and have them expanded.
  if (decode) decode_in_place(result);
  return to_temp(ctx, result);
}

}  // namespace

// A prefix registered again keeps its place in the list, and with it its precedence. A null
// directive for an unknown prefix does nothing.
void register_template_directive(const char* prefix, template_directive directive) {
  auto& list = directives();
  for (auto entry = list.begin(); entry != list.end(); ++entry) {
    if (entry->prefix != prefix) continue;
    if (directive) {
      entry->directive = directive;
    } else {
      // Erasing invalidates the loop's iterator, so the function has to return right after it.
      list.erase(entry);
    }
    return;
  }
  if (directive) list.push_back({prefix, directive});
}

// Replaces both functions at once; one left null switches its lookup off.
void register_template_option_texts(const template_option_texts& texts) { option_texts() = texts; }

void reset_template_registrations() {
  directives().clear();
  option_texts() = template_option_texts();
}

const char* expand_template_text(thread_struct* ctx, const char* text) { return expand_to_temp(ctx, text, false); }

const char* expand_and_decode_text(thread_struct* ctx, const char* text) { return expand_to_temp(ctx, text, true); }

const char* expand_and_decode_text_keeping_brackets(thread_struct* ctx, const char* text) {
  return expand_to_temp(ctx, text, true, false);
}

const char* expand_and_decode_sstring(thread_struct* ctx, const sstring& text) {
  return expand_to_temp(ctx, text.view(), true);
}

const char* expand_template_cstring(thread_struct* ctx, const char* text, bool decode) {
  return expand_to_temp(ctx, text, decode);
}

const char* expand_template_sstring(thread_struct* ctx, const sstring& text, bool decode) {
  return expand_to_temp(ctx, text.view(), decode);
}

const char* decode_without_expansion(thread_struct* ctx, const char* text) {
  std::string result(text);
  decode_in_place(result);
  return to_temp(ctx, result);
}

// "a:{b:c}:d" gives "a", "{b:c}" and "d". An empty text gives one empty part, so an empty list
// means failure. Square brackets do not protect a colon.
std::vector<sstring> split_directive_parts(thread_struct* ctx, const sstring& text) {
  std::vector<sstring> parts;
  std::string_view view = text.view();
  int32_t depth = 0;
  size_t part_start = 0;
  for (size_t i = 0; i < view.size(); ++i) {
    char c = view[i];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // A "}" too many leaves depth at -1, and the check after the loop reports it like a missing
      // one.
      if (--depth < 0) break;
    } else if (c == ':' && depth == 0) {
      parts.emplace_back(view.substr(part_start, i - part_start));
      part_start = i + 1;
    }
  }
  if (depth != 0) {
    RAISE_ERROR(ctx, "{ERROR_MISMATCHED_BRACKETS_IFEQUAL}");
    return {};
  }
  parts.emplace_back(view.substr(part_start));
  return parts;
}

// For the rule "(.*)y$ -> $1ies" and the word "city", the arrow is at 6, the template "$1ies"
// starts at 10, group 1 is "cit" and the result is "cities". The result is the filled template
// alone: parts of the word outside the groups used are dropped.
sstring apply_text_rules(thread_struct* ctx, const char* rule_set, const sstring& word) {
  for (int32_t n = 1;; ++n) {
    sstring rule_name = sstring(rule_set) + "_RULE_" + std::to_string(n).c_str();
    bool defined = language_variable_defined(ctx, rule_name);
    CHECK_ERROR_RETURN(ctx, sstring());
    // The first missing number ends the search, so rules must be numbered without gaps. A word
    // that no rule matches comes back unchanged.
    if (!defined) return word;
    sstring rule = get_language_text(ctx, rule_name);
    CHECK_ERROR_RETURN(ctx, sstring());
    int32_t arrow = rule.find(" -> ");
    if (arrow < 0) {
      RAISE_ERROR(ctx, std::string("No -> found in ") + rule_name.c_str());
      return sstring();
    }
    sstring expression = rule.substr(0, arrow);
    sstring pattern = rule.substr_from(arrow + 4);

    std::vector<regmatch_t> groups(rule_group_capacity);
    bool matched;
    {
      // The compiled rules are shared by all threads, so the lock covers lookup, insertion and the
      // match itself.
      thread_lock_guard guard(ctx, regex_lock());
      // A rule is compiled at its first use and kept for the run: a report
      // applies the same few rules to every word it shows.
      static auto* compiled_rules = new std::unordered_map<std::string, regex_t>();
      // The key is the expression alone, so rule sets that use the same expression share one
      // compiled form.
      std::string key(expression.view());
      auto found = compiled_rules->find(key);
      if (found == compiled_rules->end()) {
        regex_t compiled;
        if (regcomp(&compiled, expression.c_str(), REG_EXTENDED) != 0) {
          RAISE_ERROR(ctx,
                      std::string("Invalid regular expression in ") + rule_set + " rules (" + expression.c_str() + ")");
          return sstring();
        }
        // The map's copy takes over the storage that regcomp allocated, so compiled must not be
        // released with regfree here.
        found = compiled_rules->emplace(std::move(key), compiled).first;
      }
      matched = regexec(&found->second, word.c_str(), groups.size(), groups.data(), 0) == 0;
    }
    if (!matched) continue;

    // A "$" of the word must not be taken for a group reference of the
    // pattern: it travels as byte 1 and is put back at the end.
    std::string subject = word.str();
    // One byte replaces one byte, so the group offsets found in word are valid in subject as well.
    for (char& c : subject) {
      if (c == '$') c = '\x01';
    }
    std::string result;
    std::string_view text = pattern.view();
    for (size_t i = 0; i < text.size(); ++i) {
      // Only one digit is read: "$12" is group 1 followed by "2". A "$" without a digit after it
      // is copied as it stands.
      if (text[i] == '$' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
        const regmatch_t& group = groups[static_cast<size_t>(text[i + 1] - '0')];
        // A group that took no part in the match gives nothing.
        if (group.rm_so >= 0 && group.rm_eo >= group.rm_so) {
          result.append(subject, static_cast<size_t>(group.rm_so), static_cast<size_t>(group.rm_eo - group.rm_so));
        }
        ++i;
      } else {
        result += text[i];
      }
    }
    for (char& c : result) {
      if (c == '\x01') c = '$';
    }
    return sstring(std::move(result));
  }
}
