// The interview pages that ask for a user name or a password: the login
// form, a profile's viewing password, and the choice of the administrator
// password. They only write form fields; the password code reads what comes
// back. The interview driver (interview.cpp) calls them by page name.
#pragma once

#include "core/sstring.h"

struct thread_struct;

void interview_page_authenticate(thread_struct* ctx);
void interview_page_password(thread_struct* ctx);
void interview_page_passwordc(thread_struct* ctx);
void interview_page_configpasswordc(thread_struct* ctx);
void interview_page_passwordprefs(thread_struct* ctx);
void interview_page_choosepassword(thread_struct* ctx);

// The fields these pages (and their frame) write: the password code reads
// them, the form dispatcher turns none of them into option text.
bool is_password_page_field(const sstring& name);
