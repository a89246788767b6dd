// Descriptions of host names by their top-level domain ("Germany (de)",
// "Commercial (com)") for the domain description and referrer description
// log fields, and the report tables that name a host's domain. The table of
// domains is compiled in (data/lists/TopLevelDomains.txt).
#pragma once

#include <cstddef>
#include <string_view>

struct thread_struct;

// The name of a top-level domain (any case), decided by its first two
// letters: a few keys name longer domains apart ("co" Colombia, "com"
// Commercial), every other longer domain takes its two letters' name
// ("travel" is Turkey). Null when the two letters name nothing.
const char* top_level_domain_name(std::string_view domain);

// The name of the host's top-level domain, with " (" + domain + ")" after it
// when append_domain is set; for a dotted quad the run's IP_ADDRESS text when
// describe_addresses is set, else null. Null for a host without a dot or with
// an unknown domain. The text lies in the temporary pool.
const char* domain_description(thread_struct* ctx, const char* host, bool append_domain, bool describe_addresses);

// domain_description of the host with both flags, for the domain
// description field. The text is valid until the thread's next call.
const char* host_domain_description(thread_struct* ctx, const char* host);

// The description of the host of a referrer URL ("scheme://host/..."): the
// NO_REFERRER text as it is, NOT_AN_URL for a text without "://" and a "/"
// after it, else domain_description of the host with both flags (null when
// that has none). Errors of the language texts pass up (null). The text is
// valid until the thread's next call.
//
// Both remember the last host each thread described.
const char* referrer_domain_description(thread_struct* ctx, const char* referrer);

// The two above with the description's length and whether it holds a '%',
// for the derived fields (text null: none).
struct described_domain {
  const char* text = nullptr;
  size_t length = 0;
  bool holds_percent = false;
};
described_domain host_domain_described(thread_struct* ctx, const char* host);
described_domain referrer_domain_described(thread_struct* ctx, const char* referrer);
