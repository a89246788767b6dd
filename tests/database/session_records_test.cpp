// Session records: batches appended as gzip members per date/time item,
// files read back whole or up to a write that never finished, and the
// journal that lets the next build cut away the appends of one that did not
// finish.
#include "database/session_records.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/hits.h"
#include "database_test_support.h"

namespace {

namespace fs = std::filesystem;

// The folder has to exist first: the tests put files, a directory and a link straight at the paths
// that file() returns, and the flushes write there too.
struct session_run : database_test_run {
  session_run() { fs::create_directories(path("RawSessionData")); }
  std::string file(uint32_t key) { return path("RawSessionData/" + std::to_string(key)); }
  // A failed read shows only in the context's error, not in the returned vector, so a caller that
  // cares checks has_error or error_text afterwards.
  std::vector<session_record> records(uint32_t key) {
    std::vector<session_record> found;
    read_session_file(ctx.get(), sstring(file(key)), found);
    return found;
  }
  // The number of gzip members in a file.
  int members(uint32_t key) {
    std::ifstream in(file(key), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int count = 0;
    // Each member opens with the two gzip identification bytes and the deflate method byte. The
    // count comes from the raw bytes; nothing is inflated.
    for (size_t at = bytes.find("\x1f\x8b\x08"); at != std::string::npos; at = bytes.find("\x1f\x8b\x08", at + 1)) {
      ++count;
    }
    return count;
  }
};

// The key is not compared: it is already given by the file the record was read from.
bool same(const session_record& a, uint32_t date_time, uint32_t visitor, uint32_t page) {
  return a.date_time == date_time && a.visitor == visitor && a.page == page;
}

}  // namespace

TEST(SessionRecords, FiveHundredStayPendingAndTheNextFlushesThemAll) {
  session_run t;
  // The arguments after the context are date/time, visitor, page and the key that names the file:
  // 1001, 1, 7, 3 comes back as the first record of file 3.
  for (uint32_t i = 1; i <= 500; ++i) queue_session_record(t.ctx.get(), 1000 + i, i, 7, 3);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_FALSE(fs::exists(t.file(3)));
  EXPECT_EQ(pending_session_records(t.ctx.get()).size(), 500u);
  // No explicit flush here: the 501st call writes out the 500 waiting records together with its
  // own, in a single member.
  queue_session_record(t.ctx.get(), 2000, 501, 7, 3);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_TRUE(pending_session_records(t.ctx.get()).empty());
  std::vector<session_record> found = t.records(3);
  ASSERT_EQ(found.size(), 501u);
  EXPECT_TRUE(same(found[0], 1001, 1, 7));
  EXPECT_TRUE(same(found[500], 2000, 501, 7));
  EXPECT_EQ(t.members(3), 1);
}

TEST(SessionRecords, EachFlushAppendsOneMemberPerKeyInQueueOrder) {
  session_run t;
  queue_session_record(t.ctx.get(), 10, 1, 100, 7);
  // This record for key 9 lies between two for key 7, so the flush has to gather records by key
  // and still keep their order within each key.
  queue_session_record(t.ctx.get(), 11, 2, 0, 9);
  queue_session_record(t.ctx.get(), 12, 3, 101, 7);
  flush_session_records(t.ctx.get(), true);
  queue_session_record(t.ctx.get(), 13, 4, 102, 7);
  flush_session_records(t.ctx.get(), true);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<session_record> seven = t.records(7);
  ASSERT_EQ(seven.size(), 3u);
  EXPECT_TRUE(same(seven[0], 10, 1, 100));
  EXPECT_TRUE(same(seven[1], 12, 3, 101));
  EXPECT_TRUE(same(seven[2], 13, 4, 102));
  // Three records but two members: the first flush put records 10 and 12 into one, the second
  // flush added 13.
  EXPECT_EQ(t.members(7), 2);
  std::vector<session_record> nine = t.records(9);
  ASSERT_EQ(nine.size(), 1u);
  EXPECT_TRUE(same(nine[0], 11, 2, 0));
}

TEST(SessionRecords, AFileCutInsideItsLastMemberGivesTheRecordsBefore) {
  session_run t;
  for (uint32_t i = 1; i <= 3; ++i) queue_session_record(t.ctx.get(), i, i, i, 5);
  flush_session_records(t.ctx.get(), true);
  // The size after the first flush marks where the intact first member ends; the cut below is
  // measured from here so that it can't touch that member.
  uint64_t whole = fs::file_size(t.file(5));
  // These 597 records exceed the 500 that can wait, so the 501st of them triggers a flush by
  // itself and the explicit call writes the remaining 96.
  for (uint32_t i = 4; i <= 600; ++i) queue_session_record(t.ctx.get(), i, i, i, 5);
  flush_session_records(t.ctx.get(), true);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // A write that stopped half-way through the second member.
  fs::resize_file(t.file(5), whole + (fs::file_size(t.file(5)) - whole) / 2);
  std::vector<session_record> found = t.records(5);
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The three records of the intact member must survive; how many more can be recovered depends on
  // where the cut falls in the compressed data, so only bounds are checked.
  ASSERT_GE(found.size(), 3u);
  EXPECT_LT(found.size(), 600u);
  // Record i holds i + 1 in all three fields, so a gap, a repeat or a half-read record at the cut
  // would show.
  for (size_t i = 0; i < found.size(); ++i) EXPECT_TRUE(same(found[i], i + 1, i + 1, i + 1)) << i;

  // Bytes that are no gzip data at all are a damaged file.
  std::ofstream(t.file(6)) << "not compressed session data";
  t.records(6);
  EXPECT_EQ(t.error_text(), "{ERROR_DATABASE_CORRUPT}");
}

// A folder where the file belongs fails as it is opened; a full disk
// (/dev/full) only as the member is closed. Each says why.
TEST(SessionRecords, AnUnwritableFileSaysWhyAndKeepsItsRecordsPending) {
  // What make puts at the record file's path, and the error number with its text that the flush
  // must then report.
  struct unwritable_case {
    void (*make)(const std::string& path);
    const char* cause;
  };
  const unwritable_case cases[] = {
      {[](const std::string& path) { fs::create_directory(path); }, "21 (Is a directory)"},
      {[](const std::string& path) { fs::create_symlink("/dev/full", path); }, "28 (No space left on device)"},
  };
  for (const unwritable_case& c : cases) {
    SCOPED_TRACE(c.cause);
    session_run t;
    c.make(t.file(4));
    // Key 8 is queued ahead of the blocked key 4, so one file is written before the failure and
    // the pending list ends up with both outcomes.
    queue_session_record(t.ctx.get(), 1, 1, 1, 8);
    queue_session_record(t.ctx.get(), 2, 2, 2, 4);
    flush_session_records(t.ctx.get(), true);
    EXPECT_EQ(t.error_text(), "{ERROR_WRITE_FILE_MSG}");
    EXPECT_EQ(t.param(1), t.file(4));
    EXPECT_EQ(t.param(2), c.cause);
    // Neither record is dropped after the failure. The written one has its key set to 0 and the
    // other keeps its key, which tells them apart.
    std::vector<session_record>& pending = pending_session_records(t.ctx.get());
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].key, 0u);  // written
    EXPECT_EQ(pending[1].key, 4u);
  }
}

