// Multi-line entries: the statements that collect fields from several lines
// into one entry per key, rename keys and hand complete entries on, and the
// flushing of entries that stay incomplete.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "collected_entry_test_support.h"
#include "core/globals_struct.h"
#include "filter_test_support.h"

namespace {

const char* collecting_profile() {
  return "log_date_format yyyy-mm-dd log_time_format hh:mm:ss parse_only_with_filters true\n"
         "log_field_info standard\n"
         "  date date 0 0 \"\" false false false collapsed\n"
         "  time time 0 0 \"\" false false false collapsed\n"
         "  user flat 0 0 \"\" false false false collapsed\n"
         "  a flat 0 0 \"\" false false false collapsed\n"
         "  b flat 0 0 \"\" false false false collapsed\n"
         "  c flat 0 0 \"\" false false false collapsed\n"
         "  host flat 0 0 \"\" false false false collapsed\n"
         "  proto flat 0 0 \"\" false false false collapsed\n"
         "  field_end\n";
}

// A do_b parsing filter with the given B statement.
std::string statement(const std::string& then_part) { return filter_line("do_b", no_expression(), then_part); }

struct collecting_run : log_test_run {
  collecting_run() : hooks({"date", "time", "date/time", "user", "a", "b", "c", "host", "proto"}) {
    register_log_filter_sections();
    profile(collecting_profile());
  }

  void parsing_filters(const std::vector<std::string>& statements) {
    std::string text = "log_parsing_filters standard\n";
    for (const std::string& s : statements) text += statement(s);
    execute_config_text(ctx.get(), sstring(text + "filter_end\n"), "(test filters)", source_profile);
    ASSERT_FALSE(has_error(ctx.get())) << error_text();
  }

  // The parsing pass's result for each line, as the build reads them.
  std::vector<int32_t> parse(const std::vector<std::string>& lines) {
    std::vector<int32_t> results;
    for (const std::string& line : lines) {
      log_entry entry(ctx.get(), line);
      results.push_back(filter_log_entry(ctx.get(), &entry, true));
      if (has_error(ctx.get())) break;
      ++run->lines_read;
    }
    return results;
  }

  // A field of the collected entry of key; "(none)" without one.
  std::string collected(const std::string& key, const char* field_name) {
    log_entry* entry = find_collected_entry(ctx.get(), key, false);
    if (!entry) return "(none)";
    return entry->field_value(ctx.get(), field(field_name));
  }

  collecting_test_hooks hooks;
};

using values = std::map<std::string, std::string>;

// The values of the named fields of a handed-on entry.
values of(const handed_entry& entry, const std::vector<std::string>& names) {
  values picked;
  for (const std::string& name : names) picked[name] = entry.values.at(name);
  return picked;
}

}  // namespace

TEST(CollectedEntries, TheFieldListNamesTheGroupOfTheKey) {
  struct key_case {
    const char* list;
    const char* pattern;
    const char* line;
  };
  for (const key_case& c : std::vector<key_case>{
           {"*KEY*,date,time", "^([A-Z0-9]+) ([0-9-]+) ([0-9:]+)$", "ABC123 2024-01-12 06:25:43"},
           {"date,time,*KEY*", "^([0-9-]+) ([0-9:]+) ([A-Z0-9]+)$", "2024-01-12 06:25:43 ABC123"},
           {"date,nosuchfield,time,*KEY*", "^([0-9-]+) (x) ([0-9:]+) ([A-Z0-9]+)$", "2024-01-12 x 06:25:43 ABC123"},
       }) {
    SCOPED_TRACE(c.list);
    collecting_run t;
    t.parsing_filters({std::string("collect_multiple_fields_regexp '") + c.pattern + "' \"" + c.list + "\" \"\" \"\""});
    // The line itself: nothing accepts it.
    EXPECT_EQ(t.parse({c.line}), std::vector<int32_t>{filter_reject});
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.collected("ABC123", "date"), "2024-01-12");
    EXPECT_EQ(t.collected("ABC123", "date/time"), "12/Jan/2024 06:25:43");
    EXPECT_EQ(t.field("nosuchfield"), -1) << "a name in the list that is no log field makes none";
  }
}

TEST(CollectedEntries, ANewDateOfAnEntryIsReadAgain) {
  collecting_run t;
  t.parsing_filters({"collect_multiple_fields_regexp '^([A-Z0-9]+) ([0-9-]+) ([0-9:]+)$' \"*KEY*,date,time\" \"\" \"\""});
  t.parse({"K1 2024-01-12 06:25:43"});
  ASSERT_EQ(t.collected("K1", "date/time"), "12/Jan/2024 06:25:43");
  t.parse({"K1 2024-02-01 07:00:00"});
  EXPECT_EQ(t.collected("K1", "date/time"), "01/Feb/2024 07:00:00");
}

TEST(CollectedEntries, EveryStatementTakesTheKeyAsTheLineWritesIt) {
  collecting_run t;
  t.parsing_filters({
      "collect_multiple_fields_regexp '^([A-Z0-9]+) user=([a-z]+)$' \"*KEY*,user\" \"\" \"\"",
      "collect_field_regexp '^([A-Z0-9]+) user=([a-z]+)$' \"\" c \"\"",
      "accept_collected_entry_regexp '^([A-Z0-9]+) ' \"\" \"\" \"\"",
  });
  t.parse({"ABC123 user=joe"});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  ASSERT_EQ(t.hooks.handed.size(), 1u);
  EXPECT_EQ(of(t.hooks.handed[0], {"user", "c"}), (values{{"user", "joe"}, {"c", "joe"}}));
  EXPECT_EQ(t.hooks.handed[0].filter_result, filter_accept_hit);
  EXPECT_EQ(t.collected("ABC123", "user"), "(none)");
}

