// The tests' entry. Before each test every registry is emptied and the
// program's hooks are registered again as main registers them, so that no
// test depends on what an earlier one registered; a test registers the
// section readers it uses itself.
#include <gtest/gtest.h>

#include "server/registrations.h"

namespace {

class fresh_registrations : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    reset_registrations();
    register_program_hooks();
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new fresh_registrations);
  return RUN_ALL_TESTS();
}
