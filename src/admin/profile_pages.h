// The last pages of creating a profile in the setup interview: "structure"
// (what the new database counts and tracks, limited to what the log format
// can provide) and "configname" (applies those choices and asks for the
// profile's name). The interview driver calls them by page name.
#pragma once

struct thread_struct;

void interview_page_structure(thread_struct* ctx);
void interview_page_configname(thread_struct* ctx);
