#include "admin/delete_pages.h"

#include <memory>
#include <string>

#include "admin/admin_page_parts.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/profile_databases.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/md5.h"
#include "core/pi_lock_file.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/load_database.h"
#include "net/cgi_output.h"
#include "report/page_links.h"

namespace {

reentered_password_check registered_password_check = nullptr;

// This request of the deletion task has begun to delete files.
thread_local bool deletion_began = false;

void add_plain(thread_struct* ctx, const std::string& text) { add_text_to_cgi(ctx, text.c_str()); }

// The name goes into page text: escaped for HTML, and never expanded.
void set_page_name_variable(thread_struct* ctx, const char* variable, const sstring& name) {
  set_literal_language_variable(ctx, variable, sstring(escape_html(name.view())));
}

// The question and the report of a deletion stay out of the browser's
// cache: Back after the deletion asks the server, which knows the profile
// is gone, instead of showing the question again. A browser may still keep
// the page as it was left, in its back-forward cache: brought back from
// there, the page asks again.
void keep_out_of_cache(thread_struct* ctx) {
  add_extra_response_header(ctx, "Cache-Control: no-store");
  add_text_to_cgi(ctx,
                  "<script type=\"text/javascript\">\n"
                  "window.addEventListener('pageshow', function (event) { if (event.persisted) location.reload(); });\n"
                  "</script>\n");
}

// Nothing is left to ask about or to delete: the page says so, and its one
// button leads to the main menu.
void write_profile_gone(thread_struct* ctx, const sstring& name, const char* text) {
  ctx->run_state->interview_ends_here = true;
  set_page_name_variable(ctx, "DELETE_CONFIG_NAME", name);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, text);
  CHECK_ERROR(ctx);
}

// Keyed by the login's form token, which no other login knows. The name
// goes in as its digest, so that every text digested has the same length.
sstring deletion_proof(thread_struct* ctx, const sstring& name) {
  if (ctx->form_token.empty()) return sstring();
  return md5_hex_sstring(ctx->form_token + ":deleted:" + md5_hex_sstring(name));
}

bool deletion_proved(thread_struct* ctx, const sstring& name) {
  const sstring proof = deletion_proof(ctx, name);
  return !proof.empty() && texts_equal_constant_time(form_field_value(ctx, deletion_proof_field), proof);
}

void write_failure_notice(thread_struct* ctx) {
  if (!ctx->authentication_requested) return;
  add_expanded_text(ctx, "<center><font color=\"#ff0000\"><b>{AUTHENTICATION_FAILED}</b></font></center><p>\n");
}

// The profile's own settings say where its database is; one that names no
// profile or folder of its own has the default place under its file name.
void read_deleted_profile(thread_struct* ctx, const sstring& name, const sstring& path) {
  set_option_string(ctx, "config_name", 0, name);
  CHECK_ERROR(ctx);
  set_option_string(ctx, "database_directory", 0, sstring());
  CHECK_ERROR(ctx);
  read_config_file_path(ctx, path, source_profile);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
}

// Another profile of "Configs" whose database is this one's (a copy of the
// profile made by hand keeps its name inside): it stays, with its copies.
bool database_shared_with_another(thread_struct* ctx, const sstring& name) {
  const sstring live = live_database_directory(ctx);
  return !database_folder_owner(profile_database_folders(), live, name, false).empty();
}

// Every file the program wrote for the profile's database: the database,
// the working copy of a build or update that was stopped, the old copy of
// a safe update stopped while it swapped them.
void delete_profile_database(thread_struct* ctx) {
  const sstring live = live_database_directory(ctx);
  if (live.empty()) return;
  delete_database_files(ctx, live);
  CHECK_ERROR(ctx);
  for (const sstring& folder : database_copy_directories(ctx)) {
    delete_database_files(ctx, folder);
    CHECK_ERROR(ctx);
  }
}

}  // namespace

void register_reentered_password_check(reentered_password_check check) { registered_password_check = check; }

void note_nothing_deleted(thread_struct* ctx) {
  const bool began = deletion_began;
  deletion_began = false;
  // A plain request only asks or reports.
  const bool asked_to_delete = ctx->run_state->request_method == "POST";
  if (began || !asked_to_delete || !has_error(ctx) || is_no_error_exit(ctx)) return;
  ctx->error_stream << " {DELETE_CONFIG_NOTHING_DELETED}";
}

bool reentered_password_matches(thread_struct* ctx) {
  sstring password = form_field_value(ctx, "password");
  if (password.empty() || !registered_password_check) return false;
  return registered_password_check(ctx, password);
}

