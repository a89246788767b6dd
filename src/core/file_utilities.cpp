/*
 * Reads, writes, copies and renames files, and manages the temporary profile folders that requests
 * create. Whole-file writes go through replacement_file, which fills a hidden file beside the
 * target and renames it into place on commit, so a reader of the target sees the old content or
 * the new one. Failures are reported by setting PARAM1, PARAM2 and so on and then raising a
 * language text that uses them. temporary_config_file_pathname gives each request a folder
 * time/client/digest, holds a lock on it through the run state, and trims the oldest folders when
 * a new one passes the limits.
 */
#include "core/file_utilities.h"

#include "core/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/md5.h"
#include "core/platform.h"
#include "core/thread_struct.h"

// Waited before each repeated open in read_file_text. Ten attempts have nine waits between them,
// so a file that stays missing costs about 0.9 seconds before the error.
uint32_t read_retry_delay_milliseconds = 100;

namespace {

constexpr int read_attempts = 10;
constexpr size_t copy_block_size = 65536;
// A replacement file's writes up to this size are gathered into one.
constexpr size_t replacement_write_size = 65536;
// Leaves room for the ".login" suffix within the 255 bytes that common file systems allow for a
// name.
constexpr int32_t client_folder_name_limit = 220;

// Shared by the threads of the process; with the process id it makes temporary names differ
// between threads and between running processes.
std::atomic<uint32_t> replacement_counter{0};

std::string without_final_slash(const sstring& path) {
  std::string text = path.str();
  // The root "/" is kept. Elsewhere the slash goes, because stat fails on a regular file whose
  // path ends in "/".
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool write_fully(int descriptor, const char* bytes, uint64_t count) {
  while (count > 0) {
    ssize_t written = ::write(descriptor, bytes, count);
    // A signal may interrupt the call before anything is written; the same bytes are then tried
    // again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of 0 bytes sets no errno, so one is set here for callers that report the cause.
      if (written == 0) errno = ENOSPC;
      return false;
    }
    // write may take only part of the bytes, and the loop goes on with the remainder.
    bytes += written;
    count -= static_cast<uint64_t>(written);
  }
  return true;
}

sstring system_error_text(int error) { return sstring(std::strerror(error)); }

}  // namespace

sstring error_code_text(int error) {
  // Code 0 stays a bare number; others get their text added, as in "2 (No such file or
  // directory)".
  if (error == 0) return sstring("0");
  return sstring(std::to_string(error) + " (" + system_error_text(error).str() + ")");
}

