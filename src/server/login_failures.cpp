#include "server/login_failures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/ipc_files.h"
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
// A flood of addresses must not make the record grow without end.
constexpr size_t most_addresses = 10000;

uint64_t now_milliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

struct failure_record {
  std::string address;
  uint32_t failures = 0;
  uint64_t last_failure = 0;  // milliseconds since 1970
  uint64_t next_check = 0;    // no check of this address before then
};

// The record file, locked while it is open: every handler process reads
// and rewrites it under the lock.
class failure_file {
 public:
  failure_file() {
    descriptor_ = open_lock_file(ipc_path("LoginFailures").str());
    if (descriptor_ < 0) return;
    // The addresses of failed logins are nobody else's business.
    ::fchmod(descriptor_, 0600);
    if (!lock_file_byte(descriptor_)) {
      close_lock_file(descriptor_);
      descriptor_ = -1;
      return;
    }
    read_records();
  }
  ~failure_file() {
    if (descriptor_ < 0) return;
    unlock_file_byte(descriptor_);
    close_lock_file(descriptor_);
  }
  failure_file(const failure_file&) = delete;
  failure_file& operator=(const failure_file&) = delete;

  bool is_open() const { return descriptor_ >= 0; }

  failure_record* find(const std::string& address) {
    for (auto& record : records_) {
      if (record.address == address) return &record;
    }
    return nullptr;
  }
  failure_record& find_or_add(const std::string& address) {
    if (failure_record* record = find(address)) return *record;
    if (records_.size() >= most_addresses) {
      records_.erase(std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
        return a.last_failure < b.last_failure;
      }));
    }
    records_.push_back(failure_record{address});
    return records_.back();
  }
  void remove(const std::string& address) {
    std::erase_if(records_, [&](const failure_record& record) { return record.address == address; });
  }

  bool write() {
    std::string text;
    for (const auto& record : records_) {
      text += record.address + " " + std::to_string(record.failures) + " " + std::to_string(record.last_failure) +
              " " + std::to_string(record.next_check) + "\n";
    }
    if (::ftruncate(descriptor_, 0) != 0) return false;
    for (size_t done = 0; done < text.size();) {
      ssize_t written = ::pwrite(descriptor_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (written <= 0) return false;
      done += static_cast<size_t>(written);
    }
    return true;
  }

 private:
  void read_records() {
    std::string text;
    char block[65536];
    for (off_t offset = 0;;) {
      ssize_t got = ::pread(descriptor_, block, sizeof block, offset);
      if (got <= 0) break;
      text.append(block, static_cast<size_t>(got));
      offset += got;
    }
    uint64_t now = now_milliseconds();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      failure_record record;
      if (!(fields >> record.address >> record.failures >> record.last_failure >> record.next_check)) continue;
      // A failure from a clock set back is old, not new.
      if (record.last_failure > now || now - record.last_failure > forget_after_milliseconds) continue;
      records_.push_back(record);
    }
  }

  int descriptor_ = -1;
  std::vector<failure_record> records_;
};

// Addresses are one word in the record.
std::string record_key(const sstring& address) {
  std::string key;
  for (char c : address.view()) {
    if (static_cast<unsigned char>(c) > ' ') key += c;
  }
  return key.empty() ? std::string("unknown") : key;
}

sstring without_control_characters(const sstring& text) {
  std::string clean;
  for (char c : text.view()) {
    if (static_cast<unsigned char>(c) >= ' ' && c != 127) clean += c;
  }
  return sstring(std::move(clean));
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
  failure_file file;
  // Without the record every guess would be free.
  auto unavailable = [&] {
    set_literal_language_variable(ctx, "PARAM1", ipc_path("LoginFailures"));
    RAISE_ERROR(ctx, "{ERROR_LOGIN_FAILURES_UNAVAILABLE}");
    return false;
  };
  if (!file.is_open()) return unavailable();
  uint64_t now = now_milliseconds();
  failure_record& record = file.find_or_add(record_key(address));
  if (record.failures >= free_failures && record.next_check > now) {
    wait_milliseconds = record.next_check - now;
    return false;
  }
  record.failures = std::min(record.failures + 1, most_failures);
  record.last_failure = now;
  record.next_check = std::max(record.next_check, now + login_delay_milliseconds(record.failures));
  if (!file.write()) return unavailable();
  return true;
}

uint64_t password_turn_wait_milliseconds(const sstring& address) {
  failure_file file;
  if (!file.is_open()) return 0;
  failure_record* record = file.find(record_key(address));
  if (!record || record->failures < free_failures) return 0;
  uint64_t now = now_milliseconds();
  return record->next_check > now ? record->next_check - now : 0;
}

void note_failed_login(thread_struct* ctx, const sstring& address, const sstring& user) {
  {
    // The delay runs from the answer, not from the start of the check.
    failure_file file;
    if (file.is_open()) {
      failure_record& record = file.find_or_add(record_key(address));
      uint64_t now = now_milliseconds();
      record.failures = std::max<uint32_t>(record.failures, 1);
      record.last_failure = now;
      record.next_check = std::max(record.next_check, now + login_delay_milliseconds(record.failures));
      file.write();
    }
  }
  write_task_log_line(ctx, "LOGIN_FAILED", ctx->config->configuration_mode, ctx->config->config_name, address, "",
                      "", without_control_characters(user));
}

void note_lesser_login(thread_struct*, const sstring& address) {
  failure_file file;
  failure_record* record = file.is_open() ? file.find(record_key(address)) : nullptr;
  if (!record) return;
  if (record->failures <= 1) {
    file.remove(record_key(address));
  } else {
    --record->failures;
  }
  file.write();
}

void note_administrator_login(thread_struct*, const sstring& address) {
  failure_file file;
  if (!file.is_open() || !file.find(record_key(address))) return;
  file.remove(record_key(address));
  file.write();
}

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
