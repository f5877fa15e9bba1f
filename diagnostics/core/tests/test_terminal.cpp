/*
 * Pins the exact text of terminal lines, since column positions and blanks are part of the format.
 * The cases sit on either side of each limit: the wrap at column 80, the switch between fixed and
 * exponent form, and empty input against no input.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "terminal.hpp"

using zm::Item;

namespace {

// Three text items, so no blanks are added between them and the name's length alone decides where
// the line wraps.
std::string missing_line(const std::string& name) {
  return zm::format_line({Item::text("Ocean tape "), Item::text(name), Item::text(" missing. Stop.")});
}

TEST(TerminalLine, MissingFileMessageWrapsBeforeColumn80) {
  // The closing text has 15 characters. With a name of 52 it ends in column 12 + 52 + 15 = 79 and
  // stays; with 53 it would end in 80 and moves. Its own leading blank follows that of the new
  // line, hence two blanks.
  struct Case { std::size_t length; std::string expected; };
  const auto name = [](std::size_t n) { return std::string(n, 'x'); };
  const Case cases[] = {
      {0, " Ocean tape  missing. Stop.\n"},
      {52, " Ocean tape " + name(52) + " missing. Stop.\n"},
      {53, " Ocean tape " + name(53) + "\n  missing. Stop.\n"},
      {67, " Ocean tape " + name(67) + "\n  missing. Stop.\n"},
      {68, " Ocean tape \n " + name(68) + "\n  missing. Stop.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(missing_line(name(c.length)), c.expected) << "name length " << c.length;
}

// With 100 characters the item passes column 80 wherever it starts, so moving it would only leave
// a blank line before it.
TEST(TerminalLine, FirstItemIsNeverMovedAndEmptyWriteGivesEmptyLine) {
  const std::string long_text(100, 'y');
  EXPECT_EQ(zm::format_line({Item::text(long_text)}), " " + long_text + "\n");
  EXPECT_EQ(zm::format_line({}), " \n");
}

TEST(TerminalLine, IntegersTakeTwelveColumnsWithOneBlankBetweenItems) {
  // The counts line: ntime, km and the number of variables.
  const std::string line = zm::format_line({Item::integer(1), Item::integer(60), Item::integer(120)});
  EXPECT_EQ(line, "            1           60          120\n");
  EXPECT_EQ(line.size(), 40u);  // 39 columns and the line end
  EXPECT_EQ(zm::format_line({Item::text("n="), Item::integer(-7)}), " n=           -7\n");
  // Seven integers no longer fit: the sixth would end in column 78, the seventh in 91.
  const std::string wrapped = zm::format_line({Item::integer(1), Item::integer(2), Item::integer(3), Item::integer(4),
                                               Item::integer(5), Item::integer(6), Item::integer(7)});
  // The blank after the sixth integer ends in column 79 and still fits, so it stays at the end of
  // the first line.
  EXPECT_EQ(wrapped, std::string(" ") + "           1            2            3            4            5            6 " +
                         "\n" + "            7\n");
}

TEST(TerminalLine, RealsInFifteenCharacters) {
  struct Case { float value; const char* expected; };
  // 0.099999994 and 12345678 lie just outside the fixed-point range, 0.1 and 9999999 just inside
  // it. The exponent form shows 8 digits, enough to reveal the float behind -0.05.
  const Case cases[] = {
      {0.0f, "   0.000000    "},
      {1.0f, "   1.000000    "},
      {9.75f, "   9.750000    "},
      {0.1f, "  0.1000000    "},
      {0.099999994f, "  9.9999994E-02"},
      {-123.456f, "  -123.4560    "},
      {1234567.0f, "   1234567.    "},
      {9999999.0f, "   9999999.    "},
      {12345678.0f, "  1.2345678E+07"},
      {-0.05f, " -5.0000001E-02"},
      {1.0e30f, "  1.0000000E+30"},
      {3.0e-5f, "  2.9999999E-05"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zm::format_real15(c.value), c.expected) << c.value;
    EXPECT_EQ(zm::format_real15(c.value).size(), 15u);
  }
  // Three blanks come before the digit: one between the items and two from the padding to 15
  // columns.
  EXPECT_EQ(zm::format_line({Item::text("asf(200)="), Item::real(1.0e30f)}), " asf(200)=   1.0000000E+30\n");
}

TEST(NameRead, TrailingBlanksGoLeadingBlanksStay) {
  EXPECT_EQ(zm::trim_trailing_blanks("  a b.nc   "), "  a b.nc");
  EXPECT_EQ(zm::trim_trailing_blanks("   "), "");
  // The name ends at the first line end, and the carriage return before it goes too.
  std::istringstream two_lines("first.nc\r\nsecond\n");
  EXPECT_EQ(zm::read_name_line(two_lines).value(), "first.nc");
  std::istringstream empty_line("\n");
  EXPECT_EQ(zm::read_name_line(empty_line).value(), "");
  std::istringstream no_line("");
  EXPECT_FALSE(zm::read_name_line(no_line).has_value());
  const std::string long_name(300, 'n');  // no cut at any fixed length
  std::istringstream long_line(long_name);
  EXPECT_EQ(zm::read_name_line(long_line).value(), long_name);
}

}  // namespace
