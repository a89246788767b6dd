#include "logsource/log_source_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "log_source_fixtures.h"
#include "logsource/ftp_log_source.h"
#include "logsource/http_log_source.h"
#include "logsource/log_source.h"
#include "logsource/multiple_log_source.h"

namespace {

const char* const five_sources =
    "/var/log/x/*.log,recurse\n"
    "`printf 'a\\nb\\n'`\n"
    "stdin\n"
    "ftp://user:pw@host:2121/a/b.log\n"
    "http://host/logs/access.log";

// A run whose data directory (where stored passwords live) is a scratch folder.
struct list_run : log_source_run {
  list_run() { set_info_directory(sstring(data.path + "/")); }
  ~list_run() { set_info_directory(""); }
  std::vector<log_source_info*>& list() { return config->log_sources; }
  scratch_folder data;
};

}  // namespace

TEST(LogSourceList, TextFormOfFiveKinds) {
  list_run t;
  read_log_source_list_text(t.ctx.get(), five_sources);
  ASSERT_EQ(t.list().size(), 5u);
  EXPECT_EQ(t.list()[0]->type, "local");
  EXPECT_EQ(t.list()[0]->pathname, "/var/log/x/*.log");
  EXPECT_TRUE(t.list()[0]->recurse);
  EXPECT_EQ(t.list()[1]->type, "command");
  EXPECT_EQ(t.list()[1]->command, "printf 'a\\nb\\n'");
  EXPECT_EQ(t.list()[2]->type, "stdin");

  log_source_info& ftp = *t.list()[3];
  EXPECT_EQ(ftp.type, "ftp");
  EXPECT_EQ(ftp.hostname, "host:2121");
  EXPECT_EQ(ftp.username, "user");
  EXPECT_EQ(ftp.password, "pw");
  sstring directory, pattern;
  split_remote_pathname(ftp.pathname, directory, pattern);
  EXPECT_EQ(directory, "a");
  EXPECT_EQ(pattern, "b.log");

  EXPECT_EQ(t.list()[4]->type, "http");
  EXPECT_EQ(t.list()[4]->hostname, "host");
  EXPECT_EQ(t.list()[4]->pathname, "/logs/access.log");
}

