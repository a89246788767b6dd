// The preferences file: created on a first start, read as the third layer
// of options without ever choosing an action, older files taken over, and
// failures to save reported when the administrator saves.
#include <gtest/gtest.h>

#include <string>

#include "admin/preferences.h"
#include "config/config_test_support.h"
#include "config/profile_test_support.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"

namespace {

// A run whose data directory is found by the search: the scratch folder
// through VADUDERURIRINFODIR, with the program's folder as the current one.
struct preferences_run : configured_run {
  explicit preferences_run(const data_directory& d)
      : variable("VADUDERURIRINFODIR", d.folder.path.c_str()), folder(program_folder.path) {}
  bool load() {
    load_preferences(ctx.get());
    return !has_error(ctx.get());
  }
  environment_setting variable;
  scratch_folder program_folder;
  working_directory folder;
};

}  // namespace

TEST(Preferences, AFirstStartCreatesThePreferencesFile) {
  data_directory d;
  preferences_run first(d);
  ASSERT_TRUE(first.load()) << first.error_text();
  ASSERT_TRUE(d.exists("DefaultConfig"));
  EXPECT_EQ(d.mode("DefaultConfig"), 0600);
  std::string text = d.read("DefaultConfig");
  EXPECT_NE(text.find("\nweb_server_port 8987 \n"), std::string::npos);
  EXPECT_EQ(text.find("\nview_info "), std::string::npos);

  d.write("DefaultConfig", text + "\nweb_server_port 8100\n");
  preferences_run second(d);
  ASSERT_TRUE(second.load()) << second.error_text();
  EXPECT_EQ(second.int_option("web_server_port"), 8100);
}

TEST(Preferences, ThePreferencesNeverChooseAnActionOrInterviewPage) {
  data_directory d;
  d.write("DefaultConfig", "cm update_database i chooseserverdir ip sd ssd /srv/stats/ ssu /stats/\n");
  preferences_run r(d);
  ASSERT_TRUE(r.load()) << r.error_text();
  EXPECT_EQ(r.text_option("configuration_mode"), "");
  EXPECT_EQ(r.text_option("interview"), "");
  EXPECT_EQ(r.text_option("interview_page"), "");
  EXPECT_EQ(r.config->statistics_server_path, "/srv/stats/");
  EXPECT_EQ(r.config->statistics_server_url_path, "/stats/");

  d.write("DefaultConfig", "web_server_port nonsense\n");
  preferences_run broken(d);
  EXPECT_FALSE(broken.load());
  EXPECT_EQ(broken.error_text(), "{ERROR_UNEXPECTED_CONFIG_TOKEN}");
}

TEST(Preferences, OlderPreferencesFilesAreTakenOver) {
  {
    data_directory d;
    d.write("VarneltDefaultConfig", "web_server_port 8200\n");
    preferences_run r(d);
    ASSERT_TRUE(r.load()) << r.error_text();
    EXPECT_EQ(r.int_option("web_server_port"), 8200);
    EXPECT_TRUE(d.exists("DefaultConfig"));
    EXPECT_FALSE(d.exists("VarneltDefaultConfig"));
  }
  {
    data_directory d;
    preferences_run r(d);
    std::ofstream(r.program_folder.file("VarneltPrefs")) << "/old/data\r\nignored\n/srv/my stats\nhttp://host/my stats/\n";
    std::ofstream(r.program_folder.file("ccsecurity")) << "/x\nignored\n/ccsecurity/dir\nhttp://cc/\n";
    ASSERT_TRUE(r.load()) << r.error_text();
    EXPECT_EQ(r.text_option("statistics_server_directory"), "/srv/my stats");
    EXPECT_EQ(r.text_option("statistics_server_url"), "http://host/my stats/");
    EXPECT_EQ(r.text_option("log_analysis_info_directory"), d.folder.path + "/");
    EXPECT_EQ(info_directory(), d.folder.path + "/");
    // An older file is taken over on every start until preferences are saved.
    EXPECT_FALSE(d.exists("DefaultConfig"));
  }
  {
    data_directory d;
    preferences_run r(d);
    std::ofstream(r.program_folder.file("VarneltPrefs")) << "/old/data\nignored\n";
    EXPECT_FALSE(r.load());
    EXPECT_EQ(r.error_text(), "{ERROR_INTERNAL_MISC}");
  }
}

TEST(Preferences, SavingReportsAPathThatCannotBeWrittenUnlessAutomatic) {
  data_directory d;
  configured_run r;
  save_preferences(r.ctx.get(), sstring(d.file("Missing/DefaultConfig")), true);
  EXPECT_FALSE(has_error(r.ctx.get())) << r.error_text();
  save_preferences(r.ctx.get(), sstring(d.file("Missing/DefaultConfig")), false);
  EXPECT_EQ(r.error_text(), "{ERROR_WRITE_FILE}");
  EXPECT_EQ(r.param(1), d.file("Missing/DefaultConfig"));
  r.clear_error();

  save_preferences(r.ctx.get(), default_config_path(), false);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(d.mode("DefaultConfig"), 0600);
  EXPECT_EQ(r.ctx->creation_permissions, -1);
}
