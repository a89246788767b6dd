// The first pages of the web interface: the administrative main menu, the
// user menu, the form that opens a profile by name, the logout page, and the
// administrative title bar that other pages share. The pages come with the
// web interface; until then each raises "not available in this build". The
// title bar is here already.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The main menu; limited: the user menu of a viewer.
void write_main_menu(thread_struct* ctx, bool limited);
// The form that opens a profile by name; browse: its browse mode.
void write_open_config_page(thread_struct* ctx, bool browse);
void write_logout_page(thread_struct* ctx);
void write_admin_title_bar(thread_struct* ctx, const sstring& title);

// The page shown when a temporary profile has expired; every text that
// comes from the request is HTML-escaped.
sstring session_expired_page_text(thread_struct* ctx, const sstring& path);
// Sends that page and ends the request with "No error -- exit"; reading a
// profile calls it through profile_reading_hooks.
void write_session_expired_page(thread_struct* ctx, const sstring& path);
