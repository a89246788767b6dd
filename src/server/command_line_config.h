// The command line of a command-line run, or the query of a web request, as
// option text. On the command line it is the whole configuration step; on
// the web it also recognises the query words of the start pages and the
// query prefixes that edit the current report page. The dispatcher calls
// read_command_line_config once per run, after the option table, the
// defaults and the preferences are in place.
#pragma once

#include <vector>

#include "core/sstring.h"

struct thread_struct;

// The words of the run's arguments (and of the query when there is at most
// the program's name): backslash-star becomes "*", blanks, CR LF, "\\"" ,
// other backslashes and "#" are link-escaped, "'" becomes "%27", and every
// "+" separates two words. Word 0 comes from the program's name.
std::vector<sstring> split_command_line_words(thread_struct* ctx);

// Command line: the words executed as "command line", the preferences read
// again, the words executed again. Web: the query words, start pages
// (ending the request), the profile of a view request, and the rest as
// "CGI command line" (source kind 7), %XX-decoded and never template-expanded.
void read_command_line_config(thread_struct* ctx);

// Appends the option statement of one submitted form field to the run's
// pending option text, joining the parts "<base>_<i>_of_<n>" of a
// multi-part field in order.
void convert_form_field_to_command(thread_struct* ctx, const sstring& name, const sstring& value);
