// The template expander: every message and page text goes through it. It
// replaces "{NAME}" references (language texts, option values, directives
// such as {PLURALIZE:...} and {IFEQUAL:...}) and "[topic]" documentation
// references until none is left, then %XX-decodes the result once. Results
// are C strings in the context's temporary pool; on failure the shared empty
// text is returned with the error standing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// How a documentation reference begins on a web page: the program's link,
// "?ho+" and the topic follow.
constexpr std::string_view documentation_link_start = "<a target=\"varnelt_docs\" href=\"";

// Nested expansions deeper than this fail with "{ERROR_EXPANSION_TOO_DEEP}":
// a language text that refers to itself.
constexpr int32_t maximum_expansion_depth = 64;

// Expansion without the final decoding.
const char* expand_template_text(thread_struct* ctx, const char* text);
// Expansion, then %XX decoding: the usual entry point.
const char* expand_and_decode_text(thread_struct* ctx, const char* text);
const char* expand_and_decode_sstring(thread_struct* ctx, const sstring& text);
// The same for a data file the program writes (a log format description):
// "[" and "]" are ordinary text, not documentation references, so that the
// file reads the same whichever road (command line, web server, CGI) wrote
// it and holds no markup.
const char* expand_and_decode_text_keeping_brackets(thread_struct* ctx, const char* text);
const char* expand_template_cstring(thread_struct* ctx, const char* text, bool decode);
const char* expand_template_sstring(thread_struct* ctx, const sstring& text, bool decode);

// Decoding alone, never expansion: for text from outside (a web query),
// whose "{...}" must not reach option values or directives.
const char* decode_without_expansion(thread_struct* ctx, const char* text);

// The text cut at every ":" outside curly brackets; fails with
// "{ERROR_MISMATCHED_BRACKETS_IFEQUAL}" when the curly brackets do not balance.
std::vector<sstring> split_directive_parts(thread_struct* ctx, const sstring& text);

// Rewrites a word by the numbered rules <rule_set>_RULE_1, _2, ... ("regexp
// -> template", $0 to $9 naming groups); the first rule that matches decides.
sstring apply_text_rules(thread_struct* ctx, const char* rule_set, const sstring& word);

// Directives whose text a higher layer makes ("{FULLLINK:...}",
// "{LOGFORMATS}", "{IMAGE:...}"), registered at start-up by prefix. The
// directive gets the text after the prefix; an error it leaves ends the
// expansion. A null directive unregisters; an unregistered one expands as a
// plain name.
using template_directive = void (*)(thread_struct* ctx, std::string_view argument, std::string& replacement);
void register_template_directive(const char* prefix, template_directive directive);

// Options named in texts, answered by the option layer: value gives the
// text of "{name}" that no language text defines, when name is the long name
// of an option a text may show; label gives the label of "[name]", an
// option's short or long name or "cat-<category>". Each returns false, and
// leaves its output alone, when the name is none of these.
struct template_option_texts {
  bool (*value)(thread_struct* ctx, std::string_view long_name, std::string& text) = nullptr;
  bool (*label)(thread_struct* ctx, std::string_view name, sstring& label) = nullptr;
};
void register_template_option_texts(const template_option_texts& texts);
// Forgets every directive and the option texts.
void reset_template_registrations();
