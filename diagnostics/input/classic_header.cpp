#include "classic_header.hpp"

#include <netcdf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace zm {

namespace {

// Reads the header of a classic-format file (CDF-1, CDF-2 or CDF-5) from memory, every read
// bounded; gives up (nothing) on anything it does not understand.
class ClassicHeader {
 public:
  explicit ClassicHeader(std::vector<unsigned char> bytes) : b_(std::move(bytes)) {}

  // Walks the header; gives the end of the data and, in layout(), where every variable lies.
  std::optional<std::uint64_t> data_end() {
    if (b_.size() < 4 || b_[0] != 'C' || b_[1] != 'D' || b_[2] != 'F') return std::nullopt;
    version_ = b_[3];
    if (version_ != 1 && version_ != 2 && version_ != 5) return std::nullopt;
    pos_ = 4;
    const std::uint64_t numrecs = version_ == 5 ? u64() : u32();
    const bool streaming = version_ == 5 ? numrecs == ~std::uint64_t{0} : numrecs == 0xffffffffu;
    layout_.version = version_;
    layout_.numrecs = numrecs;
    layout_.streaming = streaming;

    // Dimensions.
    std::vector<std::uint64_t> dims;
    std::uint64_t tag = u32();
    std::uint64_t n = items(8);
    if (n != 0 && tag != 0x0a) fail();  // the library takes any tag for an empty list
    for (std::uint64_t d = 0; d < n && ok_; ++d) {
      name();
      dims.push_back(count());
      if (dims.size() > 1u << 20) fail();
    }
    attributes();

    // Variables.
    tag = u32();
    n = items(24);
    if (n != 0 && tag != 0x0b) fail();
    struct Var { std::uint64_t begin, bytes; bool record; };
    std::vector<Var> vars;
    for (std::uint64_t v = 0; v < n && ok_; ++v) {
      name();
      const std::uint64_t ndims = items(4);
      std::uint64_t values = 1;
      bool record = false;
      ClassicLayout::Variable placed;
      for (std::uint64_t d = 0; d < ndims && ok_; ++d) {
        const std::uint64_t id = count();
        // The library reads on past an unknown dimension and refuses it later: walk on too, so
        // that a claim further on that the file cannot hold is still found.
        if (id >= dims.size()) { unknown_dimension_ = true; continue; }
        if (dims[id] == 0) {
          if (d == 0) record = true; else values = 0;
        } else {
          values = mul(values, dims[id]);
        }
        if (d > 0 || dims[id] != 0) placed.shape.push_back(dims[id]);
      }
      attributes();
      const std::uint64_t type = u32();
      const std::uint64_t size = type_size(type);
      version_ == 5 ? u64() : u32();  // vsize as stored: recomputed below
      const std::uint64_t begin = version_ == 1 ? u32() : u64();
      if (size == 0) damaged("a variable of unknown type");
      vars.push_back({begin, mul(values, size), record});
      placed.type = static_cast<int>(type);
      placed.record = record;
      placed.begin = begin;
      layout_.variables.push_back(std::move(placed));
    }
    if (!ok_ || unknown_dimension_) return std::nullopt;

    std::uint64_t recsize = 0;
    std::size_t record_vars = 0;
    for (const Var& v : vars) record_vars += v.record ? 1 : 0;
    for (const Var& v : vars) {
      if (v.record) recsize = add(recsize, record_vars == 1 ? v.bytes : pad4(v.bytes));
    }
    layout_.record_bytes = recsize;
    std::uint64_t end = pos_;
    for (const Var& v : vars) {
      if (!v.record) {
        end = std::max(end, add(v.begin, v.bytes));
      } else if (!streaming && numrecs > 0 && v.bytes > 0) {
        end = std::max(end, add(add(v.begin, mul(numrecs - 1, recsize)), v.bytes));
      }
    }
    if (!ok_) return std::nullopt;
    return end;
  }
  bool exhausted() const { return exhausted_; }
  const ClassicLayout& layout() const { return layout_; }
  const std::string& damage() const { return damage_; }

