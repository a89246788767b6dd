// Resident profiles: a process may keep the profiles its runs loaded, with
// their open databases, for later runs of the same profile. Residency is
// off while max_resident_configurations is 0 (the default); keeping
// profiles resident comes with the web server and raises "not available
// in this build" until then.
#pragma once

struct thread_struct;

// Derives the server paths and pins the run; with residency on, makes the
// run's profile resident or lets the run use the resident copy.
void load_resident_config(thread_struct* ctx);
