// Deleting a profile through the setup interview's "deleteconfig" task and
// the confirmation before a database is erased, through the real server:
// nothing is deleted without the administrator password typed again, only
// a file directly inside "Configs" can go, and names are escaped on the page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "database/program_build_support.h"
#include "process_group.h"
#include "program_run_support.h"
#include "server_test_support.h"
#include "web_server_harness.h"

namespace {

// Where a redirect sends the browser, asked for with the login's cookies
// (the location is relative to the form's address, "/varnelt").
http_reply follow(web_server_harness& server, const web_server_harness::admin_login& login,
                  const http_reply& redirect) {
  std::string location = redirect.header("Location");
  if (redirect.status != 303 || location.empty()) return redirect;
  return server.request("GET", "/" + location, "Cookie: " + login.cookies + "\r\n");
}

struct delete_server {
  delete_server() { start(); }
  // The server started as `make run` starts it.
  explicit delete_server(const installed_program& installed) : server(installed) { start(); }
  void start() {
    server.write_file("Configs/demo", "config_name demo\n");
    server.write_file("Configs/keep", "config_name keep\n");
    server.write_file("Configs/folder/inside", "config_name inside\n");
    server.write_file("outside", "not a profile\n");
    started = server.start_logged_in(login);
  }
  http_reply post(const std::string& body) { return server.post_logged_in(login, body); }
  http_reply follow(const http_reply& redirect) { return ::follow(server, login, redirect); }
  bool exists(const std::string& name) const { return std::filesystem::exists(server.data_directory() + name); }
  web_server_harness server;
  web_server_harness::admin_login login;
  bool started = false;
};

TEST(DeletePages, DeletingAProfileNeedsThePasswordTypedAgain) {
  delete_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  ASSERT_FALSE(test.login.form_token.empty());

  http_reply confirm = test.post("i=deleteconfig&ip=start&iso=demo");
  EXPECT_EQ(hidden_value(confirm.body, "ip"), "verifydelete") << confirm.body;
  EXPECT_EQ(hidden_value(confirm.body, "iso"), "demo");
  EXPECT_NE(confirm.body.find("<b>demo</b> and its database will be deleted"), std::string::npos);
  EXPECT_NE(confirm.body.find("type=password name=\"password\""), std::string::npos);

  // A wrong password shows the question again; so does a form that skips
  // the question or leaves out the password.
  for (const char* form : {"i=deleteconfig&ip=verifydelete&iso=demo&check_password=t&password=wrong&cgionly_next=1",
                           "i=deleteconfig&ip=verifydelete&iso=demo&cgionly_next=1",
                           "i=deleteconfig&ip=verifydelete&iso=demo&finish=1",
                           "i=deleteconfig&ip=configdeleted&iso=demo&cgionly_back=1&cgionly_next=1"}) {
    SCOPED_TRACE(form);
    http_reply reply = test.post(form);
    EXPECT_TRUE(test.exists("Configs/demo"));
    EXPECT_EQ(reply.body.find("been deleted"), std::string::npos) << reply.body;
  }
  // Asked again by a plain request, like the question itself.
  http_reply refused = test.post("i=deleteconfig&ip=verifydelete&iso=demo&password=wrong&cgionly_next=1");
  EXPECT_EQ(refused.header("Location"), "varnelt?deleteconfig+%22demo%22+again") << refused.head;
  http_reply again = test.follow(refused);
  EXPECT_EQ(hidden_value(again.body, "ip"), "verifydelete") << again.body;
  EXPECT_NE(again.body.find("Authentication failed"), std::string::npos);

  http_reply deleted =
      test.follow(test.post("i=deleteconfig&ip=verifydelete&iso=demo&check_password=t&password=secret&cgionly_next=1"));
  EXPECT_EQ(hidden_value(deleted.body, "ip"), "configdeleted") << deleted.body;
  EXPECT_NE(deleted.body.find("<b>demo</b> and its database have been deleted"), std::string::npos);
  EXPECT_FALSE(test.exists("Configs/demo"));
  EXPECT_TRUE(test.exists("Configs/keep"));
}

TEST(DeletePages, ThePasswordAskedAgainWaitsItsTurnAndCountsLikeALogin) {
  delete_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string form = "i=deleteconfig&ip=verifydelete&iso=demo&check_password=t&cgionly_next=1&password=";
  // An address well into its delay whose turn has come: one guess is
  // checked and logged, the next waits its turn, the right password too.
  test.server.write_failed_logins({"127.0.0.1"}, 9, -1000);
  http_reply checked = test.post(form + "guess1");
  EXPECT_EQ(checked.status, 303);
  EXPECT_NE(test.follow(checked).body.find("Authentication failed"), std::string::npos);
  std::string task_log = test.server.read_data_file("TaskLog");
  EXPECT_EQ(count_occurrences(task_log, "\tLOGIN_FAILED\t"), 1) << task_log;
  EXPECT_NE(task_log.find("\t127.0.0.1\t-\t-\tdefault_admin\t"), std::string::npos) << task_log;
  for (const char* password : {"guess2", "secret"}) {
    http_reply refused = test.post(form + password);
    EXPECT_EQ(refused.status, 429) << password;
    EXPECT_FALSE(refused.header("Retry-After").empty());
  }
  EXPECT_TRUE(test.exists("Configs/demo"));
  EXPECT_EQ(count_occurrences(test.server.read_data_file("TaskLog"), "\tLOGIN_FAILED\t"), 1);
}

// With external logins there is no digest: the program that admitted the
// administrator checks the password typed again, for that user, and a
// wrong one counts and is logged like a wrong login.
TEST(DeletePages, AUserAdmittedByTheExternalProgramConfirmsWithItsOwnPassword) {
  scratch_folder scripts;
  const std::string script = scripts.file("auth.sh");
  const std::string calls = scripts.file("calls");
  std::ofstream(script) << "#!/bin/sh\necho \"$1|$2\" >> " << calls
                        << "\n[ \"$1|$2\" = 'boss|right pw' ] && echo '*ADMIN*' || echo '*FAILED*'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  web_server_harness server;
  server.write_file("Configs/demo", "config_name demo\n");
  server.write_file("DefaultConfig", "authentication_command_line \"" + script + "\"\n");
  ASSERT_TRUE(server.start()) << server.log();
  web_server_harness::admin_login login = server.log_in_administrator("boss", "right+pw");
  ASSERT_FALSE(login.form_token.empty()) << web_server_harness::read_file(calls);

  const std::string form = "i=deleteconfig&ip=verifydelete&iso=demo&check_password=t&cgionly_next=1&password=";
  http_reply refused = server.post_logged_in(login, form + "wrong");
  EXPECT_NE(follow(server, login, refused).body.find("Authentication failed"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(server.data_directory() + "Configs/demo"));
  std::string task_log = server.read_data_file("TaskLog");
  EXPECT_EQ(count_occurrences(task_log, "\tLOGIN_FAILED\t"), 1) << task_log;
  EXPECT_NE(task_log.find("\t127.0.0.1\t-\t-\tboss\t"), std::string::npos) << task_log;

  http_reply deleted = follow(server, login, server.post_logged_in(login, form + "right+pw"));
  EXPECT_NE(deleted.body.find("<b>demo</b> and its database have been deleted"), std::string::npos) << deleted.body;
  EXPECT_FALSE(std::filesystem::exists(server.data_directory() + "Configs/demo"));
  std::string seen = web_server_harness::read_file(calls);
  EXPECT_NE(seen.find("boss|wrong\n"), std::string::npos) << seen;
  EXPECT_EQ(count_occurrences(server.read_data_file("TaskLog"), "\tLOGIN_FAILED\t"), 1);
}

// After the deletion nothing leads back to it: the form is answered with a
// redirect to the report, which has no Back button and can be reloaded;
// the question, asked for again (the browser's Back, which finds nothing
// in its cache, or any form sent again), says plainly that the profile does
// not exist and leads to the main menu, never to an error.
TEST(DeletePages, AfterTheDeletionNoPageLeadsBackToIt) {
  delete_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  http_reply ask = test.post("cgionly_deleteconfig=Delete&rfcf=demo");
  EXPECT_EQ(ask.status, 303) << ask.head << ask.body;
  EXPECT_EQ(ask.header("Location"), "varnelt?deleteconfig+%22demo%22");
  http_reply question = test.follow(ask);
  EXPECT_EQ(hidden_value(question.body, "ip"), "verifydelete") << question.body;
  EXPECT_EQ(question.header("Cache-Control"), "no-store") << question.head;

  http_reply confirmed =
      test.post("i=deleteconfig&ip=verifydelete&iso=demo&check_password=t&password=secret&cgionly_next=Next");
  EXPECT_EQ(confirmed.status, 303) << confirmed.head << confirmed.body;
  EXPECT_TRUE(std::regex_match(confirmed.header("Location"),
                               std::regex("varnelt\\?configdeleted\\+%22demo%22\\+[0-9a-f]{32}")))
      << confirmed.head;
  EXPECT_FALSE(test.exists("Configs/demo"));
  for (int reload = 0; reload < 2; ++reload) {
    http_reply report = test.follow(confirmed);
    EXPECT_NE(report.body.find("<b>demo</b> and its database have been deleted"), std::string::npos) << report.body;
    EXPECT_NE(report.body.find("<title>\nConfiguration deleted"), std::string::npos) << report.body;
    EXPECT_EQ(report.body.find("cgionly_back"), std::string::npos) << report.body;
    EXPECT_NE(report.body.find("name=\"finish\""), std::string::npos);
    EXPECT_EQ(report.header("Cache-Control"), "no-store");
  }

  struct way_back {
    const char* name;
    std::function<http_reply()> ask;
  } ways[] = {
      {"the question's address", [&] { return test.follow(ask); }},
      {"the choice sent again", [&] { return test.follow(test.post("cgionly_deleteconfig=Delete&rfcf=demo")); }},
      {"the question's form sent again",
       [&] { return test.post("i=deleteconfig&ip=verifydelete&iso=demo&password=secret&cgionly_next=Next"); }},
      {"a wrong password sent again",
       [&] { return test.post("i=deleteconfig&ip=verifydelete&iso=demo&password=wrong&cgionly_next=Next"); }},
      {"an old report's Back", [&] { return test.post("i=deleteconfig&ip=configdeleted&iso=demo&cgionly_back=Back"); }},
  };
  for (const way_back& way : ways) {
    SCOPED_TRACE(way.name);
    http_reply page = way.ask();
    EXPECT_NE(page.body.find("<b>demo</b> does not exist, so there is nothing to delete"), std::string::npos)
        << page.body;
    EXPECT_EQ(page.body.find("Configuration deleted"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("Delete this configuration?"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<title>\nNothing to delete"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("Error"), std::string::npos);
    EXPECT_EQ(page.body.find("type=password"), std::string::npos);
    EXPECT_EQ(page.body.find("cgionly_next"), std::string::npos);
    EXPECT_EQ(page.body.find("cgionly_back"), std::string::npos);
    EXPECT_NE(page.body.find("name=\"finish\""), std::string::npos);
  }
  EXPECT_TRUE(test.exists("Configs/keep"));
}

// Only the deletion itself reports that it happened: its answer carries a
// proof made for the login that deleted. A link that names any profile
// without that proof says nothing false: a profile that is there is asked
// about, one that is not is said not to exist.
TEST(DeletePages, OnlyTheDeletionsOwnAnswerSaysThatItHappened) {
  delete_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  http_reply confirmed =
      test.post("i=deleteconfig&ip=verifydelete&iso=demo&check_password=t&password=secret&cgionly_next=Next");
  const std::string location = confirmed.header("Location");
  const std::string proof = location.substr(location.rfind('+') + 1);
  ASSERT_EQ(proof.size(), 32u) << confirmed.head;
  EXPECT_NE(test.follow(confirmed).body.find("have been deleted"), std::string::npos);

  web_server_harness::admin_login other_login = test.server.log_in_administrator();
  struct forged_link {
    const char* what;
    std::string query;
    const web_server_harness::admin_login& login;
    const char* shown;
  } links[] = {
      {"a name that never existed", "configdeleted+%22ghost%22", test.login, "does not exist"},
      {"the proof of another name", "configdeleted+%22ghost%22+" + proof, test.login, "does not exist"},
      {"a made-up proof", "configdeleted+%22demo%22+" + std::string(32, '0'), test.login, "does not exist"},
      {"the deletion's answer in another login", location.substr(location.find('?') + 1), other_login,
       "does not exist"},
      {"a profile that is there", "configdeleted+%22keep%22+" + proof, test.login, "will be deleted"},
  };
  for (const forged_link& link : links) {
    SCOPED_TRACE(link.what);
    http_reply page = test.server.request("GET", "/varnelt?" + link.query, "Cookie: " + link.login.cookies + "\r\n");
    EXPECT_EQ(page.body.find("been deleted"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("Configuration deleted"), std::string::npos) << "title and heading\n" << page.body;
    EXPECT_NE(page.body.find(link.shown), std::string::npos) << page.body;
  }
  EXPECT_TRUE(test.exists("Configs/keep"));
}

TEST(DeletePages, OnlyAFileDirectlyInsideConfigsCanGo) {
  delete_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  struct refusal {
    const char* name;  // form-encoded
    const char* message;
  };
  const refusal refusals[] = {
      {"..%2Foutside", "directory divider /"},
      {"..%5Coutside", "directory divider \\"},
      {"folder%2Finside", "directory divider /"},
      {"..", "cannot be"},
      {"keep%01", "control characters"},
      {"folder", "not a configuration file"},
      {"missing", "does not exist"},
      {"", "not a configuration file"},
  };
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    http_reply reply = test.post(std::string("i=deleteconfig&ip=verifydelete&password=secret&cgionly_next=1&iso=") +
                                 r.name);
    EXPECT_EQ(reply.body.find("been deleted"), std::string::npos);
    EXPECT_NE(reply.body.find(r.message), std::string::npos) << reply.body;
  }
  for (const char* name : {"outside", "Configs/keep", "Configs/folder/inside", "Configs/demo"}) {
    EXPECT_TRUE(test.exists(name)) << name;
  }
}

TEST(DeletePages, NamesOnTheConfirmationPagesAreText) {
  delete_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  // Asked about while the profile exists, and said to be missing once not.
  const std::string name = "%22%3E%3Cscript%3Ex%7BPRODUCT_NAME%7D";
  test.server.write_file("Configs/\"><script>x{PRODUCT_NAME}", "config_name x\n");
  http_reply confirm = test.post("i=deleteconfig&ip=start&iso=" + name);
  EXPECT_EQ(confirm.body.find("<script>"), std::string::npos);
  EXPECT_NE(confirm.body.find("name=\"iso\" value=\"&quot;&gt;&lt;script&gt;x{PRODUCT_NAME}\""), std::string::npos)
      << confirm.body;
  EXPECT_NE(confirm.body.find("<b>&quot;&gt;&lt;script&gt;x{PRODUCT_NAME}</b>"), std::string::npos);
  std::filesystem::remove(test.server.data_directory() + "Configs/\"><script>x{PRODUCT_NAME}");
  http_reply gone = test.post("i=deleteconfig&ip=start&iso=" + name);
  EXPECT_EQ(gone.body.find("<script>"), std::string::npos);
  EXPECT_NE(gone.body.find("<b>&quot;&gt;&lt;script&gt;x{PRODUCT_NAME}</b> does not exist"), std::string::npos)
      << gone.body;

  // The erase question carries its scratch value on and names the database.
  http_reply erase = test.post("i=verifydbdelete&ip=start&iso=%3Cb%3Eview_next");
  EXPECT_EQ(hidden_value(erase.body, "ip"), "verifydbdelete") << erase.body;
  EXPECT_EQ(hidden_value(erase.body, "iso"), "&lt;b&gt;view_next");
  EXPECT_NE(erase.body.find("A database already exists in "), std::string::npos);
}

// A profile (by default "demo") of two fields on the log "access.log" of
// the data directory.
void write_demo_profile(web_server_harness& server, const std::string& name = "demo") {
  server.write_file("access.log",
                    "10.0.0.1 - - [10/Oct/2025:13:55:36 +0000] \"GET /index.html HTTP/1.1\" 200 2326 \"-\" \"agent\"\n");
  server.write_file("Configs/" + name, "config_name " + name + "\nlog_source_url \"" + server.data_directory() +
                                        "access.log\"\n"
                                        "log_file_format \"Apache/NCSA Combined Log Format\"\n"
                                        "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n"
                                        "log_field_info standard\n"
                                        "  date/time date/time 4 1 \"\" true false false collapsed\n"
                                        "  page page 5 2 /? true true false collapsed\n"
                                        "  field_end\n"
                                        "database_field_info standard\n"
                                        "  date/time 0 3 false collapsed\n"
                                        "  page 0 9 false collapsed\n"
                                        "  field_end\n"
                                        "treat_brackets_as_quotes true common_log_format true\n");
}

// The main menu's Delete Configuration: choosing a profile and pressing
// Delete only asks; the profile and its database go once the administrator
// password is typed again, and another profile's database stays.
TEST(DeletePages, TheMenusDeleteErasesNothingBeforeTheConfirmation) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  write_demo_profile(server, "demo");
  write_demo_profile(server, "keep");
  for (const char* name : {"demo", "keep"}) {
    std::string output;
    ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf " + name + " -cm create_database -v 0", output), 0)
        << output;
  }
  ASSERT_TRUE(std::filesystem::exists(data + "Databases/demo/config"));
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  auto still_there = [&] {
    return std::filesystem::exists(data + "Configs/demo") && std::filesystem::exists(data + "Databases/demo/config");
  };

  http_reply choice = server.post_logged_in(login, "cgionly_adminmenuoption=deleteconfig");
  EXPECT_NE(choice.body.find("name=\"cgionly_deleteconfig\""), std::string::npos) << choice.body;

  // The choice page's button, with and without its image coordinates.
  for (const char* form : {"cgionly_deleteconfig=Delete&rfcf=demo", "cgionly_deleteconfig.x=3&rfcf=demo",
                           "cgionly_adminmenuoption=deleteconfig&rfcf=demo"}) {
    SCOPED_TRACE(form);
    http_reply ask = follow(server, login, server.post_logged_in(login, form));
    EXPECT_EQ(hidden_value(ask.body, "ip"), "verifydelete") << ask.body;
    EXPECT_EQ(hidden_value(ask.body, "iso"), "demo");
    EXPECT_NE(ask.body.find("type=password name=\"password\""), std::string::npos);
    EXPECT_TRUE(still_there());
  }
  // Nor does the posted Delete erase anything without the login's token.
  server.post_form("/varnelt", "cgionly_deleteconfig=Delete&rfcf=demo", login.cookies);
  EXPECT_TRUE(still_there());

  http_reply deleted = follow(server, login, server.post_logged_in(
      login, "i=deleteconfig&ip=verifydelete&iso=demo&check_password=t&password=secret&cgionly_next=1"));
  EXPECT_NE(deleted.body.find("<b>demo</b> and its database have been deleted"), std::string::npos) << deleted.body;
  EXPECT_FALSE(std::filesystem::exists(data + "Configs/demo"));
  EXPECT_FALSE(std::filesystem::exists(data + "Databases/demo"));
  EXPECT_TRUE(std::filesystem::exists(data + "Configs/keep"));
  EXPECT_TRUE(std::filesystem::exists(data + "Databases/keep/config"));
}

// A build killed on its way leaves its files beside the database or in
// it: a safe update its working copy, an update in place the copies of the
// files it replaces. While a build runs the profile is not deleted; once
// none does, deleting it takes every file the program wrote for its
// database, and the lock file, but a file someone else put there stays, and
// nothing of another profile goes: one whose name begins with its name, or
// one named like its database's old copy.
TEST(DeletePages, DeletingAProfileTakesWhatItsKilledBuildsLeft) {
  namespace fs = std::filesystem;
  web_server_harness server;
  const std::string& data = server.data_directory();
  const std::string log = data + "access.log";
  std::ofstream(log) << generated_log(3000, 0, 2000);
  auto create = [&](const std::string& name) {
    std::string profile = combined_demo_profile(log);
    server.write_file("Configs/" + name, profile.replace(0, 16, "config_name " + name));
    std::string output;
    EXPECT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf " + name + " -cm create_database -v 0", output), 0)
        << output;
  };
  for (const char* name : {"safe", "inplace", "safe2"}) create(name);
  server.write_file("Configs/safe__old", "config_name safe__old\n");
  server.write_file("Databases/safe__old/config", "another profile's\n");
  const auto others = build_data::digests(data + "Databases/safe2");
  ASSERT_FALSE(others.empty());
  std::ofstream(log, std::ios::app) << generated_log(3000, 2000, 1000);

  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  struct killed_build {
    const char* profile;
    const char* safe_updates;
    // What shows that the build has begun to write.
    const char* writing;
  };
  for (const killed_build& build : {killed_build{"safe", "t", "Databases/safe__su/build_incomplete"},
                                    killed_build{"inplace", "f", "Databases/inplace/before_build/files"}}) {
    const std::string name = build.profile;
    SCOPED_TRACE(name);
    // It reads its log over and over, and writes to the database each second.
    pid_t running = spawn_in_own_group({VARNELT_BINARY, "-laid", data, "-rfcf", name, "-cm", "update_database", "-su",
                                        build.safe_updates, "-df", "1", "-lsu", "`while cat " + log + "; do :; done`"},
                                       true);
    ASSERT_GT(running, 0);
    const bool writing = server.wait_for_file(build.writing, 30000);
    const std::string confirm =
        "i=deleteconfig&ip=verifydelete&iso=" + name + "&check_password=t&password=secret&cgionly_next=1";
    http_reply refused = follow(server, login, server.post_logged_in(login, confirm));
    build_data::kill_group(running);
    ASSERT_TRUE(writing);
    EXPECT_NE(refused.body.find("The database of " + name + " is being built, updated or expired"),
              std::string::npos)
        << refused.body;
    EXPECT_TRUE(fs::exists(data + "Configs/" + name));
    ASSERT_TRUE(fs::exists(data + build.writing));

    // What a write cut short leaves, and a file the program did not write.
    server.write_file("Databases/" + name + "/.tmp-4242-7", "half");
    server.write_file("Databases/" + name + "/last_format_line.txt", "#Fields: date time\n");
    http_reply deleted = follow(server, login, server.post_logged_in(login, confirm));
    EXPECT_NE(deleted.body.find("<b>" + name + "</b> and its database have been deleted"), std::string::npos)
        << deleted.body;
    for (const std::string& gone :
         {"Configs/" + name, "Databases/" + name, "Databases/" + name + "__su", "IPC/" + name + ".wlock"}) {
      EXPECT_FALSE(fs::exists(data + gone)) << gone;
    }
  }
  // Left by hand beside the program's files: it stays, with its folder.
  create("mine");
  server.write_file("Databases/mine/notes.txt", "mine\n");
  http_reply deleted = follow(
      server, login,
      server.post_logged_in(login, "i=deleteconfig&ip=verifydelete&iso=mine&check_password=t&password=secret&"
                                   "cgionly_next=1"));
  EXPECT_NE(deleted.body.find("<b>mine</b> and its database have been deleted"), std::string::npos) << deleted.body;
  std::vector<std::string> left;
  for (const auto& item : fs::recursive_directory_iterator(data + "Databases/mine")) {
    left.push_back(fs::relative(item.path(), data + "Databases/mine").string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});

  EXPECT_EQ(build_data::digests(data + "Databases/safe2"), others);
  EXPECT_EQ(server.read_data_file("Databases/safe__old/config"), "another profile's\n");
  for (const char* kept : {"Configs/safe2", "Configs/safe__old", "IPC/safe2.wlock"}) {
    EXPECT_TRUE(fs::exists(data + kept)) << kept;
  }
}

// On a full disk the deletion deletes nothing, and its page, which the
// handler cannot write into its task files, still says why and that
// nothing was deleted. The disk is full to the server's processes: no file
// of theirs may grow past 2000 bytes (the failed logins' record, the page).
TEST(DeletePages, ADeletionOnAFullDiskSaysWhyAndThatNothingWasDeleted) {
  // A write past the limit fails, as on a full disk, instead of killing.
  ::signal(SIGXFSZ, SIG_IGN);
  installed_program installed;
  delete_server test(installed);
  ASSERT_TRUE(test.started) << test.server.log();
  const pid_t server = static_cast<pid_t>(test.server.server_pid());
  ASSERT_GT(server, 0);
  auto limit_files = [&](rlim_t bytes) {
    rlimit limit{bytes, RLIM_INFINITY};
    return ::prlimit(server, RLIMIT_FSIZE, &limit, nullptr) == 0;
  };
  ASSERT_TRUE(limit_files(2000));
  const std::string confirm = "i=deleteconfig&ip=verifydelete&iso=demo&check_password=t&password=secret&cgionly_next=1";
  http_reply refused = test.follow(test.post(confirm));
  EXPECT_NE(refused.body.find("The record of failed logins cannot be opened or written"), std::string::npos)
      << refused.body.substr(0, 3000);
  EXPECT_NE(refused.body.find("Nothing was deleted: the configuration and its database are as they were."),
            std::string::npos)
      << refused.body.substr(0, 3000);
  EXPECT_EQ(refused.body.find("ended without an answer"), std::string::npos);
  EXPECT_TRUE(test.exists("Configs/demo"));

  ASSERT_TRUE(limit_files(RLIM_INFINITY));
  http_reply deleted = test.follow(test.post(confirm));
  EXPECT_NE(deleted.body.find("<b>demo</b> and its database have been deleted"), std::string::npos)
      << deleted.body.substr(0, 3000);
  EXPECT_FALSE(test.exists("Configs/demo"));
  EXPECT_TRUE(test.server.task_files_after_wait().empty());
}

// Rebuilding a profile whose database exists asks first, and names the
// database that would go, not the copy the rebuild is made in.
TEST(DeletePages, RebuildingAnExistingDatabaseAsksFirst) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  write_demo_profile(server);
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf demo -cm create_database -v 0", output), 0) << output;
  server.write_file("AdminPassword", "5ebe2294ecd0e0f08eab7690d2a6ee69");
  ASSERT_TRUE(server.start()) << server.log();
  web_server_harness::admin_login login = server.log_in_administrator();
  http_reply ask = server.post_form(
      "/varnelt", "cgionly_configmenuoption=rebuilddb&rfcf=demo&cgionly_form_token=" + login.form_token, login.cookies);
  EXPECT_EQ(hidden_value(ask.body, "ip"), "verifydbdelete") << ask.body;
  EXPECT_NE(ask.body.find("A database already exists in " + data + "Databases/demo/."), std::string::npos)
      << ask.body;
}

// The report's update and rebuild links on a profile whose database was
// never built: nothing to erase, so nothing is asked; the build starts.
// With a database the rebuild link asks first.
TEST(DeletePages, ReportLinksBuildAMissingDatabaseWithoutAsking) {
  web_server_harness server;
  write_demo_profile(server, "updated");
  write_demo_profile(server, "rebuilt");
  server.write_file("AdminPassword", "5ebe2294ecd0e0f08eab7690d2a6ee69");
  ASSERT_TRUE(server.start()) << server.log();
  web_server_harness::admin_login login = server.log_in_administrator();
  const std::string cookie = "Cookie: " + login.cookies + "\r\n";
  for (const std::string profile : {"updated", "rebuilt"}) {
    SCOPED_TRACE(profile);
    std::string action = profile == "updated" ? "ud" : "cd";
    http_reply reply = server.request("GET", "/varnelt?rfcf+" + profile + "+cm+" + action + "+iso+view_next", cookie);
    EXPECT_EQ(reply.body.find("Error"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("already exists"), std::string::npos) << reply.body;
    EXPECT_TRUE(server.wait_for_file("Databases/" + profile + "/config", 20000)) << reply.body;
  }
  http_reply ask = server.request("GET", "/varnelt?rfcf+rebuilt+cm+cd+iso+view_next", cookie);
  EXPECT_EQ(hidden_value(ask.body, "ip"), "verifydbdelete") << ask.body;
}

}  // namespace
