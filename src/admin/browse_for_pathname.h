// The server-side file browser with which the administrator picks a path
// for a pathname option or a log source: one directory of the server per
// page, walked up and down, with "go to" and "create". The dispatcher calls
// write_pathname_browser_page when a browse button was pressed; the page
// that owns the field shows the picked path.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// What the page needs of the top layer, registered at start-up: the login
// page for anyone who is not the administrator (it ends the request).
struct file_browser_hooks {
  void (*require_authentication)(thread_struct* ctx) = nullptr;
};
// Registering empty hooks resets them.
void register_file_browser_hooks(const file_browser_hooks& hooks);

// One line of the list. kind: 0 file, 1 directory, 2 drive.
struct browse_entry {
  sstring label;
  sstring pathname;
  int32_t kind = 0;
};

// The browser page for the run's browse command; ends the request with
// "No error -- exit". When the request picked an entry
// ("cgionly_browse_fileselected") it writes nothing and returns.
void write_pathname_browser_page(thread_struct* ctx);

// Appends the directory's entries; an unreadable directory adds nothing.
void list_directory_entries(thread_struct* ctx, const char* directory, std::vector<browse_entry>* entries);
// The top level of the browser. This system has no drives or desktop: the
// top level is the root directory.
std::unique_ptr<std::vector<browse_entry>> list_top_level_entries(thread_struct* ctx);
// True when a goes before b or is equal to it: drives, then directories,
// then files; labels without regard to case, a prefix first.
bool browse_entry_less(const browse_entry& a, const browse_entry& b);
// The argument of the page's script links: every byte outside letters,
// digits, "/", ".", "-" as "_" and two hex digits, so that it needs no
// quoting in a script string or an attribute, and survives the browser's
// %XX decoding of a "JavaScript:" link; the page's scripts turn it back.
sstring encode_script_argument(const sstring& text);
