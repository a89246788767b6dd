// Logins, rights and the attacks on them, through the real server: the
// administrator's login issues a token and never a digest, viewers see only
// what the stored profile allows, a forged or replayed request changes
// nothing on disk, and the first password is chosen only from this machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config_struct.h"
#include "core/md5.h"
#include "net/cgi_output.h"
#include "server/passwords.h"
#include "server_test_support.h"
#include "web_server_harness.h"

namespace {

const std::string admin_digest = md5_hex_sstring(sstring("secret")).str();

const char* const demo_log =
    "10.0.0.1 - - [10/Oct/2025:13:55:36 +0000] \"GET /index.html HTTP/1.1\" 200 2326 \"-\" \"Mozilla/5.0\"\n"
    "10.0.0.2 - - [10/Oct/2025:14:55:36 +0000] \"GET /a.html HTTP/1.1\" 200 100 \"-\" \"Mozilla/5.0\"\n";

std::string demo_profile(const std::string& name, const std::string& log, const std::string& extra) {
  return "config_name " + name + "\nlog_source_url \"" + log +
         "\"\n"
         "log_file_format \"Apache/NCSA Combined Log Format\"\n"
         "treat_brackets_as_quotes true common_log_format true\n"
         "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n"
         "log_field_info standard\n"
         "  hostname host 1 0 . false false false collapsed\n"
         "  date/time date/time 4 1 \"\" true false false collapsed\n"
         "  page page 5 2 /? true true false collapsed\n"
         "  \"server response\" response 6 0 \"\" false false false collapsed\n"
         "  size size 7 0 \"\" false false true collapsed\n"
         "  field_end\n"
         "database_field_info standard\n"
         "  date/time 0 3 false collapsed\n"
         "  page 0 9 false collapsed\n"
         "  field_end\n"
         "cross_reference_groups\n"
         "  date/time page xref_group_end\n"
         "  xref_groups_end\n"
         "count_hits true count_page_views false count_bandwidth true count_visitors false\n" +
         extra;
}

// A server whose data directory holds the profiles "demo" (database built)
// and "other", the administrator password "secret", and the preferences
// given.
struct demo_server {
  explicit demo_server(const std::string& preferences = "", const std::string& demo_extra = "",
                       bool with_password = true) {
    const std::string& data = server.data_directory();
    server.write_file("access.log", demo_log);
    server.write_file("Configs/demo", demo_profile("demo", data + "access.log", demo_extra));
    server.write_file("Configs/other", demo_profile("other", data + "access.log", ""));
    std::filesystem::create_directories(data + "stats");
    server.write_file("DefaultConfig", "statistics_server_directory \"" + data + "stats\"\n" + preferences);
    std::string output;
    EXPECT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf demo -cm create_database -v 0", output), 0)
        << output;
    if (with_password) server.write_file("AdminPassword", admin_digest);
    started = server.start();
  }

  // Every file of the profiles, the preferences and the database with its
  // modification time and its size.
  std::map<std::string, std::string> disk_state() const {
    std::map<std::string, std::string> state;
    const std::string& data = server.data_directory();
    for (const char* folder : {"Configs", "Databases"}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(data + folder)) {
        if (!entry.is_regular_file()) continue;
        struct stat status {};
        ::stat(entry.path().c_str(), &status);
        state[entry.path().string()] =
            std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + " " +
            std::to_string(status.st_size);
      }
    }
    state["DefaultConfig"] = server.read_data_file("DefaultConfig");
    state["AdminPassword"] = server.read_data_file("AdminPassword");
    return state;
  }

  http_reply get(const std::string& path, const std::string& headers = "") {
    return server.request("GET", path, headers);
  }

  web_server_harness server;
  bool started = false;
};

