#include "server/login_failures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/ipc_files.h"
#include "core/md5.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "server/task_log.h"

namespace {

// Typing errors cost nothing; then the delay doubles from one unit up to
// the longest delay.
constexpr uint32_t free_failures = 3;
constexpr uint32_t longest_delay_units = 30;
constexpr uint64_t forget_after_milliseconds = 3600 * 1000;
constexpr uint32_t most_failures = 1000000;
constexpr uint64_t refusal_log_interval_milliseconds = 60 * 1000;
// Addresses share the bytes of the lock file: two that hash alike wait for
// each other now and then, which costs a few microseconds.
constexpr uint32_t lock_stripes = 4096;
constexpr uint32_t sweep_interval_seconds = 3600;
constexpr size_t longest_record = 512;

uint64_t now_milliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

struct failure_record {
  std::string key;
  uint32_t failures = 0;
  uint64_t last_failure = 0;    // milliseconds since 1970
  uint64_t next_check = 0;      // no check of this address before then
  uint64_t refusal_logged = 0;  // the last LOGIN_REFUSED line of the address
};

// An IPv6 client gets a whole /64 (and can use every address in it), so the
// /64 is the client; an IPv4 address, also when written as IPv6, is itself.
// Anything else is kept as one word.
std::string record_key(const sstring& address) {
  std::string text;
  for (char c : address.view()) {
    if (static_cast<unsigned char>(c) > ' ' && c != 127) text += c;
  }
  std::string bare = text.substr(0, text.find('%'));
  if (!bare.empty() && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  unsigned char bytes[16];
  char printed[INET6_ADDRSTRLEN];
  if (::inet_pton(AF_INET, bare.c_str(), bytes) == 1) {
    ::inet_ntop(AF_INET, bytes, printed, sizeof printed);
    return printed;
  }
  if (::inet_pton(AF_INET6, bare.c_str(), bytes) == 1) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, mapped, sizeof mapped) == 0) {
      ::inet_ntop(AF_INET, bytes + 12, printed, sizeof printed);
      return printed;
    }
    std::memset(bytes + 8, 0, 8);
    ::inet_ntop(AF_INET6, bytes, printed, sizeof printed);
    return std::string(printed) + "/64";
  }
  return text.empty() ? std::string("unknown") : text;
}

sstring records_folder() { return ipc_path("FailedLogins"); }
// Named by a digest: a key may hold any character but a blank.
std::string record_path(const std::string& key) {
  return (records_folder() + "/" + md5_hex_sstring(sstring(key))).str();
}
bool is_record_name(const std::string& name) {
  return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

uint32_t lock_stripe(const std::string& key) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : key) hash = (hash ^ c) * 16777619u;
  return hash % lock_stripes;
}

// The lock of one address, held between processes while it is in scope.
class record_lock {
 public:
  explicit record_lock(const std::string& key) : stripe_(lock_stripe(key)) {
    std::string path = (records_folder() + "/Locks").str();
    descriptor_ = open_lock_file(path);
    if (descriptor_ < 0 && errno == ENOENT) {
      // The addresses of failed logins are nobody else's business.
      ::mkdir(ipc_path("").c_str(), 0700);
      ::mkdir(records_folder().c_str(), 0700);
      descriptor_ = open_lock_file(path);
    }
    if (descriptor_ < 0) return;
    if (!lock_file_byte(descriptor_, stripe_)) {
      close_lock_file(descriptor_);
      descriptor_ = -1;
    }
  }
  ~record_lock() {
    if (descriptor_ < 0) return;
    unlock_file_byte(descriptor_, stripe_);
    close_lock_file(descriptor_);
  }
  record_lock(const record_lock&) = delete;
  record_lock& operator=(const record_lock&) = delete;

  bool held() const { return descriptor_ >= 0; }

 private:
  uint32_t stripe_;
  int descriptor_ = -1;
};

