// The filter editor as a browser drives it: form posts to the program run
// as CGI in the data directory of a report_data, each answered on standard
// output. A session keeps the temporary profile that each page names in its
// "rfcf" field and sends it with the next post, as the page's form does.
#pragma once

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "report_test_support.h"

// The page pages of the log below, and the log: one hit a page.
inline std::string filter_editor_log(const std::vector<std::string>& pages) {
  std::string log;
  int minute = 0;
  for (const std::string& page : pages) {
    char time[32];
    std::snprintf(time, sizeof time, "10/Jan/2024:10:%02d:%02d", minute / 60 % 60, minute % 60);
    ++minute;
    log += "10.0.0.1 - - [" + std::string(time) + " +0000] \"GET " + page + " HTTP/1.0\" 200 100 \"-\" \"Mozilla\"\n";
  }
  return log;
}

using form_fields = std::vector<std::pair<std::string, std::string>>;

struct editor_session {
  explicit editor_session(const report_data& data) : data(data), profile(data.name) {}

  // The page of the post (after the response header), or the whole output
  // when it has none. The next post reads the temporary profile this page
  // names.
  std::string post(const form_fields& fields, const std::string& query = "cm+vs") {
    std::string body = "rfcf=" + form_encode(profile);
    for (const auto& [name, value] : fields) body += "&" + form_encode(name) + "=" + form_encode(value);
    std::string body_path = data.folder.file("form.txt");
    std::ofstream(body_path, std::ios::binary) << body;
    std::string command = "cd " + data.folder.path +
                          " && env -i PATH=/usr/bin:/bin REQUEST_METHOD=POST "
                          "CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=" +
                          std::to_string(body.size()) + " QUERY_STRING=" + query +
                          " HTTP_HOST=localhost.test REMOTE_ADDR=127.0.0.1 VADUDERURIRINFODIR=" + data.folder.path +
                          " " + VARNELT_BINARY + " < " + body_path + " 2>&1";
    std::string output = command_output(command);
    size_t blank = output.find("\r\n\r\n");
    std::string page = blank == std::string::npos ? output : output.substr(blank + 4);
    std::smatch match;
    if (std::regex_search(page, match, std::regex("name=\"rfcf\" value=\"([^\"]+)\""))) profile = match[1].str();
    return page;
  }
  // The temporary profile's text; a page names it from the data directory.
  std::string profile_text() const { return report_file_text(data.folder.file(profile)); }

  const report_data& data;
  std::string profile;
};

// The value of one option of a profile's text, by its short name, as the
// profile writes it ("name value "), without its quotes; empty when the
// profile has none or holds it empty.
inline std::string profile_option(const std::string& profile, const std::string& short_name) {
  for (const std::string& line : lines_of(profile)) {
    if (line.rfind(short_name + " ", 0) != 0) continue;
    std::string value = std::regex_replace(line.substr(short_name.size() + 1), std::regex(" +$"), "");
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value == "{empty}" ? std::string() : value;
  }
  return std::string();
}

// The rows of a field filter page: each check box's item number, its
// label (tags and blanks trimmed), its indent and its open/close button.
struct filter_tree_row {
  int item = 0;
  std::string label;
  int depth = 0;
  bool checked = false;
  std::string button;  // "expandfieldlimit", "collapsefieldlimit" or empty
};

inline std::vector<filter_tree_row> filter_tree_rows(const std::string& page) {
  std::vector<filter_tree_row> rows;
  std::regex row("<tr><td><input type=\"checkbox\" name=\"singlefilter_(\\d+)\" value=\"\\d+\"( checked)?>\\n"
                 "</td>\\n<td>([\\s\\S]*?)</td></tr>");
  for (std::sregex_iterator it(page.begin(), page.end(), row), end; it != end; ++it) {
    filter_tree_row entry;
    entry.item = std::stoi((*it)[1].str());
    entry.checked = (*it)[2].matched;
    std::string cell = (*it)[3].str();
    size_t at = 0;
    while ((at = cell.find("&nbsp;&nbsp;&nbsp;&nbsp;\n", at)) != std::string::npos) {
      ++entry.depth;
      at += 25;
    }
    std::smatch button;
    if (std::regex_search(cell, button, std::regex("name=\"(expandfieldlimit|collapsefieldlimit)\\d+\""))) {
      entry.button = button[1].str();
    }
    std::string text = std::regex_replace(cell, std::regex("<[^>]*>|&nbsp;"), "");
    text = std::regex_replace(text, std::regex("^\\s+|\\s+$"), "");
    entry.label = text;
    rows.push_back(entry);
  }
  return rows;
}

inline int tree_item(const std::vector<filter_tree_row>& rows, const std::string& label) {
  for (const filter_tree_row& row : rows) {
    if (row.label == label) return row.item;
  }
  return -1;
}
