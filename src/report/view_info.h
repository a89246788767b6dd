// The views of a profile as option text: the section view_info / vi, which
// the option interpreter hands to read_view_info and whose text the option
// writer asks of write_view_info. Log format descriptions may carry the
// section too; the source kind of the text decides whether its views
// replace the profile's, are added to them or are dropped.
#pragma once

#include <cstdint>

#include "config/config_types.h"
#include "core/sstring.h"

struct thread_struct;

// Plugs the section into the option interpreter. Once at start-up.
void register_view_info_section();

// "view_info" ("vi"), "  standard", each view, "  view_end". Every text is
// encoded so that it reads back exactly (encode_string_value).
sstring write_view_info(thread_struct* ctx, bool short_form);

// Reads the section from the option name at position and leaves position on
// "view_end". A layout word other than "standard" raises
// "{ERROR_INVALID_VI_LAYOUT}" and keeps the views. Texts read for the format
// catalog (3) or the profile list (6) drop the views they read; a format
// completing a syslog header (4) appends them; any other kind replaces the
// profile's views. A subview of a field the profile lacks is dropped.
void read_view_info(thread_struct* ctx, config_command* command, token_position& position, const char* description,
                    token_position end, int32_t source_kind);

// A log field's new name in every view filter (":<name>:") and subview type
// ("field:<name>") and filter.
void rename_log_field_in_views(thread_struct* ctx, const sstring& old_name, const sstring& new_name);
