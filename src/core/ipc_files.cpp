/*
 * Turns short names into paths in the IPC folder and reads, replaces, appends, renames and removes
 * the files there. Whole-content writes go through a replacement_file that is committed at the
 * end, while appends go straight to the target; both run under write_with_one_retry, which gives
 * up the reserved disk space between its two attempts. ensure_task_id gives a context its number,
 * and the task functions build their file names from such a number with task_file_prefix. What the
 * processes share is the files themselves. Failures are left standing on the context, so callers
 * test it after each step.
 */
#include "core/ipc_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/platform.h"
#include "core/thread_struct.h"

// Used as a divisor, so it must be at least 1. At this value 1 + random % limit still fits an
// int32_t.
int32_t task_number_limit = 2147483647;

namespace {

constexpr int rename_attempts = 1000;
constexpr char exists_text[] = "EXISTS\n";
constexpr char progress_kind[] = "Progress";
constexpr char redirect_kind[] = "Redirect";

// Every kind of task file; "Result" and "Exists" last.
constexpr const char* task_file_kinds[] = {
    "HTTPRequest", "Result-out", "Status",        "Cancel",        "LateCancel",    "ConfigUpdate", "Config",
    "Complete",    "User",       "Client",        "FormToken",     "Profile",       "Reader",       "Administrator",
    "DatabaseState", redirect_kind, progress_kind, "Result",       "Exists"};
// Counts the entries at the end of the table that survive keep_result: of the 19 kinds the first
// 17 are then removed. A new kind therefore belongs before "Result".
constexpr size_t kept_result_kinds = 2;

void make_ipc_directory(thread_struct* ctx) {
  make_directory(ctx, info_directory_file("IPC"), false, ipc_folder_permissions);
}

// The aside name of create_ipc_file_once begins with the final name, so a task file made that way
// gets 0600 too.
int32_t ipc_file_permissions(thread_struct* ctx, const sstring& name) {
  if (name.has_prefix("Task-")) return 0600;
  return effective_creation_permissions(ctx);
}

void free_emergency_space() { ::unlink(emergency_space_path().c_str()); }

// Opens for appending; a file made here gets the permission bits.
int open_for_append(const sstring& path, int32_t permissions) {
  // The exclusive open tells whether this call made the file, so the mode of an existing file is
  // left alone. If the file is removed between the two opens, the second fails with ENOENT and the
  // round starts again, three times at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0) {
      // The mode given to open is cut down by the umask, so the exact bits are set afterwards.
      // Negative permissions leave the mode as open made it.
      if (permissions >= 0) ::fchmod(descriptor, static_cast<mode_t>(permissions & 07777));
      return descriptor;
    }
    if (errno != EEXIST) return -1;
    descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (descriptor >= 0 || errno != ENOENT) return descriptor;
  }
  return -1;
}

// A write may take only part of the bytes: if 6 of 10 are taken, the next round offers the
// remaining 4. An interrupted call is repeated, and empty content succeeds without a write.
bool write_whole(int descriptor, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

bool try_replace_ipc(const sstring& path, const std::vector<std::string_view>& pieces, int32_t permissions) {
  replacement_file file;
  if (!file.open(path, permissions)) return false;
  for (std::string_view piece : pieces) {
    if (!file.write(piece.data(), piece.size())) return false;
  }
  return file.commit(false);
}

// One write, so that the lines of several processes never interleave.
bool try_append_ipc(const sstring& path, const std::string& content, int32_t permissions) {
  int descriptor = open_for_append(path, permissions);
  if (descriptor < 0) return false;
  bool done = write_whole(descriptor, content);
  // The descriptor is closed even after a failed write, and an error that close reports also
  // counts as a failure.
  return ::close(descriptor) == 0 && done;
}

// The disk may be full: a failed write gives back the reserved space and
// tries once more.
template <typename attempt_function>
void write_with_one_retry(thread_struct* ctx, const sstring& path, bool quiet, attempt_function attempt) {
  if (attempt()) return;
  free_emergency_space();
  if (attempt()) return;
  // A quiet caller gets no sign that both attempts failed.
  if (quiet) return;
  set_error_parameters(ctx, {path});
  RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
}

// Creates the Exists file of a random number; false with errno EEXIST when
// that number is taken, or another errno when the file cannot be made.
bool try_reserve_task_number(thread_struct* ctx, int32_t& task_number) {
  uint32_t random = 0;
  if (!fill_random_bytes(&random, sizeof random)) return false;
  // With a limit of 10 and a random value of 27, 27 % 10 is 7 and the number is 8. The addition
  // keeps 0 out, which stands for "no task".
  task_number = static_cast<int32_t>(1 + random % static_cast<uint32_t>(task_number_limit));
  sstring path = ipc_path(task_file_prefix(ctx, task_number) + "Exists");
  // Creating the file is the reservation: of two processes that draw the same number, O_EXCL lets
  // only one through.
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) return false;
  bool written = write_whole(descriptor, exists_text);
  if (!written) {
    free_emergency_space();
    // Truncating does not move the write position. Without the seek, the second try would leave
    // zero bytes where the partial text had been.
    written = ::ftruncate(descriptor, 0) == 0 && ::lseek(descriptor, 0, SEEK_SET) == 0 &&
              write_whole(descriptor, exists_text);
  }
  bool closed = ::close(descriptor) == 0;
  if (written && closed) return true;
  // Kept because unlink may overwrite errno.
  int saved = errno;
  ::unlink(path.c_str());
  // EEXIST tells ensure_task_id to draw another number straight away, so a failed write must not
  // report it.
  errno = saved == EEXIST ? EIO : saved;
  return false;
}

}  // namespace