bool has_parent_step(std::string_view path) {
  size_t start = 0;
  // Compares whole steps between either kind of slash, so "a/../b" and "..\b" match while "a..b"
  // does not. The "<=" lets an empty last step pass through the loop, after which start lies
  // beyond the size.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

void set_error_parameters(thread_struct* ctx, std::initializer_list<sstring> values) {
  // Numbers the values from 1 in the order given, which is the order the error texts expect. Must
  // run before the error is raised.
  int number = 1;
  for (const sstring& value : values) {
    set_literal_language_variable(ctx, sstring("PARAM") + std::to_string(number).c_str(), value);
    ++number;
  }
}

void raise_write_error(thread_struct* ctx, const sstring& path, int error) {
  raise_write_error(ctx, path, error_code_text(error));
}

void raise_write_error(thread_struct* ctx, const sstring& path, const sstring& cause) {
  set_error_parameters(ctx, {path, cause});
  RAISE_ERROR(ctx, "{ERROR_WRITE_FILE_MSG}");
}

bool file_exists(const sstring& path) {
  if (path.empty()) return false;
  struct stat status;
  // stat follows symbolic links, so a link whose target is gone counts as missing.
  return ::stat(without_final_slash(path).c_str(), &status) == 0;
}

bool is_directory(const sstring& path) {
  if (path.empty()) return false;
  struct stat status;
  return ::stat(without_final_slash(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

sstring to_forward_slashes(const sstring& path) {
  std::string text = path.str();
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return sstring(std::move(text));
}

sstring normalize_local_pathname(const sstring& path) {
  std::string text = to_forward_slashes(path).str();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  // Looks at the disk: an existing folder gains its "/", while a path that does not exist yet
  // stays as written.
  if (!text.empty() && text.back() != '/' && is_directory(sstring(text))) text += '/';
  return sstring(std::move(text));
}

sstring file_name_part(const sstring& path) {
  int32_t slash = path.rfind_char('/');
  return slash < 0 ? path : path.substr_from(slash + 1);
}

sstring to_file_name_safe(const sstring& name) {
  std::string text = name.str();
  for (char& c : text) {
    // One character replaces one, so "C:\logs" becomes "C__logs"; different names such as "a/b"
    // and "a:b" can end up the same.
    if (c == '\\' || c == ':' || c == '/') c = '_';
  }
  return sstring(std::move(text));
}

int rename_path(const sstring& from, const sstring& to) {
  // An existing target file is replaced without notice; rename_without_replacing is the variant
  // that refuses.
  return std::rename(without_final_slash(from).c_str(), without_final_slash(to).c_str());
}

int rename_without_replacing(const sstring& from, const sstring& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two codes mean that the kernel or file system does not support the flag. Any other
  // failure, EEXIST among them, goes to the caller in errno.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system that cannot refuse in the rename itself: look first.
  if (file_exists(to)) {
    errno = EEXIST;
    return -1;
  }
  return std::rename(from.c_str(), to.c_str());
}

void set_creation_permissions(thread_struct* ctx, int32_t permissions) { ctx->creation_permissions = permissions; }

int32_t effective_creation_permissions(thread_struct* ctx) {
  // A value set for this thread wins, 0 included. Negative means unset; then the configuration
  // decides, and without one the result is -1, which leaves the mode to the process's umask.
  if (ctx->creation_permissions >= 0) return ctx->creation_permissions;
  return ctx->config ? ctx->config->default_permissions : -1;
}

// An object that goes out of scope without a commit removes its unfinished file, so error paths
// can simply return.
replacement_file::~replacement_file() { abandon(); }

bool replacement_file::open(const sstring& target, int32_t permissions) {
  // Reusing the object drops whatever it had open and uncommitted.
  abandon();
  target_ = target.str();
  size_t slash = target_.rfind('/');
  // The temporary file sits in the target's own folder, because rename cannot cross file systems.
  // Without a slash this is the current directory.
  std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  // The leading "." keeps the unfinished file out of directory listings.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = folder + ".tmp-" + std::to_string(current_process_id()) + "-" +
                 std::to_string(replacement_counter.fetch_add(1));
    // O_EXCL refuses a name that already exists, such as one left by an earlier process with the
    // same id; the loop then takes the next counter value.
    descriptor_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor_ >= 0) {
      // The mode given to open is reduced by the umask, so requested permissions are set
      // explicitly afterwards.
      if (permissions >= 0) ::fchmod(descriptor_, static_cast<mode_t>(permissions & 07777));
      return true;
    }
    // Another name would not cure other errors, such as a missing folder or no permission.
    if (errno != EEXIST) break;
  }
  // The last name tried was not created here, so it is forgotten; otherwise abandon would delete a
  // file that belongs to someone else.
  temporary_.clear();
  return false;
}

bool replacement_file::write(const void* bytes, uint64_t count) {
  if (descriptor_ < 0) {
    errno = EBADF;
    return false;
  }
  const char* text = static_cast<const char*>(bytes);
  // With 60000 bytes gathered, a write of 10000 first sends out the 60000 and then gathers the
  // 10000. A block of 65536 or more is written directly, after the gathered bytes so that the
  // order holds.
  if (gathered_.size() + count > replacement_write_size) {
    if (!write_gathered()) return false;
    if (count >= replacement_write_size) return write_fully(descriptor_, text, count);
  }
  gathered_.append(text, size_t(count));
  return true;
}

bool replacement_file::write_gathered() {
  bool done = gathered_.empty() || write_fully(descriptor_, gathered_.data(), gathered_.size());
  // Cleared after a failure too; the caller has to give up the file then, since part of its
  // content is lost.
  gathered_.clear();
  return done;
}

bool replacement_file::commit(bool sync) {
  if (descriptor_ < 0) {
    errno = EBADF;
    return false;
  }
  // The order is fixed: gathered bytes, then the sync, then the rename. Renaming before the sync
  // could leave the target name on incomplete data after a crash.
  bool done = write_gathered() && (!sync || sync_file_descriptor(descriptor_));
  // Closed whether or not the writes worked. The result counts, because some file systems report a
  // failed write only at close.
  int closed = ::close(descriptor_);
  descriptor_ = -1;
  // The rename is reached only when each earlier step succeeded, so a failure leaves the old
  // target as it was.
  done = done && closed == 0 && std::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!done) {
    // The unlink in abandon can change errno, which callers use for their message.
    int saved = errno;
    abandon();
    errno = saved;
    return false;
  }
  temporary_.clear();
  return true;
}

// Can be called repeatedly and on an object that was never opened, as each step checks its own
// state and resets it.
void replacement_file::abandon() {
  gathered_.clear();
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

void write_text_file_pieces(thread_struct* ctx, const sstring& path, std::initializer_list<const char*> pieces) {
  replacement_file file;
  bool done = file.open(path, effective_creation_permissions(ctx));
  for (const char* piece : pieces) {
    // A null piece is skipped, and after the first failure nothing more is written.
    if (done && piece) done = file.write(piece, std::strlen(piece));
  }
  // When an earlier step failed, commit is not called, and the destructor removes the temporary
  // file.
  if (!done || !file.commit(true)) {
    set_error_parameters(ctx, {path});
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}");
    return;
  }
}

void write_text_file(thread_struct* ctx, const sstring& path, const char* text) {
  write_text_file_pieces(ctx, path, {text});
  CHECK_ERROR(ctx);
}

void read_file_text(thread_struct* ctx, const sstring& path, sstring& out) {
  // Asked first because a directory can be opened for reading and would fail only at the read,
  // with a less helpful error.
  if (is_directory(path)) {
    set_error_parameters(ctx, {path});
    RAISE_ERROR(ctx, "{ERROR_FILE_IS_DIRECTORY}");
    return;
  }
  int descriptor = -1;
  int error = 0;
  for (int attempt = 0; attempt < read_attempts; ++attempt) {
    if (attempt > 0) sleep_milliseconds(read_retry_delay_milliseconds);
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) break;
    error = errno;
  }
  std::string content;
  if (descriptor >= 0) {
    char block[copy_block_size];
    for (;;) {
      ssize_t got = ::read(descriptor, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error = errno;
      if (got <= 0) break;
      content.append(block, static_cast<size_t>(got));
    }
    ::close(descriptor);
  }
  if (descriptor < 0 || error != 0) {
    set_error_parameters(ctx, {path, system_error_text(error)});
    RAISE_ERROR(ctx, "{ERROR_READ_FILE_MSG}");
    return;
  }
  // Reached only after a complete read, so out keeps its old value when an error is raised.
  out = sstring(std::move(content));
}

void write_string_to_file(thread_struct* ctx, const sstring& text, const sstring& path, bool quiet) {
  // This error is raised even when quiet is set; quiet covers the open, write and commit failures
  // below.
  if (is_directory(path)) {
    set_error_parameters(ctx, {path});
    RAISE_ERROR(ctx, "{ERROR_FILE_IS_DIRECTORY}");
    return;
  }
  replacement_file file;
  if (!file.open(path, effective_creation_permissions(ctx))) {
    if (quiet) return;
    set_error_parameters(ctx, {path});
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return;
  }
  // The length is passed along, so text with null bytes in it is written whole.
  if (!file.write(text.c_str(), static_cast<uint64_t>(text.length())) || !file.commit(true)) {
    if (quiet) return;
    set_error_parameters(ctx, {path, std::to_string(text.length()), system_error_text(errno)});
    RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}");
    return;
  }
}

