/*
 * Checks the step from parsed options to the plain members that the rest of the program reads.
 * Option text is executed into the option table first, then copied into the config and database
 * records, and the path tests go on to derive directories and URLs from it. Executing options
 * makes an earlier copy out of date, which flat_copy_current tracks. The locking and threading
 * switches belong to the whole process, so the tests that change them set them back at the end.
 */
#include "config/post_config_copy.h"
#include "core/pi_lock_file.h"

#include <gtest/gtest.h>

#include "config_test_support.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/thread_lock.h"
#include "profile_test_support.h"

TEST(FlatCopy, VerboseLettersAndPresets) {
  struct verbose_case {
    const char* text;
    uint32_t flags;
  };
  // Letters add their bits: egb gives 0x806, and a further h adds 0x40000. A leading digit selects
  // a preset, so "1" equals egb, and the letters after the 7 in "7xyz" are ignored without an
  // error.
  const verbose_case cases[] = {
      {"egb", 0x806},        {"1", 0x806},         {"7xyz", 0x17fff},   {"egbh", 0x40806},
      {"", 0},               {"0", 0x4},           {"dD", 0xc0},        {"nNo", 0x26000},
      {"4", 0x10000 | 0x4 | 0x800 | 0x2 | 0x8 | 0x10 | 0x40 | 0x100},
  };
  for (const verbose_case& c : cases) {
    test_run t;
    EXPECT_EQ(parse_verbose_letters(t.ctx.get(), c.text), c.flags) << c.text;
    EXPECT_FALSE(has_error(t.ctx.get())) << c.text;
  }
}

// The copy runs in steps and an error ends it partway, so members of earlier steps are new while
// later ones keep the values of the previous copy.
TEST(FlatCopy, UnknownVerboseLetterStopsTheCopy) {
  configured_run r;
  copy_options_to_config_struct(r.ctx.get());
  ASSERT_TRUE(r.config->flat_copy_current);
  ASSERT_TRUE(r.execute("verbose egbX dlgw 999 session_timeout 77", source_command_line));
  // Executing options has already cleared the mark; the failed copy below must not set it again.
  EXPECT_FALSE(r.config->flat_copy_current);
  copy_options_to_config_struct(r.ctx.get());
  EXPECT_EQ(r.error_text(), "Unknown verbose option: X valid options are egbwfpidDslamnNto");
  EXPECT_FALSE(r.config->flat_copy_current);
  // The letters before X had been read by then, and their flags stay.
  EXPECT_EQ(r.config->verbose, 0x806u);               // kept
  EXPECT_EQ(r.config->session_timeout, 77);           // step 2 ran
  // The 999 has reached the option table, but the member still holds 400 from the first copy.
  EXPECT_EQ(r.config->date_line_graph_width, 400);    // step 4 did not
}

// Mixes options given here with defaults. The colors, the port and the paths come from the
// defaults, while 1M becomes 1048576 and the -2 lands in the second component of the light
// direction.
TEST(FlatCopy, MembersTakeTheOptionValues) {
  configured_run r;
  ASSERT_TRUE(r.execute("lock_databases_when_in_use false nds 12 ddwbs 1M ps true referrer ldv 1 -2 3",
                        source_command_line));
  copy_options_to_config_struct(r.ctx.get());
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  const config_struct& c = *r.config;
  EXPECT_TRUE(c.flat_copy_current);
  EXPECT_EQ(c.web_server_port, 8987);
  EXPECT_EQ(c.administrative_bar_color[0], 247);
  EXPECT_EQ(c.administrative_bar_color[1], 201);
  EXPECT_EQ(c.administrative_bar_color[2], 131);
  EXPECT_EQ(c.light_direction_vector[1], -2.0);
  EXPECT_EQ(c.database_directory_permissions, 01755);
  EXPECT_EQ(c.maximum_visitor_memory_usage, 5.0 * 1048576);
  EXPECT_EQ(c.cgi_directory, "/cgi-bin/");
  EXPECT_EQ(c.reject_entries_after, "01/Jan/2030 00:00:00");
  EXPECT_EQ(c.log_date_format, "mm/dd/yy");
  EXPECT_TRUE(c.print_subitems);
  EXPECT_EQ(c.print_subitems_text, "referrer");
  EXPECT_EQ(c.sessions_information_color[0], 52);
  EXPECT_FALSE(lock_databases.load());
  // The database options are copied to the run's database record and not to the config.
  EXPECT_EQ(r.run->database->num_database_segments, 12);
  EXPECT_EQ(r.run->database->database_disk_write_buffer_size, 1048576.0);
  EXPECT_EQ(r.run->database->database_write_buffer_size, 20971520.0);
  // The switch is shared by the process, and tests that follow expect locking to be on.
  lock_databases.store(true);
}

