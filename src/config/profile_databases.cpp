#include "config/profile_databases.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/platform.h"
#include "core/string_ops_imp.h"
#include "core/thread_struct.h"

namespace {

bool is_option_token(const sstring& token, const char* long_name, const char* short_name) {
  const char* name = token.c_str();
  if (*name == '-') ++name;
  return strings_equal_ignore_case(name, long_name) || strings_equal_ignore_case(name, short_name);
}

// Reads profile files as tokens in a run of its own, so that nothing of
// them (nor a fault in one) reaches the run that asks. Each value that
// follows the name of an option placing a database counts, wherever it
// stands: a section or a value that holds such a word adds a folder that is
// nobody's, which only keeps a build's copy away from it.
class profile_scan {
 public:
  profile_scan() : run_(&config_), ctx_(&run_, &config_) { run_.info_directory_located = true; }

  std::vector<sstring> folders(const sstring& path, const std::string& name) {
    std::vector<sstring> named;
    sstring text;
    read_file_text(&ctx_, path, text);
    std::vector<sstring> tokens;
    if (!has_error(&ctx_)) split_config_tokens(&ctx_, text.c_str(), name.c_str(), source_profile_list, tokens);
    clear_error_state(&ctx_);
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
      const bool directory = is_option_token(tokens[i], "database_directory", "dd");
      if (!directory && !is_option_token(tokens[i], "config_name", "cn")) continue;
      // As the option reader takes a text value.
      sstring value = tokens[i + 1] == "{empty}" ? sstring() : tokens[i + 1];
      value.url_decode(&ctx_);
      clear_error_state(&ctx_);
      if (value.empty()) continue;
      named.push_back(comparable_database_folder(directory ? value : info_directory_file("Databases/" + value)));
    }
    return named;
  }

 private:
  config_struct config_;
  globals_struct run_;
  thread_struct ctx_;
};

// A build asks before it starts and again as it ends; a file is read again
// only when it is another file or was written since.
struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const file_identity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

struct scanned_file {
  file_identity identity;
  std::vector<sstring> folders;
};

std::mutex scanned_files_mutex;
std::map<std::string, scanned_file> scanned_files;

}  // namespace

std::vector<profile_database_folder> profile_database_folders() {
  std::vector<profile_database_folder> found;
  std::unique_ptr<profile_scan> scan;
  std::lock_guard<std::mutex> guard(scanned_files_mutex);
  std::map<std::string, scanned_file> still_there;
  const std::pair<const char*, bool> kinds[] = {{"Configs/", false}, {"Bookmarks/", true}};
  for (const auto& [kind, bookmark] : kinds) {
    const sstring folder = info_directory_file(kind);
    std::vector<std::string> names;
    if (!list_directory(folder.str(), names)) continue;
    for (const std::string& name : names) {
      const sstring path = folder + name;
      struct stat status;
      if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) continue;
      const file_identity identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
      if (!bookmark) {
        found.push_back({name, comparable_database_folder(info_directory_file("Databases/" + name)), false});
      }
      auto known = scanned_files.find(path.str());
      if (known == scanned_files.end() || !(known->second.identity == identity)) {
        if (!scan) scan = std::make_unique<profile_scan>();
        known = scanned_files.insert_or_assign(path.str(), scanned_file{identity, scan->folders(path, name)}).first;
      }
      for (const sstring& own : known->second.folders) found.push_back({name, own, bookmark});
      still_there.insert(*known);
    }
  }
  scanned_files = std::move(still_there);
  return found;
}

sstring database_folder_owner(const std::vector<profile_database_folder>& profiles, const sstring& folder,
                              const sstring& except, bool bookmarks) {
  const sstring wanted = comparable_database_folder(folder);
  for (const profile_database_folder& profile : profiles) {
    if (profile.bookmark && !bookmarks) continue;
    if (profile.folder == wanted && !(profile.profile == except && !profile.bookmark)) return profile.profile;
  }
  return sstring();
}

sstring comparable_database_folder(const sstring& path) {
  std::filesystem::path folder(path.str());
  if (folder.is_relative()) {
    std::error_code failed;
    std::filesystem::path current = std::filesystem::current_path(failed);
    if (!failed) folder = current / folder;
  }
  std::string text = folder.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return sstring(text);
}
