/*
 * Checks how local log files are chosen, expanded and read, using small files written to scratch
 * folders. Each test turns a path, wildcard or expression into a source with source_for, then
 * usually lets read_through open it, read it block by block and close it. Block limits and offsets
 * show where one file stops and the next starts, while the error text and its parameters show what
 * stopped a read. A source works on the context of its run, so the run is declared first and
 * outlives it.
 */
#include "logsource/grep_log_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/template_expander.h"
#include "log_source_fixtures.h"

namespace {

// The fixture of a log folder: a plain log, a gzip and a bzip2 file, a zip
// archive of three members, a hidden log and a log in a subfolder.
struct log_folder {
  // The subfolder has to exist before deep.log can be written into it.
  log_folder() {
    std::filesystem::create_directory(scratch.file("sub"));
    spill(scratch.file("access.log"), "plain 1\nplain 2\n");
    write_gzip(scratch.file("access.log.1.gz"), "gzip 1\ngzip 2\n");
    write_bzip2(scratch.file("old.log.bz2"), "bzip2 1\n");
    write_zip(scratch.file("pack.zip"), {{"m1.log", "member 1\n"}, {"m2.log", "member 2\n"}, {"m3.log", "member 3\n"}});
    spill(scratch.file(".hidden.log"), "hidden\n");
    spill(scratch.file("sub/deep.log"), "deep\n");
  }
  // Ends in a slash, so a name or pattern can be added directly. Expected file_list entries are
  // built the same way, since a local source lists full paths.
  std::string dir() const { return scratch.path + "/"; }
  scratch_folder scratch;
};

// Parses the line into the run's configuration and creates a source from the first entry, which
// the caller owns. It checks no error itself, so a test that expects a failure can inspect it;
// at(0) throws if the line gave no entry.
std::unique_ptr<log_source> source_for(thread_struct* ctx, const std::string& line) {
  read_log_source_list_text(ctx, line);
  return std::unique_ptr<log_source>(ctx->config->log_sources.at(0)->create_source(ctx, false));
}

}  // namespace

TEST(LocalSource, WildcardReadsPlainAndCompressedFilesEachEndingInItsOwnBlock) {
  log_folder folder;
  log_source_run t;
  // The plain "*" takes neither .hidden.log nor anything in sub, as the expected blocks show.
  auto source = source_for(t.ctx.get(), folder.dir() + "*");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->total_size(), -1.0);  // a .gz has no known expanded size

  // The block size far exceeds all the content together, so each break between blocks comes from a
  // file or member ending, not from a full buffer.
  read_result result = read_through(source.get(), 65536);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(result.blocks, (std::vector<std::string>{"plain 1\nplain 2\n", "gzip 1\ngzip 2\n", "bzip2 1\n",
                                                     "member 1\n", "member 2\n", "member 3\n"}));
  // Every file and member begins at the start of its block.
  EXPECT_EQ(result.offsets, (std::vector<int64_t>(6, 0)));
  // Four files stand for six blocks, because the archive is listed once and not by member.
  EXPECT_EQ(source->file_list,
            (std::vector<sstring>{folder.dir() + "access.log", folder.dir() + "access.log.1.gz",
                                  folder.dir() + "old.log.bz2", folder.dir() + "pack.zip"}));
}

TEST(LocalSource, SubfoldersOnlyWithRecurseAndNeverThroughLinkedFolders) {
  log_folder folder;
  // A link back up would make the listing endless if it were followed.
  ASSERT_EQ(symlink(folder.scratch.path.c_str(), folder.scratch.file("sub/loop").c_str()), 0);
  log_source_run t;
  // "*.log" has to match to the end of the name, so access.log.1.gz and old.log.bz2 stay out.
  auto plain = source_for(t.ctx.get(), folder.dir() + "*.log");
  EXPECT_EQ(read_through(plain.get(), 4096).data, "plain 1\nplain 2\n");

  auto deep = source_for(t.ctx.get(), folder.dir() + "*.log,recurse");
  EXPECT_EQ(read_through(deep.get(), 4096).data, "plain 1\nplain 2\ndeep\n");
  // Had sub/loop been followed, access.log would appear again under it.
  EXPECT_EQ(deep->file_list, (std::vector<sstring>{folder.dir() + "access.log", folder.dir() + "sub/deep.log"}));
}

