// The list editor in this process: the table it writes (buttons, create
// row, single mode), the buttons and fields it applies to a list, what it
// saves, and the refusals of objects that may not go.
#include "admin/tree_editor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/language_module.h"
#include "graphs/statistics_fonts.h"
#include "logformat/log_filter.h"
#include "logformat/log_test_support.h"
#include "logsource/log_source_info.h"
#include "report/report_page_hooks.h"
#include "report/view.h"
#include "report/view_test_support.h"
#include "report/views_showing_field.h"
#include "server/server_test_support.h"

namespace {

// A saved profile "demo" with the Common Access fields, a visitor id and
// the database fields date/time, page and hostname; pictures are "made" by a writer that leaves
// them to the test.
struct editor_run : scratch_data_directory, field_test_run {
  editor_run() : saved_hooks(page_hooks()) {
    register_log_source_section();
    register_log_filter_sections();
    register_view_info_section();
    register_subview_showing_field(find_subview_showing_field);
    report_page_hooks hooks = saved_hooks;
    hooks.write_builtin_image = [](thread_struct*, const sstring&, int32_t&, int32_t&) {};
    register_report_page_hooks(hooks);
    run->online = true;
    config->statistics_server_path = sstring(pictures.path + "/");
    run->builtin_images_directory = sstring(pictures.path + "/");
    run->image_url_prefix = "/picts/";
    execute_config_text(ctx.get(),
                        "config_name demo\n"
                        "database_field_info standard\n"
                        "  date/time 0 3 false collapsed\n  page 0 9 false collapsed\n"
                        "  hostname 0 2 false collapsed\n  field_end\n",
                        "(test)", source_internal);
    copy_options_to_config_struct(ctx.get());
    create_default_statistics_fonts(ctx.get());
    response();
  }
  ~editor_run() {
    register_report_page_hooks(saved_hooks);
    register_subview_showing_field(nullptr);
  }

  void sources(const std::vector<std::string>& pathnames) {
    clear_log_source_list(ctx.get());
    for (const std::string& pathname : pathnames) {
      auto* source = new log_source_info();
      source->pathname = sstring(pathname);
      config->log_sources.push_back(source);
    }
  }
  std::vector<std::string> source_paths() {
    std::vector<std::string> paths;
    for (log_source_info* source : config->log_sources) paths.push_back(source->pathname.str());
    return paths;
  }
  std::string expanded_flags() {
    std::string flags;
    for (log_source_info* source : config->log_sources) flags += source->expanded ? 'E' : '-';
    return flags;
  }
  // Applies a form of raw (still encoded) names and values.
  bool apply(const char* kind, const std::vector<std::pair<std::string, std::string>>& form) {
    run->form_variables.clear();
    for (const auto& [name, value] : form) run->form_variables[sstring(name)] = sstring(value);
    apply_tree_editor_action(ctx.get(), kind);
    return !has_error(ctx.get());
  }
  std::string write(const char* kind) {
    write_tree_editor(ctx.get(), kind);
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return response();
  }
  bool saved() { return directory.exists("Configs/demo"); }

  report_page_hooks saved_hooks;
  scratch_folder pictures;
};

int count(const std::string& text, const std::string& needle) { return count_occurrences(text, needle); }

}  // namespace

