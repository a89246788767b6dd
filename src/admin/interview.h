// The setup interview: the browser pages that walk the administrator through
// a task (choose the data directory or the server folder, choose a password,
// log in, create a profile). It comes with the administrative interface;
// until then its driver raises "not available in this build".
#pragma once

struct thread_struct;

// Runs the task and page named by the record's interview and interview_page.
void handle_interview_request(thread_struct* ctx);
// The menu page of the profile just opened.
void handle_config_menu_page(thread_struct* ctx);
