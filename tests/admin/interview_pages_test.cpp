// The interview's log source and log format pages: the empty source a new
// profile starts with, the buttons that depend on the task and the number
// of sources, the detection of a sample log, the formats offered with and
// without a match, and the description string of a custom format, which
// survives being shown and posted back unchanged.
#include "admin/interview_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "admin/handle_cgi_form_submission.h"
#include "admin/tree_editor.h"
#include "config/config_types.h"
#include "core/config_struct.h"
#include "logformat/log_format_test_support.h"
#include "logsource/log_source_info.h"
#include "report/browser_form.h"

namespace {

namespace fs = std::filesystem;

// A format test run set up as an interview that is creating a profile and stands at page "lp". The
// tests below drive it as the browser would: fill the form, run the detection, then write a page
// and read its HTML.
struct interview_run : format_test_run {
  interview_run() {
    register_log_source_section();
    run->online = true;
    config->show_docs_links_in_stats = false;
    set_option_text("interview createconfig interview_page lp");
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
  }
  // The log at logs/<name>, named as the profile's one source.
  void log_source(const std::string& name, const std::string& text) {
    // The file is written in binary mode so that the sample keeps its own line ends. The path is
    // quoted in the option text so that a blank in it does not split the value.
    fs::create_directories(data.file("logs"));
    std::ofstream(data.file("logs/" + name), std::ios::binary) << text;
    set_option_text("log_source_url \"" + data.file("logs/" + name) + "\"");
  }
  void form(std::initializer_list<std::pair<const char*, const char*>> fields) {
    // Each call describes a whole submission. Fields of an earlier post must go, or a box ticked
    // before would still count as ticked.
    run->form_variables.clear();
    for (const auto& [name, value] : fields) run->form_variables[sstring(name)] = sstring(value);
  }
  std::string page(void (*page_function)(thread_struct*)) {
    // A new buffer for each page keeps earlier output out of the result. The page must succeed
    // here, so a test that expects an error has to call the page function itself. The returned
    // string is a copy and stays valid after the buffer is replaced.
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
    page_function(ctx.get());
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return run->page->c_str();
  }
  std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// A plain substring search, so the order of attributes, the quotes and the blanks in the expected
// markup all count.
bool has(const std::string& html, const std::string& text) { return html.find(text) != std::string::npos; }

}  // namespace

TEST(LogSourcePage, ANewProfileGetsOneEmptyLocalSourceSavedAtOnce) {
  interview_run t;
  ASSERT_TRUE(t.config->log_sources.empty());
  // Showing the page is enough to add the source and save the profile; no button has been pressed
  // at this point.
  std::string html = t.page(interview_page_lp);
  ASSERT_EQ(t.config->log_sources.size(), 1u);
  EXPECT_EQ(t.config->log_sources[0]->type, "local");
  EXPECT_TRUE(t.config->log_sources[0]->pathname.empty());
  EXPECT_TRUE(fs::exists(t.ctx->current_config_file.str())) << t.ctx->current_config_file.str();
  // The "several sources" button is the list editor's duplicate action.
  const std::string button = "<input type=\"submit\" name=\"duplicate this log source (0)\" "
                             "value=\"Use Several Log Sources\">";
  ASSERT_TRUE(has(html, button)) << html;
  // Posts the button under the very name the page gave it, where (0) is the index of the source.
  // The list editor then copies that entry, and one source becomes two.
  t.form({{"duplicate this log source (0)", "Use Several Log Sources"}});
  apply_tree_editor_action(t.ctx.get(), "logsource");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.config->log_sources.size(), 2u);
  // The html string was taken before the duplication, so these checks still concern the page with
  // one source.
  EXPECT_TRUE(has(html, "name=\"cgionly_next\""));
  EXPECT_TRUE(has(html, "<input type=\"checkbox\" name=\"cgionly_dontautodetect\" value=\"t\">"));
  EXPECT_FALSE(has(html, "{")) << "an unexpanded text key\n" << html;
}