TEST(TreeEditorPage, ThreeObjectsGetButtonsAndTheCreateRowDuplicatesTheLast) {
  editor_run t;
  t.sources({"/logs/a", "/logs/b", "/logs/c"});
  t.config->log_sources[1]->expanded = true;
  t.ctx->tree_scroll_index = 1;
  std::string page = t.write("logsource");

  auto button = [](const std::string& name, const char* image) {
    return "<input type=\"image\" name=\"" + name + "\" border=\"0\" width=\"14\" height=\"12\" src=\"/picts/" +
           image + "\">";
  };
  for (int i = 0; i < 3; ++i) {
    std::string n = std::to_string(i);
    EXPECT_NE(page.find(button("delete this log source (" + n + ")", "x.gif")), std::string::npos) << n;
  }
  EXPECT_NE(page.find(button("lower this log source (1)", "lower.gif")), std::string::npos);
  EXPECT_EQ(page.find("lower this log source (2)"), std::string::npos) << "the last object has a spacer";
  EXPECT_NE(page.find(button("collapse this log source (1)", "down14.gif")), std::string::npos);
  EXPECT_NE(page.find(button("expand this log source (2)", "right14.gif")), std::string::npos);
  EXPECT_NE(page.find(button("expand every log source", "rright.gif")), std::string::npos);
  EXPECT_NE(page.find(button("collapse every log source", "ddown.gif")), std::string::npos);
  // Once per object, once more in the create row, which names the last one.
  EXPECT_EQ(count(page, "duplicate this log source (2)"), 2) << page;
  EXPECT_EQ(count(page, "<a name=\"target\">"), 1);
  EXPECT_LT(page.find("<a name=\"target\">"), page.find("collapse this log source (1)"));
  EXPECT_GT(page.find("<a name=\"target\">"), page.find("duplicate this log source (1)"));
  EXPECT_NE(page.find("Click <img"), std::string::npos) << "the instructions are expanded: " << page;
  EXPECT_NE(page.find("Create a new log source"), std::string::npos);
  EXPECT_NE(page.find("?ho+lsu"), std::string::npos) << "the help row links to the kind's page";
  EXPECT_NE(page.find("<!-- end of tree total table -->"), std::string::npos);
}

TEST(TreeEditorPage, EmptyAndSingleListsAndObjectsWithoutButtons) {
  editor_run t;
  t.sources({});
  std::string empty = t.write("logsource");
  EXPECT_NE(empty.find("to create a log source"), std::string::npos) << empty;
  EXPECT_EQ(empty.find("expand every"), std::string::npos);
  EXPECT_EQ(count(empty, "<input type=\"image\""), 1);
  EXPECT_NE(empty.find("name=\"duplicate this log source (0)\""), std::string::npos);

  // One source: its cell alone, with the help inline.
  t.sources({"/logs/only"});
  std::string single = t.write("logsource");
  EXPECT_EQ(single.find("<input type=\"image\""), std::string::npos) << single;
  EXPECT_EQ(single.find("end of tree total table"), std::string::npos);
  EXPECT_NE(single.find("treevar_logsource_pathname_0"), std::string::npos);
  EXPECT_NE(single.find("&nbsp;Help."), std::string::npos);

  // Derived log fields get four spacers; the create row names the last
  // field that has buttons.
  std::string fields = t.write("logfield");
  int last_removable = -1;
  for (size_t i = 0; i < t.config->log_fields.size(); ++i) {
    if (t.config->log_fields[i]->is_removable(t.ctx.get())) last_removable = static_cast<int>(i);
  }
  ASSERT_GE(last_removable, 0);
  ASSERT_LT(last_removable + 1, static_cast<int>(t.config->log_fields.size())) << "the fixture has derived fields";
  std::string last = "duplicate this log field (" + std::to_string(last_removable) + ")";
  EXPECT_EQ(count(fields, last), 2) << fields;
  EXPECT_EQ(fields.find("delete this log field (" + std::to_string(last_removable + 1) + ")"), std::string::npos);
  EXPECT_NE(fields.find("cannot be deleted.<p>"), std::string::npos) << "the note above the list";

  write_tree_editor(t.ctx.get(), "nosuchkind");
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
}

