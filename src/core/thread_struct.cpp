/*
 * Builds and tears down the context each thread works with, and carries errors and console output
 * through it. The first context becomes the main one, and later ones register in its list. An
 * error consists of a flag, a message still in template form and a trace; compose_error_message
 * expands the message once for administrators and once for everyone. A build thread leaves its
 * error in the run state under build_contexts_lock, and the main context takes it over when it
 * composes its own message.
 */
#include "core/thread_struct.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <mutex>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/pi_lock_file.h"
#include "core/platform.h"
#include "core/smalloc.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/thread_lock.h"
#include "core/thread_ostream.h"

std::atomic<thread_struct*> main_context{nullptr};
// Serves as a marker as well as a text: is_no_error_exit recognises a message by this beginning.
const char* const no_error_exit_text = "No error -- exit";

namespace {

// Read and advanced only under thread_number_lock. Numbers are not given back when a context ends.
uint32_t next_thread_number = 0;

std::mutex occurred_at_mutex;
// Callers must hold occurred_at_mutex while they use the reference. The text is created at the
// first call, so it does not depend on the order in which globals are initialised.
sstring& error_occurred_at_text() {
  static sstring text;
  return text;
}

constexpr int32_t token_buffer_initial_size = 50000;

// Traces name files from the project's root ("src/core/smalloc.cpp"),
// whatever path the compiler was given.
const char* trace_file_name(const char* file) {
  std::string_view path(file);
  for (std::string_view root : {"src/", "tests/", "bench/"}) {
    if (path.starts_with(root)) return file;
  }
  // The last root in the path wins, so "/home/src/app/src/core/a.cpp" gives "src/core/a.cpp". The
  // result points into the name passed in, which must therefore outlive every use, as a __FILE__
  // literal does.
  size_t best = std::string_view::npos;
  for (std::string_view root : {"/src/", "/tests/", "/bench/"}) {
    size_t found = path.rfind(root);
    if (found != std::string_view::npos && (best == std::string_view::npos || found > best)) best = found;
  }
  return best == std::string_view::npos ? file : file + best + 1;
}

}  // namespace

void set_error_occurred_at_text(const sstring& text) {
  std::lock_guard<std::mutex> guard(occurred_at_mutex);
  error_occurred_at_text() = text;
}

thread_struct::thread_struct(globals_struct* run_state, config_struct* config) : run_state(run_state), config(config) {
  // Every member is initialised by now, so the destructor is safe whatever
  // fails below.
  {
    thread_lock_guard guard(this, thread_number_lock());
    thread_struct* expected = nullptr;
    // When a main context already stands, the exchange fails and stores it in expected, which the
    // other branch then uses. The main context itself is not in its own list.
    if (main_context.compare_exchange_strong(expected, this)) {
      context_list = std::make_unique<std::vector<thread_struct*>>();
    } else {
      expected->context_list->push_back(this);
    }
    thread_number = next_thread_number++;
  }
  console_buffer = std::make_unique<thread_ostream>(&std::cout, this);
  console_stream = std::make_unique<std::ostream>(console_buffer.get());
  // An allocation that failed in the stream buffer shows only as an error in this context.
  // Returning here leaves the later members at their initial values.
  CHECK_ERROR(this);
  init_temp_strings(this);
  CHECK_ERROR(this);
  token_buffer = static_cast<char*>(smalloc(this, token_buffer_initial_size, "initializing token buffer"));
  CHECK_ERROR(this);
  // Set only once the buffer exists, so the size never promises memory that is not there.
  token_buffer_size = token_buffer_initial_size;
}

// The context leaves the shared list first, under the same lock that guarded its entry, so the
// list does not lead to one whose buffers are being freed. When the main context goes, the next
// one constructed takes its place.
thread_struct::~thread_struct() {
  {
    thread_lock_guard guard(this, thread_number_lock());
    thread_struct* main = main_context.load();
    if (main == this) {
      main_context.store(nullptr);
    } else if (main && main->context_list) {
      auto& list = *main->context_list;
      auto found = std::find(list.begin(), list.end(), this);
      if (found != list.end()) list.erase(found);
    }
  }
  if (database_lock) {
    database_lock->unlock(this);
    database_lock.reset();
  }
  if (release_hit_buffers) release_hit_buffers(this);
  if (release_superitem_iterators) release_superitem_iterators(this);
  free_temp_strings(this);
  sfree(token_buffer);
  sfree(list_scratch);
  sfree(log_field_index_map);
  sfree(log_field_has_subindexes);
  sfree(regexp_matches);
  for (uint8_t* buffer : subitem_buffers) sfree(buffer);
  if (console_stream) console_stream->flush();
  // The stream writes through console_buffer, so it has to go before the buffer does.
  console_stream.reset();
  console_buffer.reset();
}

void raise_error(thread_struct* ctx) { ctx->error_flag.store(true); }

