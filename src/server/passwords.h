// Passwords and rights of web requests: the administrator password in
// "AdminPassword", viewers and external authentication. Only the part of the
// first-start password choice that reads an existing password exists in this
// build; choosing a password needs the setup interview.
#pragma once

struct thread_struct;

// Nothing while the server-folder browser is open; otherwise reads the
// administrator digest of "AdminPassword" into the context. Raises "not
// available in this build" when no password exists yet (the choice is an
// interview page) or the file holds the older scrambled form.
void choose_admin_password(thread_struct* ctx);
