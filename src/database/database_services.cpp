#include "database/database_services.h"

#include <string>

#include "core/thread_struct.h"

// The error names the service's own line as its origin.
#define RAISE_NOT_AVAILABLE(ctx, what) RAISE_ERROR((ctx), std::string(what) + " is not available in this build")

void expire_database(thread_struct* ctx) { RAISE_NOT_AVAILABLE(ctx, "Expiring a database"); }

void convert_61_database(thread_struct* ctx) { RAISE_NOT_AVAILABLE(ctx, "Converting a version 6.1 database"); }

