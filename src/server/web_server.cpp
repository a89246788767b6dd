#include "server/web_server.h"

#include "core/thread_struct.h"

void run_web_server(thread_struct* ctx) { RAISE_ERROR(ctx, "The web server is not available in this build"); }
