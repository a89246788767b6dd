#include "server/main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "admin/info_directory.h"
#include "admin/preferences.h"
#include "config/config_defaults.h"
#include "config/config_types.h"
#include "config/name_tables.h"
#include "config/post_config_copy.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/platform.h"
#include "core/smalloc.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/load_database.h"
#include "graphs/builtin_images.h"
#include "server/cgi_request.h"
#include "server/cleanup.h"
#include "server/dispatcher.h"
#include "server/error_report.h"
#include "server/handler_process.h"
#include "server/progress_page.h"
#include "server/registrations.h"
#include "server/scheduling.h"

bool subordinate_mode = false;
bool handler_mode = false;
bool background_mode = false;
sstring program_name;

namespace {

const char* const help_words[] = {"--help", "-help", "--usage", "-usage", "-?", "/?"};

bool is_help_word(const char* word) {
  for (const char* help : help_words) {
    if (std::strcmp(word, help) == 0) return true;
  }
  return false;
}

void print_command_line_help(thread_struct* ctx) {
  const char* text = expand_and_decode_text(ctx, "{COMMAND_LINE_HELP}\n");
  CHECK_ERROR(ctx);
  print_action_output(ctx, text);
}

// Runs one step at the top of the run: memory exhaustion thrown by the
// standard containers becomes the ordinary out-of-memory error.
template <typename Step>
void run_guarded(thread_struct* ctx, Step step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    release_emergency_memory_reserve();
    RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}");
  }
}

// The data directory that the arguments name: the handler's fourth
// argument, or the word after -laid decoded as the option text reader
// decodes it; empty when none is named.
bool names_data_directory(const char* word) {
  return std::strcmp(word, "-laid") == 0 || std::strcmp(word, "-log_analysis_info_directory") == 0;
}

sstring named_info_directory(int argc, char** argv) {
  if (handler_mode) return argv[4];
  for (int i = 1; i + 1 < argc; ++i) {
    if (!names_data_directory(argv[i])) continue;
    std::string directory = argv[i + 1];
    directory.resize(url_decode_in_place(directory.data()));
    return sstring(directory);
  }
  return sstring();
}

// The help words ask for the help alone, or beside the data directory
// that a user's habit or an alias puts first.
bool asks_for_help(int argc, char** argv) {
  if (handler_mode) return false;
  int words = 0;
  bool help = false;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && names_data_directory(argv[i])) {
      ++i;
      continue;
    }
    ++words;
    help = is_help_word(argv[i]);
  }
  return words == 1 && help;
}

