// Writes a profile for a log in a format named by hand, for the build
// benchmark: the syslog header's description and then the format's are
// loaded as the setup interview loads them (the description's fields,
// database fields, filters and counts), with the log source and the name.
//
//   format_profile DATA_DIR PROFILE LOG "FORMAT" ["SYSLOG HEADER FORMAT"]
#include <cstdio>
#include <string>

#include "admin/profile_pages.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "server/error_report.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "config/name_tables.h"
#include "core/thread_struct.h"
#include "logformat/log_formats.h"
#include "server/main.h"
#include "server/registrations.h"

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void write_profile(thread_struct* ctx, int argc, char** argv) {
  use_named_info_directory(ctx, sstring(argv[1]), true);
  CHECK_ERROR(ctx);
  init(ctx);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  set_log_file_format(ctx, sstring(argv[4]));
  CHECK_ERROR(ctx);
  if (argc > 5) {
    load_syslog_description(ctx, sstring(argv[5]));
    CHECK_ERROR(ctx);
  }
  load_log_format(ctx);
  CHECK_ERROR(ctx);
  std::string text = "config_name " + quoted(argv[2]) + "\nlog_source_url " + quoted(argv[3]) + "\n";
  execute_config_text(ctx, sstring(text), "(format_profile)", source_internal);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  write_config_file(ctx, sstring(argv[2]));
  CHECK_ERROR(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: format_profile DATA_DIR PROFILE LOG FORMAT [SYSLOG_HEADER_FORMAT]\n");
    return 2;
  }
  init_global_name_tables();
  register_everything();
  config_struct config;
  globals_struct run(&config);
  thread_struct ctx(&run, &config);
  write_profile(&ctx, argc, argv);
  if (has_error(&ctx)) {
    report_error(&ctx);
    return 1;
  }
  return 0;
}
