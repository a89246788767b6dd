// Shared test helpers: process-wide settings kept for a test's scope, the
// records of one run, made the way main makes them, and a scratch folder
// that is removed afterwards.
#pragma once

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/platform.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"

// Keeps a process-wide setting for the scope of a test or helper: the value
// it had when this was made comes back when this goes, whatever was set in
// between, so that the next test starts from the same settings.
template <typename T>
class kept_setting {
 public:
  explicit kept_setting(T& variable) : variable_(variable), saved_(variable) {}
  kept_setting(T& variable, T value) : kept_setting(variable) { variable_ = value; }
  ~kept_setting() { variable_ = saved_; }
  kept_setting(const kept_setting&) = delete;
  kept_setting& operator=(const kept_setting&) = delete;

 private:
  T& variable_;
  T saved_;
};

template <typename T>
class kept_setting<std::atomic<T>> {
 public:
  explicit kept_setting(std::atomic<T>& variable) : variable_(variable), saved_(variable.load()) {}
  kept_setting(std::atomic<T>& variable, T value) : kept_setting(variable) { variable_.store(value); }
  ~kept_setting() { variable_.store(saved_); }
  kept_setting(const kept_setting&) = delete;
  kept_setting& operator=(const kept_setting&) = delete;

 private:
  std::atomic<T>& variable_;
  T saved_;
};

// The data directory and the preferences path, kept the same way. A helper
// that points them at a scratch folder holds one as its first base, so that
// they are put back after everything the helper made has gone.
struct kept_data_directory {
  kept_data_directory() : saved_directory(info_directory()), saved_preferences(default_config_path()) {}
  ~kept_data_directory() {
    set_info_directory(saved_directory);
    set_default_config_path(saved_preferences);
  }
  kept_data_directory(const kept_data_directory&) = delete;
  kept_data_directory& operator=(const kept_data_directory&) = delete;

  sstring saved_directory;
  sstring saved_preferences;
};

// A run may point the process at another data directory (-laid, the
// preferences it reads); the records going put it back.
struct test_run : kept_data_directory {
  test_run() {
    config = std::make_unique<config_struct>();
    run = std::make_unique<globals_struct>(config.get());
    ctx = std::make_unique<thread_struct>(run.get(), config.get());
  }
  ~test_run() {
    ctx.reset();
    run.reset();
    config.reset();
  }
  // The standing error key text, for assertions.
  std::string error_text() const { return ctx->error_stream.str(); }

  std::unique_ptr<config_struct> config;
  std::unique_ptr<globals_struct> run;
  std::unique_ptr<thread_struct> ctx;
};

struct scratch_folder {
  scratch_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnelt-test-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~scratch_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// While in scope every checked allocation fails.
struct failing_allocator {
  failing_allocator() { set_test_allocate_hook(refuse); }
  ~failing_allocator() { set_test_allocate_hook(nullptr); }
  static void* refuse(void*, size_t) { return nullptr; }
};

// For tests that write thousands of throw-away files: no fsync while in scope.
struct unsynced_files {
  unsynced_files() { set_file_sync_enabled(false); }
  ~unsynced_files() { set_file_sync_enabled(true); }
};

// A log's last line without a line end is held back while the file was
// written to moments ago and read whole once it has stood a while. A test
// whose log ends so says which it means, so that it does not depend on how
// long the build takes to start: written "moments ago" (an hour ahead) or
// long ago (an hour back).
inline void mark_written_moments_ago(const std::string& path) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
}
inline void mark_written_long_ago(const std::string& path) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

// The project's generator of demo logs; empty when absent.
inline std::string genlog_path() {
  std::string path = std::string(VARNELT_SOURCE_DIR) + "/tools/genlog.py";
  return std::filesystem::exists(path) ? path : std::string();
}

// A file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content with bytes.
inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Text as a form's field value is sent: letters, digits and "_.-" as they
// are, every other byte as %XX.
inline std::string form_encode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
      encoded += char(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return encoded;
}