// Statements whose expressions need a text the line lacks are passed by
// what an earlier statement found missing; an entry reloaded with a line
// that holds the text runs them all again.
TEST(CollectedEntries, StatementsALineCannotMatchAreSkippedForThatLineAlone) {
  collecting_run t;
  t.parsing_filters({
      "collect_multiple_fields_regexp '^([A-Z0-9]+) .*user=([a-z]+)' \"*KEY*,user\" \"\" \"\"",
      "collect_multiple_fields_regexp '^([A-Z0-9]+) .*user=[a-z]+ host=([a-z]+)' \"*KEY*,host\" \"\" \"\"",
      "rekey_collected_entry '^([A-Z0-9]+) user=[a-z]+ to=([A-Z0-9]+)' \"\" \"\" \"\"",
      "collect_multiple_fields_regexp '^([A-Z0-9]+) proto=([a-z]+)' \"*KEY*,proto\" \"\" \"\"",
  });
  // One entry, reloaded line after line as a build does.
  log_entry entry(t.ctx.get(), "K1 proto=smtp");
  auto run = [&](const char* line) {
    entry.assign_line(t.ctx.get(), line);
    EXPECT_EQ(filter_log_entry(t.ctx.get(), &entry, true), filter_reject) << line;
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  };
  run("K1 proto=smtp");
  EXPECT_EQ(t.collected("K1", "proto"), "smtp");
  EXPECT_EQ(t.collected("K1", "user"), "(empty)");
  run("K1 user=joe host=mx");
  EXPECT_EQ(t.collected("K1", "user"), "joe");
  EXPECT_EQ(t.collected("K1", "host"), "mx");
  run("K1 proto=esmtp");
  run("K1 user=ann to=K2");
  EXPECT_EQ(t.collected("K2", "user"), "ann");
  EXPECT_EQ(t.collected("K2", "proto"), "esmtp");
  EXPECT_EQ(t.collected("K2", "host"), "mx");
}

// With filter debugging off a collecting statement is matched before it is
// entered, and one the line's memo rules out is passed; with debugging on
// every statement runs whole. Both give the same entries, line results and
// collection, for every kind of statement and lines that match one, several
// or none.
TEST(CollectedEntries, StatementsGiveTheSameEntriesWithFilterDebuggingOnAndOff) {
  const std::vector<std::string> statements = {
      "collect_multiple_fields_regexp '^([A-Z0-9]+) from=([a-z]+)' \"*KEY*,user\" \"\" \"\"",
      "collect_multiple_fields_regexp '^([A-Z0-9]+) from=[a-z]+ host=([a-z]+)' \"*KEY*,host\" \"\" \"\"",
      "collect_field_regexp '^([A-Z0-9]+) proto=([a-z]+)$' \"\" proto \"\"",
      "rekey_collected_entry '^() *new ([A-Z0-9]+)$' \"\" \"\" \"\"",
      "reverse_rekey_collected_entry '^([A-Z0-9]+) moved to ()$' \"\" \"\" \"\"",
      "collect_multiple_fields_regexp_listed '^([A-Z0-9]+) list (.*)$' \", ////=\" \"\" \"\"",
      "accept_collected_entry_regexp_carryover '^([A-Z0-9]+) so far$' \"\" \"\" \"\"",
      "accept_multiple_fields_regexp '^([A-Z0-9]+) to=([a-z]+) done$' \"*KEY*,b\" \"\" \"\"",
      "accept_collected_entry_regexp '^([A-Z0-9]+) final$' \"\" \"\" \"\"",
  };
  const std::vector<std::string> lines = {
      "K1 from=ann host=mx", "K2 from=bob", "K1 proto=smtp", "nothing here", "K1 list a=1, c=3",
      "  new K3",            "K3 moved to ", "K3 so far",    "K2 to=cy done", "K3 final",
      "K4 from=dee",         "K4 to=ed",     "K4 proto=x y", "K4 final",      "K5 list b=2",
  };
  struct outcome {
    std::vector<int32_t> results;
    std::vector<std::map<std::string, std::string>> handed;
    size_t waiting = 0;
    bool operator==(const outcome&) const = default;
  };
  auto build = [&](bool debugging) {
    collecting_run t;
    std::ostringstream console;
    if (debugging) {
      t.config->verbose |= console_filenames;
      t.ctx->console_buffer->set_target(&console);
    }
    t.parsing_filters(statements);
    outcome got;
    // One entry, reloaded line after line as a build does.
    log_entry entry(t.ctx.get(), "");
    for (const std::string& line : lines) {
      entry.assign_line(t.ctx.get(), line);
      got.results.push_back(filter_log_entry(t.ctx.get(), &entry, true));
      EXPECT_FALSE(has_error(t.ctx.get())) << line << ": " << t.error_text();
      ++t.run->lines_read;
    }
    got.waiting = collected_entry_count(t.ctx.get());
    finish_collected_entries(t.ctx.get());
    for (const handed_entry& handed : t.hooks.handed) got.handed.push_back(handed.values);
    if (debugging) {
      EXPECT_NE(console.str().find("did not match"), std::string::npos) << console.str();
    }
    return got;
  };
  outcome quiet = build(false);
  EXPECT_GE(quiet.handed.size(), 4u) << "the log hands entries on";
  EXPECT_TRUE(quiet == build(true));
}

