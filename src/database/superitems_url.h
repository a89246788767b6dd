// Super-items of URLs (referrers): levels end at each slash before the query
// and at each query mark; "://" counts once, at its second slash.
#pragma once

#include "database/superitems_hierarchical.h"

class superitems_url : public superitems_hierarchical {
 public:
  using superitems_hierarchical::superitems_hierarchical;
  void level_text() override;
  void split() override;
  void first_level() override;
  void classify() override {}
};
