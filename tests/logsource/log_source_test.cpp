#include "logsource/log_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/globals_struct.h"
#include "core/md5.h"
#include "logsource/grep_log_source.h"
#include "log_source_fixtures.h"

namespace {

// A log of 1024 lines of 100 bytes: 102400 bytes.
std::string hundred_kilobytes() {
  std::string text;
  for (int n = 0; n < 1024; ++n) {
    std::string line = "line " + std::to_string(n) + " ";
    line.resize(99, 'x');
    text += line + "\n";
  }
  return text;
}

struct seen_data_folder {
  seen_data_folder() { std::filesystem::create_directory(database()); }
  std::string database() const { return scratch.file("db") + "/"; }
  std::string seendata() const { return slurp(database() + "seendata"); }
  scratch_folder scratch;
};

// One build: the files matching pattern in the folder, read through the
// seen data of the database folder, which is written back afterwards.
std::string build(const seen_data_folder& folder, const std::string& pattern, bool check_seen_data,
                  size_t block_size = 65536, read_result* result = nullptr) {
  log_source_run t;
  grep_log_source source(t.ctx.get(), folder.scratch.path + "/", pattern, false, false, check_seen_data);
  source.set_database_folder(folder.database());
  read_result got = read_through(&source, block_size);
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  write_seen_data_file(t.ctx.get(), folder.database());
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  if (result) *result = got;
  return got.data;
}

}  // namespace

TEST(SeenData, UpdateDeliversOnlyTheDataAddedSinceTheLastBuild) {
  seen_data_folder folder;
  std::string log = hundred_kilobytes();
  spill(folder.scratch.file("access.log"), log);
  EXPECT_EQ(build(folder, "access.log", true), log);
  EXPECT_EQ(folder.seendata(), "16384\n102400\n" + md5_hex(log.data(), 16384).str() + "\n");

  std::ofstream(folder.scratch.file("access.log"), std::ios::app) << "new 1\nnew 2\n";
  EXPECT_EQ(build(folder, "access.log", true), "new 1\nnew 2\n");
  EXPECT_EQ(folder.seendata(), "16384\n102412\n" + md5_hex(log.data(), 16384).str() + "\n");
  // Nothing new: nothing delivered.
  EXPECT_EQ(build(folder, "access.log", true), "");
}

// The seen part of a plain file is passed without reading it, whatever
// the block size: with a byte held back from a full first block, in one step
// or past several blocks, and when the first block holds the whole file.
TEST(SeenData, UpdateSkipsTheSeenPartAtAnyBlockSize) {
  for (size_t block_size : {4096, 65536, 102399, 102400, 200000}) {
    seen_data_folder folder;
    std::string log = hundred_kilobytes();
    spill(folder.scratch.file("access.log"), log);
    EXPECT_EQ(build(folder, "access.log", true, block_size), log) << block_size;
    std::ofstream(folder.scratch.file("access.log"), std::ios::app) << "new 1\nnew 2\n";
    EXPECT_EQ(build(folder, "access.log", true, block_size), "new 1\nnew 2\n") << block_size;
    EXPECT_NE(folder.seendata().find("\n102412\n"), std::string::npos) << block_size;
  }
}

// A file to which a byte-identical copy of the part already read was
// appended, then new lines: whether the copy is taken for data already seen
// or read, every byte of the new lines behind it is delivered, from a plain
// file (its offset moved) and from an expanded one (read through), whatever
// the block size.
TEST(SeenData, ACopyOfTheSeenPartLosesNoNewByteBehindIt) {
  for (bool compressed : {false, true}) {
    for (size_t block_size : {4096, 65536, 200000}) {
      SCOPED_TRACE(std::string(compressed ? "gzip " : "plain ") + std::to_string(block_size));
      seen_data_folder folder;
      const std::string name = compressed ? "access.log.gz" : "access.log";
      auto write = [&](const std::string& text) {
        if (compressed) {
          write_gzip(folder.scratch.file(name), text);
        } else {
          spill(folder.scratch.file(name), text);
        }
      };
      std::string log = hundred_kilobytes();
      write(log);
      EXPECT_EQ(build(folder, name, true, block_size), log);
      std::string added = numbered_lines("new", 150000);
      write(log + log + added);
      // Compared at the start of a block the copy is skipped; behind the
      // seen part in the same block it is read.
      std::string delivered = build(folder, name, true, block_size);
      EXPECT_TRUE(delivered == added || delivered == log + added) << delivered.size() << " bytes";
      EXPECT_NE(folder.seendata().find("\n" + std::to_string(2 * log.size() + added.size()) + "\n"),
                std::string::npos)
          << folder.seendata();
    }
  }
}

