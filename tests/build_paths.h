// Where this build's program and source tree are, for tests that run the
// program or read fixtures. The values live in a file that CMake writes into
// each build folder, so that no test object holds a path and a compiler cache
// serves them to every clone of the tree. Included into every test unit by
// the build.
#pragma once

const char* varnelt_binary_path();
const char* varnelt_source_dir();

#define VARNELT_BINARY varnelt_binary_path()
#define VARNELT_SOURCE_DIR varnelt_source_dir()
