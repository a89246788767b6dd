#include "logformat/syslog_tags.h"

#include <string>
#include <string_view>

#include "core/thread_struct.h"
#include "logformat/repeated_syslog_message.h"

const char* syslog_message(const char* line, size_t length) {
  std::string_view host;
  size_t start = syslog_message_start(std::string_view(line, length), host);
  return start == std::string_view::npos ? nullptr : line + start;
}

void syslog_tag_expression::compile(thread_struct* ctx, const sstring& expression) {
  // Anchored here rather than trusted to the text: an expression that
  // forgot its "^" would take the tag from anywhere in the message.
  std::string text = expression.str();
  at_start_.compile(ctx, ("^(" + text + ")").c_str(), expression.c_str());
  CHECK_ERROR(ctx);
}

bool syslog_tag_expression::matches_message(thread_struct* ctx, const char* message) const {
  return at_start_.search(ctx, message);
}
