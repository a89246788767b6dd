/*
 * Names the country or kind of a host by its top-level domain, for plain hosts and for the hosts
 * inside referrer URLs. A lookup goes from the host's last dot to a table of 26 by 26 letter
 * pairs, built from a compiled-in list on first use. The two functions returning described_domain
 * put a one-entry memory per thread in front of this, keyed by the host and the run's language
 * texts. A description answered from that memory points into it, so it lasts until the same memory
 * takes in another host.
 */
#include "logformat/domainnames.h"

#include <cstring>
#include <memory>
#include <string>

#include "core/data_files.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "logformat/derived_log_fields.h"
#include "net/get_hostname.h"

namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }


// Names by the first two letters of a top-level domain: [0] for the
// two-letter domain, [1] for longer ones (null: as [0]).
struct domain_names {
  const char* names[26][26][2] = {};
};

const domain_names& domain_table() {
  // The language runs this initialiser once, even when threads meet here, and later calls read the
  // table without a lock. Without the list file the table stays all null, so no domain has a name.
  static const domain_names table = [] {
    domain_names made;
    const data_file* file = find_data_file("lists/TopLevelDomains.txt");
    if (!file) return made;
    for (unsigned long i = 0; i < file->line_count; ++i) {
      const char* line = file->lines[i];
      if (!is_lower(line[0]) || !is_lower(line[1])) continue;
      bool longer = line[2] == '+';
      const char* name = line + (longer ? 3 : 2);
      if (*name != ' ') continue;
      // The name is not copied: the table points into the list's line. "co+ Commercial" would go
      // to [2][14][1], where "com" finds it, and "co Colombia" to [2][14][0].
      made.names[line[0] - 'a'][line[1] - 'a'][longer ? 1 : 0] = name + 1;
    }
    return made;
  }();
  return table;
}

}  // namespace

const char* top_level_domain_name(std::string_view domain) {
  if (domain.size() < 2) return nullptr;
  char first = to_lower(domain[0]);
  char second = to_lower(domain[1]);
  if (!is_lower(first) || !is_lower(second)) return nullptr;
  const char* const* names = domain_table().names[first - 'a'][second - 'a'];
  if (domain.size() > 2 && names[1]) return names[1];
  return names[0];
}

const char* domain_description(thread_struct* ctx, const char* host, bool append_domain, bool describe_addresses) {
  const char* last_dot = std::strrchr(host, '.');
  if (!last_dot) return nullptr;
  if (is_dotted_quad(host)) {
    if (!describe_addresses) return nullptr;
    const derived_field_texts* texts = load_derived_field_texts(ctx);
    CHECK_ERROR_RETURN(ctx, nullptr);
    // Points into the run's texts, not into the temporary pool.
    return texts->ip_address.c_str();
  }
  std::string_view domain(last_dot + 1);
  const char* name = top_level_domain_name(domain);
  if (!name) return nullptr;
  if (!append_domain) return name;
  // name + " (" + the domain in lower case + ")"
  size_t name_length = std::strlen(name);
  // "Germany (de)" is 7 + 2 + 3 = 12 characters; the closing NUL is not counted.
  size_t length = name_length + domain.size() + 3;
  char* result = temp_alloc_aligned(ctx, static_cast<uint32_t>(length));
  CHECK_ERROR_RETURN(ctx, nullptr);
  if (!result) return nullptr;
  std::memcpy(result, name, name_length);
  char* out = result + name_length;
  *out++ = ' ';
  *out++ = '(';
  for (char c : domain) *out++ = to_lower(c);
  *out++ = ')';
  *out = '\0';
  return result;
}

namespace {

// The description of the last host a thread asked about: lines in a row
// often come from one visitor, and a site's pages refer to one another.
struct remembered_description {
  // The texts it was made with, held so that their address cannot come back
  // as another run's.
  std::shared_ptr<const derived_field_texts> texts;
  std::string host;
  std::string description;
  bool described = false;  // false: the host has none (null)

  bool holds(const derived_field_texts* current, std::string_view asked) const {
    return texts.get() == current && host == asked;
  }
  described_domain answer() const {
    return described ? described_domain{description.c_str(), description.size(), holds_percent} : described_domain{};
  }
  void remember(thread_struct* ctx, std::string_view asked, const char* found) {
    if (texts.get() != ctx->run_state->derived_texts.load(std::memory_order_acquire)) {
      texts = ctx->run_state->derived_texts_holder;
    }
    host.assign(asked);
    // When nothing was found, description and holds_percent keep their old values; answer()
    // ignores them while described is false.
    described = found != nullptr;
    if (found) {
      description.assign(found);
      holds_percent = description.find('%') != std::string::npos;
    }
  }
  bool holds_percent = false;
};
// Kept apart so that a line's host and its referrer's host do not push each other out, nor end the
// life of each other's text.
thread_local remembered_description last_host;
thread_local remembered_description last_referrer_host;

}  // namespace

const char* host_domain_description(thread_struct* ctx, const char* host) {
  return host_domain_described(ctx, host).text;
}

const char* referrer_domain_description(thread_struct* ctx, const char* referrer) {
  return referrer_domain_described(ctx, referrer).text;
}

described_domain host_domain_described(thread_struct* ctx, const char* host) {
  const derived_field_texts* texts = load_derived_field_texts(ctx);
  CHECK_ERROR_RETURN(ctx, described_domain());
  remembered_description& last = last_host;
  if (last.holds(texts, host)) return last.answer();
  const char* description = domain_description(ctx, host, true, true);
  // An error leaves here before remember(), or the null that comes with it would be kept as "this
  // host has no description".
  CHECK_ERROR_RETURN(ctx, described_domain());
  last.remember(ctx, host, description);
  return last.answer();
}

described_domain referrer_domain_described(thread_struct* ctx, const char* referrer) {
  const derived_field_texts* texts = load_derived_field_texts(ctx);
  CHECK_ERROR_RETURN(ctx, described_domain());
  // As its C text: up to a NUL it might hold.
  auto language_text = [](const derived_field_text& text) {
    size_t length = std::strlen(text.c_str());
    // The stored flag covers the whole text; if a NUL cuts it short, the '%' might lie behind the
    // cut, so the visible part is searched instead.
    bool holds_percent = length == text.view().size() ? text.holds_percent
                                                       : std::memchr(text.c_str(), '%', length) != nullptr;
    return described_domain{text.c_str(), length, holds_percent};
  };
  if (referrer[0] == '(' && texts->no_referrer == referrer) return language_text(texts->no_referrer);
  const char* scheme_end = std::strstr(referrer, "://");
  if (!scheme_end) return language_text(texts->not_an_url);
  const char* host_start = scheme_end + 3;
  const char* host_end = std::strchr(host_start, '/');
  if (!host_end) return language_text(texts->not_an_url);
  std::string_view host_text(host_start, static_cast<size_t>(host_end - host_start));
  remembered_description& last = last_referrer_host;
  if (last.holds(texts, host_text)) return last.answer();
  // domain_description needs a NUL at the host's end, where the referrer has its "/". The copy
  // waits until the memory has missed, so a repeated host costs no pool space.
  const char* host = temp_copy_bytes(ctx, host_start, static_cast<int32_t>(host_text.size()));
  CHECK_ERROR_RETURN(ctx, described_domain());
  const char* description = domain_description(ctx, host, true, true);
  CHECK_ERROR_RETURN(ctx, described_domain());
  last.remember(ctx, host_text, description);
  return last.answer();
}