TEST(SessionRecords, TheJournalCutsAnUnfinishedBuildsAppendsAway) {
  session_run t;
  queue_session_record(t.ctx.get(), 1, 1, 1, 2);
  flush_session_records(t.ctx.get(), true);
  // Committing ends the first build and removes its journal, so the size taken below is the one a
  // later rollback must restore.
  commit_session_appends(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_FALSE(fs::exists(t.path("session_journal")));
  uint64_t before = fs::file_size(t.file(2));

  // A build that appends to file 2 and makes file 3, then stops.
  queue_session_record(t.ctx.get(), 2, 2, 2, 2);
  // File 3 did not exist before this build, so undoing it means deleting the file, whereas file 2
  // is only shortened.
  queue_session_record(t.ctx.get(), 3, 3, 3, 3);
  flush_session_records(t.ctx.get(), true);
  // Without a commit the journal stays on disk, and the rollback depends on it.
  ASSERT_TRUE(fs::exists(t.path("session_journal")));
  EXPECT_EQ(t.records(2).size(), 2u);

  roll_back_session_appends(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(fs::file_size(t.file(2)), before);
  EXPECT_EQ(t.records(2).size(), 1u);
  EXPECT_FALSE(fs::exists(t.file(3)));
  EXPECT_FALSE(fs::exists(t.path("session_journal")));
}