void write_file_text(thread_struct* ctx, const sstring& text, const sstring& path) {
  write_string_to_file(ctx, text, path, false);
  CHECK_ERROR(ctx);
}

void read_exactly(thread_struct* ctx, void* buffer, uint64_t count, FILE* file, const sstring& file_name) {
  uint64_t got = std::fread(buffer, 1, count, file);
  // A short count means the end of the file or a read error; both raise the same error with the
  // wanted and the received byte counts.
  if (got < count) {
    set_error_parameters(ctx, {file_name, std::to_string(count), std::to_string(got)});
    RAISE_ERROR(ctx, "{ERROR_FILE_READ_SHORT}");
    return;
  }
}

void write_exactly(thread_struct* ctx, const void* buffer, uint64_t count, FILE* file, const sstring& file_name) {
  uint64_t written = std::fwrite(buffer, 1, count, file);
  // A full count means that stdio took the bytes, which may still sit in its buffer; a later flush
  // or close can fail.
  if (written < count) {
    set_error_parameters(ctx, {file_name, std::to_string(count), std::to_string(written)});
    RAISE_ERROR(ctx, "{ERROR_FILE_WRITE_SHORT}");
    return;
  }
}

namespace {

// Copies what read_block yields (bytes read, 0 at the end, -1 on an error)
// into a replacement of to.
template <typename Reader>
void copy_into(thread_struct* ctx, const sstring& from, const sstring& to, bool sync, Reader read_block) {
  // Each return on an error below destroys this object uncommitted, so an existing file at the
  // destination keeps its content.
  replacement_file target;
  if (!target.open(to, effective_creation_permissions(ctx))) {
    raise_write_error(ctx, to, errno);
    return;
  }
  std::string block(copy_block_size, '\0');
  for (;;) {
    int64_t got = read_block(block.data(), block.size());
    if (got < 0) {
      set_error_parameters(ctx, {from});
      RAISE_ERROR(ctx, "{ERROR_READ_FILE}");
      return;
    }
    if (got == 0) break;
    if (!target.write(block.data(), static_cast<uint64_t>(got))) {
      raise_write_error(ctx, to, errno);
      return;
    }
  }
  if (!target.commit(sync)) {
    raise_write_error(ctx, to, errno);
    return;
  }
}

void copy_file_contents(thread_struct* ctx, const sstring& from, const sstring& to, bool sync) {
  int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    set_error_parameters(ctx, {from});
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}");
    return;
  }
  copy_into(ctx, from, to, sync, [source](char* block, size_t size) -> int64_t {
    for (;;) {
      ssize_t got = ::read(source, block, size);
      // The reader must hand back -1 for real errors only, so an interrupted read is repeated
      // here.
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  });
  ::close(source);
  // Checked only after the source is closed, so that a failed copy does not leak the descriptor.
  CHECK_ERROR(ctx);
}

}  // namespace

