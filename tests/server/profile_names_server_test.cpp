// Profiles whose names end like the copies a build makes of another
// profile's database ("web__su", "web__old"), through the real server and
// CGI: readers' builds and updates of "web" leave their databases as they
// were, and a new profile may not take such a name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "database/program_build_support.h"
#include "program_run_support.h"
#include "server_test_support.h"
#include "web_server_harness.h"

namespace {

namespace fs = std::filesystem;

// In data: "web" reading 300 lines, and two profiles reading 100 lines of
// another log with their databases at "Databases/web__su" and
// "Databases/web__old", each but "web" built: "web__su" and "web__old", or,
// in_other_files, "shop" and the bookmark "kept", whose files bear other
// names.
struct named_like_copies {
  explicit named_like_copies(std::string folder, bool in_other_files = false) : data(std::move(folder)) {
    fs::create_directories(data + "Configs");
    fs::create_directories(data + "Bookmarks");
    std::ofstream(data + "web.log") << generated_log(300, 0, 300);
    std::ofstream(data + "other.log") << generated_log(100, 0, 100);
    write_profile("web", data + "web.log");
    if (in_other_files) old_copy_owner = "kept";
    const std::pair<std::string, std::string> placed[] = {
        {in_other_files ? "Configs/shop" : "Configs/web__su", "web__su"},
        {in_other_files ? "Bookmarks/kept" : "Configs/web__old", "web__old"}};
    for (const auto& [file, database] : placed) {
      write_profile_file(file, database, data + "other.log");
      std::string output;
      EXPECT_EQ(run("-rfcf " + fs::path(file).filename().string() + " -cm create_database", output), 0) << output;
    }
    others_before = others();
  }
  void write_profile(const std::string& name, const std::string& log, const std::string& more = "") const {
    write_profile_file("Configs/" + name, name, log, more);
  }
  void write_profile_file(const std::string& file, const std::string& database, const std::string& log,
                          const std::string& more = "") const {
    std::string profile = combined_demo_profile(log);
    std::ofstream(data + file) << profile.replace(0, 16, "config_name " + database) << more;
  }
  int run(const std::string& arguments, std::string& output) const {
    return run_program_in(data, "", "-laid " + data + " " + arguments, output);
  }
  std::vector<std::map<std::string, std::string>> others() const {
    return {build_data::digests(data + "Databases/web__su"), build_data::digests(data + "Databases/web__old")};
  }
  uint64_t hits(const std::string& name) const {
    std::string output;
    run("-rfcf " + name + " -gh t", output);
    return reported(output, "Hits");
  }
  std::string data;
  std::vector<std::map<std::string, std::string>> others_before;
  // The profile whose database is at "Databases/web__old".
  std::string old_copy_owner = "web__old";
};

// The lines of the task log that end a task of the profile with the action.
int ended(const web_server_harness& server, const std::string& profile, const std::string& action) {
  int count = 0;
  for (const std::string& event : server.task_log_events(profile, {"END_TASK"})) {
    count += event.rfind("END_TASK " + action + " ", 0) == 0;
  }
  return count;
}

bool wait_for_end(const web_server_harness& server, const std::string& action, int count) {
  for (int waited = 0; waited < 30000; waited += 100) {
    if (ended(server, "web", action) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

// Started as `make run` starts it. A reader's page of "web" builds its
// missing database, and a later one, the database being old, updates it
// behind the page; through CGI a reader builds it again. None of them
// touches the databases at "web__su" and "web__old", whether the profiles
// that have them are named so or not, and "web" counts its own log alone.
TEST(ProfileNamesServer, ReadersOfAProfileLeaveTheProfilesNamedLikeItsCopiesAlone) {
  for (bool in_other_files : {false, true}) {
    SCOPED_TRACE(in_other_files ? "in files of other names" : "named like the copies");
    installed_program installed;
    web_server_harness server(installed);
    named_like_copies profiles(installed.data_directory(), in_other_files);
    ASSERT_FALSE(profiles.others_before[0].empty());
    ASSERT_FALSE(profiles.others_before[1].empty());
    profiles.write_profile("web", profiles.data + "web.log", "automatically_update_when_older_than 3600\n");
    std::ofstream(profiles.data + "AdminPassword") << "5ebe2294ecd0e0f08eab7690d2a6ee69";
    ASSERT_TRUE(server.start()) << server.log();

    http_reply first = server.request("GET", "/?rfcf+web+cm+vs");
    ASSERT_TRUE(wait_for_end(server, "create_database", 1)) << first.head << first.body.substr(0, 3000);
    EXPECT_EQ(profiles.others(), profiles.others_before);
    EXPECT_EQ(profiles.hits("web"), 300u);

    append_text(profiles.data + "web.log", generated_log(300, 0, 20));
    fs::last_write_time(profiles.data + "Databases/web/config",
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    server.request("GET", "/?rfcf+web+cm+vs");
    ASSERT_TRUE(wait_for_end(server, "update_database", 1)) << server.read_data_file("TaskLog");
    EXPECT_EQ(profiles.others(), profiles.others_before);
    EXPECT_EQ(profiles.hits("web"), 320u);

    // The reader's page of the update may still be drawn from the database.
    ASSERT_TRUE(server.wait_until_idle()) << server.read_data_file("TaskLog");
    fs::remove_all(profiles.data + "Databases/web");
    // Where a CGI run's pictures go, as a CGI site sets it.
    std::ofstream(profiles.data + "DefaultConfig", std::ios::app)
        << "statistics_server_directory \"" << profiles.data << "stats\"\n";
    auto cgi = [&](const std::string& query, const std::string& cookie) {
      return command_output("cd " + profiles.data + " && VADUDERURIRINFODIR=" + profiles.data +
                            " HTTP_HOST=127.0.0.1 REMOTE_ADDR=127.0.0.9 QUERY_STRING='" + query + "'" +
                            (cookie.empty() ? "" : " HTTP_COOKIE='" + cookie + "'") + " " +
                            installed.file(installed_program::program) + " </dev/null");
    };
    // A reader's build runs as a task of its own, whose pages the reader
    // follows with the cookie of the first answer.
    std::string page = cgi("rfcf+web+cm+vs", "");
    std::smatch task;
    if (std::regex_search(page, task, std::regex("Set-Cookie: (taskreader_([0-9]+)=[0-9a-f]{32});"))) {
      // Copied: the match points into the page that the next answer replaces.
      const std::string cookie = task[1], number = task[2];
      for (int waited = 0; waited < 30000 && page.find("Statistics: web</title>") == std::string::npos; waited += 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        page = cgi("scs+__ipc_" + number, cookie);
      }
    }
    EXPECT_NE(page.find("Statistics: web</title>"), std::string::npos) << page.substr(0, 2000);
    EXPECT_EQ(profiles.others(), profiles.others_before);
    EXPECT_EQ(profiles.hits("web"), 320u);
    EXPECT_EQ(profiles.hits(profiles.old_copy_owner), 100u);
  }
}

// A new profile, from the setup interview, Quick Start, a rename or the
// command line, may not take a name that ends like a copy: the page says
// why, and nothing is written. A profile that has such a name already is
// saved, renamed and read as before.
TEST(ProfileNamesServer, NewNamesEndingLikeCopiesAreRefusedWithTheReason) {
  web_server_harness server;
  named_like_copies profiles(server.data_directory());
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  const std::string& data = profiles.data;
  const std::string reason = "A new configuration name cannot end with ";
  // The answers of the interview's last page, which saving takes away, in
  // a folder named for now, which no clean-up takes while the test runs.
  const std::string answers = server.write_interview_answers("");
  auto write_answers = [&] {
    server.write_file(answers.substr(data.size()), web_server_harness::read_file(data + "Configs/web"));
  };
  const std::string temporary = "&rfcf=" + answers;

  struct road {
    const char* what;
    std::string form;
    const char* refused_name;
  };
  const road roads[] = {
      {"a new profile", "i=createconfig&ip=configname&cn=site__su&save=Save" + temporary, "site__su"},
      {"Quick Start", "i=quickstart&ip=configname&cn=site__old" + temporary, "site__old"},
      {"a rename", "cgionly_renameconfig=Rename&rfcf=web&cgionly_renameconfigto=web2__old", "web2__old"},
  };
  for (const road& r : roads) {
    SCOPED_TRACE(r.what);
    write_answers();
    http_reply reply = server.follow(server.post_logged_in(login, r.form), login.cookies);
    EXPECT_NE(reply.body.find(reason), std::string::npos) << reply.body.substr(0, 3000);
    EXPECT_FALSE(fs::exists(data + "Configs/" + r.refused_name));
    EXPECT_FALSE(fs::exists(data + "Databases/" + r.refused_name));
  }
  EXPECT_TRUE(fs::exists(data + "Configs/web"));
  // The command line, by the name or by any path into the profile folders.
  std::string output;
  for (const std::string& target : {std::string("copy__su"), data + "Configs/copy__old",
                                    data + "Configs/../Configs/copy__su2", data + "Bookmarks/copy__old2"}) {
    SCOPED_TRACE(target);
    fs::create_directories(data + "Bookmarks");
    EXPECT_NE(profiles.run("-rfcf web -wtcf " + target, output), 0);
    EXPECT_NE(output.find("A new configuration name cannot end with \"__su\""), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(data + "Configs/" + fs::path(target).filename().string()));
    EXPECT_FALSE(fs::exists(data + "Bookmarks/" + fs::path(target).filename().string()));
  }
  // A path into "Configs" writes the profile of that name, as the name does.
  EXPECT_EQ(profiles.run("-rfcf web -wtcf " + data + "Configs/copy", output), 0) << output;
  EXPECT_NE(web_server_harness::read_file(data + "Configs/copy").find("\nconfig_name copy \n"), std::string::npos);
  EXPECT_EQ(profiles.run("-rfcf copy -cm create_database", output), 0) << output;
  EXPECT_EQ(profiles.hits("copy"), 300u);

  // An ordinary name still goes; so does a profile named so already, kept
  // under its name or renamed away.
  http_reply renamed = server.post_logged_in(login, "cgionly_renameconfig=Rename&rfcf=web&cgionly_renameconfigto=site");
  EXPECT_TRUE(fs::exists(data + "Configs/site")) << renamed.body.substr(0, 3000);
  EXPECT_EQ(profiles.run("-rfcf web__su -wtcf web__su", output), 0) << output;
  server.post_logged_in(login, "cgionly_renameconfig=Rename&rfcf=web__old&cgionly_renameconfigto=old");
  EXPECT_TRUE(fs::exists(data + "Configs/old"));
  EXPECT_EQ(profiles.hits("old"), 100u);
}

// Profiles whose files bear other names than their databases, as a copy
// made by hand or an earlier release leaves them, through the server as
// `make run` starts it: "copy" shares web's database, "shop" has its own
// where web's working copy would go, "alias" keeps its database as "site",
// and "qq" keeps its own as "alias". Deleting or renaming one profile
// leaves every other's database as it was: a rename moves the database the
// profile names, and a rename onto another's database or profile is refused.
TEST(ProfileNamesServer, RenamesAndDeletionsLeaveTheDatabasesOfProfilesWhoseFilesBearOtherNames) {
  installed_program installed;
  web_server_harness server(installed);
  web_server_harness::admin_login login;
  const std::string data = installed.data_directory();
  fs::create_directories(data + "Configs");
  std::ofstream(data + "web.log") << generated_log(300, 0, 300);
  std::ofstream(data + "other.log") << generated_log(100, 0, 100);
  std::ofstream(data + "third.log") << generated_log(100, 0, 40);
  auto run = [&](const std::string& arguments) {
    std::string output;
    EXPECT_EQ(run_program_in(data, "", "-laid " + data + " " + arguments, output), 0) << output;
    return output;
  };
  auto profile = [&](const std::string& file, const std::string& database, const std::string& log) {
    std::string text = combined_demo_profile(data + log);
    std::ofstream(data + "Configs/" + file) << text.replace(0, 16, "config_name " + database);
    if (!(file == "copy")) run("-rfcf " + file + " -cm create_database");
  };
  profile("web", "web", "web.log");
  profile("copy", "web", "web.log");
  profile("shop", "web__su", "other.log");
  profile("alias", "site", "other.log");
  profile("qq", "alias", "third.log");
  auto databases = [&] {
    std::map<std::string, std::map<std::string, std::string>> found;
    for (const char* name : {"web", "web__su", "site", "alias", "renamed"}) {
      found[name] = build_data::digests(data + "Databases/" + name);
    }
    return found;
  };
  auto hits = [&](const std::string& name) { return reported(run("-rfcf " + name + " -gh t"), "Hits"); };
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  auto post = [&](const std::string& form) { return server.follow(server.post_logged_in(login, form), login.cookies); };
  auto remove = [&](const std::string& name) {
    return post("i=deleteconfig&ip=verifydelete&iso=" + name + "&check_password=t&password=secret&cgionly_next=1");
  };

  auto expected = databases();
  http_reply deleted = remove("copy");
  EXPECT_NE(deleted.body.find("<b>copy</b> and its database have been deleted"), std::string::npos)
      << deleted.body.substr(0, 3000);
  EXPECT_FALSE(fs::exists(data + "Configs/copy"));
  EXPECT_EQ(databases(), expected);
  EXPECT_EQ(hits("web"), 300u);

  http_reply renamed = post("cgionly_renameconfig=Rename&rfcf=alias&cgionly_renameconfigto=renamed");
  EXPECT_TRUE(fs::exists(data + "Configs/renamed")) << renamed.body.substr(0, 3000);
  EXPECT_FALSE(fs::exists(data + "Configs/alias"));
  std::swap(expected["site"], expected["renamed"]);
  EXPECT_EQ(databases(), expected);
  EXPECT_EQ(hits("renamed"), 100u);
  EXPECT_EQ(hits("qq"), 40u);

  for (const char* taken : {"alias", "web"}) {
    SCOPED_TRACE(taken);
    http_reply refused = post(std::string("cgionly_renameconfig=Rename&rfcf=renamed&cgionly_renameconfigto=") + taken);
    EXPECT_NE(refused.body.find(std::string("The configuration renamed was not renamed: under the name ") + taken),
              std::string::npos)
        << refused.body.substr(0, 3000);
    EXPECT_TRUE(fs::exists(data + "Configs/renamed"));
    EXPECT_EQ(databases(), expected);
  }
  EXPECT_FALSE(fs::exists(data + "Configs/alias"));
  EXPECT_EQ(hits("renamed"), 100u);

  remove("web");
  EXPECT_FALSE(fs::exists(data + "Configs/web"));
  EXPECT_FALSE(fs::exists(data + "Databases/web"));
  expected.erase("web");
  auto left = databases();
  left.erase("web");
  EXPECT_EQ(left, expected);
  EXPECT_EQ(hits("shop"), 100u);
}