// Mail servers' queue IDs name two messages by IDs that differ in letter
// case alone: neither takes the other's values, on any statement's road.
TEST(CollectedEntries, KeysThatDifferInLetterCaseNameTwoEntries) {
  collecting_run t;
  t.parsing_filters({
      "collect_field_regexp '^()user=([a-z]+)$' \"\" user \"\"",
      "rekey_collected_entry '^()queued as ([A-Za-z0-9]+)$' \"\" \"\" \"\"",
      "collect_multiple_fields_regexp '^([A-Za-z0-9]+): a=([a-z]+)' \"*KEY*,a\" \"\" \"\"",
      "collect_multiple_fields_regexp_listed '^([A-Za-z0-9]+): a=[a-z]+ (.*)$' \" ////=\" \"\" \"\"",
      "accept_collected_entry_regexp '^([A-Za-z0-9]+): done$' \"\" \"\" \"\"",
  });
  t.parse({"user=joe", "queued as u3P2Fa", "user=kim", "queued as u3P2FA", "u3P2Fa: a=ann b=1", "u3P2FA: a=bob b=2",
           "u3P2FA: done", "u3P2Fa: done"});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  ASSERT_EQ(t.hooks.handed.size(), 2u);
  EXPECT_EQ(of(t.hooks.handed[0], {"user", "a", "b"}), (values{{"user", "kim"}, {"a", "bob"}, {"b", "2"}}));
  EXPECT_EQ(of(t.hooks.handed[1], {"user", "a", "b"}), (values{{"user", "joe"}, {"a", "ann"}, {"b", "1"}}));
  EXPECT_EQ(t.hooks.in_use(), 0u);
}

TEST(CollectedEntries, ListedPairsAreSplitByTheirDividers) {
  struct listed_case {
    bool spaces_in_values;
    const char* dividers;
    const char* pairs;
    values expected;
  };
  const std::vector<listed_case> cases = {
      {true, " ////=", "a=1 b=two words c=3", {{"a", "1"}, {"b", "two words"}, {"c", "3"}}},
      // "words c" is taken for a name, and there is no such field.
      {false, " ////=", "a=1 b=two words c=3", {{"a", "1"}, {"b", "two"}, {"c", "(empty)"}}},
      // Renames, a quoted value holding both dividers, and an unknown name
      // that does not stop the walk.
      {true,
       ", ////=////H=host|P=proto",
       "H=x.example [192.0.2.1], zz=9, c=\"250 OK, id=7\", P=esmtp",
       {{"host", "x.example [192.0.2.1]"}, {"c", "250 OK, id=7"}, {"proto", "esmtp"}}},
      {true, "; ////: ", "a: one; b: \"unclosed; c: 3", {{"a", "one"}, {"b", "unclosed; c: 3"}, {"c", "(empty)"}}},
  };
  for (const listed_case& c : cases) {
    SCOPED_TRACE(c.pairs);
    collecting_run t;
    t.profile(std::string("allow_spaces_in_listed_field_values ") + (c.spaces_in_values ? "true" : "false") + "\n");
    t.parsing_filters({std::string("collect_multiple_fields_regexp_listed '^([A-Z0-9]+) (.*)$' \"") + c.dividers +
                       "\" \"\" \"\""});
    t.parse({std::string("K7 ") + c.pairs});
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    for (const auto& [name, value] : c.expected) EXPECT_EQ(t.collected("K7", name.c_str()), value) << name;
  }
}

TEST(CollectedEntries, ListedDividersThatCannotAdvanceAreAnError) {
  struct divider_case {
    const char* value2;
    const char* error;
  };
  for (const divider_case& c : std::vector<divider_case>{
           {"=", "{ERROR_MISSING_QUAD_SLASH}"},
           {"////=", "{ERROR_EMPTY_LISTED_DIVIDER}"},
           {" ////", "{ERROR_EMPTY_LISTED_DIVIDER}"},
           {" ////////x=y", "{ERROR_EMPTY_LISTED_DIVIDER}"},
       }) {
    SCOPED_TRACE(c.value2);
    collecting_run t;
    t.parsing_filters({std::string("collect_multiple_fields_regexp_listed '^([A-Z0-9]+) (.*)$' \"") + c.value2 +
                       "\" \"\" \"\""});
    EXPECT_EQ(t.parse({"K1 a=1 b=2"}), std::vector<int32_t>{filter_reject});
    EXPECT_NE(t.error_text().find(c.error), std::string::npos) << t.error_text();
  }
}