// The address's record as of now: a fresh one when there is none, or when
// its wait is long over. False when a record is there but cannot be read.
bool read_record(const std::string& key, failure_record& record) {
  record = failure_record{key};
  int descriptor = ::open(record_path(key).c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return errno == ENOENT;
  char text[longest_record];
  ssize_t got = ::read(descriptor, text, sizeof text - 1);
  ::close(descriptor);
  if (got < 0) return false;
  std::istringstream fields(std::string(text, static_cast<size_t>(got)));
  failure_record stored;
  if (!(fields >> stored.key >> stored.failures >> stored.last_failure >> stored.next_check >>
        stored.refusal_logged) ||
      stored.key != key) {
    return true;
  }
  uint64_t now = now_milliseconds();
  // A failure from a clock set back is old, not new.
  if (stored.last_failure > now) return true;
  if (now - stored.last_failure > forget_after_milliseconds && stored.next_check <= now) return true;
  record = stored;
  return true;
}

// The new record replaces the old one whole, or the old one stays.
bool write_record(const failure_record& record) {
  std::string text = record.key + " " + std::to_string(record.failures) + " " + std::to_string(record.last_failure) +
                     " " + std::to_string(record.next_check) + " " + std::to_string(record.refusal_logged) + "\n";
  replacement_file file;
  return file.open(sstring(record_path(record.key)), 0600) && file.write(text.data(), text.size()) &&
         file.commit(false);
}

void forget_record(const std::string& key) { ::unlink(record_path(key).c_str()); }

sstring without_control_characters(const sstring& text) {
  std::string clean;
  for (char c : text.view()) {
    if (static_cast<unsigned char>(c) >= ' ' && c != 127) clean += c;
  }
  return sstring(std::move(clean));
}

void add_failure(failure_record& record, uint64_t now) {
  record.failures = std::min(record.failures + 1, most_failures);
  record.last_failure = now;
  record.next_check = std::max(record.next_check, now + login_delay_milliseconds(record.failures));
}

void log_refusal(thread_struct* ctx, const sstring& address) {
  write_task_log_line(ctx, "LOGIN_REFUSED", ctx->config->configuration_mode, ctx->config->config_name, address, "",
                      "", "");
}

// Under the address's lock: marks the refusal when its minute's line is
// due; true when the caller is to write that line.
bool take_refusal_line(failure_record& record, uint64_t now) {
  if (record.refusal_logged <= now && now - record.refusal_logged < refusal_log_interval_milliseconds) return false;
  record.refusal_logged = now;
  return write_record(record);
}

bool write_failure(const sstring& address, bool counted) {
  std::string key = record_key(address);
  record_lock lock(key);
  failure_record record;
  if (!lock.held() || !read_record(key, record)) return false;
  uint64_t now = now_milliseconds();
  if (counted) {
    // The turn counted the failure already; the delay runs from the answer.
    record.failures = std::max<uint32_t>(record.failures, 1);
    record.last_failure = now;
    record.next_check = std::max(record.next_check, now + login_delay_milliseconds(record.failures));
  } else {
    add_failure(record, now);
  }
  return write_record(record);
}

}  // namespace

std::atomic<uint32_t> login_delay_unit_milliseconds{1000};

uint32_t login_delay_milliseconds(uint32_t failures) {
  if (failures < free_failures) return 0;
  uint32_t doublings = std::min<uint32_t>(failures - free_failures, 31);
  uint64_t units = std::min<uint64_t>(uint64_t(1) << doublings, longest_delay_units);
  return static_cast<uint32_t>(units * login_delay_unit_milliseconds.load());
}

bool take_password_turn(thread_struct* ctx, const sstring& address, uint64_t& wait_milliseconds) {
  wait_milliseconds = 0;
  std::string key = record_key(address);
  // Without the record every guess would be free.
  auto unavailable = [&] {
    set_literal_language_variable(ctx, "PARAM1", records_folder());
    RAISE_ERROR(ctx, "{ERROR_LOGIN_FAILURES_UNAVAILABLE}");
    return false;
  };
  bool log_line = false;
  {
    record_lock lock(key);
    failure_record record;
    if (!lock.held() || !read_record(key, record)) return unavailable();
    uint64_t now = now_milliseconds();
    if (record.failures >= free_failures && record.next_check > now) {
      wait_milliseconds = record.next_check - now;
      log_line = take_refusal_line(record, now);
    } else {
      add_failure(record, now);
      if (!write_record(record)) return unavailable();
      return true;
    }
  }
  if (log_line) log_refusal(ctx, address);
  return false;
}

uint64_t password_turn_wait_milliseconds(const sstring& address) {
  failure_record record;
  if (!read_record(record_key(address), record) || record.failures < free_failures) return 0;
  uint64_t now = now_milliseconds();
  return record.next_check > now ? record.next_check - now : 0;
}

void note_refused_password(thread_struct* ctx, const sstring& address) {
  std::string key = record_key(address);
  failure_record record;
  uint64_t now = now_milliseconds();
  // Most refusals of a flood find their minute's line written already.
  if (!read_record(key, record) ||
      (record.refusal_logged <= now && now - record.refusal_logged < refusal_log_interval_milliseconds)) {
    return;
  }
  bool log_line = false;
  {
    record_lock lock(key);
    if (!lock.held() || !read_record(key, record)) return;
    log_line = take_refusal_line(record, now_milliseconds());
  }
  if (log_line) log_refusal(ctx, address);
}

