// The writers of the response being built: pages, editor cells, select boxes
// and lists are appended through them.
#pragma once

struct thread_struct;

// Appends the text with its "{NAME}" references expanded by the template
// expander.
void add_expanded_text(thread_struct* ctx, const char* text);
