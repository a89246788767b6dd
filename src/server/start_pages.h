// The first pages of the web interface: the administrative main menu, the
// user menu, the form that opens a profile by name and the logout page,
// with the page shown when a temporary profile has expired. The dispatcher
// and the query reader call them; each writes its page and ends the
// request. The title bar they share with the other administrative pages
// is in admin/admin_page_parts.
#pragma once

#include "admin/admin_page_parts.h"
#include "core/sstring.h"

struct thread_struct;

// Hands the rights of web users (which profiles a user sees, the login
// the administrator's pages need, the anti-forgery field of their forms)
// to the profile lists of the administrative pages.
void register_start_page_hooks();

// The main menu; limited: the user menu, which is also what a user who is
// not the administrator gets, and everyone under security_mode browse_only.
void write_main_menu(thread_struct* ctx, bool limited);
// The form that opens a profile by name; browse: its browse mode, which
// shows the profile's statistics instead.
void write_open_config_page(thread_struct* ctx, bool browse);
// Ends the login and shows the login page, or goes to logout_url; with a
// profile after "logout" in the query, to that profile's report.
void write_logout_page(thread_struct* ctx);

// The page shown when a temporary profile has expired; every text that
// comes from the request is HTML-escaped.
sstring session_expired_page_text(thread_struct* ctx, const sstring& path);
// Sends that page and ends the request with "No error -- exit"; reading a
// profile calls it through profile_reading_hooks.
void write_session_expired_page(thread_struct* ctx, const sstring& path);
