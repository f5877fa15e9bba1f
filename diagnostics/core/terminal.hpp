// Terminal dialogue: the prompt, the name read and the one line format every message goes through.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "refusal.hpp"

namespace zm {

// One item of a terminal line: text is written as it stands, an integer right-aligned in 12
// columns, a real in the 15-character form of format_real15.
struct Item {
  enum class Kind { text, integer, real };
  Kind kind;
  std::string formatted;

  static Item text(std::string_view s);  // control characters shown escaped (printable)
  static Item integer(long long v);
  static Item real(float v);
};

// The text with every byte below 0x20 and 0x7F written as \xHH: names from a file or from the
// typed line reach the terminal as text, never as control sequences (which could retitle the
// window or clear the screen).
std::string printable(std::string_view s);

// A 32-bit real in 15 characters: fixed point with 7 significant digits right-aligned in 11
// columns plus 4 blanks when the value is 0 or 0.1 <= |v| < 1e7 once rounded to 7 digits,
// otherwise d.dddddddE+xx right-aligned in 15 columns.
std::string format_real15(float v);

// Lays out the items of one line: a leading blank, text joined to text, one blank between any
// other two items, and a new line (again with a leading blank) before any item but the first that
// would end in column 80 or beyond. Returns the text including line ends.
std::string format_line(std::initializer_list<Item> items);

// Writes the lines of a run to a stream; with no stream (a quiet run) it writes nothing.
class Terminal {
 public:
  explicit Terminal(std::FILE* out) : out_(out) {}
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void prompt(std::string_view text);  // no line end, flushed
  void line(std::initializer_list<Item> items);
  void empty_line();
  // A refusal: the line before it (a library's message), if any, and its own line.
  void report(const Refusal& refusal);
  std::FILE* stream() const { return out_; }

 private:
  std::FILE* out_;
};

// A message of a library or of the system as its line shows it: exactly 80 columns, cut or
// padded with blanks.
std::string message_line(std::string message);

// Reads the one line that names the input: returns nothing at end of input. The line end and a
// carriage return before it are dropped; the rest is kept whole.
std::optional<std::string> read_name_line(std::istream& in);

// The name as used everywhere: trailing blanks removed, leading blanks kept.
std::string trim_trailing_blanks(std::string_view s);

}  // namespace zm
