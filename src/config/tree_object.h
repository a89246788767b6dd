// The named objects of a profile that the browser's list editor shows,
// changes, duplicates, deletes and moves (log fields, database fields, log
// filters, log sources, scheduled actions, views) share this interface, so
// the editor never needs to know an element's class. Each class implements
// it beside its own record.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

class tree_object {
 public:
  tree_object() = default;
  tree_object(const tree_object&) = default;
  tree_object& operator=(const tree_object&) = default;

  // Writes the object's cell into the response. The editor has written the
  // object's buttons inside an open table cell: the class's cell first
  // closes it with "</td>" and opens its own. kind is the list's key
  // ("logfield", "dbfield", "logfilter", ...), position the object's 0-based
  // place in its list.
  virtual void write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) = 0;
  // Sets one member from a submitted form variable; sub_index is -1 when the
  // variable has none. Names a class does not know are ignored or fail, as
  // the class says.
  virtual void set_field(thread_struct* ctx, const sstring& field_name, const sstring& value,
                         int32_t sub_index) = 0;
  // A new copy on the heap; the caller owns it.
  virtual tree_object* clone() = 0;
  // Refuses a deletion by leaving an error in the context.
  virtual void check_delete(thread_struct* ctx);
  // Called on the new copy after a duplication.
  virtual void after_duplicate(thread_struct* ctx);
  // False: the editor shows no delete, move or duplicate buttons.
  virtual bool is_removable(thread_struct* ctx);
  // The deleting destructor; an object is always destroyed through it.
  virtual ~tree_object() = default;

  // The editor shows the edit form (true) or the one-line summary (false).
  // Each class keeps it in its saved text as "expanded" or "collapsed".
  bool expanded = false;
};
