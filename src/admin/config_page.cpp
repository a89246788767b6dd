#include "admin/config_page.h"

bool images_are_enabled(thread_struct* ctx) { return false; }
