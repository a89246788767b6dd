// Databases built by the program from a log read over FTP (both transfer
// modes) and over HTTP, plain and compressed, count what the same log read
// from the local disk counts, its last line without a line end included;
// the FTP trace never shows the password. A build fetches a missing GeoIP
// city database from the download server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "database/program_build_support.h"
#include "log_source_fixtures.h"
#include "logformat/geoip_city_database.h"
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

// As a user meets it: a first build says once that no download server is
// set; with one set in the Messages module the build fetches the database
// and fills the location field from it; with the server gone, the next
// build after the file was removed ends with "Unknown" locations and one
// line saying why.
TEST(RemoteLogBuild, LocationsComeFromTheGeoipDatabaseTheBuildDownloads) {
  scratch_folder served;
  std::filesystem::create_directory(served.file("geoip"));
  spill(served.file("geoip/GeoIPCity-532.dat"), city_database(sample_cities, 14155778));
  auto server = std::make_unique<python_peer_process>("http_peer.py", std::vector<std::string>{served.path});
  ASSERT_TRUE(server->running());

  build_data data;
  data.profile.insert(data.profile.find("  field_end\ncross_reference_groups"), "  location 0 2 false collapsed\n");
  std::ofstream(data.file("Configs/demo")) << data.profile;
  std::string log;
  for (const char* host : {"10.1.2.3", "10.1.2.3", "192.0.2.7", "198.51.100.9"}) {
    log += std::string(host) + " - - [15/Jan/2024:10:00:00 +0000] \"GET /index.html HTTP/1.1\" 200 1234 \"-\" \"-\"\n";
  }
  spill(data.log(), log);
  std::string database = data.file("GeoIPCity-532.dat");
  auto hits_in = [&data](const std::string& location) {
    std::string output;
    EXPECT_EQ(data.run("-rfcf demo -gh t -f \"singlefilter:location:" + location + "\"", &output), 0) << output;
    return reported(output, "Hits");
  };
  auto occurrences = [](const std::string& output, const std::string& text) {
    int64_t count = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++count;
    return count;
  };

  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  EXPECT_EQ(occurrences(output, "GeoIP database"), 1) << output;
  EXPECT_NE(output.find("no download server is set (GEOIP_DOWNLOAD_SERVER in the Messages language module)"),
            std::string::npos)
      << output;
  EXPECT_EQ(hits_in("Unknown/Unknown"), 4u);

  std::string messages_path = data.file("Languages/English-Messages-v6.5.11");
  std::string messages = file_text(messages_path);
  const std::string unset = "\nGEOIP_DOWNLOAD_SERVER \"\"\n";
  size_t setting = messages.find(unset);
  ASSERT_NE(setting, std::string::npos);
  messages.replace(setting, unset.size(), "\nGEOIP_DOWNLOAD_SERVER \"" + server->address() + "\"\n");
  spill(messages_path, messages);
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  EXPECT_EQ(occurrences(output, "GeoIP database"), 0) << output;
  EXPECT_EQ(std::filesystem::file_size(database), 14155778u);
  EXPECT_EQ(hits_in("Germany/Bayern/"), 2u);
  EXPECT_EQ(hits_in("United States/California/"), 1u);
  EXPECT_EQ(hits_in("Unknown/Unknown"), 1u);

  server.reset();
  std::filesystem::remove(database);
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  EXPECT_EQ(occurrences(output, "GeoIP database"), 1) << output;
  EXPECT_NE(output.find("could not be downloaded from http://127.0.0.1:"), std::string::npos) << output;
  EXPECT_NE(output.find("The country, region, city and location fields read \"Unknown\"."), std::string::npos)
      << output;
  EXPECT_FALSE(std::filesystem::exists(database));
  EXPECT_EQ(hits_in("Unknown/Unknown"), 4u);
}
