// Super-items of divided values: hierarchical fields and pages split at
// their hierarchy dividers (left to right, or right to left like domain
// names), and hosts (IP numbers left to right, names right to left).
#pragma once

#include <cstdint>

#include "database/superitems.h"

class superitems_hierarchical : public superitems {
 public:
  using superitems::superitems;
  void level_text() override;
  void split() override;
  void first_level() override;
  void classify() override;

 protected:
  // Records the divider positions of itemvalue.
  void find_dividers();
  // An empty list with room for a value of length characters; false (and no
  // room) when the temporary pool is exhausted.
  bool allocate_divider_positions(int32_t length);
  void restore_cut();
  void cut_after(int32_t position);

  int32_t cut_position_ = -1;
  char saved_char_ = 0;
  char dividers_[3] = {0, 0, 0};
  int32_t divider_count_ = 0;  // how many of dividers_ are real
  char root_text_[2] = {0, 0};
  int32_t* divider_positions_ = nullptr;
  int32_t positions_capacity_ = 0;
  int32_t positions_count_ = 0;
  bool ends_with_divider_ = false;
  bool starts_with_divider_ = false;
  bool left_to_right_ = true;
  bool is_ip_number_ = false;
};

class superitems_host : public superitems_hierarchical {
 public:
  using superitems_hierarchical::superitems_hierarchical;
  void level_text() override;
  void split() override;
  void first_level() override;

 private:
  // omit_ip_numbers_from_host_hierarchy: an IP number is "IP Numbers".
  bool omitted_ip_ = false;
};
