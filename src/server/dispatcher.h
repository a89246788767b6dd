// The central dispatcher of a run: completes the configuration (language,
// security mode, server host, the command line or query, the set-up steps,
// the data directory), checks the options and canonicalises the action.
// The pages and actions it then dispatches come with the web interface and
// the database; until then it ends with "not available in this build".
#pragma once

struct thread_struct;

void run(thread_struct* ctx);
