// Report pages of a real database: a data directory whose profile "report"
// (the Combined Log Format, counting hits and bytes, no log filters) has its
// database built by the program from a log the test gives; its views written
// to files with export_view_table, and live pages asked in this process as a
// web request of a logged-in reader would be, their links read back from the
// DOM that chromium builds.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/config_defaults.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "program_run_support.h"
#include "server/dispatcher.h"
#include "server/registrations.h"

inline std::string report_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The DOM chromium builds from the page file.
inline std::string chromium_dom(const std::string& path) {
  return command_output("chromium --headless --no-sandbox --disable-gpu --dump-dom file://" + path + " 2>/dev/null");
}

// The seven log fields of the Combined Log Format as the format gives them.
inline const std::string combined_log_fields =
    "log_field_info standard\n"
    "  hostname host 1 0 . false false false collapsed\n"
    "  date/time date/time 4 1 \"\" true false false collapsed\n"
    "  page page 5 2 /? true true false collapsed\n"
    "  \"server response\" response 6 0 \"\" false false false collapsed\n"
    "  size size 7 0 \"\" false false true collapsed\n"
    "  referrer url 8 0 / true false false collapsed\n"
    "  agent agent 9 0 \"\" false false false collapsed\n"
    "  field_end\n";

// The start of a profile named name reading the Combined Log Format log,
// up to its log fields.
inline std::string combined_profile_head(const std::string& name, const std::string& log) {
  return "config_name " + name + "\n"
         "log_source_url \"" + log + "\"\n"
         "log_file_format \"Apache/NCSA Combined Log Format\"\n"
         "treat_brackets_as_quotes true common_log_format true\n"
         "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n" +
         combined_log_fields;
}

// A profile of the Combined Log Format counting hits and bytes, without log
// filters, so that a row's counts follow from the log lines alone.
inline std::string report_profile_text(const std::string& log) {
  return combined_profile_head("report", log) +
         "database_field_info standard\n"
         "  date/time 0 3 false collapsed\n"
         "  hostname 0 2 false collapsed\n"
         "  page 0 9 false collapsed\n"
         "  referrer 1 3 false collapsed\n"
         "  \"search phrase\" 0 2 false collapsed\n"
         "  \"web browser\" 0 2 false collapsed\n"
         "  field_end\n"
         "cross_reference_groups\n"
         "  date/time page xref_group_end\n"
         "  xref_groups_end\n"
         "count_hits true count_page_views false count_bandwidth true count_visitors false\n";
}

// A data directory with a profile (by default "report") on a log, its
// database built.
struct report_data {
  explicit report_data(const std::string& log_text, const std::string& extra_options = "")
      : report_data("report", log_text,
                    [&](const std::string& log) { return report_profile_text(log) + extra_options; }) {}
  report_data(std::string profile_name, const std::string& log_text,
              const std::function<std::string(const std::string& log)>& profile_text)
      : name(std::move(profile_name)) {
    std::filesystem::create_directories(folder.path + "/Configs");
    log = folder.file("access.log");
    std::ofstream(log) << log_text;
    std::ofstream(folder.path + "/Configs/" + name) << profile_text(log);
    std::ofstream(folder.path + "/AdminPassword") << std::string(32, 'a');
    std::ofstream(folder.path + "/DefaultConfig") << "statistics_server_directory \"" << folder.path << "/stats\"\n";
    std::string output;
    EXPECT_EQ(run("-cm create_database", output), 0) << output;
  }
  int run(const std::string& arguments, std::string& output) const {
    return run_program_in(folder.path, "", "-laid " + folder.path + " -rfcf " + name + " " + arguments, output);
  }
  // The view written to a file: its HTML page, or with "csv" its table.
  std::string view(const std::string& view, bool csv = false, const std::string& more = "") const {
    std::string path = folder.file(csv ? "view.csv" : "view.html");
    std::filesystem::remove(path);
    std::string output;
    std::string arguments = "-cm export_view_table -asv \"" + view + "\" -ep " + path + " " + more;
    if (csv) arguments += " -iso exportall";
    EXPECT_EQ(run(arguments, output), 0) << output;
    return report_file_text(path);
  }
  std::string name;
  scratch_folder folder;
  std::string log;
};

// A live page: the query run in this process as the CGI request of a reader
// already logged in (the administrator when asked); the page after the
// response header, or the error text.
struct live_request : kept_data_directory {
  live_request(const report_data& data, const std::string& query, bool administrator = true,
               const std::string& user = "admin") {
    register_section_readers();
    set_info_directory(sstring(data.folder.path + "/"));
    set_default_config_path(sstring(data.folder.path + "/DefaultConfig"));
    config = std::make_unique<config_struct>();
    run_state = std::make_unique<globals_struct>(config.get());
    ctx = std::make_unique<thread_struct>(run_state.get(), config.get());
    build_option_table(ctx.get());
    apply_default_config(ctx.get());
    run_state->info_directory_located = true;
    run_state->cgi_mode = true;
    run_state->request_query_string = sstring(query);
    ctx->authenticated = true;
    ctx->is_administrator = administrator;
    ctx->user_name = sstring(user);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    run(ctx.get());
    std::fflush(stdout);
    std::string response = testing::internal::GetCapturedStdout();
    error = has_error(ctx.get()) ? ctx->error_stream.str() + std::string(ctx->error_trace.c_str()) : "";
    size_t blank = response.find("\r\n\r\n");
    page = blank == std::string::npos ? response : response.substr(blank + 4);
  }
  std::unique_ptr<config_struct> config;
  std::unique_ptr<globals_struct> run_state;
  std::unique_ptr<thread_struct> ctx;
  std::string page;
  std::string error;
};

// The queries of the links of a page as the browser reads them: the page
// saved, its DOM from chromium, every href to the program with its query.
inline std::vector<std::pair<std::string, std::string>> dom_links(const std::string& folder, const std::string& page) {
  std::string path = folder + "/page.html";
  std::ofstream(path) << page;
  std::string dom = chromium_dom(path);
  std::vector<std::pair<std::string, std::string>> links;
  std::regex anchor("<a href=\"[^\"?]*\\?([^\"]*)\"[^>]*>([\\s\\S]*?)</a>");
  for (std::sregex_iterator it(dom.begin(), dom.end(), anchor), end; it != end; ++it) {
    std::string text = std::regex_replace((*it)[2].str(), std::regex("<[^>]*>"), "");
    std::string query = std::regex_replace((*it)[1].str(), std::regex("&amp;"), "&");
    links.emplace_back(text, query);
  }
  return links;
}

// The hits of the totals row of a page's first table.
inline uint64_t totals_row_hits(const std::string& page) {
  std::smatch match;
  std::regex total("Total(?:</b>)?</font></td><td[^>]*>(?:<[^>]*>)*([0-9,]+)<");
  if (!std::regex_search(page, match, total)) return UINT64_MAX;
  return std::stoull(std::regex_replace(match[1].str(), std::regex(","), ""));
}
