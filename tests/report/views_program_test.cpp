// Profiles written by the program itself ("-wtcf") and read back: a profile
// without views gets the default views, every text type its font, and every
// profile reads back to the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_run_support.h"
#include "report_test_support.h"

namespace {

// The README's demo profile without its log filters.
const std::string demo_profile =
    "config_name demo\n"
    "log_source_url \"/nonexistent/access.log\"\n"
    "log_file_format \"Apache/NCSA Combined Log Format\"\n"
    "treat_brackets_as_quotes true\n"
    "common_log_format true\n"
    "log_date_format dd/mmm/yyyy:hh:mm:ss\n"
    "log_time_format dd/mmm/yyyy:hh:mm:ss\n"
    + combined_log_fields +
    "database_field_info standard\n"
    "  \"visitor id\" 0 2 true collapsed\n"
    "  date/time 0 3 false collapsed\n"
    "  \"day of week\" 0 2 false collapsed\n"
    "  hostname 0 2 false collapsed\n"
    "  page 0 9 false collapsed\n"
    "  \"server response\" 0 2 false collapsed\n"
    "  referrer 1 3 false collapsed\n"
    "  \"search phrase\" 0 2 false collapsed\n"
    "  \"web browser\" 0 2 false collapsed\n"
    "  field_end\n"
    "cross_reference_groups\n"
    "  date/time page xref_group_end\n"
    "  xref_groups_end\n"
    "count_hits true count_page_views true count_bandwidth true\n"
    "count_visitors true track_session_information true\n";

// Views of the compiled-in formats' layout, and names that need encoding.
const char* const written_views =
    "view_info\n"
    "  standard\n"
    "  \"Overview\" inherit collapsed\n"
    "    \"Overview\" \"overview\" \"inherit\" true true page_views (defaults) 0 20 0 collapsed\n"
    "    subview_end\n"
    "  \"Top days\" inherit collapsed\n"
    "    \"Top days\" \"field:date/time\" \"inherit\" true true page_views (defaults) 10 20 0 collapsed\n"
    "    \"Top weekdays\" \"field:day of week\" \"inherit\" true true chronologically (defaults) 7 7 0 collapsed\n"
    "    subview_end\n"
    "  \"two words #1 at 100%2525 %22quoted%22\" \"singlefilter:page:/a b/\" expanded\n"
    "    \"50%2525 & #2 %22x%22\" \"field:page\" \"singlefilter:page:%2525\" false true entries (defaults) 5 6 1 "
    "expanded\n"
    "    subview_end\n"
    "  view_end\n";

// Reads in binary mode so that line ends arrive unchanged and the comparisons are of real bytes. A
// file that cannot be opened gives an empty string, which callers have to check for themselves.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch data directory in which the program finds and writes profiles by bare name: "demo" on
// the command line is the file Configs/demo here.
struct profile_folder {
  // The folder member is ready before this body runs, although it is declared last.
  profile_folder() { std::filesystem::create_directories(folder.path + "/Configs"); }
  std::string profile(const std::string& name) const { return folder.path + "/Configs/" + name; }
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the program starts.
  void write(const std::string& name, const std::string& text) const { std::ofstream(profile(name)) << text; }
  // Passes the folder with -laid ahead of the test's own arguments, returns the program's exit
  // status and leaves what it printed in output.
  int run(const std::string& arguments, std::string& output) const {
    return run_program_in(folder.path, "", "-laid " + folder.path + " " + arguments, output);
  }
  scratch_folder folder;
};

}  // namespace

// Each profile makes two trips: demo is written as demo-rt1, then demo-rt1 is read and written
// over itself. The first trip may change the layout and fill in defaults; the second must change
// nothing.
TEST(ProfileSubviews, WrittenFromTheCommandLineAndReadBackToTheSameBytes) {
  profile_folder data;
  data.write("demo", demo_profile);
  data.write("special", std::string(demo_profile) + written_views);
  for (const char* name : {"demo", "special"}) {
    std::string output;
    std::string first = std::string(name) + "-rt1";
    ASSERT_EQ(data.run(std::string("-rfcf ") + name + " -wtcf " + first, output), 0) << output;
    // Kept in memory because the next run overwrites the file.
    std::string written = file_text(data.profile(first));
    ASSERT_FALSE(written.empty()) << name;
    ASSERT_EQ(data.run("-rfcf " + first + " -wtcf " + first, output), 0) << output;
    EXPECT_EQ(file_text(data.profile(first)), written) << name;
    // The copy is named after its file: it never shares the original's database.
    EXPECT_NE(written.find("\nconfig_name " + first + " \n"), std::string::npos) << name;
    // The views in written_views use this word in place of a list of elements; the written profile
    // must spell the list out.
    EXPECT_EQ(written.find("(defaults)"), std::string::npos) << name;
  }

  std::string defaults = file_text(data.profile("demo-rt1"));
  EXPECT_NE(defaults.find("\n  \"Overview\"\n    inherit\n    collapsed\n"), std::string::npos);
  size_t summary = defaults.find("\n  \"Single-page summary\"\n");
  ASSERT_NE(summary, std::string::npos);
  // A view's name stands on a line with two blanks and a quote, a subview's with four, so this
  // looks for a later view. The search starts one past the match so as not to find the summary
  // again.
  EXPECT_EQ(defaults.find("\n  \"", summary + 1), std::string::npos) << "the summary view is the last";

  // Every text type's font, in the byte order of the type names.
  std::vector<std::string> fonts;
  std::istringstream lines(defaults);
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 tests just the start of the line.
    if (line.rfind("statistics_font \"", 0) == 0) fonts.push_back(line);
  }
  // Must hold before front and back are used, which need a list that is not empty.
  ASSERT_EQ(fonts.size(), 25u);
  EXPECT_EQ(fonts.front().rfind("statistics_font \"calendar_day\" ", 0), 0u);
  EXPECT_EQ(fonts.back().rfind("statistics_font \"value\" ", 0), 0u);

  std::string special = file_text(data.profile("special-rt1"));
  // The name went in with a plain "#1" and comes back as "%231", while "%2525" and "%22" stay as
  // they were and are not encoded a second time. The blank in the filter "/a b/" is kept too.
  EXPECT_NE(special.find("\n  \"two words %231 at 100%2525 %22quoted%22\"\n    \"singlefilter:page:/a b/\"\n"
                         "    expanded\n    \"50%2525 & %232 %22x%22\" \"field:page\" \"singlefilter:page:%2525\" "
                         "false true entries "),
            std::string::npos)
      << special;
  // A profile with views of its own keeps just those; the default views are not added to them.
  EXPECT_EQ(special.find("Single-page summary"), std::string::npos);
}

// The word after view_info must be a known layout such as "standard"; "expanded" is not one. The
// run has to fail with a message that names the profile, and before the new profile is created.
TEST(ProfileSubviews, AnUnknownLayoutWordEndsTheRunWithItsMessage) {
  profile_folder data;
  data.write("bad", std::string(demo_profile) + "view_info expanded view_end\n");
  std::string output;
  EXPECT_NE(data.run("-rfcf bad -wtcf x", output), 0);
  EXPECT_NE(output.find("Invalid layout for view info in bad"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(data.profile("x")));
}