sstring ipc_path(const sstring& name) { return info_directory_file("IPC/" + name); }

sstring emergency_space_path() { return info_directory_file("EmergencySpace"); }

bool ipc_file_exists(thread_struct*, const sstring& name) { return file_exists(ipc_path(name)); }

void remove_ipc_file(thread_struct*, const sstring& name) { std::remove(ipc_path(name).c_str()); }

void write_ipc_file(thread_struct* ctx, const sstring& name, const sstring& text, bool append, bool quiet) {
  if (!append) {
    write_ipc_file_pieces(ctx, name, {text.view()}, quiet);
    return;
  }
  make_ipc_directory(ctx);
  sstring path = ipc_path(name);
  std::string content = text.str() + "\n";
  int32_t permissions = ipc_file_permissions(ctx, name);
  write_with_one_retry(ctx, path, quiet, [&] { return try_append_ipc(path, content, permissions); });
}

void write_ipc_file_pieces(thread_struct* ctx, const sstring& name, std::initializer_list<std::string_view> pieces,
                           bool quiet) {
  make_ipc_directory(ctx);
  sstring path = ipc_path(name);
  // Only the views are copied, so the callers' bytes must stay valid until this returns. A second
  // attempt goes through the same pieces again.
  std::vector<std::string_view> content(pieces);
  content.push_back("\n");
  int32_t permissions = ipc_file_permissions(ctx, name);
  write_with_one_retry(ctx, path, quiet, [&] { return try_replace_ipc(path, content, permissions); });
}

void put_ipc_file(thread_struct* ctx, const sstring& name, const sstring& text) {
  write_ipc_file(ctx, name, text, false, false);
  CHECK_ERROR(ctx);
}

sstring read_ipc_file(thread_struct* ctx, const sstring& name) {
  sstring text;
  read_file_text(ctx, ipc_path(name), text);
  CHECK_ERROR_RETURN(ctx, sstring());
  return text;
}

void rename_ipc_file(thread_struct* ctx, const sstring& from, const sstring& to) {
  sstring from_path = ipc_path(from);
  sstring to_path = ipc_path(to);
  // rename replaces the target in one step, so readers never miss it.
  for (int attempt = 0; attempt < rename_attempts; ++attempt) {
    if (std::rename(from_path.c_str(), to_path.c_str()) == 0) return;
    sleep_milliseconds(1);
    if (file_exists(to_path)) std::remove(to_path.c_str());
  }
  set_error_parameters(ctx, {from_path, to_path});
  RAISE_ERROR(ctx, "{ERROR_RENAME_FILE}");
}

bool create_ipc_file_once(thread_struct* ctx, const sstring& name, const sstring& text) {
  // Threads of one process may race too: the name aside is theirs alone.
  static std::atomic<uint32_t> aside_count{0};
  // The process id separates processes and the counter separates threads, giving for example
  // "name-new-4711-0".
  sstring aside = name + "-new-" + std::to_string(current_process_id()).c_str() + "-" +
                  std::to_string(aside_count.fetch_add(1)).c_str();
  write_ipc_file(ctx, aside, text, false, false);
  CHECK_ERROR_RETURN(ctx, false);
  sstring path = ipc_path(name);
  // link, unlike rename, never replaces what is there.
  int linked = ::link(ipc_path(aside).c_str(), path.c_str());
  // Saved before the aside file is removed, since that call can change errno.
  int saved = errno;
  // The aside name goes whether or not the link succeeded; after a success the content lives on
  // under the final name.
  remove_ipc_file(ctx, aside);
  if (linked == 0) return true;
  // Losing the race returns false with no error raised, while other failures also return false but
  // raise one. The context tells the two apart.
  if (saved == EEXIST) return false;
  raise_write_error(ctx, path, saved);
  return false;
}

