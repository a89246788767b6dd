// The setup interview: the browser pages that walk the administrator through
// a task one page at a time (log in, choose a password, give a profile's
// password, create or delete profiles, choose the data directory or the
// server folder). The task and page travel with the form as "i" and "ip",
// the answers so far in a temporary profile named by "rfcf". The
// dispatcher and the password code call handle_interview_request.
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
  // The administrator's login; its own page and quiet exit take over when
  // nobody is logged in. Without it the tasks that need a login refuse.
  void (*require_authentication)(thread_struct* ctx) = nullptr;
};
void register_interview_hooks(const interview_hooks& hooks);
// The registered login: returns with the administrator logged in, or its
// page ends the request; unregistered it does nothing.
void require_interview_login(thread_struct* ctx);

using interview_page_function = void (*)(thread_struct* ctx);

// The tasks (name to page names in order, "start" first and "done" last)
// and the page functions; built once per process.
void build_interview_tables(thread_struct* ctx);
// The task's pages; empty for a task that does not exist.
std::vector<sstring> interview_task_pages(thread_struct* ctx, const sstring& task);
// The page's function; null for a page that does not exist.
interview_page_function interview_page_by_name(thread_struct* ctx, const sstring& page);
// The two guard pages, which the driver never shows.
void interview_page_start(thread_struct* ctx);
void interview_page_done(thread_struct* ctx);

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
