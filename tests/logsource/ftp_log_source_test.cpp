// The FTP log source against a pyftpdlib server on loopback (plain and
// compressed files, both transfer modes, name patterns) and against a
// scripted peer for what a real server would not send: hostile names,
// files that vanish and empty listings.
#include "logsource/ftp_log_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/globals_struct.h"
#include "log_source_fixtures.h"
#include "net/pisocket.h"
#include "net/python_peer.h"
#include "net/scripted_ftp_peer.h"

namespace {

namespace fs = std::filesystem;

// Each text names its own file or member, so the joined data of a run shows which ones were read
// and in what order.
const std::string a_log = "a line 1\na line 2\n";
const std::string b_log = "b line 1\nb line 2\n";
const std::string c_member_1 = "c member 1\n";
const std::string c_member_2 = "c member 2\n";

// A run whose data directory is a scratch folder, so that its "TempLogs"
// can be looked into.
struct remote_source_run : log_source_run {
  // The folder is passed with a closing slash, and the helpers below look for TempLogs directly
  // beneath it.
  remote_source_run() {
    set_info_directory(sstring(data.path + "/"));
    // Reached only when a test fails, so long enough for a loaded machine.
    socket_read_timeout_milliseconds = 30000;
    config->use_passive_mode_for_ftp_transfers = true;
  }
  // Puts the directory and timeout back so that later tests do not inherit them. Members are
  // destroyed after this body, so the directory is reset before data goes.
  ~remote_source_run() {
    set_info_directory("");
    socket_read_timeout_milliseconds = 60000;
  }
  // Parses the line into the configuration and builds the source from its first entry. at(0)
  // throws if the line yielded none. The caller owns the source, which works on this run's context
  // and so must be destroyed before the run.
  std::unique_ptr<log_source> source_for(const std::string& line) {
    read_log_source_list_text(ctx.get(), line);
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return std::unique_ptr<log_source>(ctx->config->log_sources.at(0)->create_source(ctx.get(), false));
  }
  std::string message() {
    compose_error_message(ctx.get());
    return ctx->error_message.str();
  }
  // Every file below TempLogs, relative to it.
  std::vector<std::string> temporary_files() const {
    std::vector<std::string> found;
    fs::path root = data.path + "/TempLogs";
    // recursive_directory_iterator would throw on a missing root, so a run that never made
    // TempLogs reports no files.
    if (!fs::exists(root)) return found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      if (item.is_regular_file()) found.push_back(fs::relative(item.path(), root).string());
    }
    return found;
  }
  // Also true for an empty folder left behind, which temporary_files() would miss because it lists
  // regular files only.
  bool temporary_folders_left() const {
    fs::path root = data.path + "/TempLogs";
    return fs::exists(root) && !fs::is_empty(root);
  }
  scratch_folder data;
};

// The server's folder: logs/a.log, logs/b.log.gz and logs/c.zip.
struct ftp_server {
  // The server starts before its files are written. That is enough because clients connect only
  // once the constructor has finished.
  ftp_server() : peer("ftp_peer.py", {root.path, "test", "secret"}) {
    fs::create_directory(root.file("logs"));
    spill(root.file("logs/a.log"), a_log);
    write_gzip(root.file("logs/b.log.gz"), b_log);
    write_zip(root.file("logs/c.zip"), {{"m1.log", c_member_1}, {"m2.log", c_member_2}});
  }
  std::string url(const std::string& path) const { return "ftp://test:secret@" + peer.address() + "/" + path; }
  // Must stay declared before peer: members are built in declaration order, and the peer's
  // arguments use root.path.
  scratch_folder root;
  python_peer_process peer;
};

}  // namespace

TEST(FtpSource, ReadsPlainGzipAndZipFilesInPassiveAndActiveModeAndRemovesItsCopies) {
  ftp_server server;
  ASSERT_PEER_STARTED(server.peer);
  for (bool passive : {true, false}) {
    remote_source_run t;
    // Replaces the passive default set by the run's constructor, so the second pass uses active
    // transfers.
    t.config->use_passive_mode_for_ftp_transfers = passive;
    auto source = t.source_for(server.url("logs/*"));
    ASSERT_TRUE(source) << t.error_text();
    read_result result = read_through(source.get(), 65536);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.message();
    // The order is that of the names, with the zip's members in archive order.
    EXPECT_EQ(result.data, a_log + b_log + c_member_1 + c_member_2) << passive;
    // Names are kept without their folder, and the zip counts once although it gives two blocks.
    EXPECT_EQ(source->file_list, (std::vector<sstring>{"a.log", "b.log.gz", "c.zip"}));
    // Each file and member begins a block of its own.
    EXPECT_EQ(result.offsets, (std::vector<int64_t>(4, 0)));
    // The source still exists here, so the copies must be gone by the end of its close, not merely
    // after its destruction.
    EXPECT_FALSE(t.temporary_folders_left());
  }
}

TEST(FtpSource, PatternsChooseTheListedNames) {
  ftp_server server;
  ASSERT_PEER_STARTED(server.peer);
  struct pattern_case {
    const char* path;
    std::vector<sstring> listed;
  };
  // The suffix ",regexp" selects a regular expression; without it the last path part is a
  // wildcard. "^[ab]\\..*" needs an a or b followed by a dot, so it takes a.log and b.log.gz but
  // leaves c.zip.
  const pattern_case cases[] = {
      {"logs/a.log", {"a.log"}},
      {"logs/*.log", {"a.log"}},  // anchored: b.log.gz does not match
      {"logs/*.GZ", {}},          // names match with their exact case
      {"logs/^[ab]\\..*,regexp", {"a.log", "b.log.gz"}},
      {"logs/(*,regexp", {}},  // not an expression: taken as a wildcard
  };
  for (const pattern_case& c : cases) {
    remote_source_run t;
    // Two of the patterns list nothing, which would otherwise be an error, as the next test shows.
    t.config->allow_empty_log_source = true;
    auto source = t.source_for(server.url(c.path));
    ASSERT_TRUE(source) << c.path << t.error_text();
    read_through(source.get(), 4096);
    EXPECT_FALSE(has_error(t.ctx.get())) << c.path << t.message();
    EXPECT_EQ(source->file_list, c.listed) << c.path;
  }
}