TEST(TreeEditorApply, ButtonsChangeTheListAndSaveTheProfile) {
  struct button_case {
    const char* name;
    std::vector<std::string> paths;
    const char* expanded;
    bool saved;
    int32_t scroll;
  };
  const std::vector<button_case> cases = {
      {"delete+this+log+source+%281%29.x", {"a", "c"}, "--", true, -1},
      {"lower%20this%20log%20source%20(1).x", {"a", "c", "b"}, "---", true, 1},
      // The last object's lower button is not written, but may be posted.
      {"lower+this+log+source+(2).x", {"a", "b", "c"}, "---", false, 2},
      {"duplicate+this+log+source+(2).x", {"a", "b", "c", "c"}, "---E", true, 2},
      // An ordinary submit button: duplicate only, without ".x".
      {"duplicate+this+log+source+(0)", {"a", "a", "b", "c"}, "-E--", true, 0},
      {"delete+this+log+source+(1)", {"a", "b", "c"}, "---", false, -1},
      {"expand+this+log+source+(2).x", {"a", "b", "c"}, "--E", true, 2},
      {"expand+every+log+source.x", {"a", "b", "c"}, "EEE", true, -1},
      {"delete+this+log+source+(9).x", {"a", "b", "c"}, "---", false, -1},
      {"delete+this+log+field+(1).x", {"a", "b", "c"}, "---", false, -1},
  };
  for (const button_case& c : cases) {
    editor_run t;
    t.sources({"a", "b", "c"});
    ASSERT_TRUE(t.apply("logsource", {{c.name, "3"}, {"treevar_logsource_pathname_1", "b"}})) << c.name << ": "
                                                                                              << t.error_text();
    EXPECT_EQ(t.source_paths(), c.paths) << c.name;
    EXPECT_EQ(t.expanded_flags(), c.expanded) << c.name;
    EXPECT_EQ(t.saved(), c.saved) << c.name;
    EXPECT_EQ(t.ctx->tree_scroll_index, c.scroll) << c.name;
    if (c.saved) {
      EXPECT_NE(t.directory.read("Configs/demo").find(c.paths.back()), std::string::npos) << c.name;
    }
  }
}

TEST(TreeEditorApply, WhereAChangedListIsSaved) {
  // Without a profile name (an interview), or while adding log data, the
  // run's temporary profile.
  for (const char* interview : {"", "addlogdata"}) {
    editor_run t;
    t.sources({"a", "b"});
    execute_config_text(t.ctx.get(), *interview ? "i addlogdata" : "config_name \"\"", "(test)", source_internal);
    ASSERT_TRUE(t.apply("logsource", {{"lower+this+log+source+(0).x", "1"}})) << interview << t.error_text();
    EXPECT_FALSE(t.saved()) << interview;
    std::string path = t.ctx->current_config_file.str();
    EXPECT_NE(path.find("/TempConfigs/"), std::string::npos) << path;
    EXPECT_EQ(path, t.run->temporary_profile_path.str());
    EXPECT_NE(read_whole_file(path).find("lsu b%0Aa"), std::string::npos) << interview;
  }

  // A web run's profile name that leaves the profile folder is refused.
  editor_run t;
  t.sources({"a", "b"});
  t.run->cgi_mode = true;
  execute_config_text(t.ctx.get(), "config_name \"../escaped\"", "(test)", source_internal);
  EXPECT_FALSE(t.apply("logsource", {{"lower+this+log+source+(0).x", "1"}}));
  EXPECT_EQ(t.error_text(), "{ERROR_DIR_DIVIDER_IN_CGI}");
  EXPECT_FALSE(t.directory.exists("escaped"));
}

TEST(TreeEditorApply, FieldsSetTheirObjectsWithoutSavingAndTheCreateRowAddsOne) {
  editor_run t;
  t.sources({"a", "b"});
  ASSERT_TRUE(t.apply("logsource", {{"treevar_logsource_pathname_1", "/new/b"},
                                    {"treevar_logsource_pathname_7", "/past/the/end"},
                                    {"treevar_logfilter_type_0", "ignored"}}))
      << t.error_text();
  EXPECT_EQ(t.source_paths(), (std::vector<std::string>{"a", "/new/b"}));
  EXPECT_FALSE(t.saved()) << "a field alone changes no list";
  EXPECT_FALSE(t.ctx->tree_button_pressed);

  EXPECT_FALSE(t.apply("logsource", {{"treevar_logsource_pathname", "x"}}));
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
  clear_error_state(t.ctx.get());

  // The create row of an empty list: one default object, nothing saved.
  t.sources({});
  ASSERT_TRUE(t.apply("logsource", {{"duplicate+this+log+source+(0).x", "1"}})) << t.error_text();
  EXPECT_EQ(t.config->log_sources.size(), 1u);
  EXPECT_FALSE(t.saved());
  EXPECT_TRUE(t.ctx->tree_button_pressed);
}

