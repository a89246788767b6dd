#include "logformat/filter_regexp.h"

#include <boost/regex.h>

#include <vector>

#include "config/language_module.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"

filter_regexp::~filter_regexp() { release(); }

void filter_regexp::compile(thread_struct* ctx, const char* expression, const char* shown_source) {
  release();
  auto* compiled = new regex_t();
  int result;
  {
    thread_lock_guard guard(ctx, regex_lock());
    result = regcomp(compiled, expression, REG_EXTENDED);
  }
  if (result != 0) {
    delete compiled;
    set_language_variable(ctx, "PARAM1", shown_source);
    RAISE_ERROR(ctx, "{ERROR_COMPILING_REGEXP}");
    return;
  }
  compiled_ = compiled;
}

bool filter_regexp::search(thread_struct* ctx, const char* text) const {
  if (!compiled_) return false;
  thread_lock_guard guard(ctx, regex_lock());
  return regexec(static_cast<regex_t*>(compiled_), text, 0, nullptr, 0) == 0;
}

bool filter_regexp::search_groups(thread_struct* ctx, const char* text, match_span* spans, int32_t count) const {
  if (!compiled_ || count <= 0) return search(ctx, text);
  // Per thread, so that the match needs no allocation once it has grown.
  thread_local std::vector<regmatch_t> groups;
  if (groups.size() < static_cast<size_t>(count)) groups.resize(static_cast<size_t>(count));
  int result;
  {
    thread_lock_guard guard(ctx, regex_lock());
    result = regexec(static_cast<regex_t*>(compiled_), text, static_cast<size_t>(count), groups.data(), 0);
  }
  if (result != 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    const regmatch_t& group = groups[static_cast<size_t>(i)];
    bool took_part = group.rm_so >= 0 && group.rm_eo >= group.rm_so;
    spans[i].start = took_part ? static_cast<int32_t>(group.rm_so) : -1;
    spans[i].end = took_part ? static_cast<int32_t>(group.rm_eo) : -1;
  }
  return true;
}

int32_t filter_regexp::group_count() const {
  return compiled_ ? static_cast<int32_t>(static_cast<regex_t*>(compiled_)->re_nsub) : 0;
}

void filter_regexp::release() {
  if (!compiled_) return;
  auto* compiled = static_cast<regex_t*>(compiled_);
  {
    thread_lock_guard guard(nullptr, regex_lock());
    regfree(compiled);
  }
  delete compiled;
  compiled_ = nullptr;
}