// A form posted on a connection of its own, from the loopback address
// given (127.0.0.1 by default).
http_reply post_with_body(web_server_harness& server, const std::string& path, const std::string& body,
                          const std::string& headers = "", const std::string& from = "") {
  std::string bytes = server.exchange({"POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                       headers + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body},
                                      reply_wait_ms, 0, from);
  std::vector<http_reply> replies = split_replies(bytes);
  return replies.empty() ? http_reply() : replies.front();
}

// The cookies a response sets, by name.
std::map<std::string, std::string> cookies_set(const http_reply& reply) {
  std::map<std::string, std::string> cookies;
  std::regex line("Set-Cookie: ([^=]+)=([^;\r\n]*)");
  for (std::sregex_iterator it(reply.head.begin(), reply.head.end(), line), end; it != end; ++it) {
    cookies[(*it)[1].str()] = (*it)[2].str();
  }
  return cookies;
}

std::string cookie_header(const std::map<std::string, std::string>& cookies) {
  std::string text = "Cookie: ";
  for (const auto& [name, value] : cookies) text += name + "=" + value + "; ";
  return text.substr(0, text.size() - 2) + "\r\n";
}

bool is_login_page(const http_reply& reply) {
  return reply.body.find("name=\"cgionly_authentication_password\"") != std::string::npos;
}

bool shows_statistics(const http_reply& reply) {
  return reply.body.find("<title>Varnelt Statistics: demo") != std::string::npos;
}

http_reply log_in(web_server_harness& server, const std::string& password, const std::string& from = "") {
  return post_with_body(server, "/?mainmenu",
                        "cgionly_authentication_username=default_admin&cgionly_authentication_password=" + password,
                        "", from);
}

// A try refused before its turn: at once, with the time to wait.
bool told_to_wait(const http_reply& reply) {
  return reply.status == 429 && !reply.header("Retry-After").empty() &&
         reply.body.find("try again") != std::string::npos;
}

// Addresses well into their delay in the record of failed logins: nine
// failures, so that the next wait is the longest (30 s), and each with its
// turn come, so that one password of each is checked now.
void seed_failures(web_server_harness& server, const std::vector<std::string>& addresses) {
  server.write_failed_logins(addresses, 9, -1000);
}



// The names and texts that another account of the machine sees of the data
// directory: the names in each folder it may list and the content of each
// file it may read. As root (CI) the walk runs as the account "nobody"
// (the data directory's parents opened to it); otherwise the permission
// bits for others decide.
std::string seen_by_another_account(const std::string& data) {
  bool as_nobody = ::geteuid() == 0;
  std::function<void(const std::string&, std::string&)> walk = [&](const std::string& folder, std::string& seen) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return;
    if (!as_nobody && (status.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) return;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    for (const auto& entry : entries) {
      std::string path = entry.path().string();
      seen += path.substr(data.size()) + "\n";
      struct stat item {};
      if (::lstat(path.c_str(), &item) != 0) continue;
      if (S_ISDIR(item.st_mode)) {
        walk(path, seen);
      } else if (S_ISREG(item.st_mode) && (as_nobody || (item.st_mode & S_IROTH))) {
        std::ifstream file(path, std::ios::binary);
        if (file) seen += std::string(std::istreambuf_iterator<char>(file), {}) + "\n";
      }
    }
  };
  std::string seen;
  if (!as_nobody) {
    walk(data, seen);
    return seen;
  }
  // The test's own scratch folder, which holds the data directory.
  ::chmod(std::filesystem::path(data).parent_path().parent_path().c_str(), 0711);
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(1);
    std::string text;
    walk(std::string(data), text);
    for (size_t done = 0; done < text.size();) {
      ssize_t written = ::write(pipe_ends[1], text.data() + done, text.size() - done);
      if (written <= 0) break;
      done += static_cast<size_t>(written);
    }
    _exit(0);
  }
  ::close(pipe_ends[1]);
  char block[65536];
  for (ssize_t got; (got = ::read(pipe_ends[0], block, sizeof block)) > 0;) seen.append(block, static_cast<size_t>(got));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the walk as nobody failed";
  return seen;
}

}  // namespace

