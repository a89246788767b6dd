// What the derived fields keep from line to line in a thread (the answers
// per agent text and per referrer of a search, the worm texts indexed once
// per list):
// every line gets the answer it would get on its own, in any order, and a
// run with other lists gets the answers of its own lists.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/temp_string.h"
#include "log_test_support.h"

namespace {

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// List files by name: "Spiders", "SearchEngines", "Worms".
using list_files = std::vector<std::pair<const char*, std::string>>;

// A run with a data directory of its own, whose list files may be given, and
// the Combined Log Format with every derived field.
struct list_run {
  explicit list_run(const list_files& lists = {}) {
    set_info_directory((data.path + "/").c_str());
    for (const auto& [name, text] : lists) write_file(data.file(name), text);
    t = std::make_unique<log_test_run>();
    t->profile(combined_access_profile());
  }
  ~list_run() {
    t.reset();
    set_info_directory("");
  }
  std::string value(const std::string& page, const std::string& referrer, const std::string& agent,
                    const char* field) {
    thread_struct* ctx = t->ctx.get();
    std::string line = "192.0.2.1 - - [05/Mar/2004:10:22:41 +0000] \"GET " + page + " HTTP/1.1\" 200 1 \"" +
                       referrer + "\" \"" + agent + "\"";
    log_entry entry(ctx, line);
    std::string text = entry.field_value(ctx, t->field(field));
    EXPECT_FALSE(has_error(ctx)) << t->error_text();
    reset_temp_strings(ctx);
    return text;
  }
  std::string worm(const std::string& page) { return value(page, "-", "-", "worm"); }

  scratch_folder data;
  std::unique_ptr<log_test_run> t;
};

}  // namespace

TEST(WormTexts, TextsOfEveryLengthAnywhereInThePageAndTheLastRowWins) {
  list_run r(list_files{{"Worms",
                         "Short ab\n"
                         "Four wxyz\n"
                         "Long /etc/passwd\n"
                         "Later passwd\n"
                         "Twin wxyzq\n"}});
  const std::pair<const char*, const char*> pages[] = {
      {"ab", "Short"},
      {"/wxyz", "Four"},              // at the very end
      {"/wxy", "(not a worm)"},       // shorter than the text
      {"/etc/passw", "(not a worm)"},
      {"/etc/passwd", "Later"},       // both rows; the later names it
      {"/passwd/../etc/passwd", "Later"},
      {"/wxyzq", "Twin"},             // two texts with the same first four bytes
      {"/wxyzab", "Four"},            // a later long row beats an earlier short one, and the reverse below
      {"/etc/passwd?ab", "Later"},
      {"/wxywxyz", "Four"},           // a near start just before the text
      {"/index.html", "(not a worm)"},
  };
  for (const auto& [page, worm] : pages) EXPECT_EQ(r.worm(page), worm) << page;
}

// The shortest long text is nine bytes, so the page is read in steps of
// six: a text is found wherever it starts, up to the page's last byte.
TEST(WormTexts, TextsAreFoundAtEveryPlaceWhenThePageIsReadInSteps) {
  const std::pair<const char*, const char*> rows[] = {
      {"Nine", "/nine.exe"}, {"Long", "/a/much/longer/text.dll"}, {"Tail", "e.exe?x"}, {"Pair", "/nine.ex"}};
  std::string list;
  for (const auto& [name, text] : rows) list += std::string(name) + " " + text + "\n";
  list_run r(list_files{{"Worms", list}});
  for (size_t before = 0; before <= 13; ++before) {
    for (size_t after : {0, 1, 5, 6}) {
      for (const auto& [name, text] : rows) {
        std::string page = "/" + std::string(before, 'q') + text + std::string(after, 'z');
        // The last row whose text occurs names the worm.
        std::string expected = "(not a worm)";
        for (const auto& [other, other_text] : rows) {
          if (page.find(other_text) != std::string::npos) expected = other;
        }
        EXPECT_EQ(r.worm(page), expected) << page;
      }
    }
  }
  EXPECT_EQ(r.worm("/nine.ex"), "Pair");
  EXPECT_EQ(r.worm("/nine.e"), "(not a worm)");
}