sstring task_file_prefix(thread_struct*, int32_t task_number) {
  return sstring("Task-") + std::to_string(task_number).c_str() + "-";
}

void remove_cancel_settlement(thread_struct* ctx, const sstring& prefix) {
  remove_ipc_file(ctx, prefix + "Cancel");
  remove_ipc_file(ctx, prefix + "LateCancel");
}

int32_t background_task_number(const config_struct* config) {
  const sstring& run_kind = config->internal_scratch_option;
  if (!run_kind.has_prefix("taskid:")) return 0;
  // Skips the 7 characters of "taskid:", so "taskid:42" gives 42. Without digits strtol gives 0,
  // the same answer as for a run that is no background task.
  return static_cast<int32_t>(std::strtol(run_kind.c_str() + 7, nullptr, 10));
}

void ensure_task_id(thread_struct* ctx) {
  if (ctx->task_id != 0) return;
  if (int32_t task_number = background_task_number(ctx->config); task_number != 0) {
    ctx->task_id = task_number;
    // The number is given here, so an Exists file already there is replaced, not treated as taken.
    // The text has no newline because the writer adds it.
    put_ipc_file(ctx, task_file_prefix(ctx, task_number) + "Exists", "EXISTS");
    CHECK_ERROR(ctx);
    return;
  }
  // The reservation opens its file directly, without the write functions that make the folder, so
  // the folder must be there first.
  make_ipc_directory(ctx);
  bool space_freed = false;
  for (;;) {
    int32_t task_number = 0;
    if (try_reserve_task_number(ctx, task_number)) {
      ctx->task_id = task_number;
      // Done only once the number is reserved, so that no other task's files are touched. A
      // background run has returned above and leaves these two files alone.
      remove_cancel_settlement(ctx, task_file_prefix(ctx, task_number));
      return;
    }
    if (errno == EEXIST) continue;
    // The reserved space can be given up only once; the next failure other than a taken number is
    // reported.
    if (!space_freed) {
      free_emergency_space();
      space_freed = true;
      continue;
    }
    set_error_parameters(ctx, {ipc_path(task_file_prefix(ctx, task_number) + "Exists")});
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return;
  }
}

void remove_task_files(thread_struct* ctx, int32_t task_number, bool keep_result) {
  if (task_number == 0) return;
  sstring prefix = task_file_prefix(ctx, task_number);
  size_t count = std::size(task_file_kinds) - (keep_result ? kept_result_kinds : 0);
  // Most tasks lack some of these files; a missing one does not stop the loop.
  for (size_t i = 0; i < count; ++i) remove_ipc_file(ctx, prefix + task_file_kinds[i]);
}

void mark_task_showing_progress(thread_struct* ctx, int32_t task_number) {
  if (task_number == 0) return;
  write_ipc_file(ctx, task_file_prefix(ctx, task_number) + progress_kind,
                 sstring(std::to_string(current_process_id())), false, false);
  CHECK_ERROR(ctx);
}

bool task_shows_progress(thread_struct* ctx, int32_t task_number) {
  return task_number != 0 && ipc_file_exists(ctx, task_file_prefix(ctx, task_number) + progress_kind);
}

int64_t task_progress_process(thread_struct* ctx, int32_t task_number) {
  if (task_number == 0) return 0;
  sstring name = task_file_prefix(ctx, task_number) + progress_kind;
  if (!ipc_file_exists(ctx, name)) return 0;
  sstring text = read_ipc_file(ctx, name);
  // The file can disappear between the check and the read, which then counts as no process named.
  if (has_error(ctx)) {
    clear_error_state(ctx);
    return 0;
  }
  // An older mark says only "yes".
  char* end = nullptr;
  // Parsing stops at the newline, so "4711\n" gives 4711. With "yes" no digit is read, end stays
  // at the start and the result is 0.
  long long process = std::strtoll(text.c_str(), &end, 10);
  return end != text.c_str() && process > 0 ? process : 0;
}

void mark_task_answered_with_progress_url(thread_struct* ctx, int32_t task_number) {
  if (task_number == 0) return;
  // The progress mark comes first, so that a redirect mark is not written when it could not be
  // made.
  mark_task_showing_progress(ctx, task_number);
  CHECK_ERROR(ctx);
  write_ipc_file(ctx, task_file_prefix(ctx, task_number) + redirect_kind, "yes", false, false);
  CHECK_ERROR(ctx);
}

bool task_answered_with_progress_url(thread_struct* ctx, int32_t task_number) {
  return task_number != 0 && ipc_file_exists(ctx, task_file_prefix(ctx, task_number) + redirect_kind);
}

sstring info_directory_argument() { return sstring(" -laid ") + info_directory() + " "; }
