// FTP passwords of log source descriptions are kept out of the profiles: a
// profile holds only a reference "{stored:<32 hex digits>}", and the
// password lives in "LogSourceCredentials" in the data directory, a file
// only its owner may read (0600). Called by the log source descriptions when
// they are written and read.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Stores the password under a new reference, replacing the entry of the same
// profile, user, host and path; returns the reference, or "" with the error
// standing.
sstring store_log_source_password(thread_struct* ctx, const sstring& profile, const sstring& user,
                                  const sstring& host, const sstring& path, const sstring& password);
bool is_stored_password_reference(const sstring& text);
// The password stored under the reference; false when there is none.
bool find_stored_password(thread_struct* ctx, const sstring& reference, sstring& password);