void copy_file(thread_struct* ctx, const sstring& from, const sstring& to, bool force) {
  // Without force a missing source is no error and leaves the destination alone; with force it is
  // reported as unreadable.
  if (!force && !file_exists(from)) return;
  copy_file_contents(ctx, from, to, true);
  CHECK_ERROR(ctx);
}

void copy_file_via_stream(thread_struct* ctx, const sstring& from, const sstring& to, bool force) {
  if (!force && !file_exists(from)) return;
  std::ifstream source(from.str(), std::ios::binary);
  if (!source) {
    set_error_parameters(ctx, {from});
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}");
    return;
  }
  copy_into(ctx, from, to, true, [&source](char* block, size_t size) -> int64_t {
    source.read(block, static_cast<std::streamsize>(size));
    // A short last block sets the end and fail flags but not bad. A file of 100000 bytes yields
    // 65536, then 34464, then 0, which ends the copy.
    if (source.bad()) return -1;
    return source.gcount();
  });
  CHECK_ERROR(ctx);
}

void copy_directory_tree(thread_struct* ctx, const sstring& from, const sstring& to, int32_t permissions,
                         bool sync_files) {
  sstring source = from.has_suffix_char('/') ? from : from + "/";
  sstring target = to.has_suffix_char('/') ? to : to + "/";
  // The permissions apply to the folders made here and in deeper calls; files take those of
  // effective_creation_permissions. Entries that exist only in the target stay.
  make_directory(ctx, target, true, permissions);
  CHECK_ERROR(ctx);
  // A source that cannot be listed is a failure: a caller that replaces live
  // data with the copy must not get an empty folder.
  std::unique_ptr<directory_listing> listing = directory_listing::open(source);
  if (!listing) {
    set_error_parameters(ctx, {source});
    RAISE_ERROR(ctx, "{ERROR_READ_DIR_CONTENTS}");
    return;
  }
  while (const char* name = listing->next(ctx, false)) {
    sstring source_entry = source + name;
    sstring target_entry = target + name;
    if (is_directory(source_entry)) {
      copy_directory_tree(ctx, source_entry, target_entry, permissions, sync_files);
      CHECK_ERROR(ctx);
    } else {
      copy_file_contents(ctx, source_entry, target_entry, sync_files);
      // The first failure ends the whole copy, and what was copied before it remains in the
      // target.
      CHECK_ERROR(ctx);
    }
  }
  CHECK_ERROR(ctx);
}

