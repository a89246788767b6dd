// Resident profiles: a process keeps the profiles its runs loaded, with their
// open database descriptions, so that a later run of the same profile uses
// the open database instead of opening it again. The list lives in the main
// run's state; residency is off while max_resident_configurations of the
// main context is 0 (the default). The action dispatcher loads, the end of
// a request or run releases or hands the run to the list, and the progress
// pages look runs up.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct globals_struct;

// What higher layers do for residency, registered at start-up (all may be
// null): settle the run's action name; prepare a run that now uses a
// resident database description (database options, log date format, the
// database's own "config" file); release a run state at its end.
struct resident_config_hooks {
  void (*canonicalize_configuration_mode)(thread_struct* ctx) = nullptr;
  void (*prepare_attached_database)(thread_struct* ctx) = nullptr;
  void (*release_run_state)(globals_struct* run_state) = nullptr;
};
void register_resident_config_hooks(const resident_config_hooks& hooks);

// Derives the server paths and pins the run; with residency on, makes the
// run's profile resident or lets the run use the resident copy. A copy is
// not reused for a build, an expiry, with force_database_reload, or when the
// database's "config" or the profile file changed since it became resident.
void load_resident_config(thread_struct* ctx);

// Lets the run use the resident run's database description.
void attach_resident_config(thread_struct* ctx, globals_struct* resident);

// Frees resident runs, least recently used first, until at most keep
// remain; only runs that are unpinned and whose database no run uses.
void evict_resident_configs(thread_struct* main, int32_t keep);

// The first resident run of that profile name, or null.
globals_struct* find_resident_config(thread_struct* ctx, const sstring& name);

// Takes the run out of the list and releases it; the run state and its
// configuration are destroyed when the list owns them. Callers hold the lock.
void free_resident_config(globals_struct* run);

// At the end of a request in a handler process: the run stops using a
// resident description and leaves the list, released.
void release_resident_config(thread_struct* ctx);

// At the end of a run in a process that goes on: the run stops using a
// resident description and is unpinned, so that eviction may free it. True
// when the list keeps the run: it then owns the run state and its
// configuration record, and the caller destroys only the context.
bool finish_resident_run(thread_struct* ctx);
