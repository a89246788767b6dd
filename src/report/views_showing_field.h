// Which subview of the profile's views shows a database field: the
// deletion check of a database field asks it (registered at start-up), so
// that a field a table still shows is not deleted.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The first subview, in view and subview order, whose type is "field:"
// followed by the field's name; its name and its view's name are set.
bool find_subview_showing_field(thread_struct* ctx, const sstring& field, sstring& subview_name,
                                sstring& view_name);
