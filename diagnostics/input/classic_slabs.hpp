// Slabs of a classic-format file (CDF-1, CDF-2, CDF-5) read without the netCDF library: the
// header places every record of every variable, so a slab of big-endian floats is one pread
// into its place and one byte swap. The library stays the reference: only what reads to the
// same bits goes this way (32-bit float variables whose rows are whole), everything else goes
// through the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "byte_order.hpp"
#include "classic_header.hpp"
#include "mapped_slab.hpp"

namespace zm {

// The netCDF status of a failure of the system's (an errno value, or 0): NC_NOERR, NC_ENOMEM, or
// NC_EIO for any other.
int netcdf_status_of(int error);

class ClassicSlabs {
 public:
  // For a file in a classic format whose header can be followed: its layout and an open
  // descriptor. Nothing for any other file.
  static std::optional<ClassicSlabs> open(const std::string& path);

  ClassicSlabs(ClassicSlabs&& other) noexcept;
  ClassicSlabs& operator=(ClassicSlabs&& other) noexcept;
  ClassicSlabs(const ClassicSlabs&) = delete;
  ClassicSlabs& operator=(const ClassicSlabs&) = delete;
  ~ClassicSlabs();

  // Whether the slab of variable varid at one record (and, for rank 3 below the record
  // dimension, one index of its first dimension) over rows 0..rows-1 and columns 0..cols-1 can be
  // read here: a 32-bit float record variable of rank `rank` (record dimension included) whose
  // rows are exactly `cols` long, in a file whose record variables all hold values.
  bool covers(int varid, std::size_t rank, std::size_t rows, std::size_t cols) const;

  // Reads that slab (record and level counted from 0; level 0 for a rank-3 variable) into
  // out[0 .. rows*cols-1]. NC_NOERR, or NC_EINVALCOORDS for a record or level outside the
  // variable, or NC_EIO when the file holds fewer bytes than the slab (cut or changed during
  // the run) or cannot be read.
  int read(int varid, std::size_t record, std::size_t level, std::size_t rows, std::size_t cols,
           float* out) const;

  // Maps that slab, as stored, into `slab` (in `region` when there is one); the statuses of read.
  int map(int varid, std::size_t record, std::size_t level, std::size_t rows, std::size_t cols,
          MappedSlab& slab, MappedRegion* region = nullptr) const;

  // Maps the slabs of `levels` levels from `first` (counted from 0) of variable varid at `record`
  // into one span, no page of them yet; the statuses of read. A slab of them is then a view of it.
  int map_levels(int varid, std::size_t record, std::size_t first, std::size_t levels, std::size_t rows,
                 std::size_t cols, MappedSpan& span) const;
  int view(int varid, std::size_t record, std::size_t level, std::size_t rows, std::size_t cols, const MappedSpan& span,
           MappedSlab& slab) const;

  // Whether variable varid holds exactly n values and no record dimension, stored as NC_INT when
  // `as` is NC_INT, or as NC_FLOAT or NC_DOUBLE when `as` is NC_FLOAT: what read_whole takes.
  bool covers_whole(int varid, int as, std::size_t n) const;
  // Reads values first .. first+count-1 of such a variable into out[0 .. count-1], converted as
  // the library converts them: a double beyond the range of floats gives NC_ERANGE (the others
  // are still read). The statuses of read otherwise.
  int read_whole(int varid, std::size_t first, std::size_t count, int* out) const;
  int read_whole(int varid, std::size_t first, std::size_t count, float* out) const;
  // Whether the descriptor reads the file that `fd` reads (the same device and inode).
  bool reads_same_file_as(int fd) const;
  // Opens the file again under a descriptor of this process's own (after a fork).
  bool reopen();

 private:
  ClassicSlabs(std::string path, ClassicLayout layout, int fd);
  // Where the slab starts in the file; nothing for a record or level outside the variable.
  std::optional<std::uint64_t> offset(int varid, std::size_t record, std::size_t level) const;
  // Reads `bytes` bytes at `offset` into `to`; false when the file holds fewer or cannot be read.
  bool read_bytes(std::uint64_t offset, std::size_t bytes, char* to) const;
  template <typename T>
  int read_whole_values(int varid, std::size_t first, std::size_t count, T* out) const;
  std::string path_;
  ClassicLayout layout_;
  int fd_ = -1;
  bool whole_records_ = false;  // every record variable holds values
};

}  // namespace zm
