// The files compiled into the program from data/ (default option text,
// language modules, log format descriptions, lists, documentation), each a
// table of lines. The build generates the table; this unit looks files up.
#pragma once

#include <cstddef>
#include <string_view>

struct data_file {
  const char* name;           // path below data/, "/"-separated
  const char* const* lines;   // line texts without line ends, null-terminated
  unsigned long line_count;
};

extern const data_file embedded_data_files[];
extern const unsigned long embedded_data_file_count;

// The compiled-in file of that name, or null.
const data_file* find_data_file(std::string_view name);