TEST(RememberedAnswers, RepeatedTextsGetTheAnswersOfTheirFirstTime) {
  list_run r;
  struct source {
    std::vector<std::string> texts;
    std::vector<const char*> fields;
    bool agent;
  };
  const source sources[] = {
      {{"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
        "Mozilla/4.0+(compatible;+MSIE+6.0;+Windows+NT+5.1)"},
       {"spider", "web browser", "operating system", "agent"},
       true},
      {{"http://www.google.com/search?q=Cheap+Flights&hl=en", "http://www.example.de/a/b.html", "-",
        "http://198.51.100.7/x?y", "not a url"},
       {"referrer description", "search engine", "search phrase"},
       false},
  };
  for (const source& s : sources) {
    auto value = [&](const std::string& text, const char* field) {
      return s.agent ? r.value("/", "-", text, field) : r.value("/", text, "-", field);
    };
    std::vector<std::string> first;
    for (const std::string& text : s.texts) {
      for (const char* field : s.fields) first.push_back(value(text, field));
    }
    // Again, in the other order and field by field.
    size_t i = first.size();
    for (size_t t = s.texts.size(); t-- > 0;) {
      for (size_t f = s.fields.size(); f-- > 0;) EXPECT_EQ(value(s.texts[t], s.fields[f]), first[--i]) << s.texts[t];
    }
  }
}

// The browser's look-up takes the answers the spider's found only where the
// spider looked that text up on this line: with no spider list none does.
TEST(RememberedAnswers, AnAgentTheSpiderDidNotLookUpGetsItsOwnAnswers) {
  const char* firefox = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0";
  const char* explorer = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
  for (const list_files& lists : {list_files{{"Spiders", ""}}, list_files{}}) {
    list_run r(lists);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(r.value("/", "-", firefox, "web browser"), "Firefox/121.0");
      EXPECT_EQ(r.value("/", "-", explorer, "web browser"), "Internet Explorer/6.0");
      EXPECT_EQ(r.value("/", "-", explorer, "operating system"), "Windows XP");
      EXPECT_EQ(r.value("/", "-", firefox, "operating system"), "Windows 10/11");
    }
  }
}

TEST(RememberedAnswers, ARunWithOtherListsGetsItsOwnAnswers) {
  const std::string agent = "probe-agent/1.0 (compatible; Googlebot/2.1)";
  const std::string referrer = "http://intranet.example/find?term=Quarterly+Report";
  const std::string page = "/scripts/root.exe?/c+dir";
  for (int round = 0; round < 2; ++round) {
    {
      list_run defaults;
      EXPECT_EQ(defaults.value(page, referrer, agent, "spider"), "Googlebot");
      EXPECT_EQ(defaults.value(page, referrer, agent, "search engine"), "(no search engine)");
      EXPECT_EQ(defaults.worm(page), "Nimda");
    }
    list_run edited(list_files{{"Spiders", "\"Our Monitor\" \"probe-agent\"\n"},
                     {"SearchEngines",
                      "Intranet intranet.example \"^https?://intranet\\.example/find[?]term=([^&]*)\"\n"},
                     {"Worms", "Probe root.exe\n"}});
    EXPECT_EQ(edited.value(page, referrer, agent, "spider"), "Our Monitor");
    EXPECT_EQ(edited.value(page, referrer, agent, "search engine"), "Intranet");
    EXPECT_EQ(edited.value(page, referrer, agent, "search phrase"), "quarterly report");
    EXPECT_EQ(edited.worm(page), "Probe");
  }
}

// An agent whose escapes decode to a NUL is answered by its text up to the
// NUL, whatever follows it and whichever agent came before.
TEST(RememberedAnswers, AgentsPastADecodedNulAreAnsweredByTheirTextUpToTheNul) {
  const std::string googlebot = "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";
  const std::string firefox = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0";
  const std::pair<std::string, std::string> agents[] = {
      {googlebot + "%00tail", googlebot},
      {googlebot, googlebot},
      {firefox + "%00" + googlebot, firefox},
      {googlebot + "%00" + firefox, googlebot},
      {firefox + "%00", firefox},
      {firefox, firefox},
  };
  const char* fields[] = {"spider", "web browser", "operating system"};
  list_run r;
  for (int round = 0; round < 2; ++round) {
    for (const auto& [agent, text] : agents) {
      for (const char* field : fields) {
        list_run alone;
        EXPECT_EQ(r.value("/", "-", agent, field), alone.value("/", "-", text, field)) << agent << " " << field;
      }
    }
  }
}
