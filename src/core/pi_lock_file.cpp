#include "core/pi_lock_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/platform.h"
#include "core/thread_struct.h"

std::atomic<bool> lock_databases{true};

pi_lock_file::~pi_lock_file() { close_lock_file(descriptor_); }

bool pi_lock_file::open_file(thread_struct* ctx) {
  if (descriptor_ >= 0) return true;
  bool created = !file_exists(path_);
  descriptor_ = open_lock_file(path_.str());
  if (descriptor_ < 0) {
    RAISE_ERROR(ctx, std::string("Can't access lock file ") + literal_template_text(path_).c_str());
    return false;
  }
  int32_t permissions = effective_creation_permissions(ctx);
  if (created && permissions >= 0) apply_file_permissions(path_.str(), permissions);
  return true;
}

// The lock is on the file that the path names while it is held: a file
// removed (a deleted profile's) while this process waited for it is
// dropped, and the one the path names now is locked instead.
bool pi_lock_file::holds_named_file() {
  struct stat held {};
  struct stat named {};
  if (::fstat(descriptor_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino) {
    return true;
  }
  close_lock_file(descriptor_);
  descriptor_ = -1;
  return false;
}

bool pi_lock_file::take_handed_lock() {
  if (descriptor_ >= 0) return false;
  int handed = handed_descriptor_for(path_.str());
  // The handed file's own lock is taken again at once; another's is waited for.
  if (handed < 0 || !try_lock_file_byte(handed)) return false;
  descriptor_ = handed;
  return true;
}

void pi_lock_file::lock(thread_struct* ctx) {
  if (!lock_databases.load()) return;
  // So that no other build comes between the parent's check and this one.
  if (take_handed_lock()) {
    locked_ = true;
    return;
  }
  do {
    if (!open_file(ctx)) return;
    while (!lock_file_byte(descriptor_)) {
      // Only an interrupted or refused wait ends here; try again.
      sleep_milliseconds(10);
    }
  } while (!holds_named_file());
  locked_ = true;
}

bool pi_lock_file::try_lock(thread_struct* ctx) {
  if (!lock_databases.load()) return true;
  do {
    if (!open_file(ctx)) return false;
    if (!try_lock_file_byte(descriptor_)) return false;
  } while (!holds_named_file());
  locked_ = true;
  return true;
}

void pi_lock_file::let_go() {
  close_lock_file(descriptor_);
  descriptor_ = -1;
  locked_ = false;
}

void pi_lock_file::remove_while_locked() {
  if (locked_) ::unlink(path_.c_str());
}

void pi_lock_file::unlock(thread_struct* ctx) {
  if (!lock_databases.load() || descriptor_ < 0) return;
  if (!unlock_file_byte(descriptor_)) {
    RAISE_ERROR(ctx, std::string("Can't unlock database file: ") + std::strerror(errno));
    return;
  }
  locked_ = false;
}

std::unique_ptr<pi_lock_file> make_database_lock(thread_struct* ctx, const sstring& profile) {
  make_directory(ctx, info_directory_file("IPC"), true, ipc_folder_permissions);
  CHECK_ERROR_RETURN(ctx, nullptr);
  return std::make_unique<pi_lock_file>(ipc_path(profile + ".wlock"));
}