TEST(Passwords, ALoginIssuesAnOpaqueTokenThatLogoutEnds) {
  demo_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  EXPECT_TRUE(is_login_page(demo.get("/?mainmenu")));

  http_reply login = log_in(demo.server, "secret");
  EXPECT_FALSE(is_login_page(login)) << login.body;
  auto cookies = cookies_set(login);
  EXPECT_EQ(cookies["authusername"], "default_admin");
  ASSERT_TRUE(std::regex_match(cookies["authtoken"], std::regex("[0-9a-f]{32}"))) << login.head;
  EXPECT_NE(cookies["authtoken"], admin_digest);
  EXPECT_EQ(login.head.find(admin_digest), std::string::npos);
  EXPECT_NE(login.head.find("HttpOnly"), std::string::npos);
  // The server keeps the login under the token's digest, never the token.
  std::string session =
      demo.server.data_directory() + "IPC/Sessions/" + md5_hex_sstring(sstring(cookies["authtoken"])).str();
  struct stat status {};
  ASSERT_EQ(::stat(session.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  EXPECT_FALSE(is_login_page(demo.get("/?mainmenu", cookie_header(cookies))));
  http_reply logout = demo.get("/?logout", cookie_header(cookies));
  EXPECT_NE(logout.head.find("authtoken=;"), std::string::npos) << logout.head;
  EXPECT_FALSE(std::filesystem::exists(session));
  EXPECT_TRUE(is_login_page(demo.get("/?mainmenu", cookie_header(cookies))));
}

TEST(Passwords, NeitherAWrongPasswordNorTheDigestLogsIn) {
  demo_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  http_reply wrong = log_in(demo.server, "wrong");
  EXPECT_TRUE(is_login_page(wrong));
  EXPECT_NE(wrong.body.find("Authentication failed"), std::string::npos);
  EXPECT_TRUE(cookies_set(wrong).empty());

  // The digest of the password is never a credential, wherever it comes.
  EXPECT_TRUE(is_login_page(log_in(demo.server, admin_digest)));
  EXPECT_TRUE(is_login_page(demo.get("/?mainmenu", "Cookie: authusername=default_admin; authpassword=" +
                                                        admin_digest + "\r\n")));
  EXPECT_TRUE(is_login_page(post_with_body(
      demo.server, "/?mainmenu", "cgionly_authusername=default_admin&cgionly_authpassword=" + admin_digest)));
  EXPECT_TRUE(is_login_page(demo.get("/?mainmenu", "Cookie: authusername=default_admin; authtoken=" +
                                                        std::string(32, '0') + "\r\n")));
}

TEST(Passwords, WrongPasswordsSlowTheNextTriesFromTheirAddressAndAreLogged) {
  // The real schedule's start: three free tries, then one second, then two
  // (the whole schedule is run on a short unit in login_failures_test).
  demo_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  // A client that tries again soon whenever it is told to wait.
  int refused = 0;
  auto try_until_checked = [&](const std::string& password) {
    for (;;) {
      http_reply reply = log_in(demo.server, password);
      if (reply.status != 429) return reply;
      EXPECT_TRUE(told_to_wait(reply)) << reply.head << reply.body;
      EXPECT_TRUE(cookies_set(reply).empty());
      ++refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  using clock = std::chrono::steady_clock;
  auto first_sent = clock::now();
  for (int attempt = 1; attempt <= 4; ++attempt) {
    http_reply reply = try_until_checked("guess" + std::to_string(attempt));
    EXPECT_TRUE(is_login_page(reply)) << attempt;
    EXPECT_TRUE(cookies_set(reply).empty()) << attempt;
  }

  // Only the checked passwords are failures; a refused try tried nothing.
  std::string task_log = demo.server.read_data_file("TaskLog");
  EXPECT_EQ(count_occurrences(task_log, "\tLOGIN_FAILED\t"), 4) << task_log;
  EXPECT_EQ(count_occurrences(task_log, "\t127.0.0.1\t-\t-\tdefault_admin\t\n"), 4) << task_log;
  EXPECT_EQ(task_log.find("guess"), std::string::npos) << task_log;

  // A delay, not a lockout: the right password still gets in once its turn
  // comes, and its address starts afresh.
  http_reply right = try_until_checked("secret");
  auto all = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - first_sent).count();
  std::cout << "4 wrong passwords and the right one checked in " << all << " ms, " << refused
            << " tries refused before their turn\n";
  // No check comes before the delay after the failure before it: the
  // fourth waits a second, the fifth two.
  EXPECT_GE(all, 3000);
  EXPECT_GT(refused, 0);
  EXPECT_FALSE(is_login_page(right)) << right.body;
  EXPECT_EQ(cookies_set(right)["authusername"], "default_admin");
  EXPECT_EQ(demo.server.recorded_failures("127.0.0.1"), 0u);
}

TEST(Passwords, AViewingPasswordNeitherClearsNorDodgesTheAdministratorsSlowDown) {
  demo_server demo("", "config_view_statistics_password \"pw\"\n");
  ASSERT_TRUE(demo.started) << demo.server.log();
  seed_failures(demo.server, {"127.0.0.2", "127.0.0.3", "127.0.0.4"});
  auto view = [&](const std::string& password, const std::string& from) {
    return post_with_body(demo.server, "/?view+demo", "entered_config_password=" + password, "", from);
  };

  // The right viewing password gets in, but proves nothing about the
  // administrator's: the next guess at that still waits its turn.
  EXPECT_TRUE(shows_statistics(view("pw", "127.0.0.2")));
  http_reply next = log_in(demo.server, "guess", "127.0.0.2");
  EXPECT_TRUE(told_to_wait(next)) << next.status << " " << next.body.substr(0, 300);

  // The viewing field takes the administrator's password too, so a wrong
  // one there is a failure of the address like any other.
  EXPECT_FALSE(shows_statistics(view("guess", "127.0.0.3")));
  EXPECT_TRUE(told_to_wait(log_in(demo.server, "secret", "127.0.0.3")));
  EXPECT_TRUE(told_to_wait(view("pw", "127.0.0.3")));

  // The administrator's own password, in either field, clears the address.
  http_reply admin = view("secret", "127.0.0.4");
  EXPECT_EQ(cookies_set(admin)["authusername"], "default_admin") << admin.head;
  EXPECT_EQ(demo.server.recorded_failures("127.0.0.4"), 0u);
  EXPECT_EQ(demo.server.recorded_failures("127.0.0.2"), 9u);
}

TEST(Passwords, GuessesThatMustWaitAreRefusedAtOnceAndHoldUpNoOneElse) {
  demo_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  demo.server.write_file("WebServerRoot/x.gif", "GIF89a");
  // Twelve addresses each send two guesses side by side: one is checked
  // now, the other's turn is 30 s away. A new address sends eight: its
  // free tries are checked, then the delay begins for the rest.
  std::vector<std::string> attackers;
  for (int host = 2; host <= 13; ++host) attackers.push_back("127.0.0." + std::to_string(host));
  seed_failures(demo.server, attackers);
  const std::string newcomer = "127.0.0.14";

  std::vector<std::pair<std::string, std::future<http_reply>>> guesses;
  auto send_guesses = [&](const std::string& from, int count) {
    for (int guess = 0; guess < count; ++guess) {
      guesses.emplace_back(from, std::async(std::launch::async, [&demo, from, guess] {
                             return log_in(demo.server, "guess" + std::to_string(guess), from);
                           }));
    }
  };
  for (const std::string& from : attackers) send_guesses(from, 2);
  send_guesses(newcomer, 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Another address is not slowed by any of them, nor is a picture.
  http_reply admin = log_in(demo.server, "secret");
  EXPECT_EQ(cookies_set(admin)["authusername"], "default_admin") << admin.status;
  EXPECT_EQ(demo.get("/x.gif").body, "GIF89a");

  std::map<std::string, int> checked, told;
  for (auto& [from, guess] : guesses) {
    http_reply reply = guess.get();
    checked[from == newcomer ? "new" : "seeded"] += is_login_page(reply);
    told[from == newcomer ? "new" : "seeded"] += told_to_wait(reply);
  }
  EXPECT_EQ(checked["seeded"], 12);
  EXPECT_EQ(told["seeded"], 12);
  // Three free tries, and one more only if the machine took a whole delay
  // unit to start the others.
  EXPECT_EQ(checked["new"] + told["new"], 8);
  EXPECT_LE(checked["new"], 4);
}

TEST(Passwords, NoPasswordIsCheckedWithoutTheFailureRecord) {
  demo_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  // A file where the record's folder belongs: it cannot be opened, and
  // waiting will not change that. The page says so; the task log, which
  // the administrator reads, says what to remove.
  demo.server.write_file("IPC/FailedLogins", "");
  http_reply refused = log_in(demo.server, "secret");
  EXPECT_TRUE(cookies_set(refused).empty()) << refused.head;
  EXPECT_NE(refused.body.find("record of failed logins"), std::string::npos) << refused.body.substr(0, 2000);
  EXPECT_NE(refused.body.find("waiting will not change that"), std::string::npos) << refused.body.substr(0, 2000);
  EXPECT_EQ(refused.body.find("try again later"), std::string::npos) << refused.body.substr(0, 2000);
  const std::string task_log = demo.server.read_data_file("TaskLog");
  EXPECT_NE(task_log.find("Not a directory"), std::string::npos) << task_log;
  EXPECT_NE(task_log.find("remove " + demo.server.data_directory() + "IPC/FailedLogins, which the server"),
            std::string::npos)
      << task_log;

  std::filesystem::remove(demo.server.data_directory() + "IPC/FailedLogins");
  EXPECT_EQ(cookies_set(log_in(demo.server, "secret"))["authusername"], "default_admin");
}

// A start as another account (root, with sudo) leaves a record file that
// this one cannot open, or, as root, one that is not its own: it is
// replaced as a damaged one is, and the right password gets in.
TEST(Passwords, ARecordOfFailedLoginsOfAnotherAccountIsReplaced) {
  demo_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  demo.server.write_failed_logins({"127.0.0.5"}, 9, 30000);
  const std::string records = demo.server.data_directory() + "IPC/FailedLogins/Records";
  ASSERT_EQ(::chmod(records.c_str(), 0), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(records.c_str(), 4242, 4242), 0);
  }

  EXPECT_EQ(cookies_set(log_in(demo.server, "secret"))["authusername"], "default_admin");
  struct stat status {};
  ASSERT_EQ(::stat(records.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, ::geteuid());
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // Its records went with it, as a damaged file's do.
  EXPECT_FALSE(told_to_wait(log_in(demo.server, "secret", "127.0.0.5")));
}

// When other addresses' running waits fill the place of a new address in
// the record, it is told so (it sent no wrong password), and the refusal
// shows in the task log.
TEST(Passwords, AnAddressWithoutRoomInTheRecordIsToldWhyAndItIsLogged) {
  demo_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  std::vector<std::string> waiting;
  for (int n = 0; n < 40000; ++n) waiting.push_back("10.2." + std::to_string(n / 256) + "." + std::to_string(n % 256));
  demo.server.write_failed_logins(waiting, 9, 60000);

  http_reply refused = log_in(demo.server, "secret", "127.0.0.9");
  ASSERT_TRUE(told_to_wait(refused)) << refused.head;
  EXPECT_EQ(refused.body.find("came from your address"), std::string::npos) << refused.body;
  EXPECT_NE(refused.body.find("too many other addresses are waiting"), std::string::npos) << refused.body;
  std::string task_log = demo.server.read_data_file("TaskLog");
  size_t line = task_log.find("\tLOGIN_REFUSED\t");
  ASSERT_NE(line, std::string::npos) << task_log;
  EXPECT_NE(task_log.find("\t127.0.0.9\t-\t-\t\"record full\"", line), std::string::npos) << task_log;
}

TEST(Passwords, AttacksWithoutTheAdministratorsRightsChangeNothingOnDisk) {
  demo_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  auto admin = cookies_set(log_in(demo.server, "secret"));
  ASSERT_FALSE(admin["authtoken"].empty());
  auto replayed = admin;
  auto logged_out = cookies_set(log_in(demo.server, "secret"));
  demo.get("/?logout", cookie_header(logged_out));
  std::string marker = demo.server.data_directory() + "pfc-ran";
  auto before = demo.disk_state();

  struct attack {
    const char* what;
    std::string method, path, body, headers;
  };
  const std::vector<attack> attacks = {
      {"unauthenticated erase", "GET", "/?rfcf+demo+cm+cd", "", ""},
      {"unauthenticated update", "GET", "/?rfcf+demo+cm+ud", "", ""},
      {"viewer rebuild switched on in the query", "GET", "/?rfcf+demo+cm+cd+avtr+t+i+verifydbdelete", "", ""},
      {"erase prompt switched off in the query", "GET", "/?rfcf+demo+cm+cd+pbed+f", "", ""},
      {"protected option in form text", "POST", "/?view+demo", "pfc=touch%20" + marker, ""},
      {"global option in form text", "POST", "/", "i=chooseserverdir&th=127.0.0.1&cgionly_adminmenu=1", ""},
      {"option text spliced into a check box", "POST", "/",
       "cgionly_doChecksOptionNum=limit_to_checked_and_switch_to_view_1%20th%20127.0.0.1&cgionly_adminmenu=1", ""},
      {"forged form without the token", "POST", "/?rfcf+demo+cm+cd", "cgionly_scriptsubmit=",
       cookie_header(admin)},
      {"login cookie replayed after logout", "GET", "/?rfcf+demo+cm+cd", "", cookie_header(logged_out)},
      {"protected option with a replayed cookie", "GET", "/?rfcf+demo+cm+vs+th+127.0.0.1", "",
       cookie_header(logged_out)},
  };
  for (const attack& a : attacks) {
    http_reply reply = a.method == "GET" ? demo.get(a.path, a.headers)
                                         : post_with_body(demo.server, a.path, a.body, a.headers);
    // Refused with the login page or an error page.
    EXPECT_TRUE(reply.status == 200 || reply.status == 500) << a.what << " " << reply.status;
    EXPECT_EQ(reply.body.find("menuForm"), std::string::npos) << a.what;
  }
  EXPECT_EQ(demo.disk_state(), before);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The administrator's own login still works after all that.
  EXPECT_FALSE(is_login_page(demo.get("/?mainmenu", cookie_header(replayed))));
}

TEST(Passwords, AViewerSeesOnlyWhatTheStoredProfileAllows) {
  demo_server demo("", "config_view_statistics_password \"pw\"\n");
  ASSERT_TRUE(demo.started) << demo.server.log();
  EXPECT_FALSE(shows_statistics(demo.get("/?view+demo")));
  EXPECT_FALSE(shows_statistics(demo.get("/?rfcf+demo+cm+vs+cvsp+%22%22")));
  // The name a profile gives itself is not the profile that was read.
  EXPECT_FALSE(shows_statistics(demo.get("/?rfcf+demo+cm+vs+cn+other")));
  EXPECT_FALSE(shows_statistics(demo.get("/?rfcf+demo+rfcf+other+cm+vs")));

  http_reply wrong = post_with_body(demo.server, "/?view+demo", "entered_config_password=nope");
  EXPECT_FALSE(shows_statistics(wrong));
  EXPECT_NE(wrong.body.find("Authentication failed"), std::string::npos);

  http_reply right = post_with_body(demo.server, "/?view+demo", "entered_config_password=pw");
  EXPECT_TRUE(shows_statistics(right)) << right.body.substr(0, 2000);
  auto viewer = cookies_set(right);
  EXPECT_EQ(viewer["authusername"], "default_viewer");
  EXPECT_TRUE(shows_statistics(demo.get("/?view+demo", cookie_header(viewer))));
  // The temporary copy that report links name is the same profile.
  const std::string& data = demo.server.data_directory();
  std::string copy = "TempConfigs/" + std::to_string(std::time(nullptr)) + "/demo";
  demo.server.write_file(copy, demo_profile("demo", data + "access.log", "config_view_statistics_password \"pw\"\n"));
  EXPECT_TRUE(shows_statistics(demo.get("/?rfcf+" + data + copy + "+cm+vs", cookie_header(viewer))));
  EXPECT_FALSE(shows_statistics(demo.get("/?rfcf+" + data + copy + "+cm+vs")));
  // Unlocking one profile grants nothing else: no rebuild, no menu.
  auto before = demo.disk_state();
  demo.get("/?rfcf+demo+cm+ud", cookie_header(viewer));
  EXPECT_TRUE(is_login_page(demo.get("/?mainmenu", cookie_header(viewer))));
  EXPECT_EQ(demo.disk_state(), before);
}

// Require password ticked and no password stored: no reader gets the
// statistics, through the server as `make run` starts it and through CGI,
// also not through the temporary copy that the administrator's report
// links name; the administrator's password still lets in.
TEST(Passwords, AProfileThatRequiresAPasswordItLacksLetsNoReaderIn) {
  installed_program installed;
  web_server_harness server(installed);
  const std::string& data = server.data_directory();
  server.write_file("access.log", demo_log);
  server.write_file("Configs/demo", demo_profile("demo", data + "access.log", "require_password true\n"));
  server.write_file("DefaultConfig", server.read_data_file("DefaultConfig") + "statistics_server_directory \"" +
                                         data + "stats\"\n");
  std::string output;
  ASSERT_EQ(installed.run("", "-rfcf demo -cm create_database -v 0", output), 0) << output;
  web_server_harness::admin_login administrator;
  ASSERT_TRUE(server.start_logged_in(administrator)) << server.log();

  http_reply own = server.request("GET", "/?rfcf+demo+cm+vs", "Cookie: " + administrator.cookies + "\r\n");
  ASSERT_TRUE(shows_statistics(own)) << own.body.substr(0, 2000);
  std::smatch copy;
  ASSERT_TRUE(std::regex_search(own.body, copy, std::regex("rfcf\\+([^+\"]*TempConfigs[^+\"]*)\\+")));
  const std::string paths[] = {"/?view+demo", "/?rfcf+demo+cm+vs", "/?rfcf+" + copy[1].str() + "+cm+vs"};
  int guesser = 20;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    http_reply asked = server.get(path);
    EXPECT_FALSE(shows_statistics(asked));
    EXPECT_NE(asked.body.find("entered_config_password"), std::string::npos) << asked.body.substr(0, 2000);
    // Each guess from an address of its own, so that none waits for another's slow-down.
    for (const char* typed : {"entered_config_password=", "entered_config_password=anything"}) {
      http_reply guessed = post_with_body(server, path, typed, "", "127.0.0." + std::to_string(guesser++));
      EXPECT_FALSE(shows_statistics(guessed)) << typed;
      EXPECT_NE(guessed.body.find("entered_config_password"), std::string::npos) << guessed.body.substr(0, 2000);
    }
  }
  http_reply administrators = post_with_body(server, "/?view+demo", "entered_config_password=secret");
  EXPECT_TRUE(shows_statistics(administrators)) << administrators.body.substr(0, 2000);

  auto cgi = [&](const std::string& query) {
    http_reply reply;
    reply.body = command_output("cd " + data + " && VADUDERURIRINFODIR=" + data +
                                " HTTP_HOST=127.0.0.1 REMOTE_ADDR=127.0.0.9 QUERY_STRING='" + query + "' " +
                                installed.file(installed_program::program) + " </dev/null");
    return reply;
  };
  http_reply through_cgi = cgi("rfcf+demo+cm+vs");
  EXPECT_FALSE(shows_statistics(through_cgi));
  EXPECT_NE(through_cgi.body.find("entered_config_password"), std::string::npos) << through_cgi.body.substr(0, 2000);
}

TEST(Passwords, TheExternalProgramGetsTheNameAsOneArgumentAndListsTheProfiles) {
  scratch_folder scripts;
  std::string script = scripts.file("auth.sh");
  std::string seen = scripts.file("seen");
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > " << seen
                        << "\n[ \"$1\" = \"bob smith\" ] && echo demo || echo \"*FAILED*\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  demo_server demo("authentication_command_line \"" + script + "\"\n");
  ASSERT_TRUE(demo.started) << demo.server.log();

  http_reply form = demo.get("/?mainmenu");
  EXPECT_NE(form.body.find("type=\"text\" name=\"cgionly_authentication_username\""), std::string::npos);
  http_reply bob = post_with_body(demo.server, "/",
                                  "i=authenticate&ip=authenticate&cgionly_authentication_username=bob+smith&"
                                  "cgionly_authentication_password=a%27b%22%3Bc&finish=Log+In");
  EXPECT_EQ(web_server_harness::read_file(seen), "bob smith|a'b\";c");
  auto cookies = cookies_set(bob);
  ASSERT_FALSE(cookies["authtoken"].empty()) << bob.head << bob.body;
  EXPECT_TRUE(shows_statistics(demo.get("/?view+demo", cookie_header(cookies))));
  EXPECT_NE(demo.get("/?view+other", cookie_header(cookies)).body.find("permission to use the other"),
            std::string::npos);
  EXPECT_EQ(demo.get("/?mainmenu", cookie_header(cookies)).body.find("menuForm"), std::string::npos);

  http_reply eve = post_with_body(demo.server, "/",
                                  "i=authenticate&ip=authenticate&cgionly_authentication_username=eve&"
                                  "cgionly_authentication_password=x&finish=Log+In");
  EXPECT_TRUE(is_login_page(eve));
  EXPECT_NE(eve.body.find("Authentication failed"), std::string::npos);
}

TEST(Passwords, TrustedHostsMatchTheNumericAddress) {
  struct trust_case {
    const char* entries;
    const char* client;
    bool trusted;
  };
  const trust_case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"10.0.0.1 127.0.0.1", "127.0.0.1", true},
      {"127.0.0.10", "127.0.0.1", false},
      {"27.0.0.1", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.10", false},
      {"", "127.0.0.1", false},
      // A name counts only when it resolves back to the client's address.
      {".example.invalid", "192.0.2.7", false},
      {"192.0.2.7.example.invalid", "192.0.2.7", false},
      {"::1", "::1", true},
  };
  for (const auto& c : cases) {
    server_run r;
    r.run->cgi_mode = true;
    r.run->source_ip = c.client;
    r.config->trusted_hosts = c.entries;
    EXPECT_EQ(is_trusted_host(r.ctx.get()), c.trusted) << c.entries << " / " << c.client;
  }
}

TEST(Passwords, ATrustedHostNeedsNoLoginButItsFormsNeedTheToken) {
  demo_server demo("trusted_hosts \"127.0.0.1\"\n");
  ASSERT_TRUE(demo.started) << demo.server.log();
  http_reply menu = demo.get("/?mainmenu");
  EXPECT_FALSE(is_login_page(menu));
  auto before = demo.disk_state();
  post_with_body(demo.server, "/?rfcf+demo+cm+cd", "cgionly_scriptsubmit=", cookie_header(cookies_set(menu)));
  EXPECT_EQ(demo.disk_state(), before);
}

TEST(Passwords, TheFirstPasswordIsChosenTwiceAndStoredAsADigest) {
  demo_server demo("", "", false);
  ASSERT_TRUE(demo.started) << demo.server.log();
  http_reply ask = demo.get("/");
  EXPECT_NE(ask.body.find("name=\"password1\""), std::string::npos) << ask.body;
  EXPECT_NE(ask.body.find("name=\"password2\""), std::string::npos);

  http_reply differ = post_with_body(demo.server, "/", "i=choosepassword&ip=choosepassword&password1=a&password2=b");
  EXPECT_NE(differ.body.find("did not match"), std::string::npos) << differ.body;
  EXPECT_FALSE(std::filesystem::exists(demo.server.data_directory() + "AdminPassword"));

  http_reply chosen = post_with_body(demo.server, "/",
                                     "i=choosepassword&ip=choosepassword&password1=s3cret&password2=s3cret&finish=x");
  std::string path = demo.server.data_directory() + "AdminPassword";
  EXPECT_EQ(demo.server.read_data_file("AdminPassword"), md5_hex_sstring(sstring("s3cret")).str());
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  auto cookies = cookies_set(chosen);
  EXPECT_EQ(cookies["authusername"], "default_admin");
  EXPECT_FALSE(is_login_page(demo.get("/?mainmenu", cookie_header(cookies))));
  // Once chosen, it is not chosen again.
  post_with_body(demo.server, "/", "i=choosepassword&ip=choosepassword&password1=x&password2=x&finish=x");
  EXPECT_EQ(demo.server.read_data_file("AdminPassword"), md5_hex_sstring(sstring("s3cret")).str());
}

TEST(Passwords, TheFirstPasswordIsNotTakenFromAnotherMachine) {
  scratch_folder data;
  std::filesystem::create_directories(data.path + "/stats");
  std::ofstream(data.path + "/DefaultConfig") << "statistics_server_directory \"" << data.path << "/stats\"\n";
  std::string output;
  std::string environment = "VADUDERURIRINFODIR=" + data.path + " HTTP_HOST=h.example REMOTE_ADDR=192.0.2.7 " +
                            "REMOTE_HOST=localhost QUERY_STRING=mainmenu";
  run_program_in(data.path, environment, "", output);
  EXPECT_NE(output.find("only be chosen from a browser on the server"), std::string::npos) << output;
  EXPECT_EQ(output.find("name=\"password1\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(data.path + "/AdminPassword"));
}

TEST(Passwords, AnAdministratorsPostKeepsItsRightsOnlyWithTheFormToken) {
  demo_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  auto cookies = cookies_set(log_in(demo.server, "secret"));
  ASSERT_FALSE(cookies["authtoken"].empty());
  // The token every form of this login carries.
  std::smatch field;
  std::string menu = demo.get("/?mainmenu", cookie_header(cookies)).body;
  ASSERT_TRUE(std::regex_search(menu, field, std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]{32})\"")));
  std::string form_token = field[1];

  EXPECT_TRUE(is_login_page(post_with_body(demo.server, "/?mainmenu", "cgionly_scriptsubmit=", cookie_header(cookies))));
  EXPECT_TRUE(is_login_page(post_with_body(demo.server, "/?mainmenu", "cgionly_form_token=" + std::string(32, 'a'),
                                           cookie_header(cookies))));
  EXPECT_FALSE(is_login_page(
      post_with_body(demo.server, "/?mainmenu", "cgionly_form_token=" + form_token, cookie_header(cookies))));
  // The token alone, without the login it belongs to, is nothing.
  EXPECT_TRUE(is_login_page(post_with_body(demo.server, "/?mainmenu", "cgionly_form_token=" + form_token)));
}

