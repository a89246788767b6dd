// The option editor's cross-reference matrix of the database fields.
#include "admin/config_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/xref_group.h"
#include "logformat/log_test_support.h"

TEST(CrossReferenceMatrix, OneFieldWritesNoCrossReferenceMatrix) {
  field_test_run t;
  t.profile("dfi standard page 0 0 f collapsed field_end");
  t.response();
  write_xref_checkbox_table(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.response(), "");
}

TEST(CrossReferenceMatrix, FourFieldMatrixHasTheLastDiagonalInEveryRow) {
  field_test_run t;
  t.profile(
      "dfi standard date/time 0 0 f collapsed page 0 0 f collapsed hostname 0 0 f collapsed "
      "\"a<b>\" 0 0 f collapsed field_end");
  set_fields_cross_referenced(t.ctx.get(), 1, 3, 1);
  t.response();
  write_xref_checkbox_table(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string html = t.response();
  std::vector<std::string> rows;
  for (size_t at = html.find("<tr>"); at != std::string::npos; at = html.find("<tr>", at + 1)) {
    rows.push_back(html.substr(at, html.find("</tr>", at) - at));
  }
  ASSERT_EQ(rows.size(), 4u) << html;  // the heading and fields 0, 1 and 2
  for (size_t r = 1; r < rows.size(); ++r) {
    EXPECT_NE(rows[r].find("<input type=hidden name=xref3x3>"), std::string::npos) << rows[r];
  }
  const std::string& row1 = rows[2];
  EXPECT_NE(row1.find("<b>page</b></td><td>&nbsp;</td><td align=center bgcolor=\"#f0f0f0\">"
                      "<input type=hidden name=xref1x1 value=t>&nbsp</td>"),
            std::string::npos)
      << row1;
  EXPECT_NE(row1.find("<input type=checkbox name=xref1x2></td>"), std::string::npos) << row1;
  EXPECT_NE(row1.find("<input type=checkbox name=xref1x3 checked></td>"), std::string::npos) << row1;
  // A name is text, never markup.
  EXPECT_EQ(html.find("a<b>"), std::string::npos);
  EXPECT_NE(html.find("<b>a&lt;b&gt;</b>"), std::string::npos);
}

TEST(CrossReferenceMatrix, MatrixLeavesOutTheVisitorIdField) {
  field_test_run t;
  t.run->form_variables["ip"] = "structure";
  t.run->form_variables["cv"] = "t";
  t.profile("dfi standard date/time 0 0 f collapsed page 0 0 f collapsed field_end");
  t.response();
  write_xref_checkbox_table(t.ctx.get());
  std::string html = t.response();
  EXPECT_EQ(html.find("visitor id"), std::string::npos) << html;
  EXPECT_EQ(html.find("xref0x"), std::string::npos) << html;
  EXPECT_NE(html.find("name=xref1x2>"), std::string::npos) << html;
}
