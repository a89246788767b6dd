#include "core/config_struct.h"

namespace {

// Never destroyed: a config_struct held by a static object may be released
// at exit after this list would have been.
std::vector<config_struct_release>& release_functions() {
  static auto* functions = new std::vector<config_struct_release>;
  return *functions;
}

}  // namespace

void register_config_struct_release(config_struct_release release) {
  for (config_struct_release known : release_functions()) {
    if (known == release) return;
  }
  release_functions().push_back(release);
}

void reset_config_struct_releases() { release_functions().clear(); }

config_struct::config_struct() = default;

config_struct::~config_struct() {
  for (config_struct_release release : release_functions()) release(this);
}
