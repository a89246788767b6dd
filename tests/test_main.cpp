// The tests' entry. Before each test every registry is emptied and the
// program's hooks are registered again as main registers them, so that no
// test depends on what an earlier one registered; a test registers the
// section readers it uses itself. After each test the process-wide settings
// (the data directory, the injected waits, the flags of a handler process,
// the environment, ...) are compared with what they were at the start: a test that leaves
// one changed fails, naming it, and the setting is put back so that the
// tests after it do not fail too. A test changes such a setting through a
// guard of tests/test_support.h or a helper that holds one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "admin/info_directory.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/pi_lock_file.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "database/expire_database.h"
#include "database/hits.h"
#include "logformat/geoip_location.h"
#include "net/cgi_output.h"
#include "net/nslookup.h"
#include "net/pisocket.h"
#include "server/actions.h"
#include "server/handler_process.h"
#include "server/http_connection.h"
#include "server/login_failures.h"
#include "server/main.h"
#include "server/registrations.h"

namespace {

class fresh_registrations : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    reset_registrations();
    register_program_hooks();
  }
};

// Programs that tests start inherit it: a CGI variable or a data directory
// left set would change what every later one does.
std::vector<std::string> environment_now() {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
  std::sort(variables.begin(), variables.end());
  return variables;
}

void restore_environment(const std::vector<std::string>& variables) {
  clearenv();
  for (const std::string& variable : variables) {
    size_t equals = variable.find('=');
    setenv(variable.substr(0, equals).c_str(), equals == std::string::npos ? "" : variable.c_str() + equals + 1, 1);
  }
}

std::string current_folder() {
  char path[4096];
  return getcwd(path, sizeof path) ? path : "";
}

class process_settings_kept : public testing::EmptyTestEventListener {
 public:
  process_settings_kept() {
    watch("handler_time_limit_seconds", handler_time_limit_seconds);
    watch("handler_page_buffer", handler_page_buffer);
    watch("subordinate_mode", subordinate_mode);
    watch("handler_mode", handler_mode);
    watch("program_name", program_name);
    watch("system_info_folder", system_info_folder);
    watch("dns_server_port", dns_server_port);
    watch("dns_wait_milliseconds", dns_wait_milliseconds);
    watch("socket_read_timeout_milliseconds", socket_read_timeout_milliseconds);
    watch("socket_write_stall_milliseconds", socket_write_stall_milliseconds);
    watch("http_idle_limit_milliseconds", http_idle_limit_milliseconds);
    watch("http_message_limit_milliseconds", http_message_limit_milliseconds);
    watch("read_retry_delay_milliseconds", read_retry_delay_milliseconds);
    watch("task_number_limit", task_number_limit);
    watch("threads_enabled", threads_enabled);
    watch("main_context", main_context);
    watch("language_debug_mode", language_debug_mode);
    watch("background_mode", background_mode);
    watch("lock_databases", lock_databases);
    watch("login_delay_unit_milliseconds", login_delay_unit_milliseconds);
    watch("test_lock_hold_milliseconds", test_lock_hold_milliseconds);
    watch("expiry_test_pause_milliseconds", expiry_test_pause_milliseconds);
    watch("geoip_resolve_retry_pause_ms", geoip_resolve_retry_pause_ms);
    watch("geoip_download_limit_milliseconds", geoip_download_limit_milliseconds);
    watch_through("the segment counting road", segment_counting_road, use_segment_counting_road);
    watch_through("the data directory", info_directory, set_info_directory);
    watch_through("the default profile path", default_config_path, set_default_config_path);
    watch_through("the environment", environment_now, restore_environment);
    watch_through("the current folder", current_folder, [](const std::string& folder) {
      if (chdir(folder.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << folder;
    });
  }

  void OnTestEnd(const testing::TestInfo&) override {
    for (const setting& s : settings_) {
      if (s.unchanged()) continue;
      ADD_FAILURE() << "the test left " << s.name << " changed: put it back where the test changes it";
      s.put_back();
    }
    size_t left = run_states().size();
    if (left != 0) ADD_FAILURE() << "the test left " << left << " run states in existence";
  }

 private:
  struct setting {
    const char* name;
    std::function<bool()> unchanged;
    std::function<void()> put_back;
  };

  template <typename T>
  void watch(const char* name, T& variable) {
    T initial = variable;
    settings_.push_back({name, [&variable, initial] { return variable == initial; },
                         [&variable, initial] { variable = initial; }});
  }
  template <typename T>
  void watch(const char* name, std::atomic<T>& variable) {
    T initial = variable.load();
    settings_.push_back({name, [&variable, initial] { return variable.load() == initial; },
                         [&variable, initial] { variable.store(initial); }});
  }
  template <typename Get, typename Set>
  void watch_through(const char* name, Get get, Set set) {
    auto initial = get();
    settings_.push_back({name, [get, initial] { return get() == initial; }, [set, initial] { set(initial); }});
  }

  std::vector<setting> settings_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  listeners.Append(new fresh_registrations);
  // Appended after the result printer, it runs before it at a test's end,
  // so that what it finds is printed with the test.
  listeners.Append(new process_settings_kept);
  return RUN_ALL_TESTS();
}