TEST(TreeEditorApply, ALogFieldInUseIsNotDeleted) {
  editor_run t;
  auto position = [&](const char* name) { return std::to_string(t.field(name)); };
  // A database field rests on "page".
  ASSERT_NE(find_database_field(t.ctx.get(), "page"), -1);
  size_t fields = t.config->log_fields.size();
  EXPECT_FALSE(t.apply("logfield", {{"delete+this+log+field+(" + position("page") + ").x", "1"}}));
  EXPECT_EQ(t.error_text(), "{ERROR_CANT_DELETE_LOG_FIELD_DB}");
  EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM1"), "page");
  EXPECT_EQ(t.config->log_fields.size(), fields);
  EXPECT_FALSE(t.saved());
  clear_error_state(t.ctx.get());

  // A filter that names "protocol" in a parameter keeps it too.
  auto* filter = new log_filter();
  filter->thenStatementParam2 = "protocol";
  t.config->log_filter_list.push_back(filter);
  ASSERT_EQ(find_database_field(t.ctx.get(), "protocol"), -1) << "no database field rests on it";
  EXPECT_FALSE(t.apply("logfield", {{"delete+this+log+field+(" + position("protocol") + ").x", "1"}}));
  EXPECT_EQ(t.error_text(), "{ERROR_CANT_DELETE_LOG_FIELD_FILTER}");
  clear_error_state(t.ctx.get());

  // A field nothing uses goes, and the profile is saved without it.
  EXPECT_TRUE(t.apply("logfield", {{"delete+this+log+field+(" + position("server domain") + ").x", "1"}}))
      << t.error_text();
  EXPECT_EQ(t.field("server domain"), -1);
  EXPECT_EQ(t.config->log_fields.size(), fields - 1);
  ASSERT_TRUE(t.saved());
  EXPECT_EQ(t.directory.read("Configs/demo").find("server domain"), std::string::npos);
}

TEST(TreeEditorApply, ADatabaseFieldThatASubviewShowsIsNotDeleted) {
  editor_run t;
  auto* pages = new view(t.ctx.get());
  pages->name = "Pages";
  pages->subviews.push_back(std::make_unique<subview>(t.ctx.get()));
  pages->subviews.back()->name = "Pages table";
  pages->subviews.back()->type = "field:page";
  profile_views(t.ctx.get()).push_back(pages);
  auto position = [&](const char* name) { return std::to_string(find_database_field(t.ctx.get(), name)); };

  EXPECT_FALSE(t.apply("dbfield", {{"delete+this+database+field+(" + position("page") + ").x", "1"}}));
  EXPECT_EQ(t.error_text(), "{ERROR_CANT_DELETE_DB_FIELD_VIEW}");
  EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM2"), "Pages table");
  EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM3"), "Pages");
  EXPECT_NE(find_database_field(t.ctx.get(), "page"), -1);
  EXPECT_FALSE(t.saved());
  clear_error_state(t.ctx.get());

  EXPECT_TRUE(t.apply("dbfield", {{"delete+this+database+field+(" + position("hostname") + ").x", "1"}}))
      << t.error_text();
  EXPECT_EQ(find_database_field(t.ctx.get(), "hostname"), -1);
  ASSERT_TRUE(t.saved());
  std::string saved = t.directory.read("Configs/demo");
  EXPECT_EQ(saved.find("\"hostname\" 0 2"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"page\" 0 9"), std::string::npos) << saved;
}

