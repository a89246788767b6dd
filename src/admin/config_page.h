// Option labels, help links and the image check of the administrative
// pages. Only the image check that the template expander asks exists in
// this build.
#pragma once

struct thread_struct;

// Whether generated pages may show images. False in this build: no pictures
// folder is prepared for pages yet, so pages carry no image tags.
bool images_are_enabled(thread_struct* ctx);
