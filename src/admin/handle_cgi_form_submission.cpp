#include "admin/handle_cgi_form_submission.h"

#include "core/globals_struct.h"
#include "core/thread_struct.h"

// A request without form fields has nothing to dispatch.
void dispatch_form_submission(thread_struct* ctx) {
  if (ctx->run_state->form_variables.empty()) return;
  RAISE_ERROR(ctx, "Submitting the forms of the web interface is not available in this build");
}