TEST(CollectedEntries, RekeyingMovesAnEntryToAnotherKey) {
  collecting_run t;
  t.parsing_filters({
      "collect_field_regexp '^()    User: (.*)$' \"\" user \"\"",
      "rekey_collected_entry '() new msg ([0-9]*)' \"\" \"\" \"\"",
      "reverse_rekey_collected_entry '^back ()([0-9]+)$' \"\" \"\" \"\"",
      "collect_field_regexp '^()(x[0-9]+)$' \"\" a \"\"",
      "accept_collected_entry_regexp '^() *done$' \"\" \"\" \"\"",
  });
  t.parse({"    User: joe", "queued new msg 42"});
  EXPECT_EQ(t.collected("", "user"), "(none)");
  EXPECT_EQ(t.collected("42", "user"), "joe");

  // An entry the new key held gives way and goes back to the pool.
  t.parse({"    User: ann", "queued new msg 42"});
  EXPECT_EQ(t.collected("42", "user"), "ann");
  EXPECT_EQ(t.hooks.in_use(), 1u);

  t.parse({"back 42", "done", "x1", "done"});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The empty key's entry was taken out whole: the next line started afresh.
  ASSERT_EQ(t.hooks.handed.size(), 2u);
  EXPECT_EQ(of(t.hooks.handed[0], {"user", "a"}), (values{{"user", "ann"}, {"a", "(empty)"}}));
  EXPECT_EQ(of(t.hooks.handed[1], {"user", "a"}), (values{{"user", "(empty)"}, {"a", "x1"}}));
  EXPECT_EQ(t.hooks.in_use(), 0u);
}

TEST(CollectedEntries, TheLineThatCompletesAnEntryIsRejectedAndTheEntryHandedOn) {
  collecting_run t;
  t.parsing_filters({
      "collect_multiple_fields_regexp '^([A-Z0-9]+) from=([a-z]+)$' \"*KEY*,a\" \"\" \"\"",
      "accept_multiple_fields_regexp '^([A-Z0-9]+) to=([a-z]+) done$' \"*KEY*,b\" \"\" \"\"",
      // Never reached: the accepting statement rejects the line.
      "accept_as_page_view \"\" \"\" \"\" \"\"",
  });
  EXPECT_EQ(t.parse({"M1 from=ann", "M2 from=bob", "M1 to=cy done"}),
            (std::vector<int32_t>{filter_accept_page_view, filter_accept_page_view, filter_reject}));
  ASSERT_EQ(t.hooks.handed.size(), 1u);
  EXPECT_EQ(t.hooks.handed[0].filter_result, filter_accept_hit);
  EXPECT_EQ(of(t.hooks.handed[0], {"a", "b"}), (values{{"a", "ann"}, {"b", "cy"}}));
  EXPECT_EQ(t.collected("M1", "a"), "(none)");
  EXPECT_EQ(t.collected("M2", "a"), "bob");
}

TEST(CollectedEntries, AFieldValueNamesTheEntryToAccept) {
  collecting_run t;
  // The field's value is the key as it is: "m1" is not the entry's "M1".
  for (const char* key : {"M1", "m1"}) {
    t.parsing_filters({
        "collect_multiple_fields_regexp '^([A-Z0-9]+) from=([a-z]+)$' \"*KEY*,a\" \"\" \"\"",
        std::string("set_field ") + key + " \"\" c \"\"",
        "accept_collected_entry \"\" \"\" c \"\"",
    });
    t.parse({"M1 from=ann"});
  }
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  ASSERT_EQ(t.hooks.handed.size(), 1u);
  EXPECT_EQ(t.hooks.handed[0].values.at("a"), "ann");
}

