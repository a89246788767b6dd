// The interview pages that confirm and perform the deletion of a profile
// ("verifydelete", "configdeleted") and ask before an existing database is
// erased ("verifydbdelete"). The interview driver calls them by page name,
// and checks the password typed on a page that asks for it again.
#pragma once

#include "core/sstring.h"

struct thread_struct;

void interview_page_verifydelete(thread_struct* ctx);
void interview_page_configdeleted(thread_struct* ctx);
void interview_page_verifydbdelete(thread_struct* ctx);

// After a form of the deletion task: a standing error (a full disk, say)
// ends with "nothing was deleted", unless the deletion had begun to delete.
void note_nothing_deleted(thread_struct* ctx);

// The heading of "verifydelete" and "configdeleted": the page's own, or
// "configgone" when the page can only say that there is nothing to delete
// (the profile is missing, or the deletion was not this login's).
sstring deletion_page_title(thread_struct* ctx, const sstring& page);

// The administrator password typed again in the form field "password"
// matches the administrator's digest. It is a password check like the
// login's (its address's turn, its count, the task log), which the top
// layer registers; without it nothing confirms. False when the field is
// empty; a try before its turn leaves its page and the quiet exit standing.
bool reentered_password_matches(thread_struct* ctx);

// The report of a deletion is shown only with the proof that the deletion
// gave the same login (a digest keyed by the login's form token), which
// travels in this form field; a link made anywhere else reports nothing.
inline constexpr const char* deletion_proof_field = "cgionly_deletion_proof";
using reentered_password_check = bool (*)(thread_struct* ctx, const sstring& password);
void register_reentered_password_check(reentered_password_check check);
