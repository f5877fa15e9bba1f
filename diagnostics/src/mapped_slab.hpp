// Slabs of a classic-format file mapped into memory instead of copied out of it: the kernel
// maps the page-cache pages that hold them, and the sums read the values where they lie, as
// stored (big-endian). A file cut while a slab is mapped makes reading the lost pages raise a
// bus error; read_mapped turns that into a failed read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

namespace zm {

class MappedSlab {
 public:
  MappedSlab() = default;
  ~MappedSlab();
  MappedSlab(MappedSlab&& other) noexcept;
  MappedSlab& operator=(MappedSlab&& other) noexcept;
  MappedSlab(const MappedSlab&) = delete;
  MappedSlab& operator=(const MappedSlab&) = delete;

  // Maps `bytes` bytes of the open file fd from `offset` and has their pages mapped now (not on
  // first touch). NC_NOERR, NC_EIO when the file no longer holds them (cut during the run) or
  // cannot be mapped, NC_ENOMEM when the address space is short.
  int map(int fd, std::uint64_t offset, std::size_t bytes);
  void unmap();

  // The values, as stored; null when nothing is mapped.
  const std::uint32_t* values() const { return values_; }
  std::size_t bytes() const { return bytes_; }

 private:
  void* base_ = nullptr;
  std::size_t length_ = 0;  // of the mapping, from a page boundary
  const std::uint32_t* values_ = nullptr;
  std::size_t bytes_ = 0;
};

// Runs `read` with the bus error of reading a lost page of one of `slabs` turned into false; any
// other bus error is handled as it would have been. Installs its handler of SIGBUS when it is not
// the one in place (so again in a forked worker that reset its signals), ahead of the one found.
bool read_mapped(std::initializer_list<const MappedSlab*> slabs, const std::function<void()>& read);

}  // namespace zm
