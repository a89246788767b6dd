// Databases built by the program from a log read over FTP (both transfer
// modes) and over HTTP, plain and compressed, count what the same log read
// from the local disk counts, its last line without a line end included;
// the FTP trace never shows the password. A build fetches a missing GeoIP
// city database from the download server, and keeps no file of it that the
// GeoIP library cannot open.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "database/program_build_support.h"
#include "log_source_fixtures.h"
#include "logformat/geoip_city_database.h"
#include "net/python_peer.h"
#include "net/stalling_http_peer.h"
#include "process_group.h"
#include "program_run_support.h"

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
  ASSERT_PEER_STARTED(ftp);
  ASSERT_PEER_STARTED(http);

  build_data local;
  spill(local.log(), log);
  mark_written_long_ago(local.log());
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
  ASSERT_PEER_STARTED(*server);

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

// As the program placed by `make run` meets a hostile download server: a
// body of the database's size that is no database is not kept, and the
// build goes on; a build killed during a download leaves a file that the
// next build removes; a file that an older version kept, and that the
// library cannot open, stops no build either.
TEST(RemoteLogBuild, NoGeoipFileTheLibraryCannotOpenStaysOrStopsTheBuild) {
  installed_program installed;
  const std::string data = installed.data_directory();
  std::filesystem::create_directories(data + "Configs");
  std::string profile = combined_demo_profile(installed.file("access.log"));
  profile.insert(profile.find("  field_end\ncross_reference_groups"), "  location 0 2 false collapsed\n");
  spill(data + "Configs/demo", profile);
  std::string log;
  for (const char* host : {"10.1.2.3", "10.1.2.3", "192.0.2.7", "198.51.100.9"}) {
    log += std::string(host) + " - - [15/Jan/2024:10:00:00 +0000] \"GET /index.html HTTP/1.1\" 200 1234 \"-\" \"-\"\n";
  }
  spill(installed.file("access.log"), log);
  const std::string database = data + "GeoIPCity-532.dat";
  const std::string build = "-rfcf demo -cm create_database";
  std::string output;
  auto hits_in = [&installed](const std::string& location) {
    std::string text;
    EXPECT_EQ(installed.run("", "-rfcf demo -gh t -f \"singlefilter:location:" + location + "\"", text), 0) << text;
    return reported(text, "Hits");
  };
  auto downloads_left = [&data] {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(data)) {
      std::string name = item.path().filename().string();
      if (name.starts_with(".GeoIPCity-532.dat.download-")) names.push_back(name);
    }
    return names;
  };
  // The first build writes the Messages module, whose server line is then
  // edited as an administrator would.
  ASSERT_EQ(installed.run("", build, output), 0) << output;
  const std::string messages_path = data + "Languages/English-Messages-v6.5.11";
  auto use_server = [&messages_path](const std::string& server) {
    std::string messages = file_text(messages_path);
    std::string edited = std::regex_replace(messages, std::regex("\nGEOIP_DOWNLOAD_SERVER \"[^\"]*\"\n"),
                                            "\nGEOIP_DOWNLOAD_SERVER \"" + server + "\"\n");
    ASSERT_NE(edited, messages);
    spill(messages_path, edited);
  };

  std::string garbage(14155778, '\0');
  std::mt19937 random(532);
  for (char& byte : garbage) byte = static_cast<char>(random());
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Length: 14155778\r\n\r\n";
  {
    stalling_http_peer server(header + garbage);
    use_server(server.address());
    output.clear();
    ASSERT_EQ(installed.run("", build, output), 0) << output.substr(0, 3000);
    EXPECT_NE(output.find("is not a GeoIP city database that the GeoIP library can open, and was removed."),
              std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(database));
    EXPECT_EQ(downloads_left(), std::vector<std::string>{});
    EXPECT_EQ(hits_in("Unknown/Unknown"), 4u);
  }
  {
    // A first part, then silence: the build is killed while it waits.
    stalling_http_peer server(header + garbage.substr(0, 1000000), stalling_http_peer::then::fall_silent);
    use_server(server.address());
    std::string command = "cd '" + installed.folder.path + "' && exec " + installed_program::program + " " + build +
                          " >/dev/null 2>&1 </dev/null";
    pid_t process = spawn_in_own_group({"/bin/sh", "-c", command});
    ASSERT_GT(process, 0);
    bool part_written = false;
    for (int waited = 0; waited < 3000 && !part_written; ++waited) {
      for (const std::string& name : downloads_left()) {
        std::error_code failed;
        // Most of the part: the last piece may still wait in a buffer.
        part_written = part_written || std::filesystem::file_size(data + name, failed) >= 900000;
      }
      if (!part_written) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-process, SIGKILL);
    int status = 0;
    waitpid(process, &status, 0);
    ASSERT_TRUE(part_written);
    ASSERT_EQ(downloads_left().size(), 1u);
  }

  // An older version kept such a file; now no server is named.
  spill(database, garbage);
  use_server("");
  output.clear();
  ASSERT_EQ(installed.run("", build, output), 0) << output.substr(0, 3000);
  EXPECT_NE(output.find("The file there cannot be opened as a GeoIP city database, so the country, region, city and "
                        "location fields read \"Unknown\"."),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("Unable to open GeoIP database"), std::string::npos) << output;
  EXPECT_EQ(downloads_left(), std::vector<std::string>{});
  EXPECT_TRUE(file_text(database) == garbage);
  EXPECT_EQ(hits_in("Unknown/Unknown"), 4u);
}
