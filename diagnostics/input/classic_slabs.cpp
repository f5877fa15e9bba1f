/*
 * Reads or maps values of a classic-format netCDF file at byte offsets computed from its header,
 * without calling the library for the data. open() walks the header once and pairs the resulting
 * layout with a descriptor that the object owns until it is destroyed. Callers ask covers() or
 * covers_whole() first, because the reading and mapping methods index the layout by varid
 * unchecked. Record slabs go through offset(), then to a mapping or to read(); variables without a
 * record dimension go through read_whole(). Stored values are big-endian, so the read paths swap
 * them to the host's order.
 */
#include "classic_slabs.hpp"

#include <fcntl.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "byte_order.hpp"

namespace zm {

// Keeps running out of memory distinct from other system errors, which become NC_EIO.
int netcdf_status_of(int error) { return error == 0 ? NC_NOERR : error == ENOMEM ? NC_ENOMEM : NC_EIO; }

std::optional<ClassicSlabs> ClassicSlabs::open(const std::string& path) {
  if constexpr (std::endian::native != std::endian::little) return std::nullopt;  // the swap assumes it
  std::optional<ClassicLayout> layout = classic_layout(path);
  if (!layout) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return ClassicSlabs(path, std::move(*layout), fd);
}

ClassicSlabs::ClassicSlabs(std::string path, ClassicLayout layout, int fd)
    : path_(std::move(path)), layout_(std::move(layout)), fd_(fd) {
  // With exactly one record variable the library packs its records without padding; with a
  // record variable of no values among others it would too. The header walk follows the first
  // rule; files with the second are left to the library.
  whole_records_ = true;
  // One zero length in a record variable's shape clears the flag, and covers() then refuses every
  // variable of the file.
  for (const ClassicLayout::Variable& v : layout_.variables) {
    if (!v.record) continue;
    for (std::uint64_t len : v.shape) whole_records_ = whole_records_ && len > 0;
  }
}

// The source is left with descriptor -1, so its destructor does not close the one handed over.
ClassicSlabs::ClassicSlabs(ClassicSlabs&& other) noexcept
    : path_(std::move(other.path_)), layout_(std::move(other.layout_)), fd_(std::exchange(other.fd_, -1)),
      whole_records_(other.whole_records_) {}

ClassicSlabs& ClassicSlabs::operator=(ClassicSlabs&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    layout_ = std::move(other.layout_);
    fd_ = std::exchange(other.fd_, -1);
    whole_records_ = other.whole_records_;
  }
  return *this;
}

ClassicSlabs::~ClassicSlabs() {
  if (fd_ >= 0) ::close(fd_);
}

// Opens the new descriptor before closing the old one, so a failure leaves the object reading as
// before. The layout is not walked again: the path must still lead to a file with the same header.
bool ClassicSlabs::reopen() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

// rank counts the record dimension, which shape leaves out, hence the + 1. The columns must match
// exactly, since a slab is taken as one contiguous run of rows * cols floats; fewer rows than
// stored just end the run early.
bool ClassicSlabs::covers(int varid, std::size_t rank, std::size_t rows, std::size_t cols) const {
  if (!whole_records_ || varid < 0 || static_cast<std::size_t>(varid) >= layout_.variables.size()) return false;
  const ClassicLayout::Variable& v = layout_.variables[static_cast<std::size_t>(varid)];
  if (v.type != NC_FLOAT || !v.record || v.shape.size() + 1 != rank || rank < 3) return false;
  const std::size_t n = v.shape.size();
  return v.shape[n - 1] == cols && v.shape[n - 2] >= rows && rows > 0 && cols > 0;
}

// For example, with begin 1000, record_bytes 2400 and shape {3, 10, 20}, a plane is 200 values, so
// record 2, level 1 starts at 1000 + 2 * 2400 + 200 * 4 = 6600. A surface field has a depth of 1
// and accepts level 0 alone.
std::optional<std::uint64_t> ClassicSlabs::offset(int varid, std::size_t record, std::size_t level) const {
  const ClassicLayout::Variable& v = layout_.variables[static_cast<std::size_t>(varid)];
  const std::size_t n = v.shape.size();
  const std::uint64_t depth = n == 3 ? v.shape[0] : 1;
  if (record >= layout_.numrecs || level >= depth) return std::nullopt;
  // Sizes were checked against 64 bits by the header walk and against the file by the open.
  const std::uint64_t plane = v.shape[n - 2] * v.shape[n - 1];
  return v.begin + record * layout_.record_bytes + level * plane * 4;
}

int ClassicSlabs::map(int varid, std::size_t record, std::size_t level, std::size_t rows, std::size_t cols,
                      MappedSlab& slab, MappedRegion* region) const {
  const std::optional<std::uint64_t> at = offset(varid, record, level);
  if (!at) return NC_EINVALCOORDS;
  return netcdf_status_of(slab.map(fd_, *at, rows * cols * 4, region));
}

int ClassicSlabs::map_levels(int varid, std::size_t record, std::size_t first, std::size_t levels, std::size_t rows,
                             std::size_t cols, MappedSpan& span) const {
  // Zero levels would make first + levels - 1 name the level before first, or wrap around when
  // first is 0.
  if (levels == 0) return NC_EINVALCOORDS;
  const std::optional<std::uint64_t> from = offset(varid, record, first);
  const std::optional<std::uint64_t> last = offset(varid, record, first + levels - 1);
  if (!from || !last) return NC_EINVALCOORDS;
  // The span runs from the start of the first level to the end of the wanted rows in the last.
  // Three levels of 10 by 20 floats with rows = 5 take 2 * 800 + 400 = 2000 bytes.
  return netcdf_status_of(span.map(fd_, *from, static_cast<std::size_t>(*last - *from) + rows * cols * 4));
}

