// The inline pictures of an e-mailed view. A mailed page refers to each
// picture as "cid:" and the MD5 of its name; the picture itself travels in
// the message as a base64 part, which the tag writers add here as they
// write the tag. The e-mail command starts the collection and sends it.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The boundary between the parts of a mailed view.
extern const char* const email_part_boundary;

// Appends the part of the picture file at path, named name, to the run's
// email_buffer, once per name; nothing while no view is being mailed. An
// unreadable file is {ERROR_READ_FILE} with the path.
void attach_email_image(thread_struct* ctx, const sstring& path, const sstring& name);