TEST(SeenData, NulArrivesAsAtAndAnUnfinishedLastLineWaitsForItsEnd) {
  seen_data_folder folder;
  spill(folder.scratch.file("a.log"), std::string("a\0b\nunfin", 9));
  // However long the build takes to start: not on the file's real age.
  mark_written_moments_ago(folder.scratch.file("a.log"));
  EXPECT_EQ(build(folder, "a.log", true), "a@b\n");
  std::ofstream(folder.scratch.file("a.log"), std::ios::app) << "ished\n";
  EXPECT_EQ(build(folder, "a.log", true), "unfinished\n");
}

// A file nobody has written to for a while is finished: its last line is
// delivered without a line end, and once. A line end that a writer adds to
// it later ends that line; only the lines after it are new. The update
// resumes after the seen part by each road: moving a plain file's offset,
// reading through an expanded file, dropping it from the first block. An
// expanded file is finished however new.
TEST(SeenData, AFinishedFileDeliversItsLastLineWithoutALineEndOnce) {
  struct finished_case {
    const char* name;
    size_t block_size;
  };
  for (const finished_case& c : {finished_case{"a.log", 4096}, finished_case{"a.log", 200000},
                                 finished_case{"a.log.gz", 4096}}) {
    std::string what = std::string(c.name) + " " + std::to_string(c.block_size);
    bool compressed = std::string(c.name).ends_with(".gz");
    seen_data_folder folder;
    std::string path = folder.scratch.file(c.name);
    std::string log = hundred_kilobytes();
    log.pop_back();
    if (compressed) {
      write_gzip(path, log);
    } else {
      spill(path, log);
      mark_written_long_ago(path);
    }
    EXPECT_EQ(build(folder, c.name, true, c.block_size), log) << what;
    EXPECT_EQ(build(folder, c.name, true, c.block_size), "") << what;

    if (compressed) {
      write_gzip(folder.scratch.file("member.gz"), "\nnew 1\n");
      std::ofstream(path, std::ios::app | std::ios::binary) << slurp(folder.scratch.file("member.gz"));
    } else {
      std::ofstream(path, std::ios::app) << "\nnew 1\n";
    }
    EXPECT_EQ(build(folder, c.name, true, c.block_size), "new 1\n") << what;
  }
}

// A file written to moments ago may still be growing: its unfinished last
// line is left whole for a later build, however many blocks it spans, and
// is delivered once, whole, when it has ended.
TEST(SeenData, AGrowingFileLeavesItsUnfinishedLastLineWholeForLater) {
  for (size_t block_size : {16, 64, 4096}) {
    seen_data_folder folder;
    std::string line = numbered_lines("u", 300);
    std::replace(line.begin(), line.end(), '\n', ' ');
    spill(folder.scratch.file("a.log"), "first\n" + line.substr(0, 200));
    mark_written_moments_ago(folder.scratch.file("a.log"));
    read_result first;
    EXPECT_EQ(build(folder, "a.log", true, block_size, &first), "first\n") << block_size;
    EXPECT_EQ(first.held, 200u) << block_size;
    EXPECT_NE(folder.seendata().find("\n6\n"), std::string::npos) << block_size << folder.seendata();

    std::ofstream(folder.scratch.file("a.log"), std::ios::app) << line.substr(200) << "\n";
    EXPECT_EQ(build(folder, "a.log", true, block_size), line + "\n") << block_size;
    EXPECT_EQ(build(folder, "a.log", true, block_size), "") << block_size;
  }
}

TEST(SeenData, ReplacedFileIsReadWholeAndGetsARecordOfItsOwn) {
  seen_data_folder folder;
  spill(folder.scratch.file("a.log"), "first 1\nfirst 2\n");
  build(folder, "a.log", true);
  spill(folder.scratch.file("a.log"), "other 1\n");
  EXPECT_EQ(build(folder, "a.log", true), "other 1\n");
  EXPECT_EQ(folder.seendata(), "16\n16\n" + md5_hex("first 1\nfirst 2\n", 16).str() + "\n8\n8\n" +
                                   md5_hex("other 1\n", 8).str() + "\n");
}

TEST(SeenData, FirstBuildChecksNothingButKeepsRecordsForTheNextUpdate) {
  seen_data_folder folder;
  spill(folder.scratch.file("a.log"), "a\n");
  EXPECT_EQ(build(folder, "a.log", false), "a\n");
  EXPECT_EQ(folder.seendata(), "2\n2\n" + md5_hex("a\n", 2).str() + "\n");
  std::ofstream(folder.scratch.file("a.log"), std::ios::app) << "b\n";
  EXPECT_EQ(build(folder, "a.log", true), "b\n");
}