sstring client_folder_name(const sstring& address) {
  std::string name = address.str().substr(0, client_folder_name_limit);
  for (char& c : name) {
    bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    // The "." is replaced as well, which keeps the ".login" suffix unique to logged-in clients: an
    // address text "a.b:c" becomes "a_b_c".
    if (!kept) c = '_';
  }
  return sstring(std::move(name));
}

namespace {

// Below this lifespan a temporary profile is never shared between requests.
constexpr int32_t temporary_profile_sharing_limit = 600;

// A digest of every input of the run: its request, form, arguments and
// login. The same inputs give the same profile text.
sstring request_digest(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  std::string text;
  auto add = [&text](std::string_view part) {
    // The length in front keeps neighbouring parts apart: "ab", "c" gives "2:ab1:c" and "a", "bc"
    // gives "1:a2:bc", where plain joining would make them equal.
    text += std::to_string(part.size());
    text += ':';
    text += part;
  };
  for (const sstring* part : {&ctx->login_token, &ctx->form_token, &ctx->user_name, &run->request_method,
                              &run->request_path, &run->request_query_string}) {
    add(part->view());
  }
  for (int32_t i = 0; i < run->argument_count && run->argument_values; ++i) add(run->argument_values[i]);
  for (const auto& [name, value] : run->form_variables) {
    add(name.view());
    add(value.view());
  }
  return md5_hex(text.data(), text.size());
}

bool is_decimal_name(const std::string& name) {
  // Signs, spaces and the empty name are refused.
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// One request's folder of "TempConfigs": time/client/digest.
struct request_folder {
  std::string path;
  std::string client;
  // Taken from the folder's name, which may be rounded down to the minute, and not from the disk.
  uint64_t time;
  // The newest modification time among the folder and its files.
  int64_t modified;
  int64_t bytes;
};

std::vector<request_folder> request_folders(const std::string& root) {
  std::vector<request_folder> found;
  std::vector<std::string> times;
  if (!list_directory(root, times)) return found;
  for (const std::string& time : times) {
    // Other entries are passed over. A number of 19 digits still fits in 64 bits, so std::stoull
    // below cannot throw.
    if (!is_decimal_name(time) || time.size() > 19) continue;
    std::vector<std::string> clients;
    if (!list_directory(root + time, clients)) continue;
    for (const std::string& client : clients) {
      std::vector<std::string> digests;
      if (!list_directory(root + time + "/" + client, digests)) continue;
      for (const std::string& digest : digests) {
        std::string path = root + time + "/" + client + "/" + digest;
        struct stat status {};
        // Other runs may delete folders during the scan, so an entry that has vanished is skipped
        // without an error.
        if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
        request_folder folder{path, client, std::stoull(time), int64_t(status.st_mtime), 0};
        std::vector<std::string> files;
        list_directory(path, files, true);
        for (const std::string& file : files) {
          struct stat file_status {};
          if (::stat((path + "/" + file).c_str(), &file_status) != 0) continue;
          folder.bytes += int64_t(file_status.st_size);
          folder.modified = std::max<int64_t>(folder.modified, int64_t(file_status.st_mtime));
        }
        found.push_back(std::move(folder));
      }
    }
  }
  // Oldest first.
  std::stable_sort(found.begin(), found.end(), [](const request_folder& a, const request_folder& b) {
    // Requests of one minute can share a time, so the last modification decides between them.
    return a.time != b.time ? a.time < b.time : a.modified < b.modified;
  });
  return found;
}

// A logged-in user's request folders sit in a client folder of their own,
// "<client>.login" (a client folder name never holds a "."), and count
// against a budget of their own: anonymous requests never push them out.
const char login_client_suffix[] = ".login";

bool is_login_client(const std::string& client) { return client.ends_with(login_client_suffix); }

bool logged_in(const thread_struct* ctx) {
  // The user "default_viewer" counts as anonymous and shares that budget; an administrator counts
  // as logged in even without a user name.
  return ctx->is_administrator || (!ctx->user_name.empty() && !(ctx->user_name == "default_viewer"));
}

// A folder that was already gone also counts as removed, so the caller's totals drop in both
// cases.
enum class removal { removed, in_use };

// A folder that a live run holds stays. Folders emptied here would
// otherwise wait for the hourly clean-up.
removal remove_request_folder(thread_struct* ctx, const std::string& path) {
  int descriptor = -1;
  folder_lock lock = lock_folder(path, true, descriptor);
  if (lock == folder_lock::in_use) return removal::in_use;
  if (lock != folder_lock::gone) {
    // The caller's error state is set aside while deleting, and an error of the deletion is
    // cleared, so this clean-up neither fails the request nor hides an earlier error.
    saved_error_state standing(ctx);
    delete_recursively(ctx, sstring(path), true, false);
    clear_error_state(ctx);
    standing.restore(ctx);
    close_lock_file(descriptor);
  }
  // Emptied parents go; a run making its folder in them makes them again.
  std::string client = path.substr(0, path.rfind('/'));
  // rmdir refuses a folder that is not empty, so parents with other requests in them stay. The
  // time folder is tried only once the client folder is gone.
  if (::rmdir(client.c_str()) == 0) ::rmdir(client.substr(0, client.rfind('/')).c_str());
  return removal::removed;
}

// Anyone who can reach the server can add request folders: past the limits
// the oldest go, first of the new folder's client, then, past the limits of
// the whole folder, of whichever client holds the most. Anonymous and
// logged-in folders are limited apart. The new folder stays, and so does
// every folder that another live run holds.
void limit_temporary_profiles(thread_struct* ctx, const std::string& root, const std::string& added,
                              const std::string& client) {
  std::vector<request_folder> folders = request_folders(root);
  // Keeps the folders of the new folder's own kind, so the totals below cover either logged-in or
  // anonymous clients.
  std::erase_if(folders, [&](const request_folder& folder) {
    return is_login_client(folder.client) != is_login_client(client);
  });
  struct held {
    int64_t count = 0;
    int64_t bytes = 0;
    // Folders that may still be tried: neither the new one nor one already attempted.
    int64_t removable = 0;
  };
  std::map<std::string, held> per_client;
  int64_t count = 0;
  int64_t bytes = 0;
  for (const request_folder& folder : folders) {
    held& holding = per_client[folder.client];
    ++holding.count;
    holding.bytes += folder.bytes;
    if (folder.path != added) ++holding.removable;
    ++count;
    bytes += folder.bytes;
  }
  auto over = [](int64_t folder_count, int64_t folder_bytes, int64_t count_limit, int64_t byte_limit) {
    return folder_count > count_limit || folder_bytes > byte_limit;
  };
  std::vector<bool> tried(folders.size(), false);
  auto remove = [&](size_t index) {
    const request_folder& folder = folders[index];
    tried[index] = true;
    held& holding = per_client[folder.client];
    // Lowered before the attempt, so a folder in use is not chosen again. The loop over all
    // clients depends on this to come to an end.
    --holding.removable;
    if (remove_request_folder(ctx, folder.path) == removal::in_use) return;
    --holding.count;
    holding.bytes -= folder.bytes;
    --count;
    bytes -= folder.bytes;
  };
  for (size_t index = 0; index < folders.size(); ++index) {
    // Checked before each folder, as every removal changes the totals; the walk stops as soon as
    // the client is within both limits.
    const held& holding = per_client[client];
    if (!over(holding.count, holding.bytes, temporary_profiles_per_client, temporary_profile_bytes_per_client)) break;
    if (folders[index].client == client && folders[index].path != added) remove(index);
  }
  while (over(count, bytes, temporary_profiles_in_all, temporary_profile_bytes_in_all)) {
    std::string fullest;
    int64_t most = 0;
    for (const auto& [name, holding] : per_client) {
      // Compares removable folders rather than held ones, so a client whose folders are all in use
      // is passed over. With 5 against 3, the first loses its oldest; on a tie the name that sorts
      // first is taken.
      if (holding.removable > most) {
        most = holding.removable;
        fullest = name;
      }
    }
    // Nothing is left to try, so the total stays above the limit until a later request.
    if (most == 0) break;
    size_t index = 0;
    while (index < folders.size() &&
           (tried[index] || folders[index].client != fullest || folders[index].path == added)) {
      ++index;
    }
    if (index == folders.size()) break;
    remove(index);
  }
}

// Makes time/client/digest under TempConfigs and holds the last one. The
// clean-up of another run may remove an emptied parent, or the folder
// itself before it is held: then the folders are made again.
bool make_request_folder(thread_struct* ctx, const sstring& root, const sstring& time, const sstring& client,
                         const sstring& digest, bool& is_new) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  constexpr int attempts = 20;
  for (int attempt = 1;; ++attempt) {
    bool last = attempt == attempts;
    sstring path = root + time + "/";
    bool made = make_directory(ctx, path, last, config->configuration_directory_permissions);
    path += client + "/";
    made = made && make_directory(ctx, path, last, config->configuration_directory_permissions);
    path += digest;
    // Has to be asked before the folder is made, since afterwards it would exist in either case.
    is_new = made && !is_directory(path);
    made = made && make_directory(ctx, path, last, config->configuration_directory_permissions);
    CHECK_ERROR_RETURN(ctx, false);
    // Starts over from the time folder, because any of the parents may have been removed in
    // between.
    if (!made) continue;
    // The descriptor goes into the run state, so the folder stays held after this function
    // returns.
    folder_lock lock = lock_folder(path.str(), false, run->temporary_profile_lock);
    // A file system without locks is accepted, since repeating the attempt there would not help.
    if (lock == folder_lock::held || lock == folder_lock::unsupported) return true;
    if (last) {
      set_error_parameters(ctx, {path});
      RAISE_ERROR(ctx, "{ERROR_CREATE_DIRECTORY}");
      return false;
    }
  }
}

}  // namespace

