/*
 * Splits a value at its divider characters and produces the text of each level from the recorded
 * positions. Left to right, a level is a prefix, made by writing a terminator into itemvalue and
 * putting the character back before the next move. Right to left, it is a suffix, which needs no
 * cut. Hosts choose the direction by whether the value is an IP number.
 */
#include "database/superitems_hierarchical.h"

#include <cstring>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "logformat/log_field_info.h"

void superitems_hierarchical::classify() {
  is_ip_number_ = false;
  // Only the host field is tested; elsewhere even digits and dots count as a name, which
  // superitems_host reads right to left.
  if (dbfieldnum != ctx->run_state->database_field_indices[special_db_host] || !*itemvalue) return;
  for (const char* p = itemvalue; *p; ++p) {
    if (!(*p == '.' || (*p >= '0' && *p <= '9'))) return;
  }
  is_ip_number_ = true;
}

void superitems_hierarchical::restore_cut() {
  if (cut_position_ >= 0) itemvalue[cut_position_] = saved_char_;
  cut_position_ = -1;
}

void superitems_hierarchical::cut_after(int32_t position) {
  restore_cut();
  // For the last character this is the terminator itself, so the write stays inside the copy.
  cut_position_ = position + 1;
  saved_char_ = itemvalue[cut_position_];
  itemvalue[cut_position_] = 0;
  currentSuperitem = itemvalue;
}

bool superitems_hierarchical::allocate_divider_positions(int32_t length) {
  positions_capacity_ = length + 1;
  divider_positions_ = reinterpret_cast<int32_t*>(temp_alloc_aligned(ctx, uint32_t(positions_capacity_) * 4));
  positions_count_ = 0;
  if (!divider_positions_) positions_capacity_ = 0;
  return divider_positions_ != nullptr;
}

void superitems_hierarchical::find_dividers() {
  // Forgets the cut without restoring it: start() has replaced itemvalue, and the old saved
  // character does not belong in the new text.
  cut_position_ = -1;
  divider_count_ = 0;
  const sstring& dividers = log_field ? log_field->hierarchyDividers : sstring();
  for (int32_t i = 0; i < 3 && i < dividers.length(); ++i) dividers_[divider_count_++] = dividers.char_at(i);
  root_text_[0] = divider_count_ ? dividers_[0] : 0;
  auto is_divider = [this](char c) {
    for (int32_t i = 0; i < divider_count_; ++i) {
      if (c == dividers_[i]) return true;
    }
    return false;
  };
  int32_t length = static_cast<int32_t>(std::strlen(itemvalue));
  if (!allocate_divider_positions(length)) return;
  for (int32_t i = 0; i < length; ++i) {
    if (!is_divider(itemvalue[i])) continue;
    // A run of dividers counts once, at its last character.
    if (positions_count_ && divider_positions_[positions_count_ - 1] == i - 1) {
      divider_positions_[positions_count_ - 1] = i;
    } else {
      divider_positions_[positions_count_++] = i;
    }
  }
  starts_with_divider_ = length > 0 && is_divider(itemvalue[0]);
  ends_with_divider_ = length > 0 && is_divider(itemvalue[length - 1]);
}

void superitems_hierarchical::split() {
  left_to_right_ = !log_field || log_field->leftToRightHierarchy;
  find_dividers();
}

void superitems_hierarchical::first_level() {
  restore_cut();
  int32_t n = positions_count_;
  // "/a/b" has dividers at 0 and 2 and leaf 2: the whole text, then "/a/". A closing divider ends
  // the leaf rather than opening a level, so "/a/" has leaf 1.
  int32_t leaf = left_to_right_ ? n - (ends_with_divider_ ? 1 : 0) + (starts_with_divider_ ? 0 : 1)
                                 : n + (ends_with_divider_ ? 0 : 1);
  enter_leaf(leaf);
}

void superitems_hierarchical::level_text() {
  restore_cut();
  int32_t n = positions_count_;
  if (level_ == 0) {
    bool page_field = dbfieldnum == ctx->run_state->database_field_indices[special_db_page];
    currentSuperitem = page_field ? root_text_ : "";
    return;
  }
  if (left_to_right_) {
    int32_t divider = starts_with_divider_ ? level_ : level_ - 1;
    if (divider < n) {
      cut_after(divider_positions_[divider]);
      return;
    }
  } else if (level_ <= n) {
    // "a.b.c" has dividers at 1 and 3: level 2 is ".b.c" and level 1 is ".c".
    currentSuperitem = itemvalue + divider_positions_[n - level_];
    return;
  }
  currentSuperitem = itemvalue;
}

// ---- hosts

void superitems_host::split() {
  classify();
  omitted_ip_ = is_ip_number_ && ctx->config->omit_ip_numbers_from_host_hierarchy;
  left_to_right_ = is_ip_number_;
  find_dividers();
}

void superitems_host::first_level() {
  if (!omitted_ip_) {
    superitems_hierarchical::first_level();
    return;
  }
  // One fixed level stands above the root, so all omitted IP numbers share an item. Its text needs
  // no cut, hence no restore.
  enter_leaf(1);
}

void superitems_host::level_text() {
  if (!omitted_ip_) {
    superitems_hierarchical::level_text();
    return;
  }
  if (level_ > 1) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  currentSuperitem = level_ == 1 ? "IP Numbers" : "";
}
