#include "admin/handle_cgi_form_submission.h"

#include "admin/password_pages.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"

// A request without form fields has nothing to dispatch; the fields of the
// login and password pages are read by the password code, not dispatched.
void dispatch_form_submission(thread_struct* ctx) {
  for (const auto& field : ctx->run_state->form_variables) {
    if (!is_password_page_field(field.first)) {
      RAISE_ERROR(ctx, "Submitting the forms of the web interface is not available in this build");
      return;
    }
  }
}