std::string folder_of(const std::string& path) {
  size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace

int varnelt_main(int argc, char** argv) {
  platform_process_setup();

  std::vector<char*> arguments(argv + 1, argv + argc);
  bool debug = false;
  if (!arguments.empty() && std::strcmp(arguments[0], "subordinate") == 0) {
    subordinate_mode = true;
    arguments.erase(arguments.begin());
  }
  if (!arguments.empty() && std::strcmp(arguments[0], "debug") == 0) {
    debug = true;
    arguments.erase(arguments.begin());
  }
  background_mode = !arguments.empty() && std::strcmp(arguments[0], "background") == 0;
  if (background_mode) {
    arguments.erase(arguments.begin());
  }
  handler_mode = arguments.size() == 4 && std::strcmp(arguments[0], "-handleHTTPRequest") == 0;

  FILE* debug_file = nullptr;
  if (debug) {
    const char* name = handler_mode ? "VadUderurirDebug-HTTPRequest.txt" : "VadUderurirDebug.txt";
    std::remove(name);
    debug_file = std::fopen(name, "w");
    if (debug_file) {
      std::fputs("Vad Uderurir debugging output:\n", debug_file);
      std::fflush(debug_file);
    }
  }

  std::string invoked = argc > 0 && argv[0] ? argv[0] : "";
  if (invoked.empty()) invoked = "varnelt";
  std::string folder = folder_of(invoked);
  if (!folder.empty() || invoked.find_first_of("/\\") != std::string::npos) {
    if (folder.find("Purify") == std::string::npos && folder.find("Quantify") == std::string::npos) {
      change_directory(folder.empty() ? "/" : folder);
    }
    invoked = invoked.substr(invoked.find_last_of("/\\") + 1);
  }
  program_name = sstring(invoked);

  init_global_name_tables();
  register_everything();

  auto* config = new config_struct();
  auto* run = new globals_struct(config);
  main_context.store(nullptr);
  auto* ctx = new thread_struct(run, config);
  take_emergency_memory_reserve();
  run->debug_file = debug_file;

  if (program_name.includes("lmd")) language_debug_mode = true;
  run->program_link_base = program_name;

  auto environment = [](const char* name) -> const char* { return std::getenv(name); };
  run->request_user_agent = environment("HTTP_USER_AGENT") ? environment("HTTP_USER_AGENT") : "unknown";
  run->request_referrer = environment("HTTP_REFERER") ? environment("HTTP_REFERER") : "unknown";
  if (environment("HTTP_HOST")) run->request_host = environment("HTTP_HOST");
  if (environment("REMOTE_HOST")) {
    run->source_ip = environment("REMOTE_HOST");
  } else if (environment("REMOTE_ADDR")) {
    run->source_ip = environment("REMOTE_ADDR");
  } else {
    run->source_ip = "unknown";
  }
  run->remote_user = environment("REMOTE_USER") ? environment("REMOTE_USER") : "";
  if (environment("HTTP_COOKIE")) parse_cookie_header(ctx, environment("HTTP_COOKIE"));
  run->request_query_string = environment("QUERY_STRING") ? environment("QUERY_STRING") : "";
  // A background task's pages are for everyone until it knows that the
  // administrator started it.
  run->task_for_everyone = background_mode;
  run->cgi_mode = !background_mode && (environment("HTTP_HOST") || environment("HTTP_REFERER") ||
                                  environment("REMOTE_HOST") || environment("REMOTE_USER") ||
                                  environment("QUERY_STRING") || environment("HTTP_COOKIE"));
  // Standard output of a command-line run holds what its action produces
  // (print_action_output) and nothing else, for a script that reads it: the
  // banner, every message and every call trace go to standard error. A CGI
  // run answers there, and a task's or handler's output has a place of its own.
  if (!run->cgi_mode && !background_mode && !handler_mode) keep_standard_output_for_data();

  int result = 0;
  if (!has_error(ctx)) {
    std::vector<char*> dispatch_argv;
    dispatch_argv.push_back(argc > 0 ? argv[0] : nullptr);
    dispatch_argv.insert(dispatch_argv.end(), arguments.begin(), arguments.end());
    dispatch_argv.push_back(nullptr);
    run_guarded(ctx, [&] { dispatch_main(ctx, static_cast<int>(arguments.size() + 1), dispatch_argv.data()); });
  }
  // "No error -- exit" ends a run that is done (the help of an option).
  bool finished_early = has_error(ctx) && is_no_error_exit(ctx);
  if (has_error(ctx) && !finished_early) {
    run_guarded(ctx, [&] { close_cancel_window_of_ended_task(ctx); });
    run_guarded(ctx, [&] { finish_cancelled_task(ctx); });
  } else if (finished_early && background_mode) {
    // A task that ended on a page of its own is over too.
    run_guarded(ctx, [&] { close_cancel_window_of_ended_task(ctx); });
  }
  if (has_error(ctx)) {
    run_guarded(ctx, [&] { report_error(ctx); });
    if (!finished_early) result = -1;
  }

  if (!run->server_relative_paths && !run->cgi_mode && !handler_mode &&
      config->internal_scratch_option != "scheduled" && !config->internal_scratch_option.has_prefix("taskid:")) {
    console_print(ctx, console_always, "\n");
  }

  // A command-line run's task files were for itself alone; a background
  // task's are read by the browser after it ends, and a handler's by the
  // server.
  if (!background_mode && !handler_mode && !run->cgi_mode && ctx->task_id != 0 && run->info_directory_located) {
    run_guarded(ctx, [&] { remove_task_files(ctx, ctx->task_id); });
  }

  // Only a run that knows its data directory and options may clean: before
  // that the lifespan of temporary files is not known.
  if (run->initialised && run->info_directory_located) {
    run_guarded(ctx, [&] { periodic_cleanup(ctx, false); });
    if (!has_error(ctx)) run_guarded(ctx, [&] { release_globals_struct(run); });
  }
  if (has_error(ctx)) {
    run_guarded(ctx, [&] { report_error(ctx); });
    clear_error_state(ctx);
    result = -1;
  }
  release_emergency_memory_reserve();
  delete ctx;
  delete run;
  delete config;
  return result;
}

void dispatch_main(thread_struct* ctx, int argc, char** argv) {
  globals_struct* run_state = ctx->run_state;
  // The data directory is settled before anything is read (the language
  // texts, the preferences), so that a run that names its data directory
  // reads and writes nothing in another. This first search makes nothing;
  // the help text only reads.
  sstring named = named_info_directory(argc, argv);
  bool help = asks_for_help(argc, argv);
  run_state->info_directory_search_only = true;
  if (named.empty()) {
    find_info_directory(ctx, false);
  } else {
    use_named_info_directory(ctx, named, false);
  }
  CHECK_ERROR(ctx);
  run_state->info_directory_search_only = help;
  init(ctx);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  ctx->config->config_name = "cmdlineconfig";
  if (help) {
    print_command_line_help(ctx);
    CHECK_ERROR(ctx);
    std::exit(0);
  }
  find_info_directory(ctx, false);
  CHECK_ERROR(ctx);
  if (!named.empty()) {
    use_named_info_directory(ctx, named, true);
    CHECK_ERROR(ctx);
  }
  std::ostream* output = open_output_stream(ctx);
  CHECK_ERROR(ctx);
  run_state->output_stream = output;
  run_state->saved_output_stream = output;
  run_state->argument_count = argc;
  run_state->argument_values = argv;
  if (argc == 2 && std::strcmp(argv[1], "-scheduler") == 0) {
    ctx->run_scheduled_inline = true;
    check_schedule(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  if (handler_mode) {
    ctx->task_id = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));
    handle_request_in_handler_process(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  if (run_state->cgi_mode) {
    // Under CGI no server start mends the web root; a failure to mend must
    // not cost the request its page.
    secure_builtin_pictures(ctx, info_directory_file("WebServerRoot/"));
    if (has_error(ctx)) clear_error_state(ctx);
    std::string body;
    sstring request = read_cgi_request(ctx, stdin, body);
    if (!has_error(ctx)) run_request_in_handler_process(ctx, request.view(), body, nullptr);
    // The handler reports its own errors in its page; a request that never
    // reached it is answered here, so that the caller gets a page.
    if (has_error(ctx)) report_error(ctx);
    std::fflush(stdout);
    std::exit(0);
  }
  run(ctx);
  CHECK_ERROR(ctx);
  database_write_end_hook(ctx);
}

void init(thread_struct* ctx) {
  globals_struct* run_state = ctx->run_state;
  if (run_state->initialised) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  init_hook(ctx);
  build_option_table(ctx);
  apply_default_config(ctx);
  CHECK_ERROR(ctx);
  load_preferences(ctx);
  CHECK_ERROR(ctx);
  run_state->initialised = true;
}