TEST(LocalSource, ListingIsSortedByName) {
  scratch_folder scratch;
  // Written in the order c, a, b, so a listing in creation order would not pass.
  for (const char* name : {"c.log", "a.log", "b.log"}) spill(scratch.file(name), std::string(name) + "\n");
  log_source_run t;
  auto source = source_for(t.ctx.get(), scratch.path + "/*.log");
  EXPECT_EQ(read_through(source.get(), 4096).data, "a.log\nb.log\nc.log\n");
}

TEST(LocalSource, PatternKinds) {
  scratch_folder scratch;
  spill(scratch.file("old_access_log.txt"), "old\n");
  spill(scratch.file("ACCESS.txt"), "upper\n");
  spill(scratch.file("single.log"), "single\n");
  struct pattern_case {
    std::string pattern;
    std::string expected;
  };
  // Upper case sorts before lower case, so ACCESS.txt precedes old_access_log.txt. "access*"
  // ignores case as well but must match from the first letter, which leaves old_access_log.txt
  // out.
  const pattern_case cases[] = {
      {"access,regexp", "upper\nold\n"},  // searched anywhere in the name, any case
      {"access*", "upper\n"},             // a wildcard matches the whole name
      {"single.log", "single\n"},         // a plain name
      {"(,regexp", ""},                   // not a regular expression: taken as a wildcard
  };
  for (const pattern_case& test : cases) {
    log_source_run t;
    auto source = source_for(t.ctx.get(), scratch.path + "/" + test.pattern);
    ASSERT_TRUE(source) << test.pattern << ": " << t.error_text();
    EXPECT_EQ(read_through(source.get(), 4096).data, test.expected) << test.pattern;
    // A pattern that matches nothing is no error here, even without allow_empty_log_source;
    // compare the missing plain name below.
    EXPECT_FALSE(has_error(t.ctx.get())) << test.pattern << ": " << t.error_text();
  }
}

TEST(LocalSource, FolderNameReadsEveryFileInIt) {
  log_folder folder;
  log_source_run t;
  auto source = source_for(t.ctx.get(), folder.scratch.file("sub"));
  // The name was given without a closing slash. The configuration adds one once the path proves to
  // be a folder.
  EXPECT_EQ(t.ctx->config->log_sources[0]->pathname, folder.dir() + "sub/");
  EXPECT_EQ(read_through(source.get(), 4096).data, "deep\n");
}

TEST(LocalSource, MissingPlainNameIsAnErrorAtOpen) {
  scratch_folder scratch;
  log_source_run t;
  auto source = source_for(t.ctx.get(), scratch.file("missing.log"));
  // A plain name cannot just match nothing, so open itself reports the missing file.
  source->open();
  EXPECT_EQ(t.error_text(), "{ERROR_LOG_FILE_DOES_NOT_EXIST}");
  // The message shows the path as written, whatever characters it holds.
  clear_error_state(t.ctx.get());
  EXPECT_EQ(std::string(expand_and_decode_text(t.ctx.get(), "{PARAM1}")), scratch.file("missing.log"));
}

TEST(LocalSource, TotalSizeCountsExpandedZipMembers) {
  scratch_folder scratch;
  spill(scratch.file("a.log"), std::string(1000, 'a'));
  write_zip(scratch.file("b.zip"), {{"x", std::string(300, 'x')}, {"y", std::string(200, 'y')}});
  log_source_run t;
  auto source = source_for(t.ctx.get(), scratch.path + "/*");
  // 1000 bytes of a.log plus 300 and 200 from the members. The repeated letters compress to far
  // less, so the archive's size on disk cannot give this sum.
  EXPECT_EQ(source->total_size(), 1500.0);
}

