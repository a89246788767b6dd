// The built-in web server: the supervisor that keeps a server child
// process alive, and the child that binds its port and serves connections.
// It comes with the web server; until then starting it raises "not
// available in this build".
#pragma once

struct thread_struct;

// Returns only when the server ends or fails.
void run_web_server(thread_struct* ctx);