sstring temporary_config_file_pathname(thread_struct* ctx, const sstring& file_name) {
  globals_struct* run = ctx->run_state;
  // The first successful call fixes the path for the whole run; later calls return it even when
  // they pass another file name.
  if (!run->temporary_profile_path.empty()) return run->temporary_profile_path;
  config_struct* config = ctx->config;

  make_directory(ctx, info_directory(), false, config->log_analysis_info_directory_permissions);
  sstring root = info_directory_file("TempConfigs/");
  make_directory(ctx, root, true, config->temporary_config_file_permissions);
  CHECK_ERROR_RETURN(ctx, sstring());
  uint32_t now = current_time();
  // Within a minute the same request gives the same profile, so a page
  // that is reloaded does not add a folder each time; the clean-up still
  // keeps each folder most of the lifespan.
  if (config->temporary_files_lifespan >= temporary_profile_sharing_limit) now -= now % 60;
  sstring client = client_folder_name(run->source_ip);
  if (logged_in(ctx)) client += login_client_suffix;
  // Each request's profile is named by what the request carries: requests
  // that differ in any word (pages opened together, two logins behind one
  // address) never share one, and the login's secrets keep the name from
  // being guessed. The next request finds it through its form or link.
  sstring time(std::to_string(now));
  sstring digest = request_digest(ctx);
  bool is_new = false;
  make_request_folder(ctx, root, time, client, digest, is_new);
  CHECK_ERROR_RETURN(ctx, sstring());
  // Still without its final "/", because limit_temporary_profiles compares it with the paths it
  // builds while scanning.
  sstring path = root + time + "/" + client + "/" + digest;
  // Runs once the folder is held, and only for a new one, so a reloaded page does not pay for the
  // scan.
  if (is_new) limit_temporary_profiles(ctx, root.str(), path.str(), client.str());
  path += "/";
  path += file_name;
  // Stored only after success; an error above leaves it empty, and the next call tries again.
  run->temporary_profile_path = path;
  set_literal_language_variable(ctx, "TEMPORARY_CONFIG_FILE_PATHNAME", path);
  return path;
}