TEST(Passwords, ExtraHeaderLinesCannotBeSplitByTheirValues) {
  server_run r;
  add_extra_response_header(r.ctx.get(), sstring("Refresh: 0; URL=http://example.invalid/\r\nSet-Cookie: evil=1"));
  EXPECT_EQ(count_occurrences(r.ctx->extra_response_headers.str(), "\n"), 1);
  EXPECT_EQ(r.ctx->extra_response_headers.str().find("\nSet-Cookie"), std::string::npos);
}

TEST(Passwords, NothingAnotherAccountOfTheMachineSeesLogsIn) {
  demo_server demo("", "config_view_statistics_password \"pw\"\n");
  ASSERT_TRUE(demo.started) << demo.server.log();
  http_reply admin_login =
      post_with_body(demo.server, "/?mainmenu",
                     "cgionly_authentication_username=default_admin&cgionly_authentication_password=secret&"
                     "cgionly_savepasswordcookie=true");
  auto admin = cookies_set(admin_login);
  ASSERT_FALSE(admin["authtoken"].empty()) << admin_login.head;
  ASSERT_FALSE(admin["loganalyzersavedpassword"].empty()) << admin_login.head;
  std::smatch field;
  std::string menu = demo.get("/?mainmenu", cookie_header(admin)).body;
  ASSERT_TRUE(std::regex_search(menu, field, std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]{32})\"")));
  const std::string form_token = field[1];
  auto viewer = cookies_set(post_with_body(demo.server, "/?view+demo", "entered_config_password=pw"));
  ASSERT_FALSE(viewer["authtoken"].empty());
  // A build from the browser leaves the files of its task.
  demo.get("/?rfcf+demo+cm+ud", cookie_header(admin));

  const std::string seen = seen_by_another_account(demo.server.data_directory());
  ASSERT_NE(seen.find("Configs"), std::string::npos) << seen.substr(0, 2000);
  for (const std::string& secret : {admin["authtoken"], viewer["authtoken"], admin["loganalyzersavedpassword"],
                                    form_token, admin_digest}) {
    EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
  }
  // Whatever looks like a token there logs nobody in.
  std::set<std::string> candidates;
  std::regex token("[0-9a-f]{32}");
  for (std::sregex_iterator it(seen.begin(), seen.end(), token), end; it != end; ++it) candidates.insert(it->str());
  for (const std::string& candidate : candidates) {
    http_reply reply = demo.get("/?mainmenu", "Cookie: authusername=default_admin; authtoken=" + candidate + "\r\n");
    EXPECT_TRUE(is_login_page(reply)) << candidate;
  }
  // Nor is anything of the logins, the tokens or the passwords open to it.
  struct stat status {};
  for (const char* folder : {"IPC", "IPC/Sessions", "SavedLogins", "IPC/FailedLogins"}) {
    ASSERT_EQ(::stat((demo.server.data_directory() + folder).c_str(), &status), 0) << folder;
    EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
  }
}