TEST(LocalSource, NewestFileMatchesCaseExactlyWithoutChangingLaterListings) {
  scratch_folder scratch;
  spill(scratch.file("access.1"), "lower\n");
  spill(scratch.file("ACCESS.2"), "upper\n");
  // Makes ACCESS.2 clearly the newer file, so a search for the newest that ignored case would pick
  // it and fail the checks below.
  std::filesystem::last_write_time(scratch.file("access.1"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  log_source_run t;
  auto source = source_for(t.ctx.get(), scratch.path + "/access.*");
  // newest_file belongs to the local source class, not to log_source. The cast holds because a
  // plain path creates a grep_log_source.
  auto& grep = static_cast<grep_log_source&>(*source);
  struct stat status;
  ASSERT_EQ(stat(scratch.file("access.1").c_str(), &status), 0);
  EXPECT_EQ(source->latest_modification_time(), static_cast<uint32_t>(status.st_mtime));
  EXPECT_EQ(grep.newest_file, scratch.file("access.1"));
  // The listing for reading ignores case again, so both files are read, with ACCESS.2 first by
  // name.
  EXPECT_EQ(read_through(source.get(), 4096).data, "upper\nlower\n");
}

TEST(LocalSource, SkipMostRecentFile) {
  scratch_folder scratch;
  spill(scratch.file("a.log"), "old\n");
  spill(scratch.file("b.log"), "new\n");
  // Without this both files could carry the same time, leaving it open which is the most recent.
  std::filesystem::last_write_time(scratch.file("a.log"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  log_source_run t;
  t.config->skip_most_recent_file = true;
  auto source = source_for(t.ctx.get(), scratch.path + "/*.log");
  EXPECT_EQ(read_through(source.get(), 4096).data, "old\n");
}

TEST(LocalSource, FileEndingWithoutLineEndIsABoundaryForTheLineSplitter) {
  scratch_folder scratch;
  spill(scratch.file("a.log"), "a1\na2");
  spill(scratch.file("b.log"), "b1\n");
  log_source_run t;
  auto source = source_for(t.ctx.get(), scratch.path + "/*.log");
  read_result result = read_through(source.get(), 4096);
  // There was room for b1 in the first block. Had it been joined on, the unended "a2" would have
  // become the line "a2b1".
  EXPECT_EQ(result.blocks, (std::vector<std::string>{"a1\na2", "b1\n"}));
  EXPECT_EQ(result.offsets, (std::vector<int64_t>{0, 0}));
}

TEST(LocalSource, CsvNameSetsTheCsvFlagButNotBeforeGz) {
  scratch_folder scratch;
  write_gzip(scratch.file("a.csv.gz"), "x\n");
  log_source_run t;
  // The flag lives in the context that both sources share. The .gz goes first, while the flag is
  // still clear; after the .CSV file a true value would prove nothing.
  auto gz = source_for(t.ctx.get(), scratch.file("a.csv.gz"));
  read_through(gz.get(), 4096);
  EXPECT_FALSE(t.ctx->csv_log_file);
  // The upper-case ending shows that the extension is compared without regard to case.
  spill(scratch.file("b.CSV"), "y\n");
  auto csv = source_for(t.ctx.get(), scratch.file("b.CSV"));
  read_through(csv.get(), 4096);
  EXPECT_TRUE(t.ctx->csv_log_file);
}

// Damage stops the build with the file named, after the data before it.
TEST(LocalSource, DamagedCompressedFilesAreErrorsAfterTheirGoodData) {
  std::string content = numbered_lines("good", 400000);
  scratch_folder scratch;
  struct damage_case {
    std::string name;
    void (*write)(const std::string&, const std::string&);
  };
  const damage_case cases[] = {{"cut.gz", write_gzip}, {"cut.bz2", write_bzip2}};
  for (const damage_case& test : cases) {
    std::string path = scratch.file(test.name);
    test.write(path, content);
    // Keeps the first two thirds of the compressed file, so the header and much of the data stay
    // valid and the stream simply stops.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) * 2 / 3);
    log_source_run t;
    auto source = source_for(t.ctx.get(), path);
    read_result result = read_through(source.get(), 65536);
    EXPECT_EQ(t.error_text(), "{ERROR_DAMAGED_COMPRESSED_LOG_FILE}") << test.name;
    EXPECT_EQ(param(t.ctx.get(), 1), path);
    // The damage in words, without the name the library opened it under.
    EXPECT_EQ(param(t.ctx.get(), 2), "unexpected end of file") << test.name;
    // Of about 400000 bytes, more than some 133000 must be delivered before the error, so the
    // source may not discard what it expanded before the damage.
    EXPECT_GT(result.data.size(), content.size() / 3) << test.name;
    // What was delivered must be an unaltered start of the content.
    EXPECT_EQ(content.compare(0, result.data.size(), result.data), 0) << test.name;
  }
}

TEST(LocalSource, DamagedZipMemberIsAnErrorAfterTheMembersBeforeIt) {
  scratch_folder scratch;
  std::string path = scratch.file("pack.zip");
  std::string second = numbered_lines("second", 50000);
  write_zip(path, {{"first.log", "first 1\nfirst 2\n"}, {"second.log", second}});
  {
    // Opened for both reading and writing so that the archive is not truncated. The enclosing
    // braces close the stream, which flushes the change before the source opens the file.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // 40 bytes into the second member's compressed data leaves its header and the whole first
    // member intact. The member is long enough that its data runs well past the 8 bytes
    // overwritten.
    file.seekp(static_cast<std::streamoff>(zip_member_data_offset(path, "second.log") + 40));
    file.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
  }
  log_source_run t;
  auto source = source_for(t.ctx.get(), path);
  read_result result = read_through(source.get(), 65536);
  EXPECT_EQ(t.error_text(), "{ERROR_DAMAGED_COMPRESSED_LOG_FILE}");
  EXPECT_EQ(param(t.ctx.get(), 1), path);
  EXPECT_NE(param(t.ctx.get(), 2).find("second.log"), std::string::npos);
  // Stops the test here if nothing was read, as blocks[0] below would be out of range.
  ASSERT_FALSE(result.blocks.empty());
  EXPECT_EQ(result.blocks[0], "first 1\nfirst 2\n");
}

TEST(LocalSource, UnreadableFileInAWildcard) {
  scratch_folder scratch;
  spill(scratch.file("a.log"), "a\n");
  // A link to a missing target is listed but cannot be opened. This holds for root too, whereas
  // removing read permission would not stop root.
  ASSERT_EQ(symlink(scratch.file("gone").c_str(), scratch.file("b.log").c_str()), 0);
  spill(scratch.file("c.log"), "c\n");
  {
    log_source_run t;
    auto source = source_for(t.ctx.get(), scratch.path + "/*.log");
    read_result result = read_through(source.get(), 4096);
    EXPECT_EQ(t.error_text(), "{ERROR_READ_FILE}");
    EXPECT_EQ(param(t.ctx.get(), 1), scratch.file("b.log"));
    // The read ends at b.log, so c.log is never reached.
    EXPECT_EQ(result.data, "a\n");
  }
  {
    log_source_run t;
    // With this setting the unreadable file is passed over and reading goes on with c.log.
    t.config->allow_empty_log_source = true;
    auto source = source_for(t.ctx.get(), scratch.path + "/*.log");
    EXPECT_EQ(read_through(source.get(), 4096).data, "a\nc\n");
    EXPECT_FALSE(has_error(t.ctx.get()));
  }
}

TEST(LocalSource, ListedFileThatBecameAFolderIsAnError) {
  scratch_folder scratch;
  spill(scratch.file("a.log"), "a\n");
  spill(scratch.file("b.log"), "b\n");
  log_source_run t;
  auto source = source_for(t.ctx.get(), scratch.path + "/*.log");
  source->open();
  // The swap comes after open, when b.log is already in the list, so the change can only be
  // noticed when its turn comes.
  std::filesystem::remove(scratch.file("b.log"));
  std::filesystem::create_directory(scratch.file("b.log"));
  std::vector<char> buffer(4097);
  EXPECT_EQ(source->read(buffer.data(), 4096), 2u);
  // A return of 0 means an error as well as the end of the input; only the error state tells them
  // apart.
  EXPECT_EQ(source->read(buffer.data(), 4096), 0u);
  EXPECT_EQ(t.error_text(), "{ERROR_LOG_FILE_IS_DIRECTORY}");
  EXPECT_EQ(param(t.ctx.get(), 1), scratch.file("b.log"));
}