TEST(LogSourcePage, TheButtonsFollowTheTaskAndTheNumberOfSources) {
  // Two independent rules in one table: the button for several sources depends on how many there
  // are, and the name of the finishing button depends on the task.
  struct row {
    const char* task;
    int sources;
    bool several_button;
    const char* finish_button;
  };
  for (const row& r : {row{"createconfig", 1, true, "cgionly_next"}, row{"quickstart", 2, false, "cgionly_next"},
                       row{"addlogdata", 1, true, "cgionly_addlogfinish"}}) {
    interview_run t;
    t.set_option_text(std::string("interview ") + r.task);
    // Several sources fit in one quoted value, one path to a line, so the second text yields two
    // sources.
    t.set_option_text(r.sources == 1 ? "log_source_url \"/tmp/a.log\"" : "log_source_url \"/tmp/a.log\n/tmp/b.log\"");
    ASSERT_EQ(t.config->log_sources.size(), size_t(r.sources)) << r.task;
    std::string html = t.page(interview_page_lp);
    EXPECT_EQ(has(html, "value=\"Use Several Log Sources\""), r.several_button) << r.task;
    EXPECT_TRUE(has(html, std::string("<input type=\"submit\" name=\"") + r.finish_button + "\"")) << r.task;
    // The page adds a source when the list is empty, as the test above shows; a list with one or
    // two entries must keep its length.
    EXPECT_EQ(t.config->log_sources.size(), size_t(r.sources)) << r.task;
  }
}