TEST(TreeEditorApply, SubviewButtonsChangeOnlyTheirView) {
  editor_run t;
  std::vector<view*>& views = profile_views(t.ctx.get());
  for (const char* name : {"first", "empty one", "third", "empty two"}) {
    auto* each = new view(t.ctx.get());
    each->name = name;
    views.push_back(each);
  }
  for (const char* name : {"s0", "s1"}) {
    for (int v : {0, 2}) {
      views[v]->subviews.push_back(std::make_unique<subview>(t.ctx.get()));
      views[v]->subviews.back()->name = name;
    }
  }
  auto names = [&](int v) {
    std::string text;
    for (const auto& part : views[v]->subviews) text += part->name.str() + (part->expanded ? "+" : "") + " ";
    return text;
  };

  ASSERT_TRUE(t.apply("view", {{"duplicate+this+subview+(2,0).x", "1"}})) << t.error_text();
  EXPECT_EQ(names(0), "s0 s1 ");
  EXPECT_EQ(names(2), "s0 s0 s1 ");
  ASSERT_TRUE(t.saved());
  EXPECT_TRUE(t.ctx->tree_button_pressed);

  ASSERT_TRUE(t.apply("view", {{"duplicate+this+subview+(1,0).x", "1"}})) << t.error_text();
  EXPECT_EQ(views[1]->subviews.size(), 1u) << "the create row of an empty subview list";
  EXPECT_TRUE(views[3]->subviews.empty());

  ASSERT_TRUE(t.apply("view", {{"lower+this+subview+(0,0).x", "1"}, {"expand+every+subview+(2).x", "1"}}));
  EXPECT_EQ(names(0), "s1 s0 ");
  EXPECT_EQ(names(2), "s0+ s0+ s1+ ");

  ASSERT_TRUE(t.apply("view", {{"delete+this+subview+(2,1).x", "1"}, {"expand+this+subview+(0,1).x", "1"}}));
  EXPECT_EQ(names(2), "s0+ s1+ ");
  EXPECT_EQ(names(0), "s1 s0+ ");
  EXPECT_EQ(t.ctx->tree_scroll_index, 0);
  EXPECT_EQ(t.ctx->tree_scroll_sub_index, 1);

  // Subview indices outside the list change nothing.
  ASSERT_TRUE(t.apply("view", {{"delete+this+subview+(2,5).x", "1"}, {"delete+this+subview+(9,0).x", "1"}}));
  EXPECT_EQ(names(2), "s0+ s1+ ");
}

TEST(TreeObjectFactory, EachKindMakesItsClassAndOthersFail) {
  editor_run t;
  for (const char* kind : {"logfield", "dbfield", "logfilter", "logparsingfilter", "view", "logsource"}) {
    std::unique_ptr<tree_object> object(create_tree_object(t.ctx.get(), kind));
    ASSERT_TRUE(object) << kind << ": " << t.error_text();
    EXPECT_FALSE(object->expanded);
  }
  EXPECT_EQ(create_tree_object(t.ctx.get(), "nosuchkind"), nullptr);
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
}

TEST(TreeEditorLogSource, TheFtpPasswordNeverReachesThePageAndAnEmptyFieldKeepsIt) {
  editor_run t;
  t.sources({"/logs/local"});
  auto* ftp = new log_source_info();
  ftp->parse_url(t.ctx.get(), "ftp://loguser:ftpS3cret@logs.example.com/var/log/access.log");
  ftp->expanded = true;
  t.config->log_sources.push_back(ftp);
  for (size_t sources : {2u, 1u}) {
    if (sources == 1) t.config->log_sources.erase(t.config->log_sources.begin());
    std::string page = t.write("logsource");
    EXPECT_EQ(page.find("ftpS3cret"), std::string::npos) << page;
    EXPECT_NE(page.find("type=\"password\""), std::string::npos) << page;
  }
  ASSERT_TRUE(t.apply("logsource", {{"treevar_logsource_password_0", ""}, {"treevar_logsource_username_0", "other"}}))
      << t.error_text();
  EXPECT_EQ(ftp->password, "ftpS3cret");
  EXPECT_EQ(ftp->username, "other");
  ASSERT_TRUE(t.apply("logsource", {{"treevar_logsource_password_0", "n3w"}}));
  EXPECT_EQ(ftp->password, "n3w");
}

namespace {

std::string unescape_html(std::string text) {
  static const std::vector<std::pair<std::string, std::string>> entities = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"},
      {"&#123;", "{"}, {"&#125;", "}"}, {"&#37;", "%"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + character.size())) {
      text.replace(at, entity.size(), character);
    }
  }
  return text;
}

