#include "classic_slabs.hpp"

#include <fcntl.h>
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace zm {

// A plain loop that the compiler turns into byte shuffles of whole vectors; built for AVX2 too
// and chosen when the machine has it.
__attribute__((target_clones("avx2", "default")))
void swap_bytes_32(float* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    values[i] = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(values[i])));
  }
}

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
  for (const ClassicLayout::Variable& v : layout_.variables) {
    if (!v.record) continue;
    for (std::uint64_t len : v.shape) whole_records_ = whole_records_ && len > 0;
  }
}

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

bool ClassicSlabs::reopen() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

bool ClassicSlabs::covers(int varid, std::size_t rank, std::size_t rows, std::size_t cols) const {
  if (!whole_records_ || varid < 0 || static_cast<std::size_t>(varid) >= layout_.variables.size()) return false;
  const ClassicLayout::Variable& v = layout_.variables[static_cast<std::size_t>(varid)];
  if (v.type != NC_FLOAT || !v.record || v.shape.size() + 1 != rank || rank < 3) return false;
  const std::size_t n = v.shape.size();
  return v.shape[n - 1] == cols && v.shape[n - 2] >= rows && rows > 0 && cols > 0;
}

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
                      MappedSlab& slab) const {
  const std::optional<std::uint64_t> at = offset(varid, record, level);
  if (!at) return NC_EINVALCOORDS;
  return slab.map(fd_, *at, rows * cols * 4);
}

int ClassicSlabs::read(int varid, std::size_t record, std::size_t level, std::size_t rows, std::size_t cols,
                       float* out) const {
  const std::optional<std::uint64_t> at = offset(varid, record, level);
  if (!at) return NC_EINVALCOORDS;
  std::uint64_t offset = *at;
  const std::size_t values = rows * cols;
  // In pieces that stay in the cache between the copy from the kernel and the swap.
  constexpr std::size_t kPiece = 64 * 1024;  // values
  for (std::size_t done = 0; done < values;) {
    const std::size_t want = std::min(kPiece, values - done);
    char* to = reinterpret_cast<char*>(out + done);
    std::size_t got = 0;
    while (got < want * 4) {
      const ssize_t r = ::pread(fd_, to + got, want * 4 - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return NC_EIO;  // an error, or the end of a file shorter than its header says
      got += static_cast<std::size_t>(r);
    }
    swap_bytes_32(out + done, want);
    done += want;
    offset += want * 4;
  }
  return NC_NOERR;
}

}  // namespace zm
