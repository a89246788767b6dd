// Pieces shared by the administrative pages: the title bar at the top of
// each page and one row of an icon menu (the main menu, a profile's menu).
// The start pages of the server, the profile choice and the login pages
// call them.
#pragma once

#include <string>

#include "core/sstring.h"

struct thread_struct;

// The bar in the colour of administrative_bar_color, with the title
// expanded (titles are language texts, never client text).
void write_admin_title_bar(thread_struct* ctx, const sstring& title);

// One row of an icon menu: the entry's 25 x 25 picture (while pages show
// images) and its label, both running the page's menuClick script with the
// word; "viewdocs" opens the documentation instead. image_name names the
// picture element; label_key is a language key in braces.
void write_menu_item_row(thread_struct* ctx, const char* word, const char* image_name, const char* label_key);

// A hidden form field, its value escaped for the attribute.
std::string hidden_field(const char* name, const sstring& value);
