// The Python peers of the tests: one that cannot start says why, in its own
// words, so that the test it serves fails with the cause in its output.
#include "python_peer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_support.h"

TEST(PythonPeer, APeerThatCannotStartGivesItsOwnErrors) {
  scratch_folder folder;
  // As a peer whose package is not installed ends.
  std::ofstream(folder.file("missing_peer.py")) << "import varnelt_package_that_is_not_installed\n";
  python_peer_process peer(folder.file("missing_peer.py"), {});
  EXPECT_FALSE(peer.running());
  std::string error = peer.startup_error();
  EXPECT_NE(error.find("missing_peer.py exited with code 1"), std::string::npos) << error;
  EXPECT_NE(error.find("No module named 'varnelt_package_that_is_not_installed'"), std::string::npos) << error;
}