void note_failed_login(thread_struct* ctx, const sstring& address, const sstring& user) {
  write_failure(address, true);
  write_task_log_line(ctx, "LOGIN_FAILED", ctx->config->configuration_mode, ctx->config->config_name, address, "",
                      "", without_control_characters(user));
}

void count_failed_login(thread_struct* ctx, const sstring& address, const sstring& user) {
  write_failure(address, false);
  write_task_log_line(ctx, "LOGIN_FAILED", ctx->config->configuration_mode, ctx->config->config_name, address, "",
                      "", without_control_characters(user));
}

void note_lesser_login(thread_struct*, const sstring& address) {
  std::string key = record_key(address);
  record_lock lock(key);
  failure_record record;
  if (!lock.held() || !read_record(key, record) || record.failures == 0) return;
  // The turn's failure is taken back; the turn itself stays taken (a
  // record without failures has no wait to keep).
  if (record.failures == 1) {
    forget_record(key);
    return;
  }
  --record.failures;
  write_record(record);
}

void note_administrator_login(thread_struct*, const sstring& address) {
  std::string key = record_key(address);
  record_lock lock(key);
  if (lock.held()) forget_record(key);
}

void forget_old_login_failures(thread_struct*) {
  std::string folder = records_folder().str();
  std::string marker = folder + "/Swept";
  struct stat status {};
  uint64_t now_seconds = now_milliseconds() / 1000;
  if (::stat(folder.c_str(), &status) != 0) return;
  if (::stat(marker.c_str(), &status) == 0 && static_cast<uint64_t>(status.st_mtime) <= now_seconds &&
      now_seconds - static_cast<uint64_t>(status.st_mtime) < sweep_interval_seconds) {
    return;
  }
  // Marked first: the processes that end meanwhile do not sweep as well.
  int descriptor = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) return;
  ::close(descriptor);
  std::vector<std::string> names;
  if (!list_directory(folder, names, true)) return;
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    if (::stat(path.c_str(), &status) != 0) continue;
    uint64_t modified = static_cast<uint64_t>(status.st_mtime);
    bool old = modified > now_seconds || now_seconds - modified > forget_after_milliseconds / 1000;
    // A replacement that a killed process left unfinished.
    if (name.rfind(".tmp-", 0) == 0) {
      if (old) ::unlink(path.c_str());
      continue;
    }
    if (!is_record_name(name) || !old) continue;
    char text[longest_record] = {};
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) continue;
    ssize_t got = ::read(file, text, sizeof text - 1);
    ::close(file);
    std::string key(text, got > 0 ? static_cast<size_t>(got) : 0);
    key = key.substr(0, key.find(' '));
    if (key.empty() || record_path(key) != path) {
      ::unlink(path.c_str());
      continue;
    }
    record_lock lock(key);
    failure_record record;
    if (lock.held() && read_record(key, record) && record.failures == 0) forget_record(key);
  }
}

void import_old_login_failures(thread_struct*) {
  std::string old_path = ipc_path("LoginFailures").str();
  struct stat status {};
  if (::stat(old_path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  std::ifstream file(old_path, std::ios::binary);
  uint64_t now = now_milliseconds();
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string address;
    failure_record old;
    if (!(fields >> address >> old.failures >> old.last_failure >> old.next_check)) continue;
    if (old.last_failure > now || now - old.last_failure > forget_after_milliseconds) continue;
    std::string key = record_key(sstring(address));
    record_lock lock(key);
    failure_record record;
    if (!lock.held() || !read_record(key, record)) return;
    record.failures = std::max(record.failures, old.failures);
    record.last_failure = std::max(record.last_failure, old.last_failure);
    record.next_check = std::max(record.next_check, old.next_check);
    if (!write_record(record)) return;
  }
  ::unlink(old_path.c_str());
}

sstring login_failures_folder() { return records_folder(); }

sstring login_too_soon_page(thread_struct* ctx, uint64_t seconds) {
  set_literal_language_variable(ctx, "PARAM1", sstring(std::to_string(seconds)));
  const char* expanded = expand_and_decode_text(
      ctx,
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html><head><title>"
      "{LOGIN_TOO_SOON_TITLE}</title></head>\n<body bgcolor=\"#ffffff\"><p>{LOGIN_TOO_SOON}</p>\n</body></html>\n");
  CHECK_ERROR_RETURN(ctx, sstring());
  return sstring(expanded);
}

uint64_t seconds_to_wait(uint64_t wait_milliseconds) { return std::max<uint64_t>(1, (wait_milliseconds + 999) / 1000); }
