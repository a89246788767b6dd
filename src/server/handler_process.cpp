#include "server/handler_process.h"

#include <string>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/thread_struct.h"

bool task_result_published = false;

void run_request_in_handler_process(thread_struct* ctx, const sstring& message, pisocket* connection) {
  RAISE_ERROR(ctx, "Handling web requests is not available in this build");
}

void handle_request_in_handler_process(thread_struct* ctx) {
  RAISE_ERROR(ctx, "Handling web requests is not available in this build");
}

void publish_task_result(thread_struct* ctx, const sstring& text, bool with_headers) {
  // A background task may fail before it took up its number.
  if (ctx->task_id == 0 && ctx->config && ctx->config->internal_scratch_option.has_prefix("taskid:")) {
    ensure_task_id(ctx);
    if (has_error(ctx)) {
      clear_error_state(ctx);
      return;
    }
  }
  if (ctx->task_id == 0) return;
  sstring file_text;
  if (with_headers) {
    file_text = ctx->extra_response_headers;
    file_text += sstring("Content-length: " + std::to_string(text.length()) + "\r\n\r\n");
    if (!(ctx->run_state->request_method == "HEAD")) file_text += text;
  } else {
    file_text = text;
  }
  sstring prefix = task_file_prefix(ctx, ctx->task_id);
  write_ipc_file(ctx, prefix + "Result-out", file_text, false, false);
  if (!has_error(ctx)) rename_ipc_file(ctx, prefix + "Result-out", prefix + "Result");
  if (!has_error(ctx)) write_ipc_file(ctx, prefix + "Exists", "yes", false, false);
  // The server side keeps polling for a result that is not there.
  if (has_error(ctx)) clear_error_state(ctx);
  task_result_published = true;
  ctx->result_published = true;
}

void deliver_task_result(thread_struct* ctx, const sstring& text) { publish_task_result(ctx, text, true); }
