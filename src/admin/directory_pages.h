// The setup interview's pages about the installation rather than a
// profile: where the data directory goes ("vaduderuririnfo"), the temporary
// directory and its URL ("sd", then "checksd" showing a picture served from
// it), and moving the data directory's locator file next to the program.
// The interview driver calls them by page name.
#pragma once

#include "core/sstring.h"

struct thread_struct;

void interview_page_vaduderuririnfo(thread_struct* ctx);
void interview_page_sd(thread_struct* ctx);
void interview_page_checksd(thread_struct* ctx);
void interview_page_movevaduderuririnfo(thread_struct* ctx);

// The host for the suggested statistics URL: the request's Host header
// (with its port), or else the server's address as a full name. A header
// that holds anything but a host name, address and port is not used.
sstring suggested_server_host(thread_struct* ctx);