TEST(LogFormatPage, TheDetectedFormatIsOfferedAndPreselected) {
  interview_run t;
  std::ifstream sample(log_format_fixture("ApacheCombined.log"), std::ios::binary);
  t.log_source("access.log", std::string(std::istreambuf_iterator<char>(sample), {}));
  // The fields of a reader leaving the log source page with Next. The detection reads the
  // submitted page from "ip", so it is run after the form is filled.
  t.form({{"ip", "lp"}, {"cgionly_next", "Next"}});
  // Stores its matches in the run, where the format page picks them up. The detection therefore
  // has to come before the page.
  detect_interview_log_formats(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<std::string> detected = t.detected();
  ASSERT_FALSE(detected.empty());
  EXPECT_EQ(detected.front(), "Apache/NCSA Combined Log Format");

  std::string html = t.page(interview_page_lff);
  EXPECT_TRUE(has(html, "<option selected>Apache/NCSA Combined Log Format</option>")) << html;
  // The matches, then every other format.
  size_t others = html.find("<optgroup label=\"Every other format\">");
  ASSERT_NE(others, std::string::npos) << html;
  EXPECT_LT(html.find("<option selected>Apache/NCSA Combined Log Format</option>"), others);
  // Exim is not among the matches, so it must come after the start of the second group, and
  // without the selected mark.
  size_t exim = html.find("<option>Exim Log Format</option>");
  EXPECT_TRUE(exim != std::string::npos && exim > others) << html;
  // Writing the page also stores the preselected format in the profile, before the reader has
  // chosen anything.
  EXPECT_EQ(t.config->log_file_format, "Apache/NCSA Combined Log Format");
  // The lists are spent; showing the page again needs a new detection.
  EXPECT_FALSE(t.run->detected_log_formats);
  // The buffer is made by hand because page() would report the error expected here as a failure.
  t.run->page = std::make_unique<page_buffer>(t.ctx.get(), 1000);
  interview_page_lff(t.ctx.get());
  EXPECT_TRUE(has_error(t.ctx.get()));
}

TEST(LogFormatPage, WithoutAMatchEveryFormatIsOffered) {
  struct row {
    const char* name;
    bool switched_off;
  };
  // A log no format matches, and a known log whose detection was switched off.
  for (const row& r : {row{"nothing matches", false}, row{"detection switched off", true}}) {
    interview_run t;
    if (r.switched_off) {
      std::ifstream sample(log_format_fixture("ApacheCombined.log"), std::ios::binary);
      t.log_source("access.log", std::string(std::istreambuf_iterator<char>(sample), {}));
      t.form({{"ip", "lp"}, {"cgionly_dontautodetect", "t"}});
    } else {
      t.log_source("odd.log", "@@ nothing here @@\n## looks like ##\nany log format\n");
      t.form({{"ip", "lp"}});
    }
    detect_interview_log_formats(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << r.name << ": " << t.error_text();
    // Both rows end with no matches, one because nothing fitted and the other because no detection
    // took place. The page then has to offer the full list in either case.
    EXPECT_TRUE(t.detected().empty()) << r.name;

    std::string html = t.page(interview_page_lff);
    for (const char* label : {"Apache/NCSA Combined Log Format", "Apache Custom Log Format", "Exim Log Format"}) {
      EXPECT_TRUE(has(html, std::string(">") + label)) << r.name << ": " << label << "\n" << html;
    }
    // The switch is carried on in a hidden field, so the next post of this page repeats it and the
    // detection stays off.
    EXPECT_EQ(has(html, "<input type=\"hidden\" name=\"cgionly_dontautodetect\" value=\"t\">"), r.switched_off)
        << r.name;
    // The notice waits until the page itself was submitted without a format.
    EXPECT_FALSE(has(html, "<font color=\"#ff0000\">")) << r.name;
    // Now the format page itself is posted, with no format among its fields. That is the case in
    // which the page comes back with the red notice.
    if (r.switched_off) {
      t.form({{"ip", "lff"}, {"cgionly_dontautodetect", "t"}});
    } else {
      t.form({{"ip", "lff"}});
    }
    // The page used up the detection's lists when it was shown, so the detection has to run again
    // before it can be shown a second time.
    detect_interview_log_formats(t.ctx.get());
    html = t.page(interview_page_lff);
    EXPECT_TRUE(has(html, "<font color=\"#ff0000\">")) << r.name << "\n" << html;
  }
}

TEST(LogFormatPage, ACustomFormatShowsItsFormatStringWhichSurvivesASave) {
  interview_run t;
  // "%20" and a backslash-quote pair must come back as they went out.
  const std::string format_string = "%h %l %u %t \\\"%r\\\" %>s %b %20";
  t.set_option_text("log_file_format \"Apache Custom Log Format\"");
  // Set directly as a value and not through option text, so that no quoting rules touch the string
  // before the test begins. The copy on the next line brings the configuration structure up to
  // date with it.
  set_option_string(t.ctx.get(), "apache_log_format_description_string", 0, sstring(format_string));
  copy_options_to_config_struct(t.ctx.get());
  t.form({{"ip", "lff"}, {"cgionly_dontautodetect", "t"}});
  detect_interview_log_formats(t.ctx.get());
  std::string html = t.page(interview_page_lff);
  ASSERT_EQ(t.config->log_data_type, "apache_custom") << html;
  EXPECT_TRUE(has(html, "name=alfds")) << html;
  // "name=lfds" is not contained in "name=alfds", since the equals sign comes right before the l,
  // so this check really concerns the other field.
  EXPECT_FALSE(has(html, "name=lfds"));

  // Without this flag a page that lacked the field would pass, because the loop would have nothing
  // to compare.
  bool posted = false;
  for (const auto& [name, value] : browser_form(html)) {
    if (name != "alfds") continue;
    posted = true;
    EXPECT_EQ(value, format_string);
    // Feeds the value read from the page back as a submitted one, which closes the circle: the
    // option read at the end must equal the string set at the start.
    apply_form_variable(t.ctx.get(), sstring(name), sstring(value));
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  }
  EXPECT_TRUE(posted) << html;
  EXPECT_EQ(get_option_string(t.ctx.get(), "apache_log_format_description_string", 0).str(), format_string);
}
