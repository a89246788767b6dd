/*
 * Makes and deletes folders and files, reporting failures through the thread context, and prepares
 * the folders a web report writes its images into. make_directory, delete_file and
 * delete_directory return whether they succeeded and raise an error only when asked to; the larger
 * operations build on them. A tree is deleted from the leaves up, since rmdir takes only empty
 * folders. directory_listing reads the names once when opened and then hands them out one by one.
 */
#include "core/make_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/platform.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

namespace {

// Only one slash goes, and "/" stays as it is. With the slash left on, lstat of a symbolic link
// written "link/" would look at the folder behind it instead of the link.
std::string without_final_slash(const sstring& path) {
  std::string text = path.str();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}


}  // namespace

bool make_directory(thread_struct* ctx, const sstring& path, bool report_errors, int32_t permissions) {
  std::string folder = without_final_slash(path);
  if (!folder.empty() && is_directory(sstring(folder))) return true;
  // mkdir makes a single level, so a missing parent ends in the error below. The umask still cuts
  // down 0777.
  bool made = !folder.empty() && ::mkdir(folder.c_str(), 0777) == 0;
  // The value is applied to this folder alone. A directory has no use for the
  // files' default mode, so -1 leaves the system's.
  if (made && permissions >= 0) apply_file_permissions(folder, permissions);
  // Another process may have made it in the meantime.
  if (!made && !is_directory(sstring(folder))) {
    if (report_errors) {
      set_error_parameters(ctx, {sstring(folder)});
      RAISE_ERROR(ctx, "{ERROR_CREATE_DIRECTORY}");
    }
    return false;
  }
  return true;
}

bool delete_file(thread_struct* ctx, const sstring& path, bool report_errors) {
  if (::unlink(path.c_str()) == 0) return true;
  if (report_errors) {
    set_error_parameters(ctx, {path});
    RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}");
  }
  return false;
}

void remove_file(thread_struct* ctx, const sstring& path) {
  delete_file(ctx, path, true);
  CHECK_ERROR(ctx);
}

bool delete_directory(thread_struct* ctx, const sstring& path, bool report_errors) {
  if (::rmdir(without_final_slash(path).c_str()) == 0) return true;
  if (report_errors) {
    set_error_parameters(ctx, {path});
    RAISE_ERROR(ctx, "{ERROR_DELETE_DIRECTORY}");
  }
  return false;
}

void delete_recursively(thread_struct* ctx, const sstring& path, bool remove_self, bool refuse_subdirectories) {
  sstring folder(without_final_slash(path));
  struct stat status;
  // lstat: a symbolic link is deleted as itself, never followed.
  if (folder.empty() || ::lstat(folder.c_str(), &status) != 0) return;
  bool directory = S_ISDIR(status.st_mode);
  if (remove_self && !directory) {
    delete_file(ctx, folder, true);
    CHECK_ERROR(ctx);
    return;
  }
  // A folder that goes away must go with its hidden entries; a folder that
  // stays keeps them, as its listing does not show them.
  std::vector<std::string> names;
  if (!list_directory(folder.str(), names, remove_self)) {
    set_error_parameters(ctx, {folder});
    RAISE_ERROR(ctx, "{ERROR_READ_DIR_CONTENTS}");
    return;
  }
  // The paths are gathered before anything is deleted, so that a refusal halfway through the names
  // leaves the folder untouched.
  std::vector<sstring> entries;
  for (const std::string& name : names) {
    // The root folder already ends in the separator: "/" and "tmp" give "/tmp", not "//tmp".
    sstring entry = folder == "/" ? folder + name.c_str() : folder + "/" + name.c_str();
    // With lstat a symbolic link to a folder does not count as a subdirectory.
    if (refuse_subdirectories && ::lstat(entry.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      set_error_parameters(ctx, {folder});
      RAISE_ERROR(ctx, "{ERROR_SUBDIRECTORIES_FOUND}");
      return;
    }
    entries.push_back(entry);
  }
  for (const sstring& entry : entries) {
    // Subfolders go with their hidden entries, as remove_self is set for them. An entry that
    // vanished since the listing ends quietly at the lstat check above.
    delete_recursively(ctx, entry, true, false);
    CHECK_ERROR(ctx);
  }
  if (remove_self) {
    delete_directory(ctx, folder, true);
    CHECK_ERROR(ctx);
  }
}

void prepare_image_directories(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  // The flag is set only once the last folder exists, so a failed attempt is tried again on the
  // next call.
  if (run->image_directories_prepared) return;
  bool web_output = run->cgi_mode || run->server_relative_paths || config->configuration_mode == "send_view_by_email";
  // The folder and URL the profile's set-up derived (the built-in server's
  // document root when the options are empty) take precedence.
  const sstring& directory =
      config->statistics_server_path.empty() ? config->statistics_server_directory : config->statistics_server_path;
  const sstring& url =
      config->statistics_server_url_path.empty() ? config->statistics_server_url : config->statistics_server_url_path;
  if (!web_output || directory.empty() || !run->online) return;

  int32_t permissions = config->image_directory_permissions;
  sstring server_directory = with_final_slash(directory);
  sstring temporary_images = server_directory + "TempImages/";
  // A failure stays silent here; the check below then skips the per-request folder.
  make_directory(ctx, temporary_images, false, permissions);
  if (is_directory(temporary_images)) {
    refresh_current_time();
    sstring time_folder(std::to_string(current_time()));
    // Each level is made before the next, as make_directory makes no parents. Server folder
    // "/srv/www", time 1000 and client folder "c" give "/srv/www/TempImages/1000/c/".
    make_directory(ctx, temporary_images + time_folder + "/", true, permissions);
    CHECK_ERROR(ctx);
    sstring client = client_folder_name(run->source_ip);
    run->request_image_directory = temporary_images + time_folder + "/" + client + "/";
    make_directory(ctx, run->request_image_directory, true, permissions);
    CHECK_ERROR(ctx);
    run->request_image_url = url + "TempImages/" + time_folder + "/" + client + "/";
  }
  if (config->share_bar_box_images) {
    run->image_directory = server_directory + "SharedImages/";
    run->image_url = url + "SharedImages/";
  } else {
    run->image_directory = run->request_image_directory;
    run->image_url = run->request_image_url;
  }
  // When the per-request folder was made above and images are not shared, this is the same folder
  // and make_directory returns true at once.
  if (make_directory(ctx, run->image_directory, true, permissions)) run->image_directories_prepared = true;
  CHECK_ERROR(ctx);
}

void init_hook(thread_struct*) {}

std::unique_ptr<directory_listing> directory_listing::open(const sstring& path) {
  std::unique_ptr<directory_listing> listing(new directory_listing());
  if (!list_directory(path.str(), listing->names_)) return nullptr;
  listing->path_ = path;
  return listing;
}

// Null means the end or an error, and only ctx tells them apart. The position moves on before the
// text is made, so a failure skips that name.
const char* directory_listing::next(thread_struct* ctx, bool full_path) {
  if (position_ >= names_.size()) return nullptr;
  const std::string& name = names_[position_++];
  const char* result = full_path ? temp_concat3(ctx, path_.c_str(), path_.has_suffix_char('/') ? "" : "/", name.c_str())
                                 : temp_copy(ctx, name.c_str());
  CHECK_ERROR_RETURN(ctx, nullptr);
  return result;
}