// Takes one level out of a span already mapped by map_levels(), addressed by its offset in the
// file rather than in the span.
int ClassicSlabs::view(int varid, std::size_t record, std::size_t level, std::size_t rows, std::size_t cols,
                       const MappedSpan& span, MappedSlab& slab) const {
  const std::optional<std::uint64_t> at = offset(varid, record, level);
  if (!at) return NC_EINVALCOORDS;
  return netcdf_status_of(span.view(*at, rows * cols * 4, slab));
}

bool ClassicSlabs::covers_whole(int varid, int as, std::size_t n) const {
  if (varid < 0 || static_cast<std::size_t>(varid) >= layout_.variables.size()) return false;
  const ClassicLayout::Variable& v = layout_.variables[static_cast<std::size_t>(varid)];
  if (v.record) return false;
  std::uint64_t values = 1;
  for (std::uint64_t len : v.shape) {
    // Testing len first also avoids dividing by zero; a zero length makes the product 0. A scalar
    // has an empty shape and counts as 1 value.
    if (len != 0 && values > std::numeric_limits<std::uint64_t>::max() / len) return false;
    values *= len;
  }
  if (values != n) return false;
  return as == NC_INT ? v.type == NC_INT : as == NC_FLOAT && (v.type == NC_FLOAT || v.type == NC_DOUBLE);
}

// Compares device and inode, so two paths or descriptors of one file match.
bool ClassicSlabs::reads_same_file_as(int fd) const {
  struct stat mine {}, theirs {};
  return ::fstat(fd_, &mine) == 0 && ::fstat(fd, &theirs) == 0 && mine.st_dev == theirs.st_dev &&
         mine.st_ino == theirs.st_ino;
}

// pread takes its own offset and leaves the descriptor's position alone; a short read continues
// where it stopped.
bool ClassicSlabs::read_bytes(std::uint64_t offset, std::size_t bytes, char* to) const {
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t r = ::pread(fd_, to + got, bytes - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;  // an error, or the end of a file shorter than its header says
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// The range first to first + count must lie within the variable, as nothing here checks it.
template <typename T>
int ClassicSlabs::read_whole_values(int varid, std::size_t first, std::size_t count, T* out) const {
  const ClassicLayout::Variable& v = layout_.variables[static_cast<std::size_t>(varid)];
  const std::size_t size = v.type == NC_DOUBLE ? 8 : 4;
  // In pieces that stay in the cache between the copy from the kernel and the conversion.
  constexpr std::size_t kPiece = 32 * 1024;  // values
  // Floats and ints are read into out and swapped in place; doubles are twice as wide as the
  // output and need this buffer.
  std::vector<std::uint64_t> stored(size == 8 ? kPiece : 0);
  int status = NC_NOERR;
  for (std::size_t done = 0; done < count;) {
    const std::size_t want = std::min(kPiece, count - done);
    const std::uint64_t at = v.begin + (first + done) * size;
    if (size == 4) {
      if (!read_bytes(at, want * 4, reinterpret_cast<char*>(out + done))) return NC_EIO;
      if constexpr (std::is_same_v<T, float>) {
        swap_bytes_32(out + done, want);
      } else {
        for (std::size_t i = done; i < done + want; ++i) {
          out[i] = std::bit_cast<T>(__builtin_bswap32(std::bit_cast<std::uint32_t>(out[i])));
        }
      }
    } else {
      if (!read_bytes(at, want * 8, reinterpret_cast<char*>(stored.data()))) return NC_EIO;
      if constexpr (std::is_same_v<T, float>) {
        // A range error is remembered while the remaining pieces are still converted, whereas a
        // failed read returns at once.
        if (doubles_to_floats(stored.data(), out + done, want)) status = NC_ERANGE;
      }
    }
    done += want;
  }
  return status;
}

int ClassicSlabs::read_whole(int varid, std::size_t first, std::size_t count, int* out) const {
  return read_whole_values(varid, first, count, out);
}

int ClassicSlabs::read_whole(int varid, std::size_t first, std::size_t count, float* out) const {
  return read_whole_values(varid, first, count, out);
}

int ClassicSlabs::read(int varid, std::size_t record, std::size_t level, std::size_t rows, std::size_t cols,
                       float* out) const {
  const std::optional<std::uint64_t> at = offset(varid, record, level);
  if (!at) return NC_EINVALCOORDS;
  std::uint64_t offset = *at;
  const std::size_t values = rows * cols;
  // In pieces that stay in the cache between the copy from the kernel and the swap.
  constexpr std::size_t kPiece = 64 * 1024;  // values
  // A slab of 100000 values takes two pieces, 65536 and then 34464, the second 262144 bytes
  // further on.
  for (std::size_t done = 0; done < values;) {
    const std::size_t want = std::min(kPiece, values - done);
    if (!read_bytes(offset, want * 4, reinterpret_cast<char*>(out + done))) return NC_EIO;
    swap_bytes_32(out + done, want);
    done += want;
    offset += want * 4;
  }
  return NC_NOERR;
}

}  // namespace zm
