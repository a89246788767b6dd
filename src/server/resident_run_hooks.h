// The server layer's part of resident profiles (config/resident_configs.h):
// how a run takes up a resident database description and how a run state is
// released. Registered once at start-up.
#pragma once

#include "config/resident_configs.h"

resident_config_hooks program_resident_config_hooks();