sstring with_final_slash(const sstring& path) {
  // An empty path stays empty, since a lone "/" would name the root.
  return path.empty() || path.has_suffix_char('/') ? path : path + "/";
}

// The data directory is given its "/" whenever it is set.
void ensure_directory_separators(thread_struct* ctx) {
  config_struct* config = ctx->config;
  config->statistics_server_path = with_final_slash(config->statistics_server_path);
  config->statistics_server_url_path = with_final_slash(config->statistics_server_url_path);
  config->statistics_server_directory = with_final_slash(config->statistics_server_directory);
  config->statistics_server_url = with_final_slash(config->statistics_server_url);
}

void use_named_info_directory(thread_struct* ctx, const sstring& path, bool make_when_missing) {
  sstring before = info_directory();
  set_info_directory(path);
  // Read back rather than taken from path, so the comparison below sees both directories in their
  // stored form.
  sstring directory = info_directory();
  ctx->run_state->info_directory_located = true;
  // Built from the new directory, so it must follow set_info_directory.
  set_default_config_path(info_directory_file("DefaultConfig"));
  if (!make_when_missing) return;
  bool missing = !file_exists(directory);
  if (missing) {
    make_directory(ctx, directory, true, ctx->config->log_analysis_info_directory_permissions);
    CHECK_ERROR(ctx);
  }
  // Language texts loaded for another directory, or before this one existed, are dropped. This
  // happens only when make_when_missing is set.
  if (missing || !(before == directory)) ctx->run_state->language_table.reset();
}

uint32_t modification_time(const sstring& path) {
  struct stat status;
  // 0 stands for a file that cannot be examined, so callers cannot tell a missing file from one
  // dated at the start of 1970.
  if (stat(path.c_str(), &status) != 0) return 0;
  return static_cast<uint32_t>(status.st_mtime);
}
