#include "netcdf_io.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <limits>

namespace zm {

NcFile& NcFile::operator=(NcFile&& other) noexcept {
  if (this != &other) {
    close();
    id_ = other.id_;
    other.id_ = -1;
  }
  return *this;
}

NcFile::~NcFile() { close(); }

int NcFile::close() {
  if (id_ < 0) return NC_NOERR;
  const int status = nc_close(id_);
  id_ = -1;
  return status;
}

std::size_t VarInfo::count() const {
  std::size_t n = 1;
  for (std::size_t len : dimlens) {
    if (len != 0 && n > std::numeric_limits<std::size_t>::max() / len) {
      return std::numeric_limits<std::size_t>::max();
    }
    n *= len;
  }
  return n;
}

bool VarInfo::numeric() const {
  switch (type) {
    case NC_BYTE: case NC_SHORT: case NC_INT: case NC_FLOAT: case NC_DOUBLE:
    case NC_UBYTE: case NC_USHORT: case NC_UINT: case NC_INT64: case NC_UINT64:
      return true;
    default:
      return false;
  }
}

void check(Terminal& term, int status, const std::string& what) {
  if (status == NC_NOERR) return;
  report_netcdf_status(term, status);
  throw Refusal(what);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::mutex& netcdf_mutex() {
  static std::mutex m;
  return m;
}

namespace {

// Reads the header of a classic-format file (CDF-1, CDF-2 or CDF-5) from memory, every read
// bounded; gives up (nothing) on anything it does not understand.
class ClassicHeader {
 public:
  explicit ClassicHeader(std::vector<unsigned char> bytes) : b_(std::move(bytes)) {}

  std::optional<std::uint64_t> data_end() {
    if (b_.size() < 4 || b_[0] != 'C' || b_[1] != 'D' || b_[2] != 'F') return std::nullopt;
    version_ = b_[3];
    if (version_ != 1 && version_ != 2 && version_ != 5) return std::nullopt;
    pos_ = 4;
    const std::uint64_t numrecs = version_ == 5 ? u64() : u32();
    const bool streaming = version_ == 5 ? numrecs == ~std::uint64_t{0} : numrecs == 0xffffffffu;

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
      }
      attributes();
      const std::uint64_t size = type_size(u32());
      version_ == 5 ? u64() : u32();  // vsize as stored: recomputed below
      const std::uint64_t begin = version_ == 1 ? u32() : u64();
      if (size == 0) damaged("a variable of unknown type");
      vars.push_back({begin, mul(values, size), record});
    }
    if (!ok_ || unknown_dimension_) return std::nullopt;

    std::uint64_t recsize = 0;
    std::size_t record_vars = 0;
    for (const Var& v : vars) record_vars += v.record ? 1 : 0;
    for (const Var& v : vars) {
      if (v.record) recsize = add(recsize, record_vars == 1 ? v.bytes : pad4(v.bytes));
    }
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
};

}  // namespace

std::optional<std::uint64_t> classic_data_end(const std::string& path, std::string* damage) {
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
    if (header.exhausted() && bytes.size() < want) {
      end = bytes.size() + 1;  // the header itself runs past the end of the file
      break;
    }
    if (!header.exhausted()) break;  // parsed, or not a header this reader follows
  }
  std::fclose(f);
  return end;
}

NcFile open_read_only(Terminal& term, const std::string& path, const std::string& role) {
  // Checked before the library reads the header: it allocates whatever sizes a damaged header
  // claims (a name of gigabytes in a file of kilobytes).
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw Refusal("The " + role + " " + quoted(path) + " is a directory, not a netCDF file; name the file itself. Stop.");
  }
  std::string damage;
  const std::optional<std::uint64_t> end = classic_data_end(path, &damage);
  if (!damage.empty()) {
    throw Refusal("The " + role + " " + quoted(path) + " has a damaged header (" + damage +
                  "); copy the file again or write it anew. Stop.");
  }
  if (end && ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) < *end) {
    throw Refusal("The " + role + " " + quoted(path) + " is cut short: its header describes at least " + std::to_string(*end) +
                  " bytes but the file holds " + std::to_string(st.st_size) + "; copy the file again completely. Stop.");
  }
  // The library drops the leading blanks of a name and takes "scheme://..." for a URL; a name
  // relative to the working directory goes to it as "./name", which it takes as it stands.
  const std::string library_path = path.starts_with('/') ? path : "./" + path;
  int id = -1;
  // The library reads a classic file through a buffer of this size; its default (the file
  // system's block) costs a system call per few kilobytes of every slab.
  std::size_t buffer = kReadBufferBytes;
  check(term, nc__open(library_path.c_str(), NC_NOWRITE, &buffer, &id),
        "Cannot open the " + role + " " + quoted(path) +
            " as a netCDF file; check that it is a complete netCDF file. Stop.");
  return NcFile(id);
}

std::vector<VarInfo> inquire_variables(Terminal& term, int ncid, const std::string& path) {
  const std::string failed = "Cannot inquire the variables of " + quoted(path) +
                             "; the file may be damaged. Stop.";
  int nvars = 0;
  check(term, nc_inq_nvars(ncid, &nvars), failed);
  std::vector<VarInfo> vars(static_cast<std::size_t>(nvars));
  for (int v = 0; v < nvars; ++v) {
    VarInfo& info = vars[static_cast<std::size_t>(v)];
    info.id = v;
    char name[NC_MAX_NAME + 1] = {};
    int ndims = 0;
    check(term, nc_inq_var(ncid, v, name, &info.type, &ndims, nullptr, nullptr), failed);
    info.name = name;
    info.dimids.resize(static_cast<std::size_t>(ndims));
    info.dimlens.resize(static_cast<std::size_t>(ndims));
    if (ndims > 0) check(term, nc_inq_vardimid(ncid, v, info.dimids.data()), failed);
    for (int d = 0; d < ndims; ++d) {
      check(term, nc_inq_dimlen(ncid, info.dimids[static_cast<std::size_t>(d)],
                                &info.dimlens[static_cast<std::size_t>(d)]),
            failed);
    }
  }
  return vars;
}

}  // namespace zm
