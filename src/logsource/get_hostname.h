// Host names and addresses of this machine and of log hosts. Only the piece
// that the core runtime calls exists so far.
#pragma once

struct thread_struct;

// This machine's address as text in the temporary pool: the first address of
// its host name, else "127.0.0.1"; the shared empty
// text with the error standing on failure.
const char* local_ip_address(thread_struct* ctx);
