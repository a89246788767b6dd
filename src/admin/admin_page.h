// The server and task administration page (interview task "admin"): the
// built-in web server's port and host with the button that stops it, and
// the background tasks of the last ten minutes read from their task files
// in "IPC", each linked to its progress page. The interview driver calls it
// by page name.
#pragma once

struct thread_struct;

void interview_page_adminpage(thread_struct* ctx);

// Stale task files are removed by the server's clean-up, which the server
// registers at start-up; without it the page lists what it finds.
void register_task_file_cleanup(void (*clean_task_files)(thread_struct* ctx));