// What a browser posts for the page's inputs and selections, in page order
// (a later value of a name replaces an earlier one, as the request parser
// keeps it); buttons are not pressed.
std::vector<std::pair<std::string, std::string>> submitted_form(const std::string& page) {
  std::vector<std::pair<std::string, std::string>> form;
  std::regex control("<(input|select)([^>]*)>([\\s\\S]*?)(?=<input|<select|$)");
  std::regex attribute("([a-z]+)\\s*=\\s*(\"([^\"]*)\"|[^\\s>\"]+)");
  auto attributes = [&](const std::string& text) {
    std::map<std::string, std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), attribute), end; it != end; ++it) {
      found[(*it)[1]] = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
    }
    if (std::regex_search(text, std::regex("\\schecked\\b"))) found["checked"] = "1";
    return found;
  };
  for (std::sregex_iterator it(page.begin(), page.end(), control), end; it != end; ++it) {
    std::map<std::string, std::string> a = attributes((*it)[2]);
    std::string name = unescape_html(a["name"]);
    if ((*it)[1] == "select") {
      std::string options = (*it)[3].str().substr(0, (*it)[3].str().find("</select>"));
      std::regex option("<option([^>]*)>([^<\\n]*)");
      std::string chosen;
      bool first = true;
      for (std::sregex_iterator o(options.begin(), options.end(), option), oend; o != oend; ++o) {
        std::string text = (*o)[2];
        text.erase(0, text.find_first_not_of(' '));
        text.erase(text.find_last_not_of(' ') + 1);
        std::map<std::string, std::string> oa = attributes((*o)[1]);
        std::string value = unescape_html(oa.count("value") ? oa["value"] : text);
        if (first || std::string((*o)[1]).find("selected") != std::string::npos) chosen = value;
        first = false;
      }
      form.emplace_back(name, chosen);
      continue;
    }
    std::string type = a["type"];
    if (type == "image" || type == "submit") continue;
    if (type == "checkbox" && !a.count("checked")) continue;
    form.emplace_back(name, unescape_html(a["value"]));
  }
  return form;
}

}  // namespace

TEST(TreeEditorRoundTrip, PostingTheOpenCellsUnchangedKeepsEveryList) {
  editor_run t;
  t.sources({"/logs/a%20b/{x}/access\\\"q.log", "/logs/b&c<d>"});
  auto* ftp = new log_source_info();
  ftp->parse_url(t.ctx.get(), "ftp://loguser:ftpS3cret@logs.example.com/var/log/access%25.log");
  t.config->log_sources.push_back(ftp);
  t.config->log_sources[1]->recurse = true;
  t.config->log_fields[0]->hierarchyDividers = "%20\\\"";
  auto everything = [&] {
    return format_log_source_list(t.ctx.get()).str() + "\n" + write_log_field_info_section(t.ctx.get(), false).str() +
           "\n" + write_database_field_info_section(t.ctx.get(), false).str();
  };
  const std::vector<std::pair<const char*, const char*>> kinds = {
      {"logsource", "log+source"}, {"logfield", "log+field"}, {"dbfield", "database+field"}};
  for (const auto& [kind, type_text] : kinds) {
    ASSERT_TRUE(t.apply(kind, {{std::string("expand+every+") + type_text + ".x", "1"}})) << kind << t.error_text();
  }
  std::string before = everything();
  ASSERT_NE(before.find("access\\\"q.log"), std::string::npos) << before;
  for (const auto& [kind, type_text] : kinds) {
    std::string page = t.write(kind);
    std::vector<std::pair<std::string, std::string>> form = submitted_form(page);
    ASSERT_GT(form.size(), 3u) << kind << page;
    EXPECT_EQ(page.find("ftpS3cret"), std::string::npos);
    ASSERT_TRUE(t.apply(kind, form)) << kind << ": " << t.error_text();
    EXPECT_EQ(everything(), before) << kind << "\n" << page;
  }
}
