#include "logsource/command_log_source.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "logsource/grep_log_source.h"
#include "logsource/multiple_log_source.h"
#include "log_source_fixtures.h"

namespace {

std::unique_ptr<log_source> profile_source(thread_struct* ctx, const std::string& lines, bool check_seen_data,
                                           const std::string& database_folder = "") {
  read_log_source_list_text(ctx, lines);
  return std::unique_ptr<log_source>(create_log_source(ctx, check_seen_data, database_folder));
}

}  // namespace

TEST(CommandStdinMultiple, CommandOutput) {
  log_source_run t;
  command_log_source whole(t.ctx.get(), "printf 'l1\\nl2\\n'", false);
  EXPECT_EQ(read_through(&whole, 4096).data, "l1\nl2\n");
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();

  // The output is whole when the command has ended: its last line counts
  // without a line end. Empty output is no data.
  command_log_source unfinished(t.ctx.get(), "printf 'a\\nb'", false);
  EXPECT_EQ(read_through(&unfinished, 4096).data, "a\nb");
  command_log_source empty(t.ctx.get(), "true", false);
  EXPECT_EQ(read_through(&empty, 4096).data, "");
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();

  // Output larger than a block comes whole, in blocks.
  command_log_source large(t.ctx.get(), "seq 1 100000", false);
  read_result result = read_through(&large, 65536);
  EXPECT_GT(result.blocks.size(), 5u);
  EXPECT_EQ(std::count(result.data.begin(), result.data.end(), '\n'), 100000);
}

TEST(CommandStdinMultiple, CommandThatFailsIsAnErrorNamingIt) {
  {
    log_source_run t;
    command_log_source source(t.ctx.get(), "printf 'a\\n'; exit 3", false);
    EXPECT_EQ(read_through(&source, 4096).data, "a\n");  // what it wrote is kept
    EXPECT_EQ(t.error_text(), "{ERROR_LOG_COMMAND_FAILED}");
    EXPECT_EQ(param(t.ctx.get(), 1), "printf 'a\\n'; exit 3");
    EXPECT_EQ(param(t.ctx.get(), 2), "3");
  }
  {
    log_source_run t;
    command_log_source source(t.ctx.get(), "/nonexistent/program", false);
    EXPECT_EQ(read_through(&source, 4096).data, "");
    EXPECT_EQ(t.error_text(), "{ERROR_LOG_COMMAND_FAILED}");
    EXPECT_EQ(param(t.ctx.get(), 2), "127");
  }
  {
    log_source_run t;
    command_log_source source(t.ctx.get(), "true", false);
    std::vector<char> buffer(100);
    source.read(buffer.data(), 99);  // never opened
    EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
  }
}

TEST(CommandStdinMultiple, StandardInput) {
  int saved = dup(STDIN_FILENO);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "x\n", 2), 2);
  close(ends[1]);
  dup2(ends[0], STDIN_FILENO);
  close(ends[0]);
  {
    log_source_run t;
    stdin_log_source source(t.ctx.get(), false);
    EXPECT_EQ(read_through(&source, 4096).data, "x\n");
    EXPECT_FALSE(has_error(t.ctx.get()));
    EXPECT_TRUE(source.has_more_data());
  }
  dup2(saved, STDIN_FILENO);
  close(saved);
}

TEST(CommandStdinMultiple, TwoLocalSourcesInOrder) {
  scratch_folder first, second;
  spill(first.file("1.log"), "first 1\n");
  spill(first.file("2.log"), "first 2\n");
  spill(second.file("3.log"), "second 3\n");
  log_source_run t;
  auto source = profile_source(t.ctx.get(), first.path + "/*\n" + second.path + "/*", false);
  ASSERT_TRUE(source);
  read_result result = read_through(source.get(), 4096);
  EXPECT_EQ(result.data, "first 1\nfirst 2\nsecond 3\n");
  EXPECT_EQ(source->file_list, (std::vector<sstring>{first.file("1.log"), first.file("2.log"), second.file("3.log")}));
  EXPECT_EQ(source->name(), second.file("3.log"));
  EXPECT_EQ(source->total_size(), 25.0);
}

TEST(CommandStdinMultiple, SizesAndCommandsOfAMultipleSource) {
  scratch_folder scratch;
  spill(scratch.file("a.log"), std::string(1000, 'a'));
  std::string counter = scratch.file("runs");
  log_source_run t;
  auto source = profile_source(t.ctx.get(), scratch.file("a.log") + "\n`echo run >> " + counter + "; echo c`", false);
  EXPECT_EQ(source->total_size(), -1.0);
  read_result result = read_through(source.get(), 4096);
  EXPECT_EQ(result.data.substr(1000), "c\n");
  EXPECT_EQ(source->file_list, (std::vector<sstring>{scratch.file("a.log"), "(data comes from command)"}));
  // Listing the files does not run the command: it ran once, for the data.
  EXPECT_EQ(slurp(counter), "run\n");
}

TEST(CommandStdinMultiple, SeenDataOfAJoinedStream) {
  scratch_folder scratch;
  std::filesystem::create_directory(scratch.file("db"));
  std::string database = scratch.file("db/");
  std::string a = numbered_lines("a", 300);
  spill(scratch.file("a.log"), a);
  std::string lines = scratch.file("a.log") + "\n`printf 'c 1\\nc 2\\n'`";
  {
    log_source_run t;
    auto source = profile_source(t.ctx.get(), lines, true, database);
    EXPECT_EQ(read_through(source.get(), 64).data, a + "c 1\nc 2\n");
    write_seen_data_file(t.ctx.get(), database);
    // The command's output is a file of its own: the log's record stays true.
    ASSERT_EQ(t.config->seen_data->size(), 2u);
    EXPECT_EQ(t.config->seen_data->at(0)->bytes_processed, a.size());
    EXPECT_EQ(t.config->seen_data->at(1)->bytes_processed, 8u);
  }
  // The skip within the log ends inside a block; the next byte is not lost.
  std::ofstream(scratch.file("a.log"), std::ios::app) << "new line\n";
  {
    log_source_run t;
    auto source = profile_source(t.ctx.get(), lines, true, database);
    EXPECT_EQ(read_through(source.get(), 64).data, "new line\n");
    EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  }
}

// The end of a joined stream is the end of its last source: a log written
// to moments ago leaves its unfinished last line for later there, a
// finished one does not, and the output of a command before it is whole.
TEST(CommandStdinMultiple, TheLastSourceDecidesOnAnUnfinishedLastLine) {
  scratch_folder scratch;
  std::string log = scratch.file("a.log");
  spill(log, "a 1\na 2");
  for (bool finished : {false, true}) {
    if (finished) {
      mark_written_long_ago(log);
    } else {
      // However long the read takes to start: not on the file's real age.
      mark_written_moments_ago(log);
    }
    log_source_run t;
    auto source = profile_source(t.ctx.get(), "`printf 'c 1\\nc 2'`\n" + log, false);
    EXPECT_EQ(read_through(source.get(), 64).data, finished ? "c 1\nc 2a 1\na 2" : "c 1\nc 2a 1\n");
    EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  }
}

// The program ignores SIGPIPE; a command's own pipelines must not.
TEST(CommandStdinMultiple, CommandRunsWithTheDefaultBrokenPipeSignal) {
  void (*saved)(int) = signal(SIGPIPE, SIG_IGN);
  log_source_run t;
  command_log_source source(t.ctx.get(), "kill -PIPE $$; echo survived", false);
  EXPECT_EQ(read_through(&source, 4096).data, "");
  EXPECT_EQ(param(t.ctx.get(), 2), "141");
  signal(SIGPIPE, saved);
}
