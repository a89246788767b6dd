/*
 * Checks what a tree_object subclass inherits when it overrides no more than it must: it starts
 * collapsed, may be removed, and passes the delete and duplicate checks without an error. A
 * minimal subclass is driven through base pointers, and a static count of destructor runs shows
 * that deletion reaches the derived class.
 */
#include "config/tree_object.h"

#include <gtest/gtest.h>

#include <memory>

#include "test_support.h"

namespace {

// A named object that overrides only the operations every class must have.
class plain_object : public tree_object {
 public:
  void write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) override {}
  void set_field(thread_struct* ctx, const sstring& field_name, const sstring& value, int32_t sub_index) override {
    // Other field names are dropped without an error.
    if (field_name == "name") name = value;
  }
  tree_object* clone() override { return new plain_object(*this); }
  ~plain_object() override { ++destroyed; }

  sstring name;
  static int destroyed;
};
int plain_object::destroyed = 0;

}  // namespace

TEST(TreeObject, BaseOperationsAllowDeletionDuplicationAndButtons) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  tree_object* object = new plain_object();
  EXPECT_FALSE(object->expanded);
  object->set_field(ctx, "name", "first", -1);
  object->check_delete(ctx);
  EXPECT_FALSE(has_error(ctx));
  EXPECT_TRUE(object->is_removable(ctx));
  // The copy is a separate object that the caller must delete, hence two deletions below.
  tree_object* copy = object->clone();
  copy->after_duplicate(ctx);
  EXPECT_FALSE(has_error(ctx));
  EXPECT_EQ(static_cast<plain_object*>(copy)->name.str(), "first");
  int before = plain_object::destroyed;
  delete copy;  // through the base: the class's own destructor runs
  delete object;
  EXPECT_EQ(plain_object::destroyed, before + 2);
}