// No option table has been built here, so these values come from the record's own initial state.
TEST(FlatCopy, FreshRecordStartsEmpty) {
  config_struct config;
  EXPECT_FALSE(config.flat_copy_current);
  EXPECT_EQ(config.date_offset_seconds, -1);
  EXPECT_EQ(config.configuration_directory_permissions, 01777);
  EXPECT_EQ(config.temporary_config_file_permissions, 0777);
  EXPECT_TRUE(config.option_table.empty());
  EXPECT_EQ(config.views, nullptr);
}

TEST(SetUp, ServerPathsAndUrls) {
  data_directory d;
  std::string directory = d.folder.path + "/";
  struct path_case {
    std::string options;
    bool built_in_server;
    const char* url;
    std::string statistics_path;
  };
  // The URL gets a closing slash if it has none. With the built-in server the URL path becomes "/"
  // and the pages go to WebServerRoot even though a statistics directory was given;
  // statistics_server_url stays "/stats/" in all four cases.
  const path_case cases[] = {
      {"ssu /stats", false, "/stats/", directory + "WebServerRoot/"},
      {"ssu /stats/", false, "/stats/", directory + "WebServerRoot/"},
      {"ssu /stats ssd " + directory + "Stats", false, "/stats/", directory + "Stats/"},
      {"ssu /stats ssd " + directory + "Stats", true, "/", directory + "WebServerRoot/"},
  };
  for (const path_case& c : cases) {
    set_up_run r;
    r.run->server_relative_paths = c.built_in_server;
    ASSERT_TRUE(r.with(c.options)) << r.error_text();
    derive_server_paths(r.ctx.get());
    ASSERT_FALSE(has_error(r.ctx.get())) << c.options << r.error_text();
    EXPECT_EQ(r.config->statistics_server_url_path, c.url) << c.options;
    EXPECT_EQ(r.config->statistics_server_path, c.statistics_path) << c.options;
    EXPECT_EQ(r.config->statistics_server_url, "/stats/") << c.options;
    EXPECT_TRUE(r.config->statistics_server_directory.empty() ||
                r.config->statistics_server_directory == directory + "Stats/")
        << c.options;
    EXPECT_EQ(r.run->builtin_images_directory, c.statistics_path + "picts/");
    EXPECT_TRUE(is_directory(r.run->builtin_images_directory)) << c.options;
  }

  // One closing slash is dropped from the server root, but "http:/" keeps its slash and an empty
  // root stays empty.
  const char* const roots[][2] = {{"http://host/", "http://host"}, {"http:/", "http:/"}, {"", ""}};
  for (const auto& root : roots) {
    set_up_run r;
    ASSERT_TRUE(r.with(std::string("sr \"") + root[0] + "\" dd \"\""));
    derive_server_paths(r.ctx.get());
    EXPECT_EQ(r.config->server_root, root[1]);
    EXPECT_EQ(r.config->database_directory, "");
    EXPECT_EQ(r.config->cgi_directory, "/cgi-bin/");
  }
  set_up_run web1;
  ASSERT_TRUE(web1.with("dd \"\""));
  // With a profile name, an empty database directory option resolves to a folder of that name
  // under Databases. The config and the database record must agree on it.
  web1.config->config_name = "web1";
  derive_server_paths(web1.ctx.get());
  EXPECT_EQ(web1.config->database_directory, directory + "Databases/web1/");
  EXPECT_EQ(web1.run->database->database_directory, directory + "Databases/web1/");

  // The parent folder Missing does not exist and is not created on the way, so making Stats inside
  // it fails.
  set_up_run blocked;
  blocked.with("ssd " + directory + "Missing/Stats");
  derive_server_paths(blocked.ctx.get());
  EXPECT_EQ(blocked.error_text(), "{ERROR_CREATE_DIRECTORY}");
}

// The setting works in one direction only: a later run that asks for threads does not turn them on
// again.
TEST(SetUp, UseMultithreadingFalseTurnsThreadsOffForTheProcess) {
  set_up_run single;
  ASSERT_TRUE(single.with("use_multithreading false"));
  apply_multithreading_setting(single.ctx.get());
  EXPECT_FALSE(threads_enabled);
  set_up_run later;
  ASSERT_TRUE(later.with("use_multithreading true"));
  apply_multithreading_setting(later.ctx.get());
  EXPECT_FALSE(threads_enabled);
  // Set by hand, since applying an option cannot bring threads back for the tests that follow.
  threads_enabled = true;
}
