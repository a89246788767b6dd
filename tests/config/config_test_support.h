// Helpers of the option model tests: a run whose option table is built and
// holds the built-in defaults, and the composition of a message from its
// English text and the PARAM variables that the failing code set; and a run
// for the set-up steps that follow a change of options.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/config_defaults.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/language_module.h"
#include "logformat/log_field_info.h"
#include "test_support.h"

struct configured_run : test_run {
  configured_run() {
    build_option_table(ctx.get());
    apply_default_config(ctx.get());
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
  }
  // Runs option text; true when it raised no error.
  bool execute(const std::string& text, int32_t source_kind, const char* description = "test text") {
    execute_config_text(ctx.get(), sstring(text), description, source_kind);
    return !has_error(ctx.get());
  }
  void clear_error() { clear_error_state(ctx.get()); }
  std::string param(int n) const {
    return get_language_text(ctx.get(), sstring("PARAM" + std::to_string(n))).str();
  }
  // The English text with {PARAM1} to {PARAM5} replaced by their values.
  std::string compose(std::string english) const {
    for (int n = 1; n <= 5; ++n) {
      std::string key = "{PARAM" + std::to_string(n) + "}";
      for (size_t at = english.find(key); at != std::string::npos; at = english.find(key, at)) {
        std::string value = param(n);
        english.replace(at, key.size(), value);
        at += value.size();
      }
    }
    return english;
  }
  std::string text_option(const char* name) { return get_option_string(ctx.get(), name, 0).str(); }
  int32_t int_option(const char* name, int32_t index = 0) { return get_option_int(ctx.get(), name, index); }
};

// A run whose option text also reads log field sections, with the options
// copied after each text: the set-up steps of a run read the copies.
struct set_up_run : configured_run {
  set_up_run() { register_log_field_info_section(); }
  // Applies the option text and copies the options; true when both passed.
  bool with(const std::string& text) {
    if (!execute(text, source_internal)) return false;
    copy_options_to_config_struct(ctx.get());
    return !has_error(ctx.get());
  }
  std::string message() { return compose(get_language_text(ctx.get(), error_text().substr(1, error_text().size() - 2)).str()); }
};
