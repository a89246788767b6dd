// The database actions that are not built yet: expiry of old data and the
// conversion of version 6.1 databases. Each raises "not available in this
// build" and never pretends to succeed.
#pragma once

struct thread_struct;

void expire_database(thread_struct* ctx);
void convert_61_database(thread_struct* ctx);