 private:
  std::uint64_t u32() {
    if (pos_ + 4 > b_.size()) return ran_out();
    const std::uint64_t v = (std::uint64_t{b_[pos_]} << 24) | (std::uint64_t{b_[pos_ + 1]} << 16) |
                            (std::uint64_t{b_[pos_ + 2]} << 8) | b_[pos_ + 3];
    pos_ += 4;
    return v;
  }
  std::uint64_t u64() {
    const std::uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  std::uint64_t count() { return version_ == 5 ? u64() : u32(); }
  // The length of a list whose entries take at least `each` bytes. The library allocates the
  // list before reading it, so a length the rest of the header cannot hold counts as a header
  // that runs past the end of the file.
  std::uint64_t items(std::uint64_t each) {
    const std::uint64_t n = count();
    if (ok_ && n > (b_.size() - pos_) / each) return ran_out();
    return n;
  }
  void skip(std::uint64_t bytes) {
    if (bytes > b_.size() - pos_) { ran_out(); return; }
    pos_ += static_cast<std::size_t>(pad4(bytes));
    if (pos_ > b_.size()) fail();
  }
  void name() {
    // The library hands names out into buffers of NC_MAX_NAME + 1 characters without checking.
    const std::uint64_t n = count();
    if (ok_ && n > NC_MAX_NAME) {
      damaged("a name longer than " + std::to_string(NC_MAX_NAME) + " characters");
      return;
    }
    skip(n);
  }
  void attributes() {
    const std::uint64_t tag = u32();
    const std::uint64_t n = items(12);
    if (n != 0 && tag != 0x0c) fail();
    for (std::uint64_t a = 0; a < n && ok_; ++a) {
      name();
      const std::uint64_t size = type_size(u32());
      const std::uint64_t values = count();
      if (size == 0) damaged("an attribute of unknown type");
      skip(mul(values, size));
    }
  }
  std::uint64_t type_size(std::uint64_t type) const {
    switch (type) {
      case NC_BYTE: case NC_CHAR: case NC_UBYTE: return 1;
      case NC_SHORT: case NC_USHORT: return 2;
      case NC_INT: case NC_FLOAT: case NC_UINT: return 4;
      case NC_DOUBLE: case NC_INT64: case NC_UINT64: return 8;
      default: return 0;
    }
  }
  static std::uint64_t pad4(std::uint64_t x) { return x > std::numeric_limits<std::uint64_t>::max() - 3 ? x : (x + 3) & ~std::uint64_t{3}; }
  std::uint64_t mul(std::uint64_t a, std::uint64_t c) {
    if (c != 0 && a > std::numeric_limits<std::uint64_t>::max() / c) return damaged("sizes larger than any file");
    return a * c;
  }
  std::uint64_t add(std::uint64_t a, std::uint64_t c) {
    if (a > std::numeric_limits<std::uint64_t>::max() - c) return damaged("sizes larger than any file");
    return a + c;
  }
  // Something the library would take and then misuse (divide by a type size of 0, copy a name
  // past its buffer, allocate by a size that overflows): the file must be refused before it.
  std::uint64_t damaged(const std::string& what) {
    if (ok_ && damage_.empty()) damage_ = what;
    return fail();
  }
  std::uint64_t fail() {
    ok_ = false;
    pos_ = b_.size();
    return 0;
  }
  std::uint64_t ran_out() {
    if (ok_) exhausted_ = true;
    return fail();
  }

  std::vector<unsigned char> b_;
  std::size_t pos_ = 0;
  int version_ = 0;
  bool ok_ = true;
  bool exhausted_ = false;
  bool unknown_dimension_ = false;
  std::string damage_;
  ClassicLayout layout_;
};

}  // namespace

namespace {

// Walks the header of the file at path, reading as much of its start as the header needs.
std::optional<std::uint64_t> walk_header(const std::string& path, std::string* damage, ClassicLayout* layout) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  // Read as much of the start of the file as the header turns out to need; headers of history
  // files are small, and a cap keeps a hostile one from costing much.
  constexpr std::size_t kMaxHeader = 64u << 20;
  std::vector<unsigned char> bytes;
  std::optional<std::uint64_t> end;
  for (std::size_t want = 1u << 16; want <= kMaxHeader; want *= 4) {
    const std::size_t have = bytes.size();
    bytes.resize(want);
    const std::size_t got = std::fread(bytes.data() + have, 1, want - have, f);
    bytes.resize(have + got);
    ClassicHeader header(bytes);
    end = header.data_end();
    if (damage != nullptr) *damage = header.damage();
    if (layout != nullptr) *layout = header.layout();
    if (header.exhausted() && bytes.size() < want) {
      end = bytes.size() + 1;  // the header itself runs past the end of the file
      break;
    }
    if (!header.exhausted()) break;  // parsed, or not a header this reader follows
  }
  std::fclose(f);
  return end;
}

}  // namespace

std::optional<std::uint64_t> classic_data_end(const std::string& path, std::string* damage) {
  return walk_header(path, damage, nullptr);
}

std::optional<ClassicLayout> classic_layout(const std::string& path) {
  ClassicLayout layout;
  std::string damage;
  const std::optional<std::uint64_t> end = walk_header(path, &damage, &layout);
  if (!end || !damage.empty() || layout.streaming) return std::nullopt;
  // Only a file that holds every byte its header places (which a header cut short does not).
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) < *end) return std::nullopt;
  return layout;
}

}  // namespace zm
