#include "config/read_config_file.h"

#include <cstring>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/reconfigure.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "server/main.h"

namespace {

constexpr int32_t token_buffer_slack = 50;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Tokens of one text, assembled in the context's token buffer.
class tokenizer {
 public:
  tokenizer(thread_struct* ctx, int32_t source_kind) : ctx_(ctx), source_kind_(source_kind) {
    trace_language_tokens_ = source_kind == source_language_module &&
                             ((ctx->config && (ctx->config->verbose & console_memory)) || language_debug_mode);
  }

  void append(char c) { ctx_->token_buffer[length_++] = c; }
  void close_quote() { quote_closed_ = true; }

  // Ends the token; keeps it when it has bytes or was quoted.
  void finish() {
    if (length_ > 0 || quote_closed_) {
      char* buffer = ctx_->token_buffer;
      buffer[length_] = '\0';
      int32_t length = length_;
      if (std::memchr(buffer, '%', static_cast<size_t>(length))) {
        length = static_cast<int32_t>(url_decode_in_place(buffer));
      }
      tokens_.emplace_back(std::string(buffer, static_cast<size_t>(length)));
      if (source_kind_ == source_language_module) {
        console_print(ctx_, console_memory,
                      std::string("Got token from language module: ") + tokens_.back().c_str() + "\n");
      }
      if (trace_language_tokens_) trace_token(tokens_.back());
    }
    length_ = 0;
    quote_closed_ = false;
  }

  // Keeps room for the next byte and the token's end.
  bool reserve() {
    if (ctx_->token_buffer_size - length_ >= token_buffer_slack) return true;
    int32_t size = ctx_->token_buffer_size * 2;
    void* grown = srealloc(ctx_, ctx_->token_buffer, static_cast<size_t>(size), "reallocating token buffer");
    if (!grown) return false;
    ctx_->token_buffer = static_cast<char*>(grown);
    ctx_->token_buffer_size = size;
    return true;
  }

  std::vector<sstring>& tokens() { return tokens_; }
  int32_t line = 1;

 private:
  void trace_token(const sstring& token) {
    sstring shown = token.length() > 4 ? token.substr(0, 40) + "..." : token;
    set_language_variable(ctx_, "PARAM1", shown);
    set_language_variable(ctx_, "PARAM2", std::to_string(line));
    console_print(ctx_, console_always, std::string("Found token: ") + token.c_str() + "\n");
  }

  thread_struct* ctx_;
  int32_t source_kind_;
  int32_t length_ = 0;
  bool quote_closed_ = false;
  bool trace_language_tokens_ = false;
  std::vector<sstring> tokens_;
};

}  // namespace

void execute_config_text(thread_struct* ctx, const sstring& text, const char* description, int32_t source_kind) {
  if (text.empty()) return;
  tokenize_config_text(ctx, text.c_str(), description, source_kind);
  CHECK_ERROR(ctx);
}

void execute_config_text_c(thread_struct* ctx, const char* text, const char* description, int32_t source_kind) {
  if (!text || !*text) return;
  tokenize_config_text(ctx, text, description, source_kind);
  CHECK_ERROR(ctx);
}

void tokenize_config_text(thread_struct* ctx, const char* text, const char* description, int32_t source_kind) {
  std::vector<sstring> tokens;
  split_config_tokens(ctx, text, description, source_kind, tokens);
  CHECK_ERROR(ctx);
  interpret_config_tokens(ctx, tokens, description, source_kind);
  CHECK_ERROR(ctx);
}

void split_config_tokens(thread_struct* ctx, const char* text, const char* description, int32_t source_kind,
                         std::vector<sstring>& result) {
  if (source_kind == source_language_module) {
    console_print(ctx, console_memory, std::string("Reading language module ") + description + "\n");
  }
  tokenizer tokens(ctx, source_kind);
  char open_quote = 0;
  int32_t quote_line = 0;
  const char* p = text;
  while (*p) {
    if (!tokens.reserve()) {
      CHECK_ERROR(ctx);
    }
    char c = *p;
    // "&" and three decimal digits stand for one byte, also inside quotes.
    if (c == '&' && is_digit(p[1]) && p[2] && p[3]) {
      int32_t number = 0;
      for (int32_t i = 1; i <= 3 && is_digit(p[i]); ++i) number = number * 10 + (p[i] - '0');
      if (number != 0) {
        tokens.append(static_cast<char>(number & 0xff));
        p += 4;
        if (*p == ';') ++p;
        continue;
      }
    }
    ++p;
    if (c == '\n') ++tokens.line;
    if (open_quote) {
      if (c == open_quote) {
        open_quote = 0;
        tokens.close_quote();
        tokens.finish();
      } else {
        tokens.append(c);
      }
      continue;
    }
    switch (c) {
      case '#':
        tokens.finish();
        while (*p && *p != '\n' && *p != '\r') ++p;
        if (*p == '\n') {
          ++tokens.line;
          ++p;
        }
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        tokens.finish();
        break;
      case '"':
      case '\'':
        open_quote = c;
        quote_line = tokens.line;
        break;
      default:
        tokens.append(c);
    }
  }
  if (open_quote) {
    set_language_variable(ctx, "PARAM1", description);
    set_language_variable(ctx, "PARAM2", std::to_string(quote_line));
    RAISE_ERROR(ctx, "{ERROR_UNTERMINATED_QUOTE}");
    return;
  }
  tokens.finish();
  result = std::move(tokens.tokens());
}

void read_config_file(thread_struct* ctx, const sstring& name, int32_t source_kind) {
  RAISE_ERROR(ctx, "Reading configuration files is not available in this build");
}

void check_cgi_config_name(thread_struct* ctx, const sstring& name) {
  RAISE_ERROR(ctx, "Configuration names from the web are not available in this build");
}
