// Creating many profiles at once from one template profile: the interview
// task "createmanyconfigs". Its first page asks for the template and a list
// of names (each optionally followed by "|" and option text); its second
// writes one profile per name, the template's name replaced by the new one
// in its options, filters and log sources. The interview driver calls them
// by page name.
#pragma once

struct thread_struct;

void interview_page_createmanyconfigs(thread_struct* ctx);
void interview_page_createdmanyconfigs(thread_struct* ctx);
