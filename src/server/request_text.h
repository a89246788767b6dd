// Small checks on text that arrives with a web request (header names,
// paths, fields that go into one log line), shared by the server process
// and the handler.
#pragma once

#include <string>
#include <string_view>

// ASCII letters folded, whatever the locale.
bool equals_ignoring_case(std::string_view a, std::string_view b);
// A ".." between slashes (or at an end) of a path.
bool has_parent_segment(std::string_view path);
