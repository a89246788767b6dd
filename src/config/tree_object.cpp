/*
 * Default hooks: deletion is not refused, duplication needs no follow-up, objects are removable.
 */
#include "config/tree_object.h"

void tree_object::check_delete(thread_struct* ctx) {}

void tree_object::after_duplicate(thread_struct* ctx) {}

bool tree_object::is_removable(thread_struct* ctx) { return true; }
