/*
 * Formats the lines of the dialogue and reads the name typed in reply. Item's factories turn each
 * value into finished text, format_line joins and wraps those texts, and Terminal writes the
 * result and flushes it. Formatting is kept apart from writing, so a line can be checked without a
 * stream.
 */
#include "terminal.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zm {

namespace {
constexpr int kWrapColumn = 80;  // an item that would end here or beyond starts a new line
constexpr std::size_t kIntegerWidth = 12;

// A string already wider than the field comes back uncut.
std::string right_align(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}
}  // namespace

std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20; as
    // unsigned they are kept, and UTF-8 names stay whole.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

Item Item::text(std::string_view s) { return {Kind::text, printable(s)}; }

Item Item::integer(long long v) {
  return {Kind::integer, right_align(std::to_string(v), kIntegerWidth)};
}

Item Item::real(float v) { return {Kind::real, format_real15(v)}; }

std::string format_real15(float v) {
  if (std::isnan(v)) return right_align("NaN", 15);
  if (std::isinf(v)) return right_align(v > 0 ? "Infinity" : "-Infinity", 15);
  const double x = v;  // exact
  char buf[64];
  if (x == 0.0) {
    std::snprintf(buf, sizeof buf, "%.6f", x);
    return right_align(buf, 11) + "    ";
  }
  // The decimal exponent of the value rounded to 7 significant digits decides the form.
  std::snprintf(buf, sizeof buf, "%.6e", x);
  // Taken from the printed text, so a value that rounds up to the next power of ten is already
  // counted there.
  const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
  if (exponent >= -1 && exponent <= 6) {
    // The decimals make up 7 significant digits: -123.456 has exponent 2, so 4 decimals give
    // "-123.4560".
    std::snprintf(buf, sizeof buf, "%#.*f", 6 - exponent, x);  // '#': "1234567." keeps its point
    return right_align(buf, 11) + "    ";
  }
  std::snprintf(buf, sizeof buf, "%.7E", x);
  return right_align(buf, 15);
}

std::string format_line(std::initializer_list<Item> items) {
  std::string out = " ";
  int column = 1;  // last column written
  bool first = true;
  Item::Kind previous = Item::Kind::text;
  auto place = [&](const std::string& s, bool movable) {
    // After " Ocean tape " the column is 12: a text of 67 ends in 79 and stays, one of 68 would
    // end in 80 and moves.
    if (movable && column + static_cast<int>(s.size()) >= kWrapColumn) {
      out += "\n ";
      column = 1;
    }
    out += s;
    column += static_cast<int>(s.size());
  };
  for (const Item& item : items) {
    // The blank is placed like an item and can itself start a new line.
    if (!first && !(previous == Item::Kind::text && item.kind == Item::Kind::text)) place(" ", true);
    place(item.formatted, !first);
    first = false;
    previous = item.kind;
  }
  out += '\n';
  return out;
}

void Terminal::prompt(std::string_view text) {
  if (out_ == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

void Terminal::line(std::initializer_list<Item> items) {
  if (out_ == nullptr) return;
  const std::string s = format_line(items);
  std::fwrite(s.data(), 1, s.size(), out_);
  std::fflush(out_);
}

void Terminal::report(const Refusal& refusal) {
  if (!refusal.preface().empty()) line({Item::text(refusal.preface())});
  line({Item::text(refusal.what())});
}

void Terminal::empty_line() {
  if (out_ == nullptr) return;
  std::fputc('\n', out_);
  std::fflush(out_);
}

std::string message_line(std::string message) {
  constexpr std::size_t kMessageWidth = 80;
  message.resize(kMessageWidth, ' ');
  return message;
}

std::optional<std::string> read_name_line(std::istream& in) {
  std::string line;
  // getline fails only when it extracts nothing, so a last line without a line end is still read,
  // and a bare line end gives an empty name, not end of input.
  if (!std::getline(in, line)) {
    if (line.empty()) return std::nullopt;  // nothing at all before the end of input
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string trim_trailing_blanks(std::string_view s) {
  // Only blanks count, so tabs stay; a name of blanks alone becomes empty.
  const auto end = s.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1));
}

}  // namespace zm
