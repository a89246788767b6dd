#include "server/passwords.h"

#include "config/read_config_file.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/thread_struct.h"

void choose_admin_password(thread_struct* ctx) {
  const auto& form = ctx->run_state->form_variables;
  auto browse = form.find("cgionly_browse_for_command");
  if (browse != form.end() && browse->second == "ssd") return;
  sstring path = info_directory_file("AdminPassword");
  if (!file_exists(path)) {
    RAISE_ERROR(ctx, "Choosing the administrator password is not available in this build");
    return;
  }
  sstring digest;
  read_file_text(ctx, path, digest);
  if (has_error(ctx)) {
    clear_error_state(ctx);
    set_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}");
    return;
  }
  if (digest.length() != 32) {
    RAISE_ERROR(ctx, "Reading an administrator password of an older version is not available in this build");
    return;
  }
  ctx->admin_password = digest;
}

void authenticate_request(thread_struct* ctx) {
  if (ctx->authenticated || !ctx->run_state->cgi_mode) return;
  RAISE_ERROR(ctx, "Logging in to the web interface is not available in this build");
}

void require_authentication(thread_struct* ctx) {
  authenticate_request(ctx);
  CHECK_ERROR(ctx);
  if (ctx->run_state->cgi_mode && !ctx->is_administrator) {
    RAISE_ERROR(ctx, "Logging in to the web interface is not available in this build");
  }
}

bool may_access_profile(thread_struct* ctx, const sstring& name) {
  authenticate_request(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  if (!ctx->run_state->cgi_mode || name.empty()) return true;
  return ctx->is_administrator;
}

void end_login_session(thread_struct*) {}

sstring form_token_field(thread_struct*) { return sstring(); }
