// The set-up steps of a run after its options are read: values the rest of
// the program needs that are not options themselves (the server host, the
// pie chart colours, the canonical action name, the interview options), and
// the checks of the security mode. The dispatcher and the actions run the
// ones their change needs; each may run any number of times. The steps that
// lower layers run too live with their data: the server paths and the
// threads switch (post_config_copy.h), the log date formats
// (date_normalize.h), the derived log fields (derived_log_fields.h), the
// database's options (database.h) and the filter descriptors
// (page_descriptor_text.h).
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct config_struct;

// stats_server_ip from server_hostname, else this machine's address; a CGI
// run (HTTP_USER_AGENT set) gets web_server_port 0.
void set_up_server_hostname(thread_struct* ctx);
void copy_interview_options(thread_struct* ctx);
void platform_setup_hook(thread_struct* ctx);
void restore_default_output_stream(thread_struct* ctx);
// The light direction normalised ((-1, 0, 0) for a zero vector) and the
// colour table of the pie chart slices from the pie_chart_slice_color options.
void build_pie_chart_colors(thread_struct* ctx);
// Frees the colour table; registered as a release of the record at start-up.
void release_pie_slice_colors(config_struct* config);
// "{ERROR_SECURITY_MODE}" for a security_mode outside the three modes.
void check_security_mode(thread_struct* ctx);
// An alias of configuration_mode ("ud", "vs", ...) becomes the action's name,
// in the record and in the option table; an unknown value raises
// "{ERROR_CONFIG_MODE}" with PARAM1 = the value.
void canonicalize_configuration_mode(thread_struct* ctx);
// The action an alias names; any other value as it is.
sstring canonical_configuration_mode(const sstring& mode);
// Run on every profile just read (profile_reading_hooks): W3C-style formats
// get the current log field names, and the profile is written back to
// "Configs", or the database's own option file when it came from there.
void upgrade_profile_field_names(thread_struct* ctx, const sstring& path);
