// Slabs of compressed netCDF-4 fields read without the library's inflating: the stored bytes of
// each chunk are taken from the HDF5 library as they are in the file (H5Dread_chunk) and inflated
// here with libdeflate, which gives the same bytes as zlib in a fraction of its time; large
// chunks two at a time, the second on a helper thread. A chunk that holds several levels (or
// records) is inflated once, and the inflated chunks of the run of levels being read are kept
// until the slabs after it need other chunks.
//
// The library stays the reference: only datasets whose every chunk reads to the same bits go this
// way (32-bit IEEE floats in the root group, chunked, deflated, optionally shuffled before),
// everything else goes through the library; so does a slab that touches a chunk never written,
// which reads as the fill value.
//
// The HDF5 library is called from the calling thread only, and must be called by one thread at
// a time: the caller holds netcdf_mutex() while another thread may use the library.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace zm {

class Netcdf4Chunks {
 public:
  // What read gives for a slab that the library must read: one touching a chunk that was never
  // written, a record beyond those the variable holds, or a chunk stored larger than deflate ever
  // makes one. Not a netCDF status (those are 0 or negative).
  static constexpr int kLibraryReads = 1;

  // For a netCDF-4 file: the file opened a second time through the HDF5 library, read-only (the
  // library shares one open file between both handles). Nothing for any other file.
  static std::optional<Netcdf4Chunks> open(const std::string& path);

  Netcdf4Chunks(Netcdf4Chunks&& other) noexcept;
  Netcdf4Chunks& operator=(Netcdf4Chunks&& other) noexcept;
  ~Netcdf4Chunks();

  // Takes variable varid of the open dataset ncid (the same file) when its slabs at one record
  // (and, for rank 4, one level) over rows 0..rows-1 and columns 0..cols-1 can be read here: a
  // float variable of rank `rank` (record dimension included, 3 or 4) stored in the root group
  // as 32-bit IEEE floats of either byte order, in chunks deflated and nothing else, optionally
  // shuffled first; at least rows x cols in its last two dimensions. Whether it was taken.
  bool take(int ncid, int varid, std::size_t rank, std::size_t rows, std::size_t cols);
  bool takes(int varid) const;

  // The bytes of the inflated chunks the taken variables keep, and of the buffer of one stored
  // chunk, all together.
  std::size_t bytes() const;
  // Of those, the inflated chunks variable varid keeps (0 for one not taken), and the buffers of
  // the stored chunks.
  std::size_t kept_bytes(int varid) const;
  std::size_t buffer_bytes() const;

  // Reads the slab of a taken variable at `record` (and `level` for rank 4; both from 0) over
  // rows 0..rows-1 and columns 0..cols-1 (as taken, or fewer) into out[0 .. rows*cols-1].
  // NC_NOERR; kLibraryReads (see above); NC_EINVALCOORDS for a level or a slab outside the
  // variable; NC_ENOMEM when the inflated chunks cannot be held; NC_EIO when a chunk cannot be
  // read or does not inflate to its size (the file is damaged). A failed read leaves out
  // undefined. Keeps the inflated chunks for the slabs after it (state behind the const).
  int read(int varid, std::size_t record, std::size_t level, std::size_t rows, std::size_t cols, float* out) const;

  // Opens the file and its datasets again under identifiers of this process's own (a worker
  // after its fork) and forgets the chunks held.
  bool reopen();

 private:
  struct State;
  explicit Netcdf4Chunks(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zm
