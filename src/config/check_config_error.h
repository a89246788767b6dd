// The consistency check run once the options of a run are set: every stored
// option must have been given a value and that value must have been read.
// An option that fails means it was declared without a default or a reader.
#pragma once

struct thread_struct;

// Raises "{ERROR_CONFIG_VAR_NOT_SET}" or "{ERROR_CONFIG_VAR_NOT_USED}" with
// PARAM1 = the option's long name at the first failing value.
void check_config_values(thread_struct* ctx);