// Starts the trace afresh, replacing an earlier one; append_error_trace then adds a line for each
// caller the error passes through.
void set_error_origin(thread_struct* ctx, const char* file, int32_t line) {
  sstring occurred_at;
  {
    std::lock_guard<std::mutex> guard(occurred_at_mutex);
    // Copied under the mutex so that the trace can be put together without holding it.
    occurred_at = error_occurred_at_text();
  }
  file = trace_file_name(file);
  ctx->error_trace = sstring("\n    ") + occurred_at + ": " + file + ":" + std::to_string(line).c_str() + "\n";
  ctx->error_origin_file = file;
  ctx->error_origin_line = line;
}

void append_error_trace(thread_struct* ctx, const char* file, int32_t line) {
  ctx->error_trace += "    called from: ";
  ctx->error_trace += trace_file_name(file);
  ctx->error_trace += ":";
  ctx->error_trace += std::to_string(line).c_str();
  ctx->error_trace += "\n";
}

// The message is usually a name in braces, which stays unexpanded in the stream until
// compose_error_message runs.
void raise_error_at(thread_struct* ctx, std::string_view message, const char* file, int32_t line) {
  ctx->error_stream << message;
  raise_error(ctx);
  set_error_origin(ctx, file, line);
}

// Unlike trace_file_name, this knows only "src/" as a root, and a path without it stays whole.
// "/x/src/core/a.cpp" with 12 gives "src/core/a.cpp:12".
sstring location_text(const char* file, int32_t line) {
  std::string_view path(file);
  size_t root = path.rfind("src/");
  if (root != std::string_view::npos) path.remove_prefix(root);
  return sstring(std::string(path) + ":" + std::to_string(line));
}

void raise_internal_error_at(thread_struct* ctx, const char* file, int32_t line) {
  set_language_variable(ctx, "PARAM1", location_text(file, line));
  raise_error_at(ctx, "{ERROR_INTERNAL_MISC}", file, line);
}

// Emptying the text does not reset the stream's failure bits, hence the separate clear. The trace
// and the origin stay as they are.
void clear_error_state(thread_struct* ctx) {
  ctx->error_stream.str(std::string());
  ctx->error_stream.clear();
  ctx->error_flag.store(false);
}

saved_error_state::saved_error_state(thread_struct* ctx)
    : standing_(has_error(ctx)),
      stream_text_(ctx->error_stream.str()),
      trace_(ctx->error_trace),
      origin_file_(ctx->error_origin_file),
      origin_line_(ctx->error_origin_line) {
  // Runs after the members have copied everything, so the code that follows starts without an
  // error and its own failures can be told apart.
  clear_error_state(ctx);
}

// Whatever was raised since the state was saved is discarded. The flag comes back only if it was
// set then.
void saved_error_state::restore(thread_struct* ctx) {
  clear_error_state(ctx);
  ctx->error_stream << stream_text_;
  ctx->error_trace = trace_;
  ctx->error_origin_file = origin_file_;
  ctx->error_origin_line = origin_line_;
  if (standing_) raise_error(ctx);
}

namespace {

// The error's text expanded for the audience given. The expansion may fail
// on its own (a broken language text); the text then stays unexpanded and
// the original error stays as it was.
sstring expanded_error_text(thread_struct* ctx, const sstring& text, text_audience audience) {
  saved_error_state original(ctx);
  const text_audience before = ctx->audience;
  ctx->audience = audience;
  const char* expanded = expand_and_decode_sstring(ctx, text);
  ctx->audience = before;
  // Must be read before the restore, which may raise the original error's flag again.
  bool expanded_cleanly = !has_error(ctx);
  original.restore(ctx);
  return expanded_cleanly && *expanded ? sstring(expanded) : text;
}

// Outside text (a description of where option text came from, a message
// composed elsewhere) may hold a path that no public variant leaves out.
bool names_data_directory(const sstring& text) {
  const sstring folder = info_directory();
  std::string_view directory = folder.view();
  while (!directory.empty() && directory.back() == '/') directory.remove_suffix(1);
  // An empty folder name would be found in every text, so it counts as not named. The trailing
  // slashes were cut so that a mention without one is found too.
  return !directory.empty() && text.view().find(directory) != std::string_view::npos;
}

}  // namespace

void compose_error_message(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  // Comes before the stream is read, because taking over a thread's error replaces the stream's
  // text.
  if (run && run->build_main_context == ctx) take_build_thread_error(ctx);
  sstring text(ctx->error_stream.str());
  ctx->error_message = text;
  ctx->error_message_public = text;
  if (run) {
    ctx->error_message = expanded_error_text(ctx, text, text_audience::administrator);
    // A handed-over text is literal and holds the administrator's wording, so expanding it for
    // everyone would not hide anything. While the stream still holds exactly that text, the public
    // variant the thread composed is used instead.
    const bool handed = !ctx->handed_error_public.empty() && text == ctx->handed_error_text;
    ctx->error_message_public =
        handed ? ctx->handed_error_public : expanded_error_text(ctx, text, text_audience::everyone);
    // The public message is checked after expansion, when parameters and outside text are in
    // place, and is replaced as a whole if it names the folder.
    if (names_data_directory(ctx->error_message_public)) {
      ctx->error_message_public =
          expanded_error_text(ctx, "{ERROR_NAMES_SERVER_FOLDERS}", text_audience::everyone);
    }
  }
  raise_error(ctx);
}