// A file that fills the block exactly: its last byte is held back and
// begins the next block, so the next file starts one byte in.
TEST(SeenData, HeldByteOfAFullBlockJoinsTheNextFileInBothBuilds) {
  seen_data_folder folder;
  std::string a = numbered_lines("a", 64).substr(0, 63) + "\n";
  spill(folder.scratch.file("a.log"), a);
  spill(folder.scratch.file("b.log"), "b 1\n");
  read_result first;
  EXPECT_EQ(build(folder, "*.log", true, 64, &first), a + "b 1\n");
  EXPECT_EQ(first.blocks, (std::vector<std::string>{a.substr(0, 63), "\nb 1\n"}));
  EXPECT_EQ(first.offsets, (std::vector<int64_t>{0, 1}));

  EXPECT_EQ(build(folder, "*.log", true, 64), "");
  std::ofstream(folder.scratch.file("b.log"), std::ios::app) << "b 2\n";
  EXPECT_EQ(build(folder, "*.log", true, 64), "b 2\n");
}

TEST(SeenData, FileFormatHoldsSixtyFourBitCountsAndToleratesOldEndings) {
  seen_data_folder folder;
  std::string digest(32, 'a');
  spill(folder.database() + "seendata", "16384\r\n5000000000\r\n" + digest + "\r\n100\n7\n");
  log_source_run t;
  load_seen_data_table(t.ctx.get(), folder.database());
  ASSERT_EQ(t.config->seen_data->size(), 1u);  // the record cut short is dropped
  EXPECT_EQ(t.config->seen_data->at(0)->bytes_processed, 5000000000u);
  EXPECT_EQ(t.config->seen_data->at(0)->checksum, sstring(digest));
  write_seen_data_file(t.ctx.get(), folder.database());
  EXPECT_EQ(folder.seendata(), "16384\n5000000000\n" + digest + "\n");

  write_seen_data_file(t.ctx.get(), folder.scratch.file("missing/"));
  EXPECT_EQ(t.error_text(), "{ERROR_WRITE_FILE}");
  EXPECT_EQ(param(t.ctx.get(), 1), folder.scratch.file("missing/seendata"));
}

TEST(SeenData, ProcessedFileNames) {
  log_source_run t;
  t.run->database = std::make_unique<database_info>(t.run.get());
  EXPECT_FALSE(file_already_processed(t.ctx.get(), "/logs/a.log"));
  note_processed_file(t.ctx.get(), "/logs/a.log");
  note_processed_file(t.ctx.get(), "/logs/\"q\".log");
  EXPECT_EQ(t.run->database->processed_filenames, "|!|/logs/a.log|!|/logs/_q_.log|!|");
  EXPECT_TRUE(file_already_processed(t.ctx.get(), "/logs/a.log"));
  EXPECT_TRUE(file_already_processed(t.ctx.get(), "/logs/\"q\".log"));
  EXPECT_FALSE(file_already_processed(t.ctx.get(), "/logs/a"));
  // Older databases separate the names with "&|&".
  t.run->database->processed_filenames = "&|&/old.log&|&";
  EXPECT_TRUE(file_already_processed(t.ctx.get(), "/old.log"));
}

TEST(SeenData, UpdateSkipsFilesProcessedByName) {
  seen_data_folder folder;
  spill(folder.scratch.file("a.log"), "a\n");
  spill(folder.scratch.file("b.log"), "b\n");
  log_source_run t;
  t.config->skip_processed_filenames_on_update = true;
  t.run->database = std::make_unique<database_info>(t.run.get());
  note_processed_file(t.ctx.get(), folder.scratch.file("a.log"));
  grep_log_source source(t.ctx.get(), folder.scratch.path + "/", "*.log", false, false, true);
  EXPECT_EQ(read_through(&source, 4096).data, "b\n");
}

TEST(SeenData, SourceWithoutDescriptionsIsAnInternalError) {
  log_source_run t;
  EXPECT_EQ(create_log_source(t.ctx.get(), false, ""), nullptr);
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
}

TEST(SeenData, GlobalDateFromTheFileName) {
  scratch_folder scratch;
  spill(scratch.file("access_20240102.log"), "x\n");
  log_source_run t;
  t.config->global_date_filename_regular_expression = "_([0-9]+)\\.log$";
  grep_log_source source(t.ctx.get(), scratch.path + "/", "*.log", false, false, false);
  read_through(&source, 4096);
  EXPECT_EQ(t.run->global_date, "20240102");
}