TEST(CollectedEntries, ACarriedOverEntryIsHandedOnAsACopyAndGoesOnCollecting) {
  for (bool accepted_at_last : {true, false}) {
    SCOPED_TRACE(accepted_at_last ? "accepted again" : "left to the end of the log");
    collecting_run t;
    t.parsing_filters({
        "collect_multiple_fields_regexp '^([A-Z0-9]+) a=([0-9])$' \"*KEY*,a\" \"\" \"\"",
        "collect_multiple_fields_regexp '^([A-Z0-9]+) b=([0-9])$' \"*KEY*,b\" \"\" \"\"",
        "accept_collected_entry_regexp_carryover '^([A-Z0-9]+) so far$' \"\" \"\" \"\"",
        "accept_collected_entry_regexp '^([A-Z0-9]+) final$' \"\" \"\" \"\"",
    });
    t.parse({"K1 a=1", "K1 so far", "K1 b=2"});
    if (accepted_at_last) t.parse({"K1 final"});
    finish_collected_entries(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    std::vector<values> handed;
    for (const handed_entry& entry : t.hooks.handed) handed.push_back(of(entry, {"a", "b"}));
    std::vector<values> expected = {{{"a", "1"}, {"b", "(empty)"}}};
    // Counted once more only when a statement accepts it again; the end of
    // the log does not count it a second time.
    if (accepted_at_last) expected.push_back({{"a", "1"}, {"b", "2"}});
    EXPECT_EQ(handed, expected);
    EXPECT_EQ(t.hooks.in_use(), 0u);
  }
}

// With field1, the carryover hands on a copy for each item of its group 2
// (a delivery to several recipients on one line); without a divider the
// group is one item.
TEST(CollectedEntries, ACarryoverWithAFieldHandsOnACopyPerItemOfItsList) {
  struct list_case {
    const char* divider;
    std::vector<std::string> items;
  };
  for (const list_case& c : std::vector<list_case>{{",", {"x", "y", "z", "w"}}, {"", {"x,y,z", "w"}}}) {
    SCOPED_TRACE(c.divider);
    collecting_run t;
    t.parsing_filters({
        "collect_multiple_fields_regexp '^([A-Z0-9]+) a=([0-9])$' \"*KEY*,a\" \"\" \"\"",
        std::string("accept_collected_entry_regexp_carryover '^([A-Z0-9]+) to=([^ ]*) ' \"") + c.divider +
            "\" b \"\"",
    });
    t.parse({"K1 a=1", "K1 to=x,y,z sent", "K1 to=w sent"});
    finish_collected_entries(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    std::vector<values> handed;
    for (const handed_entry& entry : t.hooks.handed) handed.push_back(of(entry, {"a", "b"}));
    std::vector<values> expected;
    for (const std::string& item : c.items) expected.push_back({{"a", "1"}, {"b", item}});
    EXPECT_EQ(handed, expected);
    EXPECT_EQ(t.hooks.in_use(), 0u);
  }
}

// With field2, each item's copy is its latest try: the rekey's waits under
// the key and the item, the carryover's goes on, and a later try takes the
// place of a waiting one (y deferred twice counts once, at the end; x's
// delivery takes its deferral's place). field2 is set in the entry once it
// has a try, and a later try keeps the item's first: only x's tries lack it.
TEST(CollectedEntries, AnItemsLatestTryTakesThePlaceOfItsWaitingOne) {
  collecting_run t;
  t.parsing_filters({
      "collect_multiple_fields_regexp '^([A-Z0-9]+) at ([^ ]+) ([^ ]+)$' \"*KEY*,date,time\" \"\" \"\"",
      "collect_multiple_fields_regexp '^([A-Z0-9]+) (defer|sent) [^ ]* (.*)$' \"*KEY*,-,user\" \"\" \"\"",
      "rekey_collected_entry '^([A-Z0-9]+) defer ([^ ]*) ' \",\" b c",
      "accept_collected_entry_regexp_carryover '^([A-Z0-9]+) sent ([^ ]*) ' \",\" b c",
  });
  auto handed = [&] {
    std::vector<values> seen;
    for (const handed_entry& entry : t.hooks.handed) seen.push_back(of(entry, {"user", "b", "c"}));
    return seen;
  };
  t.parse({"K1 at 2024-03-05 10:00:00", "K1 defer x,y first", "K1 sent x second"});
  EXPECT_EQ(handed(), (std::vector<values>{{{"user", "second"}, {"b", "x"}, {"c", "(empty)"}}}));
  t.parse({"K1 defer y third"});
  EXPECT_EQ(t.collected("K1 y", "user"), "third");
  finish_collected_entries(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The message's own entry counted through its tries: the end of the log
  // only returns it to the pool.
  EXPECT_EQ(handed(), (std::vector<values>{{{"user", "second"}, {"b", "x"}, {"c", "(empty)"}},
                                           {{"user", "third"}, {"b", "y"}, {"c", "K1"}}}));
  EXPECT_EQ(t.hooks.handed.back().filter_result, filter_accept_page_view);
  EXPECT_EQ(t.hooks.in_use(), 0u);
}

// A try's list is divided where the divider stands outside a quoted part,
// unescaped and not before a blank; a quote that nothing closes is an
// ordinary character.
TEST(CollectedEntries, ATrysListIsDividedOutsideQuotesAndEscapes) {
  struct list_case {
    const char* list;
    std::vector<std::string> items;
  };
  for (const list_case& c : std::vector<list_case>{
           {"<a@x>,<b@x>", {"<a@x>", "<b@x>"}},
           {R"(<"a,b"@x>,<c@x>)", {R"(<"a,b"@x>)", "<c@x>"}},
           {R"(<a\,b@x>,c)", {R"(<a\,b@x>)", "c"}},
           {"<a@x>, x=1,b", {"<a@x>, x=1", "b"}},
           {R"(<"a@x>,b)", {R"(<"a@x>)", "b"}},
           {R"(<"a\\", x=1, y="@x>)", {R"(<"a\\", x=1, y="@x>)"}},
       }) {
    SCOPED_TRACE(c.list);
    collecting_run t;
    t.parsing_filters({
        "collect_multiple_fields_regexp '^([A-Z0-9]+) a=([0-9])$' \"*KEY*,a\" \"\" \"\"",
        "accept_collected_entry_regexp_carryover '^([A-Z0-9]+) to=(.*)$' \",\" b c",
    });
    t.parse({"K1 a=1", std::string("K1 to=") + c.list});
    finish_collected_entries(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    std::vector<std::string> items;
    for (const handed_entry& entry : t.hooks.handed) items.push_back(entry.values.at("b"));
    EXPECT_EQ(items, c.items);
  }
}

// With field1, reverse_rekey moves the entry of group 1 to the key that its
// field1 holds: a try that waited under a delivery's number goes back under
// its item's key, where the item's next try finds it.
TEST(CollectedEntries, AReverseRekeyWithAFieldMovesTheEntryToTheKeyItHolds) {
  collecting_run t;
  t.parsing_filters({
      "collect_multiple_fields_regexp '^new (K[0-9]+)()$' \"*KEY*,a\" \"\" \"\"",
      "rekey_collected_entry '^start [0-9]+ (K[0-9]+) (to [a-z]+)$' \"\" \"\" c",
      "reverse_rekey_collected_entry '^start ([0-9]+) (K[0-9]+ to [a-z]+)$' \"\" \"\" \"\"",
      "collect_multiple_fields_regexp '^start ([0-9]+) ((K[0-9]+ to [a-z]+))$' \"*KEY*,-,host\" \"\" \"\"",
      "collect_multiple_fields_regexp '^([0-9]+) ([a-z]+)$' \"*KEY*,user\" \"\" \"\"",
      "accept_collected_entry_regexp '^([0-9]+) done$' \"\" \"\" \"\"",
      "reverse_rekey_collected_entry '^([0-9]+) later$' \"\" host \"\"",
  });
  t.parse({"new K1", "start 7 K1 to x", "7 later"});
  EXPECT_EQ(t.collected("7", "user"), "(none)");
  EXPECT_EQ(t.collected("K1 to x", "user"), "later");
  t.parse({"start 9 K1 to x", "9 done"});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  ASSERT_EQ(t.hooks.handed.size(), 1u);
  EXPECT_EQ(of(t.hooks.handed[0], {"user", "host", "c"}),
            (values{{"user", "done"}, {"host", "K1 to x"}, {"c", "(empty)"}}));
  finish_collected_entries(t.ctx.get());
  EXPECT_EQ(t.hooks.handed.size(), 1u);
  EXPECT_EQ(t.hooks.in_use(), 0u);
}

// With field1, an accepted entry takes field1 of the entry whose key is its
// group 2: refusals logged before their transaction's sender wait for it,
// and go on when a later line gives it (K1); one that comes after it goes
// on at once (K2); one whose sender never comes goes on without it at the
// end of the log (K3).
TEST(CollectedEntries, AnAcceptWithAFieldWaitsForTheEntryOfGroupTwoToGetIt) {
  collecting_run t;
  t.parsing_filters({
      "collect_multiple_fields_regexp '^()refused ([A-Z0-9]+) ([a-z]+)$' \"*KEY*,-,b\" \"\" \"\"",
      "accept_collected_entry_regexp '^()refused ([A-Z0-9]+) ' \"\" user \"\"",
      "collect_multiple_fields_regexp '^([A-Z0-9]+) from=([a-z]+)$' \"*KEY*,user\" \"\" \"\"",
  });
  auto handed = [&] {
    std::vector<values> seen;
    for (const handed_entry& entry : t.hooks.handed) seen.push_back(of(entry, {"user", "b"}));
    return seen;
  };
  t.parse({"refused K1 x", "refused K1 y", "refused K3 z"});
  EXPECT_TRUE(t.hooks.handed.empty());
  t.parse({"K1 from=ann", "K2 from=bob", "refused K2 w"});
  EXPECT_EQ(handed(), (std::vector<values>{{{"user", "ann"}, {"b", "x"}},
                                           {{"user", "ann"}, {"b", "y"}},
                                           {{"user", "bob"}, {"b", "w"}}}));
  EXPECT_TRUE(has_collected_entries(t.ctx.get()));
  finish_collected_entries(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  ASSERT_EQ(t.hooks.handed.size(), 6u);
  EXPECT_EQ(of(t.hooks.handed.back(), {"user", "b"}), (values{{"user", "(empty)"}, {"b", "z"}}));
  EXPECT_EQ(t.hooks.handed.back().filter_result, filter_accept_hit);
  EXPECT_EQ(t.hooks.in_use(), 0u);
}

// A copy whose entry's time cannot be read (the message's first line
// damaged) waits: an entry moved over an intact one takes its time and the
// copy goes on with it; never dated, it goes on as it is at the end, for
// the build to reject.
TEST(CollectedEntries, ACopyWithoutATimeWaitsForItsEntryToBeDated) {
  for (bool dated : {true, false}) {
    SCOPED_TRACE(dated ? "dated by a later line" : "never dated");
    collecting_run t;
    t.parsing_filters({
        "collect_multiple_fields_regexp '^([A-Z0-9]+) at ([^ ]+) ([^ ]+)$' \"*KEY*,date,time\" \"\" \"\"",
        "collect_multiple_fields_regexp '^([A-Z0-9]+) to=([a-z]+)$' \"*KEY*,a\" \"\" \"\"",
        "accept_collected_entry_regexp_carryover '^([A-Z0-9]+) to=' \"\" \"\" \"\"",
        "rekey_collected_entry '^move ([A-Z0-9]+) ([A-Z0-9]+)$' \"\" \"\" \"\"",
    });
    t.parse({"K1 at 2024-13-45 10:00:00", "K1 to=x"});
    EXPECT_TRUE(t.hooks.handed.empty());
    if (dated) t.parse({"H1 at 2024-03-05 10:00:01", "move K1 H1"});
    finish_collected_entries(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    ASSERT_EQ(t.hooks.handed.size(), 1u);
    values expected = {{"a", "x"}, {"date", dated ? "2024-03-05" : "2024-13-45"}};
    EXPECT_EQ(of(t.hooks.handed[0], {"a", "date"}), expected);
    EXPECT_EQ(t.hooks.in_use(), 0u);
  }
}

TEST(CollectedEntries, EntriesLeftIncompleteAreFlushedByAgeAndAtTheEnd) {
  struct flush_case {
    int32_t lifespan;
    std::vector<std::string> after_aged_flush;
    std::vector<std::string> after_the_end;
  };
  for (const flush_case& c : std::vector<flush_case>{
           {2, {"1"}, {"1", "2"}},
           // Without a lifespan nothing is flushed; what is left at the end
           // goes back to the pool uncounted.
           {0, {}, {}},
       }) {
    SCOPED_TRACE(c.lifespan);
    collecting_run t;
    t.profile("collected_entry_lifespan " + std::to_string(c.lifespan) + "\n");
    t.parsing_filters({"collect_multiple_fields_regexp '^([A-Z0-9]+) a=([0-9])$' \"*KEY*,a\" \"\" \"\""});
    auto handed_a = [&] {
      std::vector<std::string> seen;
      for (const handed_entry& entry : t.hooks.handed) seen.push_back(entry.values.at("a"));
      return seen;
    };
    // K1 is last touched at line 0, K2 at line 3; the check at line 4 finds
    // K1 older than two lines.
    t.parse({"K1 a=1", "x", "y", "K2 a=2"});
    flush_aged_collected_entries(t.ctx.get());
    EXPECT_EQ(handed_a(), c.after_aged_flush);
    finish_collected_entries(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(handed_a(), c.after_the_end);
    for (const handed_entry& entry : t.hooks.handed) EXPECT_EQ(entry.filter_result, filter_accept_page_view);
    EXPECT_EQ(t.hooks.in_use(), 0u);
    EXPECT_FALSE(has_collected_entries(t.ctx.get()));
  }
}

// A flush hands its entries on in their keys' byte order, whatever order
// they came in or the collection keeps them in: the figures that the first
// entry of a tie decides come out the same in every build.
TEST(CollectedEntries, AFlushHandsEntriesOnInTheirKeysByteOrder) {
  collecting_run t;
  t.profile("collected_entry_lifespan 1000\n");
  t.parsing_filters({"collect_multiple_fields_regexp '^([^ ]+) a=([^ ]+)$' \"*KEY*,a\" \"\" \"\""});
  std::vector<std::string> lines, keys;
  for (int i = 0; i < 60; ++i) {
    std::string key = std::string(1, "zZa_9B"[i % 6]) + std::to_string((i * 37) % 60);
    keys.push_back(key);
    lines.push_back(key + " a=" + key);
  }
  t.parse(lines);
  finish_collected_entries(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<std::string> handed;
  for (const handed_entry& entry : t.hooks.handed) handed.push_back(entry.values.at("a"));
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(handed, keys);
}

// Thousands of open entries under short keys (queue IDs, kept in the
// table's slots) and long ones (compared with their records' keys), moved
// onto fresh and held keys and taken out in a random order: each stays
// found with its own values through the table's growths and removals, and
// the end hands the rest on in their keys' byte order.
TEST(CollectedEntries, ManyKeysStayFoundThroughGrowthMovesAndRemovals) {
  collecting_run t;
  t.profile("collected_entry_lifespan 1000000\n");
  t.parsing_filters({
      "collect_multiple_fields_regexp '^([^ ]+) a=([^ ]+)$' \"*KEY*,a\" \"\" \"\"",
      "rekey_collected_entry '^move ([^ ]+) ([^ ]+)$' \"\" \"\" \"\"",
      "accept_collected_entry_regexp '^done ([^ ]+)$' \"\" \"\" \"\"",
  });
  auto key_of = [](uint32_t n) {
    // Short keys share their leading bytes, as queue IDs do; every fifth is
    // longer than a slot holds, and some differ only past that length.
    if (n % 5 == 0) return "message-with-a-long-key-" + std::to_string(n % 700) + "@example.org";
    // Keys of 15 bytes, the longest a slot holds, and of 16 that share them.
    if (n % 7 == 1 || n % 7 == 2) {
      std::string key = "p0QA" + std::to_string(n % 7 == 1 ? n : n - 1);
      key.resize(15, 'x');
      if (n % 7 == 2) key += 'y';
      return key;
    }
    return "p0QA" + std::to_string(n);
  };
  std::mt19937 random(104);
  std::map<std::string, std::string> open;
  std::vector<std::string> handed_values, expected_handed;
  for (int step = 0; step < 12000; ++step) {
    std::string key = key_of(uint32_t(random() % 4000));
    uint32_t action = random() % 10;
    std::string line;
    if (action < 6) {
      std::string value = "v" + std::to_string(step);
      line = key + " a=" + value;
      open[key] = value;
    } else if (action < 8) {
      std::string to = key_of(uint32_t(random() % 4000));
      line = "move " + key + " " + to;
      auto from = open.find(key);
      if (from != open.end() && key != to) {
        std::string value = from->second;
        open.erase(from);
        open[to] = value;
      }
    } else {
      line = "done " + key;
      auto found = open.find(key);
      if (found != open.end()) {
        expected_handed.push_back(found->second);
        open.erase(found);
      }
    }
    t.parse({line});
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  }
  for (const handed_entry& entry : t.hooks.handed) handed_values.push_back(entry.values.at("a"));
  EXPECT_EQ(handed_values, expected_handed);
  ASSERT_GT(open.size(), 500u);
  for (uint32_t n = 0; n < 4000; ++n) {
    std::string key = key_of(n);
    auto found = open.find(key);
    ASSERT_EQ(t.collected(key, "a"), found == open.end() ? "(none)" : found->second) << key;
  }
  size_t before_end = t.hooks.handed.size();
  finish_collected_entries(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<std::string> rest, expected_rest;
  for (size_t i = before_end; i < t.hooks.handed.size(); ++i) rest.push_back(t.hooks.handed[i].values.at("a"));
  for (const auto& [key, value] : open) expected_rest.push_back(value);
  EXPECT_EQ(rest, expected_rest);
}

// An entry waits its lifespan and no longer: it goes at the first check
// after it, not at the next multiple of the lifespan (which let entries wait
// up to two lifespans); an entry touched again starts its wait anew, also
// under the key a line moved it to.
TEST(CollectedEntries, AnEntryIsFlushedAtTheFirstLineAfterItsLifespan) {
  collecting_run t;
  t.profile("collected_entry_lifespan 4\n");
  t.parsing_filters({
      "collect_multiple_fields_regexp '^([A-Z0-9]+) a=([0-9])( then [A-Z0-9]+)?$' \"*KEY*,a\" \"\" \"\"",
      "rekey_collected_entry '^([A-Z0-9]+) a=[0-9] then ([A-Z0-9]+)$' \"\" \"\" \"\"",
  });
  // Line number (the check before it) at which each value was handed on.
  std::map<std::string, int64_t> flushed_at;
  std::vector<std::string> lines = {"K1 a=1", "K2 a=2", "K3 a=4 then K4", "K2 a=3", "x", "x",
                                    "x",      "x",      "x",              "x",      "x", "x"};
  for (const std::string& line : lines) {
    flush_aged_collected_entries(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    for (const handed_entry& entry : t.hooks.handed) flushed_at.emplace(entry.values.at("a"), t.run->lines_read);
    t.parse({line});
  }
  // K1 last touched at line 0 goes at line 5; K4 (line 2) at 7; K2, touched
  // again at line 3, at 8.
  EXPECT_EQ(flushed_at, (std::map<std::string, int64_t>{{"1", 5}, {"4", 7}, {"3", 8}}));
  EXPECT_EQ(t.hooks.in_use(), 0u);
  EXPECT_FALSE(has_collected_entries(t.ctx.get()));
}

// Many entries may wait at once: between the lines that touch it an entry
// waits packed, without an entry of the pool, and comes back with every
// value and flag it had: a value read (post-processed) while it waited is
// not decoded again, and a carried-over entry, counted once already, is not
// counted again at the end.
TEST(CollectedEntries, AnEntryWaitsPackedAndComesBackAsItWas) {
  collecting_run t;
  t.profile("collected_entry_lifespan 1000\n");
  t.parsing_filters({
      "collect_multiple_fields_regexp '^([A-Z0-9]+) at ([^ ]+) ([^ ]+) a=([^ ]+)$' \"*KEY*,date,time,a\" \"\" \"\"",
      "collect_multiple_fields_regexp '^([A-Z0-9]+) b=([^ ]+)$' \"*KEY*,b\" \"\" \"\"",
      "accept_collected_entry_regexp_carryover '^([A-Z0-9]+) so far$' \"\" \"\" \"\"",
      "accept_collected_entry_regexp '^([A-Z0-9]+) final$' \"\" \"\" \"\"",
  });
  t.parse({"K1 at 2024-01-12 06:25:43 a=x%2541", "K2 at 2024-01-13 07:00:00 a=y%2541", "K1 so far"});
  EXPECT_EQ(t.collected("K2", "a"), "y%41");
  EXPECT_EQ(t.collected("K2", "date/time"), "13/Jan/2024 07:00:00");
  std::vector<std::string> others;
  for (int i = 0; i < 40; ++i) {
    others.push_back("N" + std::to_string(i) + " at 2024-01-14 08:00:00 a=" + std::to_string(i));
  }
  t.parse(others);
  // Between lines: what the last lines unpacked goes back to the pool.
  flush_aged_collected_entries(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_LT(t.hooks.in_use(), others.size() / 2) << "of " << others.size() + 2 << " waiting entries";
  t.parse({"K2 b=2", "K1 b=3", "K2 final"});
  finish_collected_entries(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  ASSERT_EQ(t.hooks.handed.size(), 2 + others.size());
  EXPECT_EQ(of(t.hooks.handed[0], {"a", "b", "date/time"}),
            (values{{"a", "x%41"}, {"b", "(empty)"}, {"date/time", "12/Jan/2024 06:25:43"}}));
  EXPECT_EQ(of(t.hooks.handed[1], {"a", "b", "date/time"}),
            (values{{"a", "y%41"}, {"b", "2"}, {"date/time", "13/Jan/2024 07:00:00"}}));
  for (size_t i = 2; i < t.hooks.handed.size(); ++i) EXPECT_NE(t.hooks.handed[i].values.at("b"), "3");
  EXPECT_EQ(t.hooks.in_use(), 0u);
}

// A new global date (a date line of the log) has every waiting entry take
// its date and time again, whether it waits packed (K1) or was unpacked by
// the last line (K2).
TEST(CollectedEntries, ANewGlobalDateReachesEveryWaitingEntry) {
  collecting_run t;
  t.profile("collected_entry_lifespan 1000\n");
  t.parsing_filters({
      "collect_multiple_fields_regexp '^([A-Z0-9]+) at ([^ ]+) ([^ ]+)$' \"*KEY*,date,time\" \"\" \"\"",
      "accept_collected_entry_regexp '^([A-Z0-9]+) final$' \"\" \"\" \"\"",
  });
  t.parse({"K1 at 2024-01-12 06:25:43"});
  ASSERT_EQ(t.collected("K1", "date/time"), "12/Jan/2024 06:25:43");
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back("N" + std::to_string(i) + " at 2024-01-14 08:00:00");
  lines.push_back("K2 at 2024-01-13 07:00:00");
  t.parse(lines);
  ASSERT_EQ(t.collected("K2", "date/time"), "13/Jan/2024 07:00:00");
  t.run->global_date = "2024-03-05";
  invalidate_collected_entry_dates(t.ctx.get());
  t.parse({"K1 final", "K2 final"});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  ASSERT_EQ(t.hooks.handed.size(), 2u);
  EXPECT_EQ(t.hooks.handed[0].values.at("date/time"), "05/Mar/2024 06:25:43");
  EXPECT_EQ(t.hooks.handed[1].values.at("date/time"), "05/Mar/2024 07:00:00");
}
