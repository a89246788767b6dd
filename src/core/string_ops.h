// String operations that build their result in the context's temporary pool.
#pragma once

struct thread_struct;

// text with every occurrence of search replaced; the result lies in the
// temporary pool. An empty search gives an unchanged copy. On an allocation
// failure the error stands in ctx and the shared empty string is returned.
const char* replace_all_occurrences(thread_struct* ctx, const char* text, const char* search,
                                    const char* replacement);

int hex_digit_value(char c);
