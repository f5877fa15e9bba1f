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
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <cstdint>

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

  // Reads every value of variable varid of the open dataset ncid (the same file), n of them, a
  // variable of two dimensions neither of them the record dimension, in the root group, stored
  // in chunks deflated (shuffled first or not, 32-bit values), as 32-bit integers read as ints or
  // as 32- or 64-bit IEEE floats read as floats, converted as the library converts them (a
  // double beyond the range of floats gives NC_ERANGE; the others are still read). The chunks are
  // inflated on `threads` threads. kLibraryReads for any other variable, or one with a chunk
  // never written; the statuses of read otherwise. Calls the HDF5 library on the calling thread.
  int read_whole(int ncid, int varid, std::size_t n, int* out, int threads = 1) const;
  int read_whole(int ncid, int varid, std::size_t n, float* out, int threads = 1) const;
  // Whether it reads the file that `fd` reads (the same device and inode).
  bool reads_same_file_as(int fd) const;

  // Chunks shared among threads. The chunks that hold a stack of levels (those of one chunk's
  // depth) of taken variables at one record are listed on one thread, which calls the HDF5
  // library for their places in the file (under the caller's netcdf_mutex); then any thread
  // inflates any of them, straight from the file, into a place of its own, and any thread reads
  // the levels of the stack from them. Every slab reads to the bits read gives.

  // A chunk as stored: its variable, its place among the variable's stack, where it lies in the
  // file and how many bytes, the filters it was written with.
  struct Stored {
    int varid = -1;
    std::size_t tile = 0;
    std::uint64_t address = 0, size = 0;
    unsigned mask = 0;
    unsigned long long at[4] = {};  // where it starts in the variable
  };
  // What one thread inflates with: a decompressor and a buffer for the stored bytes.
  class Inflater {
   public:
    Inflater();
    ~Inflater();
    Inflater(Inflater&&) noexcept;
    Inflater& operator=(Inflater&&) noexcept;
    // Room for the stored bytes of every chunk of the taken variables, made now (on the thread
    // that allocates the run's memory); false when it cannot be had.
    bool reserve(const Netcdf4Chunks& chunks);
    // Gives the whole pages of that room back to the system (they come again, zeros, on first
    // touch), on any thread while no other uses it.
    void give_back();

   private:
    friend class Netcdf4Chunks;
    struct Parts;
    std::unique_ptr<Parts> parts_;
  };

  // The levels one stack of taken variable varid holds: its chunks' depth (1 for a surface
  // field); 0 when its chunks span more than one record, which only read takes.
  std::size_t stack_levels(int varid) const;
  // The bytes the stacks of every taken variable take at a time (one stack each), and the most
  // one chunk is stored in.
  std::size_t stack_bytes() const;
  std::size_t largest_stored_bytes() const;
  // Lists the chunks of the stack of variable varid (stack_levels > 0) that holds `level` (for a
  // rank-4 variable) at `record`, appended to `out`. NC_NOERR; kLibraryReads when the record is
  // beyond those the variable holds or a chunk was never written or is stored larger than
  // deflate makes one (the library reads the stack's slabs); NC_EIO when the chunk index cannot
  // be read.
  int list_stack(int varid, std::size_t record, std::size_t level, std::vector<Stored>& out) const;
  // Inflates a listed chunk into its place in the stack, reading its stored bytes from the file
  // (any thread, each chunk by one, with an inflater of its own). NC_NOERR; NC_ENOMEM; NC_EIO
  // when the file holds fewer bytes (cut during the run) or the chunk does not inflate to its
  // size.
  int inflate(const Stored& chunk, Inflater& with) const;
  // Gives the whole pages of a listed chunk's place in the stack back to the system, once its
  // levels are read (any thread at once, each chunk by one); the next listing of the stack
  // inflates into them again.
  void give_back(const Stored& chunk) const;
  // Reads the slab at `record` and `level` of a variable whose stack holding them has been listed
  // and inflated, as read does (any thread at once); or only the rows of its chunk rows
  // first_down to last_down - 1 (their places in out, the others left as they are).
  void read_stacked(int varid, std::size_t record, std::size_t level, std::size_t rows, std::size_t cols,
                    float* out, std::size_t first_down = 0, std::size_t last_down = SIZE_MAX) const;
  // The chunk rows of a taken variable's slab: the parts read_stacked can read apart.
  std::size_t stack_rows(int varid) const;

 private:
  struct State;
  explicit Netcdf4Chunks(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zm