// An audience set explicitly decides alone. Otherwise a CGI run treats all but administrators as
// everyone, and other runs follow task_for_everyone; without a run state the answer is no.
bool texts_for_everyone(const thread_struct* ctx) {
  if (ctx->audience != text_audience::by_run) return ctx->audience == text_audience::everyone;
  const globals_struct* run = ctx->run_state;
  if (!run) return false;
  return run->cgi_mode ? !ctx->is_administrator : run->task_for_everyone;
}

void hand_error_to_build_main_context(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  compose_error_message(ctx);
  thread_lock_guard guard(ctx, run->build_contexts_lock);
  thread_struct* main = run->build_main_context;
  // The first thread to fail has its error kept until the main context takes it. Later ones only
  // raise the main context's flag.
  if (run->build_error_message.empty()) {
    run->build_error_message = ctx->error_message;
    run->build_error_message_public = ctx->error_message_public;
    run->build_error_trace = ctx->error_trace;
    run->build_error_origin_file = ctx->error_origin_file;
    run->build_error_origin_line = ctx->error_origin_line;
    // Must be noted before the flag is raised below, or the main context would always seem to have
    // failed first.
    run->build_error_after_main_error = main && has_error(main);
  }
  if (main) raise_error(main);
}

void take_build_thread_error(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  thread_lock_guard guard(ctx, run->build_contexts_lock);
  if (run->build_error_message.empty()) return;
  // An error of the main context's own writes its message; the flag alone
  // is the thread's.
  bool own_came_first = run->build_error_after_main_error && has_error(ctx) && !ctx->error_stream.str().empty();
  // The main context keeps its own error only if that came first and has a message. The thread's
  // error is then dropped.
  if (!own_came_first) {
    clear_error_state(ctx);
    // Composed already: literal, so that composing it again changes nothing.
    ctx->error_stream << literal_template_text(run->build_error_message);
    // Keeps the literal form just streamed, which compose_error_message compares with the stream
    // to recognise this error.
    ctx->handed_error_text = sstring(ctx->error_stream.str());
    ctx->handed_error_public = run->build_error_message_public;
    // The thread's trace goes first, followed by what the main context gathered; clear_error_state
    // did not touch it.
    ctx->error_trace = run->build_error_trace + ctx->error_trace;
    ctx->error_origin_file = run->build_error_origin_file;
    ctx->error_origin_line = run->build_error_origin_line;
    raise_error(ctx);
  }
  // An empty message means nothing is waiting, so the error is taken once and the slot is free for
  // another.
  run->build_error_message = sstring();
  run->build_error_message_public = sstring();
}

// Looks at both places because the message may or may not have been composed yet.
bool is_no_error_exit(thread_struct* ctx) {
  return ctx->error_message.has_prefix(no_error_exit_text) ||
         std::string_view(ctx->error_stream.str()).starts_with(no_error_exit_text);
}

// A null result means the category is silent. With all_output_to_master_config, a category
// switched on in the main context's configuration is enough, but the output still goes through
// this context's own stream.
std::ostream* debug_stream(thread_struct* ctx, uint32_t category) {
  if (category == console_always) return ctx->console_stream.get();
  if (ctx->config && ctx->config->all_output_to_master_config) {
    thread_struct* main = main_context.load();
    if (main && main->config && (main->config->verbose & category)) return ctx->console_stream.get();
  }
  if (ctx->config && (ctx->config->verbose & category)) return ctx->console_stream.get();
  return nullptr;
}

void console_print(thread_struct* ctx, uint32_t category, std::string_view text) {
  std::ostream* stream = debug_stream(ctx, category);
  if (!stream) return;
  if (ctx->config && (ctx->config->verbose & console_time_prefix)) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%d/%b/%Y %H:%M:%S", &local);
    *stream << "[" << stamp << "]: ";
  }
  *stream << text << '\0';
  // The NUL sent with the text is what makes thread_ostream write the piece, stamp included; its
  // sync does nothing by itself.
  stream->flush();
}

// Text that write_kept_standard_output does not take goes to the console as console_always,
// whatever the verbosity.
void print_action_output(thread_struct* ctx, std::string_view text) {
  if (!write_kept_standard_output(text.data(), text.size())) console_print(ctx, console_always, text);
}

const char* version_string() { return "6.5.11"; }