TEST(FtpSource, NoMatchingNameIsAnErrorNamingFolderAndPattern) {
  ftp_server server;
  ASSERT_PEER_STARTED(server.peer);
  remote_source_run t;
  auto source = t.source_for(server.url("logs/*.txt"));
  // The listing is already fetched and matched in open, so the error is set before anything is
  // read.
  source->open();
  ASSERT_TRUE(has_error(t.ctx.get()));
  EXPECT_NE(t.message().find("logs have names matching the pattern"), std::string::npos) << t.message();
  EXPECT_NE(t.message().find("*.txt"), std::string::npos) << t.message();
  source->close();
}

TEST(FtpEdgePeers, SourceKeepsCopiesInsideItsFolderAndSkipsVanishedFiles) {
  remote_source_run t;
  std::string gzip_path = t.data.file("x.gz");
  write_gzip(gzip_path, "x line 1\n");
  std::vector<uint8_t> gzip_bytes = file_bytes(gzip_path);
  // The file only served to obtain gzip bytes. With it gone, an x.gz below the run's folder can
  // only come from the source.
  fs::remove(gzip_path);

  scripted_ftp_peer peer;
  // gone.log is listed but has no entry in files, so its download fails. It comes first, so the
  // first read has to get past it.
  peer.listing = "gone.log\r\n../../x.gz\r\nb.log\r\n";
  peer.files["../../x.gz"] = std::string(gzip_bytes.begin(), gzip_bytes.end());
  peer.files["b.log"] = b_log;
  auto source = t.source_for("ftp://test:secret@" + peer.address() + "/logs/*");
  source->open();
  ASSERT_FALSE(has_error(t.ctx.get())) << t.message();
  char buffer[4097];
  size_t count = source->read(buffer, 4096);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.message();
  // These are the expanded bytes, which shows that the name's .gz ending is honoured despite the
  // folder steps before it.
  EXPECT_EQ(std::string(buffer, count), "x line 1\n");
  // The copy lies in the source's own folder, named by the last part only.
  std::vector<std::string> copies = t.temporary_files();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(fs::path(copies[0]).filename(), "x.gz");
  // For a copy at "f/x.gz" the first parent is "f" and the second is empty, so the copy lies no
  // deeper than one folder below TempLogs.
  EXPECT_EQ(fs::path(copies[0]).parent_path().parent_path(), "");
  // Joined to TempLogs unchanged, "../../x.gz" would land here, beside the run's folder.
  EXPECT_FALSE(fs::exists(t.data.path + "/../x.gz"));

  count = source->read(buffer, 4096);
  EXPECT_EQ(std::string(buffer, count), b_log);
  EXPECT_EQ(source->read(buffer, 4096), 0u);
  source->close();
  ASSERT_FALSE(has_error(t.ctx.get())) << t.message();
  EXPECT_FALSE(t.temporary_folders_left());
  std::vector<std::string> commands = peer.commands();
  // One attempt only: a file that fails to download is passed over, not asked for again.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR gone.log"), 1);
  // A compressed file is followed by a new login.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "USER test"), 2);
}

TEST(FtpEdgePeers, SourceWithAnEmptyListing) {
  for (bool allow_empty : {false, true}) {
    remote_source_run t;
    t.config->allow_empty_log_source = allow_empty;
    scripted_ftp_peer peer;
    // The listing is refused with a 550 reply instead of arriving empty. It counts as a listing
    // without names, so allow_empty_log_source alone decides whether that is an error.
    peer.list_reply = "550 No files found\r\n";
    auto source = t.source_for("ftp://test:secret@" + peer.address() + "/logs/*");
    read_result result = read_through(source.get(), 4096);
    EXPECT_EQ(has_error(t.ctx.get()), !allow_empty) << t.message();
    EXPECT_EQ(result.data, "");
  }
}

TEST(FtpEdgePeers, SourceSkipsFilesAnEarlierUpdateRead) {
  remote_source_run t;
  t.config->skip_processed_filenames_on_update = true;
  // Names stand between "|!|" marks. Reading b.log later adds "b.log|!|" at the end, sharing the
  // mark that closed a.log.
  t.run->database->processed_filenames = "|!|a.log|!|";
  scripted_ftp_peer peer;
  peer.listing = "a.log\r\nb.log\r\n";
  peer.files["a.log"] = a_log;
  peer.files["b.log"] = b_log;
  read_log_source_list_text(t.ctx.get(), "ftp://test:secret@" + peer.address() + "/logs/*");
  // Built directly because source_for passes false as the last argument, while this test needs
  // true for the skip to apply.
  std::unique_ptr<log_source> source(t.ctx->config->log_sources.at(0)->create_source(t.ctx.get(), true));
  EXPECT_EQ(read_through(source.get(), 4096).data, b_log);
  EXPECT_FALSE(has_error(t.ctx.get())) << t.message();
  std::vector<std::string> commands = peer.commands();
  // The read file is left out before any transfer, not downloaded and then dropped.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR a.log"), 0);
  EXPECT_EQ(t.run->database->processed_filenames, "|!|a.log|!|b.log|!|");
}
