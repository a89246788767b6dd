// The setup interview: the browser pages that walk the administrator through
// a task one page at a time (log in, choose a password, give a profile's
// password; later: choose the data directory or the server folder, create a
// profile). The task and page travel with the form as "i" and "ip". The
// dispatcher and the password code call handle_interview_request; the
// tasks not built yet raise "not available in this build".
#pragma once

#include <vector>

#include "core/sstring.h"

struct thread_struct;

// What the interview needs of the top layer, registered at start-up: the
// administrative title bar and the anti-forgery field that every form of
// the administrative pages carries right after its opening tag.
struct interview_hooks {
  void (*write_admin_title_bar)(thread_struct* ctx, const sstring& title) = nullptr;
  sstring (*form_token_field)(thread_struct* ctx) = nullptr;
};
void register_interview_hooks(const interview_hooks& hooks);

// Runs the task and page named by the record's interview and
// interview_page. A written page ends the request with "No error -- exit";
// a plain return means the task is finished and the caller goes on.
void handle_interview_request(thread_struct* ctx);

// The head of an interview page and its form, up to the page's body.
void write_interview_page_frame(thread_struct* ctx, const sstring& page_title);
// The button bar; closes the form and the page. previous and next are
// indexes into pages, -1 when there is none.
void write_interview_buttons(thread_struct* ctx, const std::vector<sstring>& pages, int index, int previous,
                             int next);
// The form-start hook: the anti-forgery field, when a login has one.
void form_start_hook(thread_struct* ctx);
