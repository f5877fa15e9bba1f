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

// A stretch of address space in which the slabs of one level are mapped side by side, so that
// one call unmaps them all: every call that unmaps makes the kernel interrupt the other threads
// of the process, the ones summing, to flush their address translations, and at 1 degree those
// interruptions cost the sums more than the unmapping itself.
class MappedRegion {
 public:
  MappedRegion() = default;
  ~MappedRegion();
  MappedRegion(MappedRegion&& other) noexcept;
  MappedRegion& operator=(MappedRegion&& other) noexcept;
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;

  // Unmaps every slab mapped in the region, in one call, and makes room for `bytes` of slabs.
  // 0, or ENOMEM when the address space is short.
  int clear(std::size_t bytes);
  // Unmaps the slabs and gives the address space back.
  void release();
  // Where the next `length` bytes (whole pages) of a file from `file_offset` (a page boundary) go:
  // from a huge page's length on, at an address that lies as the offset does within a huge page,
  // so that the kernel can map a huge page of the page cache whole, as it places a mapping of its
  // own; shorter ones right after the one before. Null when the room is taken.
  void* take(std::size_t length, std::uint64_t file_offset);

 private:
  void* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

class MappedSpan;

class MappedSlab {
 public:
  MappedSlab() = default;
  ~MappedSlab();
  MappedSlab(MappedSlab&& other) noexcept;
  MappedSlab& operator=(MappedSlab&& other) noexcept;
  MappedSlab(const MappedSlab&) = delete;
  MappedSlab& operator=(const MappedSlab&) = delete;

  // Maps `bytes` bytes of the open file fd from `offset` and has their pages mapped now (not on
  // first touch). 0, EIO when the file no longer holds them (cut during the run) or cannot be
  // mapped, ENOMEM when the address space is short.
  // With a region, the slab is mapped at the region's next place and unmapped with the region.
  int map(int fd, std::uint64_t offset, std::size_t bytes, MappedRegion* region = nullptr);
  // The most address space a mapping of `bytes` bytes takes, wherever they start.
  static std::size_t room_for(std::size_t bytes);
  void unmap();

  // The values, as stored; null when nothing is mapped.
  const std::uint32_t* values() const { return values_; }
  std::size_t bytes() const { return bytes_; }

 private:
  friend class MappedSpan;
  void* base_ = nullptr;
  std::size_t length_ = 0;  // of the mapping, from a page boundary
  bool in_region_ = false;  // unmapped with its region, or a view of a span
  const std::uint32_t* values_ = nullptr;
  std::size_t bytes_ = 0;
};

// A stretch of a file mapped once (the planes of one field in one record), placed as its offset
// lies within a huge page, whose slabs are views whose pages come on first touch and are given
// back one view at a time: mapping and unmapping take the address space's lock for writing, and
// so stop every other thread of the process that maps or starts, and happen once a span; giving
// back a slab takes it for reading, a page fault only the lock of its own mapping.
class MappedSpan {
 public:
  MappedSpan() = default;
  ~MappedSpan();
  MappedSpan(MappedSpan&& other) noexcept;
  MappedSpan& operator=(MappedSpan&& other) noexcept;
  MappedSpan(const MappedSpan&) = delete;
  MappedSpan& operator=(const MappedSpan&) = delete;

  // Maps `bytes` bytes of the open file fd from `offset`, no page of them yet. 0, EIO when the
  // file no longer holds them (cut during the run) or cannot be mapped, ENOMEM when the address
  // space is short.
  int map(int fd, std::uint64_t offset, std::size_t bytes);
  void unmap();
  bool mapped() const { return at_ != nullptr; }

  // Makes `slab` a view of the `bytes` bytes from file offset `offset` (within the span), its
  // pages mapped on first touch. The statuses of map (EIO: the file no longer holds them); the
  // view is valid while the span is mapped, and never unmaps it.
  int view(std::uint64_t offset, std::size_t bytes, MappedSlab& slab) const;
  // Gives back the pages of a view of this span (which is then no longer read): where the system
  // can, dropped from the mapping (MADV_DONTNEED), elsewhere unmapped.
  void give_back(MappedSlab& slab) const;

 private:
  void* reserved_ = nullptr;  // the address space taken, the mapping within it
  std::size_t reserved_bytes_ = 0;
  char* at_ = nullptr;        // file offset start_ is mapped here
  std::uint64_t start_ = 0;   // a page boundary
  std::size_t length_ = 0;
  int fd_ = -1;
};

// Runs `read` with the bus error of reading a lost page of one of `slabs` turned into false; any
// other bus error is handled as it would have been. Installs its handler of SIGBUS when it is not
// the one in place (so again in a forked worker that reset its signals), ahead of the one found.
bool read_mapped(std::initializer_list<const MappedSlab*> slabs, const std::function<void()>& read);

}  // namespace zm