TEST(LogSourceList, FtpPasswordIsStoredApartAndReadBack) {
  list_run t;
  read_log_source_list_text(t.ctx.get(), five_sources);
  sstring text = format_log_source_list(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(text.find(":pw@"), -1);
  EXPECT_NE(text.find("ftp://user:{stored:"), -1);
  std::string credentials = t.data.file("LogSourceCredentials");
  EXPECT_EQ(mode_of(credentials), 0600);
  EXPECT_NE(slurp(credentials).find("\tpw\n"), std::string::npos);

  // Writing again reuses the reference; reading it back restores the password.
  EXPECT_EQ(format_log_source_list(t.ctx.get()), text);
  read_log_source_list_text(t.ctx.get(), text);
  ASSERT_EQ(t.list().size(), 5u);
  EXPECT_EQ(t.list()[3]->password, "pw");
  EXPECT_EQ(format_log_source_list(t.ctx.get()), text);
  EXPECT_EQ(text.substr(0, text.find("ftp://")),
            "/var/log/x/*.log,recurse\n`printf 'a\\nb\\n'`\nstdin\n");
  EXPECT_EQ(text.substr_from(text.rfind("\n") + 1), "http://host/logs/access.log");

  // A new password gets a new reference, replacing the old entry.
  t.list()[3]->set_field(t.ctx.get(), "password", "pw2", -1);
  sstring changed = format_log_source_list(t.ctx.get());
  EXPECT_NE(changed, text);
  EXPECT_EQ(slurp(credentials).find("\tpw\n"), std::string::npos);
}

TEST(LogSourceList, UrlForms) {
  struct url_case {
    const char* url;
    const char* type;
    const char* hostname;
    const char* username;
    const char* password;
    const char* pathname;
  };
  const url_case cases[] = {
      {"ftp://host", "ftp", "host", "ftp", "quilbex@", "logs/*"},
      {"FTP://u:p@host/x.log", "ftp", "host", "u", "p", "x.log"},  // any case of the scheme
      {"ftp://me@example.org@host/x", "ftp", "host", "ftp", "me@example.org", "x"},
      {"ftp://dom/user:p@host/d/x.log", "ftp", "host", "dom/user", "p", "d/x.log"},
      {"http://host", "http", "host", "ftp", "quilbex@", "/logs/*"},
      {"Http://host:8080/a/b.log", "http", "host:8080", "ftp", "quilbex@", "/a/b.log"},
  };
  list_run t;
  for (const url_case& test : cases) {
    log_source_info description;
    description.parse_url(t.ctx.get(), test.url);
    ASSERT_FALSE(has_error(t.ctx.get())) << test.url;
    EXPECT_EQ(description.type, test.type) << test.url;
    EXPECT_EQ(description.hostname, test.hostname) << test.url;
    EXPECT_EQ(description.username, test.username) << test.url;
    EXPECT_EQ(description.password, test.password) << test.url;
    EXPECT_EQ(description.pathname, test.pathname) << test.url;
  }
}

TEST(LogSourceList, UnknownProtocolNeverShowsThePassword) {
  list_run t;
  log_source_info description;
  description.parse_url(t.ctx.get(), "sftp://user:secret@host/a.log");
  EXPECT_EQ(t.error_text(), "Unknown protocol in URL: sftp://user:***@host/a.log");
  EXPECT_EQ(mask_url_user_info("ftp://secret@host/x"), "ftp://***@host/x");
  EXPECT_EQ(mask_url_user_info("ftp://host/x"), "ftp://host/x");
}

TEST(LogSourceList, HttpUserInformationIsNotKept) {
  list_run t;
  read_log_source_list_text(t.ctx.get(), "http://u:pw@host/a.log");
  EXPECT_EQ(format_log_source_list(t.ctx.get()), "http://host/a.log");
  t.list()[0]->hostname = "http://u:pw@other/b.log";
  EXPECT_EQ(format_log_source_list(t.ctx.get()), "http://other/b.log");
}

TEST(LogSourceList, FlagWordsAnywhereAndOtherLines) {
  list_run t;
  read_log_source_list_text(t.ctx.get(), "/logs/a,regexp,recurse/*.log,expanded\r\n\n`cat C:\\x y`\n");
  ASSERT_EQ(t.list().size(), 2u);
  EXPECT_EQ(t.list()[0]->pathname, "/logs/a/*.log");
  EXPECT_TRUE(t.list()[0]->regexp && t.list()[0]->recurse && t.list()[0]->expanded);
  EXPECT_EQ(t.list()[1]->command, "cat C:\\x y");
  EXPECT_EQ(format_log_source_list(t.ctx.get()), "/logs/a/*.log,expanded,regexp,recurse\n`cat C:\\x y`");

  read_log_source_list_text(t.ctx.get(), "");
  ASSERT_EQ(t.list().size(), 1u);
  EXPECT_EQ(t.list()[0]->type, "local");
  EXPECT_EQ(t.list()[0]->pathname, "");
}

TEST(LogSourceList, OptionTextReadsAndWritesTheList) {
  list_run t;
  build_option_table(t.ctx.get());
  sstring list = "/logs/*.log\n`echo \"#1 %41\"`\nstdin";
  t.list().push_back(new log_source_info());
  read_log_source_list_text(t.ctx.get(), list);
  sstring statement = write_log_source_section(t.ctx.get(), false);
  ASSERT_TRUE(statement.has_prefix("log_source_url "));

  clear_log_source_list(t.ctx.get());
  execute_config_text(t.ctx.get(), statement, "test", source_profile);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(format_log_source_list(t.ctx.get()), list);
  EXPECT_EQ(t.list()[1]->command, "echo \"#1 %41\"");

  // The defaults and the catalog scans read the option without changing the list.
  execute_config_text(t.ctx.get(), "lsu \"/other/*\"", "defaults", source_defaults);
  EXPECT_EQ(format_log_source_list(t.ctx.get()), list);
}

TEST(LogSourceList, EditorFieldsAndCell) {
  list_run t;
  read_log_source_list_text(t.ctx.get(), "/logs/*\nftp://u:pw@host/x");
  log_source_info& local = *t.list()[0];
  // The select posts the type's label.
  local.set_field(t.ctx.get(), "type", get_language_text(t.ctx.get(), "LOG_SOURCE_TYPE_command"), -1);
  EXPECT_EQ(local.type, "command");
  local.set_field(t.ctx.get(), "type", "no such label", -1);
  EXPECT_EQ(local.type, "command");
  local.type = "local";
  local.set_field(t.ctx.get(), "recurse", "false", -1);
  local.set_field(t.ctx.get(), "recurse", "true", -1);
  EXPECT_TRUE(local.recurse);
  t.list()[1]->set_field(t.ctx.get(), "password", "", -1);
  EXPECT_EQ(t.list()[1]->password, "pw");

  // Stored values cannot break out of the page or reach the template expander.
  local.pathname = "/x/\"><script>{PARAM1}%22";
  local.expanded = true;
  sstring cell = local.editor_cell_text(t.ctx.get(), 0, 2);
  EXPECT_NE(cell.find("value=\"/x/&quot;&gt;&lt;script&gt;&#123;PARAM1&#125;&#37;22\""), -1) << cell;
  EXPECT_EQ(cell.find("<script>"), -1);
  EXPECT_NE(cell.find("{LOG_SOURCE_PATHNAME_LABEL}"), -1);
  EXPECT_NE(cell.find("name=\"treevar_logsource_recurse_0\" value=\"true\" checked"), -1);

  // The summary of the sources is plain text, for the task log, the console
  // and the mail; a page escapes it where it shows it.
  std::string summary = log_sources_summary(t.ctx.get()).str();
  EXPECT_EQ(summary.rfind("Log file(s) at /x/\"><script>{PARAM1}%22 on local disk; ", 0), 0u) << summary;

  sstring ftp_cell = t.list()[1]->editor_cell_text(t.ctx.get(), 1, 2);
  EXPECT_EQ(ftp_cell, "</td><td><b>{LOG_SOURCE_DESCRIPTION_ftp}</b>\n</td></tr>\n");
  EXPECT_EQ(param(t.ctx.get(), 2), "host");
  t.list()[1]->expanded = true;
  ftp_cell = t.list()[1]->editor_cell_text(t.ctx.get(), 1, 2);
  EXPECT_EQ(ftp_cell.find("pw"), -1);
  EXPECT_NE(ftp_cell.find("type=\"password\""), -1);
}

TEST(LogSourceList, SourcesMadeFromTheList) {
  list_run t;
  read_log_source_list_text(t.ctx.get(), "ftp://u:p@host:2121/logs/x*.log\nhttp://host:8080/y\nftp://host/x");
  std::unique_ptr<log_source> ftp(t.list()[0]->create_source(t.ctx.get(), false));
  auto* ftp_source = dynamic_cast<ftp_log_source*>(ftp.get());
  ASSERT_TRUE(ftp_source) << t.error_text();
  EXPECT_EQ(ftp_source->host_name, "host:2121");
  EXPECT_EQ(ftp_source->user_name, "u");
  EXPECT_EQ(ftp_source->directory, "logs");
  EXPECT_EQ(ftp_source->pattern_expression, "^x.*\\.log$");
  std::unique_ptr<log_source> http(t.list()[1]->create_source(t.ctx.get(), false));
  auto* http_source = dynamic_cast<http_log_source*>(http.get());
  ASSERT_TRUE(http_source);
  EXPECT_EQ(http_source->host_name, "host:8080");
  EXPECT_EQ(http_source->path, "/y");
  std::unique_ptr<log_source> bare(t.list()[2]->create_source(t.ctx.get(), false));
  ASSERT_TRUE(dynamic_cast<ftp_log_source*>(bare.get()));
  EXPECT_EQ(static_cast<ftp_log_source&>(*bare).directory, ".");
  EXPECT_TRUE(static_cast<ftp_log_source&>(*bare).literal_name);

  read_log_source_list_text(t.ctx.get(), "/a/*\n`true`");
  t.config->use_regular_expressions_for_log_source = true;
  apply_log_source_options(t.ctx.get());
  EXPECT_TRUE(t.list()[0]->regexp);
  replace_in_log_sources(t.ctx.get(), "/a/", "/b/");
  EXPECT_EQ(t.list()[0]->pathname, "/b/*");
  std::unique_ptr<log_source> source(create_log_source(t.ctx.get(), false, ""));
  ASSERT_TRUE(source);
  EXPECT_EQ(static_cast<multiple_log_source&>(*source).sources.size(), 2u);
}
