#include "server/send_view_by_email.h"

#include "core/thread_struct.h"

void send_view_by_email(thread_struct* ctx) {
  RAISE_ERROR(ctx, "Sending views by e-mail is not available in this build");
}

void send_smtp_message(thread_struct* ctx, const sstring& recipients, const sstring& message) {
  RAISE_ERROR(ctx, "Sending e-mail is not available in this build");
}