void interview_page_verifydelete(thread_struct* ctx) {
  sstring name = form_field_value(ctx, "iso");
  ctx->config->internal_scratch_option = name;
  keep_out_of_cache(ctx);
  CHECK_ERROR(ctx);
  if (!file_exists(info_directory_file("Configs/" + name))) {
    write_profile_gone(ctx, name, "{INTERVIEW_PAGE_CONTENTS_configgone}<p>\n");
    return;
  }
  // After a wrong password the question comes again by a plain request as
  // well, so that no form stands between the deletion and Back.
  if (ctx->authentication_requested && ctx->run_state->request_method == "POST") {
    ctx->run_state->interview_redirect_query = "deleteconfig+" + encode_url_text(name, true) + "+again";
    return;
  }
  set_page_name_variable(ctx, "DELETE_CONFIG_NAME", name);
  CHECK_ERROR(ctx);
  write_failure_notice(ctx);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_verifydelete}<p>\n");
  CHECK_ERROR(ctx);
  add_plain(ctx, hidden_field("iso", name));
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{PASSWORD_LABEL} <input type=password name=\"password\"><p>\n");
  CHECK_ERROR(ctx);
  add_plain(ctx, "<input type=\"hidden\" name=\"check_password\" value=\"t\">\n");
  CHECK_ERROR(ctx);
}

sstring deletion_page_title(thread_struct* ctx, const sstring& page) {
  const sstring name = form_field_value(ctx, "iso");
  if (page == "verifydelete") {
    return file_exists(info_directory_file("Configs/" + name)) ? page : sstring("configgone");
  }
  // Any other way here shows either the absence, an error or a redirect.
  const bool reporting = !(ctx->run_state->request_method == "POST");
  return reporting && deletion_proved(ctx, name) ? page : sstring("configgone");
}

void interview_page_configdeleted(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  sstring name = form_field_value(ctx, "iso");
  ctx->config->internal_scratch_option = name;
  keep_out_of_cache(ctx);
  CHECK_ERROR(ctx);
  // Once the profile is deleted there is nothing to go back to.
  run->interview_ends_here = true;
  // The deleting form sends the browser here again by a plain request,
  // which only reports: a reload or Back deletes nothing.
  const bool reporting = !(run->request_method == "POST");
  // The driver shows the confirmation again after a wrong password; a form
  // that comes here some other way still deletes nothing without it.
  if (!reporting) {
    bool confirmed = reentered_password_matches(ctx);
    CHECK_ERROR(ctx);
    if (!confirmed) {
      RAISE_ERROR(ctx, "{AUTHENTICATION_FAILED}");
      return;
    }
  }
  // Only a file directly inside "Configs" can go: no divider, no "." or
  // "..", no control characters.
  check_profile_name(ctx, name);
  CHECK_ERROR(ctx);
  sstring path = info_directory_file("Configs/" + name);
  if (!file_exists(path)) {
    // Also a second answer to a question already answered (another window,
    // a form sent again): said plainly, not as an error. Only this login's
    // deletion is reported as one; a link from elsewhere could name anything.
    const bool deleted_here = reporting && deletion_proved(ctx, name);
    write_profile_gone(ctx, name, deleted_here ? "{INTERVIEW_PAGE_CONTENTS_configdeleted}<p>\n"
                                               : "{INTERVIEW_PAGE_CONTENTS_configgone}<p>\n");
    return;
  }
  if (reporting) {
    RAISE_ERROR(ctx, "{AUTHENTICATION_FAILED}");
    return;
  }
  if (is_directory(path)) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_DELETE_CONFIG_IS_DIRECTORY}");
    return;
  }
  read_deleted_profile(ctx, name, path);
  CHECK_ERROR(ctx);
  // Under the database's lock, which a build holds to its end: the files of
  // a build under way would outlive the profile.
  std::unique_ptr<pi_lock_file> database_lock = make_database_lock(ctx, ctx->config->config_name);
  CHECK_ERROR(ctx);
  bool locked = database_lock->try_lock(ctx);
  CHECK_ERROR(ctx);
  if (!locked) {
    set_literal_language_variable(ctx, "PARAM1", name);
    RAISE_ERROR(ctx, "{ERROR_DELETE_CONFIG_DATABASE_BUSY}");
    return;
  }
  // The database goes first: a failure there leaves the profile, so that
  // the deletion can be tried again.
  deletion_began = true;
  const bool shared = database_shared_with_another(ctx, name);
  if (!shared) {
    delete_profile_database(ctx);
    CHECK_ERROR(ctx);
  }
  if (!delete_file(ctx, path, false)) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}");
    return;
  }
  if (!shared) database_lock->remove_while_locked();
  run->interview_redirect_query = "configdeleted+" + encode_url_text(name, true) + "+" + deletion_proof(ctx, name);
}

void interview_page_verifydbdelete(thread_struct* ctx) {
  // The value travels on unchanged: it says what to do once confirmed. The
  // driver empties the option for the page, so a value that came with the
  // form is taken from there.
  sstring scratch = ctx->config->internal_scratch_option;
  if (scratch.empty()) scratch = form_field_value(ctx, "iso");
  add_plain(ctx, hidden_field("iso", scratch));
  CHECK_ERROR(ctx);
  // The live database, not the working copy a rebuild is made in beside it.
  // A reader who may rebuild is told which statistics go, not where the
  // server keeps them.
  if (!ctx->is_administrator) {
    set_page_name_variable(ctx, "DELETE_CONFIG_NAME", ctx->config->config_name);
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_verifydbdelete_reader}<p>\n");
    CHECK_ERROR(ctx);
    return;
  }
  set_page_name_variable(ctx, "DELETING_DATABASE", live_database_directory(ctx) + "/");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_verifydbdelete}<p>\n");
  CHECK_ERROR(ctx);
}
