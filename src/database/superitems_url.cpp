/*
 * Splits a URL into prefixes that end at path slashes and query marks, using the cut and restore
 * of the hierarchical class.
 */
#include "database/superitems_url.h"

#include <cstring>

#include "core/temp_string.h"
#include "core/thread_struct.h"

void superitems_url::split() {
  cut_position_ = -1;
  int32_t length = static_cast<int32_t>(std::strlen(itemvalue));
  if (!allocate_divider_positions(length)) return;
  bool in_query = false;
  for (int32_t i = 0; i < length; ++i) {
    char c = itemvalue[i];
    if (c == '?') {
      in_query = true;
      divider_positions_[positions_count_++] = i;
    } else if (c == '/' && !in_query) {
      // "://" is one level, ending at its second slash.
      if (i > 0 && itemvalue[i - 1] == ':' && itemvalue[i + 1] == '/') ++i;
      divider_positions_[positions_count_++] = i;
    }
  }
  ends_with_divider_ = length > 0 && itemvalue[length - 1] == '/';
}

void superitems_url::first_level() {
  restore_cut();
  // An empty value has only the root. "a?" has leaf 2, and levels 2 and 1 share one text.
  int32_t leaf = *itemvalue ? positions_count_ + (ends_with_divider_ ? 0 : 1) : 0;
  enter_leaf(leaf);
}

void superitems_url::level_text() {
  restore_cut();
  int32_t n = positions_count_;
  if (level_ == 0) {
    currentSuperitem = "";
  } else if ((level_ == n && ends_with_divider_) || level_ > n) {
    currentSuperitem = itemvalue;
  } else {
    cut_after(divider_positions_[level_ - 1]);
  }
}