TEST(Passwords, TheLoginFilesOfAnOlderVersionGrantNothingAndAreMadePrivate) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  // An older version's data directory: the folder IPC open to everyone, a
  // login's file named by its token, every failed login in one file, or a
  // file per address named by its digest.
  const std::string old_token = "0123456789abcdef0123456789abcdef";
  server.write_file("AdminPassword", admin_digest);
  server.write_file("IPC/Session-" + old_token, "1\ndefault_admin\nfedcba9876543210fedcba9876543210\n" +
                                                    std::to_string(std::time(nullptr)) + "\n");
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  server.write_file("IPC/LoginFailures",
                    "127.0.0.5 9 " + std::to_string(now) + " " + std::to_string(now + 30000) + "\n");
  const std::string per_address = "IPC/FailedLogins/" + md5_hex_sstring(sstring("127.0.0.6")).str();
  server.write_file(per_address, "127.0.0.6 9 " + std::to_string(now) + " " + std::to_string(now + 30000) + " 0\n");
  std::filesystem::create_directories(data + "SavedLogins");
  ::chmod((data + "IPC").c_str(), 01755);
  ::chmod((data + "SavedLogins").c_str(), 0755);
  ::chmod((data + "AdminPassword").c_str(), 0644);
  ASSERT_TRUE(server.start()) << server.log();

  EXPECT_TRUE(is_login_page(
      server.request("GET", "/?mainmenu", "Cookie: authusername=default_admin; authtoken=" + old_token + "\r\n")));
  struct stat status {};
  for (const auto& [name, mode] : std::vector<std::pair<std::string, unsigned>>{
           {"IPC", 0700u}, {"SavedLogins", 0700u}, {"AdminPassword", 0600u}}) {
    ASSERT_EQ(::stat((data + name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_mode & 07777, mode) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(data + "IPC/Session-" + old_token));
  // The old record still counts: its address waits its turn.
  EXPECT_TRUE(told_to_wait(log_in(server, "secret", "127.0.0.5")));
  EXPECT_TRUE(told_to_wait(log_in(server, "secret", "127.0.0.6")));
  EXPECT_FALSE(std::filesystem::exists(data + "IPC/LoginFailures"));
  EXPECT_FALSE(std::filesystem::exists(data + per_address));
}

TEST(Passwords, EveryPasswordOfARequestCountsAndAWrongOneEndsItsChecks) {
  demo_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  // A wrong password in one field, the right one in the other: the wrong
  // one counts, and the right one is not even checked.
  http_reply both = post_with_body(demo.server, "/?mainmenu",
                                   "password1=wrong&cgionly_authentication_username=default_admin&"
                                   "cgionly_authentication_password=secret");
  EXPECT_TRUE(cookies_set(both)["authtoken"].empty()) << both.head;
  EXPECT_TRUE(is_login_page(both));
  EXPECT_EQ(count_occurrences(demo.server.read_data_file("TaskLog"), "\tLOGIN_FAILED\t"), 1);
  EXPECT_EQ(demo.server.recorded_failures("127.0.0.1"), 1u);

  // An address whose turn has come gets one check, not two.
  seed_failures(demo.server, {"127.0.0.7"});
  http_reply seeded = post_with_body(demo.server, "/?mainmenu",
                                     "password1=wrong&cgionly_authentication_username=default_admin&"
                                     "cgionly_authentication_password=secret",
                                     "", "127.0.0.7");
  EXPECT_TRUE(cookies_set(seeded)["authtoken"].empty());
  EXPECT_TRUE(told_to_wait(log_in(demo.server, "secret", "127.0.0.7")));
}

TEST(Passwords, AFloodOfTriesBeforeTheirTurnShowsInTheTaskLogOnceAMinute) {
  demo_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  const std::string attacker = "127.0.0.8";
  // Three free wrong tries; the next turn is a second away.
  for (int guess = 0; guess < 3; ++guess) EXPECT_TRUE(is_login_page(log_in(demo.server, "guess", attacker)));
  int refused = 0;
  for (int guess = 0; guess < 20; ++guess) refused += told_to_wait(log_in(demo.server, "guess", attacker));
  EXPECT_GT(refused, 0);
  std::string task_log = demo.server.read_data_file("TaskLog");
  EXPECT_EQ(count_occurrences(task_log, "\tLOGIN_REFUSED\t"), 1) << task_log;
  EXPECT_NE(task_log.find("\t" + attacker + "\t", task_log.find("\tLOGIN_REFUSED\t")), std::string::npos);
}
