// Databases built by the program from a log read over FTP (both transfer
// modes) and over HTTP, plain and compressed, count what the same log read
// from the local disk counts, its last line without a line end included;
// the FTP trace never shows the password.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "database/program_build_support.h"
#include "log_source_fixtures.h"
#include "net/python_peer.h"

namespace {

struct totals_record {
  uint64_t hits;
  uint64_t page_views;
  double bytes;
  uint64_t visitors;
  bool operator==(const totals_record&) const = default;
};

// The totals of a database created from the profile's log source.
totals_record built_totals(build_data& data, const std::string& arguments = "", std::string* output = nullptr) {
  std::string text;
  EXPECT_EQ(data.run("-rfcf demo -cm create_database " + arguments, &text), 0) << text.substr(0, 3000);
  if (output) *output = text;
  opened_database database(data);
  hit_totals totals = database.totals(0);
  return {totals.hits, totals.page_views, totals.bytes, totals.visitors};
}

}  // namespace

TEST(RemoteLogBuild, FtpAndHttpSourcesGiveTheTotalsOfTheLocalFile) {
  ASSERT_FALSE(genlog_path().empty());
  std::string log = generated_log(800, 0, 800);
  ASSERT_FALSE(log.empty());
  log.pop_back();  // a downloaded file is whole: its last line needs no line end
  scratch_folder served;
  std::filesystem::create_directory(served.file("logs"));
  spill(served.file("logs/access.log"), log);
  write_gzip(served.file("logs/access.log.gz"), log);
  write_zip(served.file("logs/access.zip"), {{"access.log", log}});
  python_peer_process ftp("ftp_peer.py", {served.path, "test", "secret"});
  python_peer_process http("http_peer.py", {served.path});
  ASSERT_TRUE(ftp.running() && http.running());

  build_data local;
  spill(local.log(), log);
  std::filesystem::last_write_time(local.log(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  totals_record expected = built_totals(local);
  ASSERT_EQ(expected.hits, 800u);

  struct remote_case {
    std::string source;
    std::string arguments;
  };
  const std::string ftp_base = "ftp://test:secret@" + ftp.address() + "/logs/";
  const std::string http_base = "http://" + http.address() + "/logs/";
  const remote_case cases[] = {
      {ftp_base + "access.log", "-v t"}, {ftp_base + "access.log.gz", "-upmfft f"}, {ftp_base + "access.zip", ""},
      {http_base + "access.log", ""},    {http_base + "access.log.gz", ""},          {http_base + "access.zip", ""},
  };
  for (const remote_case& c : cases) {
    build_data data(c.source);
    std::string output;
    EXPECT_EQ(built_totals(data, c.arguments, &output), expected) << c.source;
    if (c.arguments == "-v t") {
      EXPECT_NE(output.find("Sent command: PASS"), std::string::npos) << output.substr(0, 3000);
      EXPECT_EQ(output.find("secret"), std::string::npos);
    }
    // The copies of compressed files are gone.
    std::string copies = data.file("TempLogs");
    EXPECT_TRUE(!std::filesystem::exists(copies) || std::filesystem::is_empty(copies)) << c.source;
  }
}
