/*
 * Records what an action did and mails its result or its error. A result is first kept in
 * ctx->last_operation_text and written to the database folder and the task log; send_action_email
 * later reads it from ctx, so recording has to come before mailing. The error mail takes its text
 * from the error fields of ctx instead. Writing the log fails silently, while making folders,
 * expanding texts and mailing raise errors.
 */
#include "server/task_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "config/config_defaults.h"
#include "config/post_config_copy.h"
#include "core/config_struct.h"
#include "core/data_files.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "server/send_view_by_email.h"

namespace {

// Opens for appending; a file made here gets the permission bits.
int open_task_log(const sstring& path, int32_t permissions) {
  // O_EXCL shows whether this call made the file. Only then are the bits set, and with fchmod,
  // which the umask does not reduce. A negative value leaves the bits from open, and an existing
  // file keeps its own.
  int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor >= 0) {
    if (permissions >= 0) ::fchmod(descriptor, static_cast<mode_t>(permissions & 07777));
    return descriptor;
  }
  if (errno != EEXIST) return -1;
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

// A result that does not fit the 64 bytes, terminator included, comes back as an empty string.
std::string local_time_text(std::time_t seconds, const char* format) {
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}


void check_mail_settings(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (config->smtp_server_hostname.empty()) {
    RAISE_ERROR(ctx, "{ERROR_NO_SMTP_SERVER_ACTION}");
    return;
  }
  // A return address still equal to the built-in value counts as not set.
  if (config->return_address.empty() || config->return_address == built_in_option_value("return_address")) {
    RAISE_ERROR(ctx, "{ERROR_NO_RETURN_ADDRESS_FOR_ACTION}");
    return;
  }
}

}  // namespace

sstring task_log_field(const sstring& value) {
  // The dash keeps the column visible, so an empty field does not leave two tabs side by side.
  if (value.empty()) return "-";
  return quote_config_value(value);
}

void write_task_log_line(thread_struct* ctx, const sstring& event, const sstring& action, const sstring& profile,
                         const sstring& client, const sstring& origin_file, const sstring& origin_line,
                         const sstring& text) {
  // The format has a tab between date and time, so with the seven fields a line has nine columns.
  std::string line = local_time_text(std::time(nullptr), "%Y/%m/%d\t%H:%M:%S") + "\t";
  for (const sstring* field : {&event, &action, &profile, &client, &origin_file, &origin_line, &text}) {
    line += task_log_field(*field).str() + "\t";
  }
  line += "\n";

  // Without a config the value is -1, which leaves a new file the bits from open.
  int32_t permissions = ctx->config ? ctx->config->default_permissions : -1;
  int descriptor = open_task_log(info_directory_file("TaskLog"), permissions);
  if (descriptor < 0) return;
  // One write of the whole line: lines of other processes never split it.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t written = ::write(descriptor, line.data() + done, line.size() - done);
    // An interrupted write is repeated and a short one continues with the rest; any other failure
    // drops what remains without raising.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  ::close(descriptor);
}

void record_last_operation(thread_struct* ctx, const sstring& text) {
  record_last_operation(ctx, text, ctx->config->configuration_mode);
}

void record_last_operation(thread_struct* ctx, const sstring& text, const sstring& action) {
  config_struct* config = ctx->config;
  // Stored before the steps that can fail, so the text is in ctx even if a folder cannot be made.
  ctx->last_operation_text = text;
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  sstring database_path = ctx->run_state->database->directory_path(true);
  // The parent folder is made before the database's own. A failure in either returns before both
  // the file and the RESULT line are written.
  make_directory(ctx, info_directory_file("Databases"), true, config->database_directory_permissions);
  CHECK_ERROR(ctx);
  make_directory(ctx, database_path, true, config->database_directory_permissions);
  CHECK_ERROR(ctx);

  std::string time_text = local_time_text(static_cast<std::time_t>(current_time()), "%d/%b/%Y %H:%M:%S");
  // Opening with "w" replaces the previous operation. If that fails the file is skipped, but the
  // task log line still follows.
  if (std::FILE* file = std::fopen((database_path + "lastoperation").c_str(), "w")) {
    // The file is shown as HTML; the text is plain, as the task log and the
    // mail have it.
    std::fprintf(file, "<b>%s:</b> %s", time_text.c_str(), escape_html(text.view()).c_str());
    std::fclose(file);
  }
  // The empty origin fields become dashes in columns seven and eight.
  write_task_log_line(ctx, "RESULT", action, config->config_name, ctx->run_state->source_ip, "", "", text);
}

void send_action_email(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // The parameters must be set before the subject and contents are expanded, since those texts can
  // refer to them.
  set_literal_language_variable(ctx, "PARAM1", config->configuration_mode);
  CHECK_ERROR(ctx);
  set_literal_language_variable(ctx, "PARAM2", config->config_name);
  CHECK_ERROR(ctx);
  set_literal_language_variable(ctx, "PARAM3", ctx->last_operation_text);
  CHECK_ERROR(ctx);
  sstring subject = expand_and_decode_text(ctx, "{ACTION_EMAIL_SUBJECT}");
  CHECK_ERROR(ctx);
  sstring contents = expand_and_decode_text(ctx, "{ACTION_EMAIL_CONTENTS}");
  CHECK_ERROR(ctx);
  // A line end left in the subject would end the header early and push the rest of it into the
  // body.
  sstring message = "Subject: " + sstring(without_line_ends(subject.view())) + "\n\n" + contents + "\n";
  check_mail_settings(ctx);
  CHECK_ERROR(ctx);
  send_smtp_message(ctx, config->actions_email_address, message);
  CHECK_ERROR(ctx);
}

void send_error_email(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // A failed statistics view returns here without a mail and without an error.
  if (config->configuration_mode == "vs" || config->configuration_mode == "view_statistics") return;
  set_literal_language_variable(ctx, "PARAM1", config->configuration_mode);
  CHECK_ERROR(ctx);
  set_literal_language_variable(ctx, "PARAM2", config->config_name);
  CHECK_ERROR(ctx);
  sstring subject = expand_and_decode_text(ctx, "{ACTION_ERROR_EMAIL_SUBJECT}");
  CHECK_ERROR(ctx);
  sstring contents = expand_and_decode_text(ctx, "{ACTION_ERROR_EMAIL_CONTENTS}");
  CHECK_ERROR(ctx);
  // The error message and trace are appended as they are, not passed through a template parameter,
  // so braces in them are not expanded here.
  sstring message = "Subject: " + sstring(without_line_ends(subject.view())) + "\r\n\r\n" + contents + "\r\n\r\n" + ctx->error_message +
                    "\r\n\r\n" + ctx->error_trace + "\r\n\r\n";
  check_mail_settings(ctx);
  CHECK_ERROR(ctx);
  send_smtp_message(ctx, config->actions_email_address, message);
  CHECK_ERROR(ctx);
}
