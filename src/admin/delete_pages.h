// The interview pages that confirm and perform the deletion of a profile
// ("verifydelete", "configdeleted") and ask before an existing database is
// erased ("verifydbdelete"). The interview driver calls them by page name,
// and checks the password typed on a page that asks for it again.
#pragma once

struct thread_struct;

void interview_page_verifydelete(thread_struct* ctx);
void interview_page_configdeleted(thread_struct* ctx);
void interview_page_verifydbdelete(thread_struct* ctx);

// The administrator password typed again in the form field "password"
// matches the administrator's digest. False when either is empty, so that
// a login by an external program (which leaves no digest) cannot confirm.
bool reentered_password_matches(thread_struct* ctx);
