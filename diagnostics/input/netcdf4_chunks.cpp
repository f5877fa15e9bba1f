#include "netcdf4_chunks.hpp"


#include <fcntl.h>
#include <hdf5.h>
#include <libdeflate.h>
#include <netcdf.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "byte_order.hpp"
#include "chunk_cache.hpp"
#include "classic_slabs.hpp"
#include "process_guard.hpp"

namespace zm {

namespace {

// An HDF5 identifier, closed by its owner with the close function of its kind.
class Hdf5Id {
 public:
  using Close = herr_t (*)(hid_t);
  Hdf5Id() = default;
  Hdf5Id(hid_t id, Close close) : id_(id), close_(close) {}
  Hdf5Id(Hdf5Id&& other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)), close_(other.close_) {}
  Hdf5Id& operator=(Hdf5Id&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, H5I_INVALID_HID);
      close_ = other.close_;
    }
    return *this;
  }
  Hdf5Id(const Hdf5Id&) = delete;
  Hdf5Id& operator=(const Hdf5Id&) = delete;
  ~Hdf5Id() { reset(); }

  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }

 private:
  void reset();
  hid_t id_ = H5I_INVALID_HID;
  Close close_ = nullptr;
};

// Keeps the HDF5 library from printing its error stack for the calls made while it lives. The
// setting is the calling thread's own: a thread the library has not seen before prints.
class QuietErrors {
 public:
  QuietErrors() {
    H5Eget_auto2(H5E_DEFAULT, &func_, &data_);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  }
  ~QuietErrors() { H5Eset_auto2(H5E_DEFAULT, func_, data_); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  H5E_auto2_t func_ = nullptr;
  void* data_ = nullptr;
};

void Hdf5Id::reset() {
  if (id_ >= 0 && close_ != nullptr) {
    QuietErrors quiet;
    close_(id_);
  }
  id_ = H5I_INVALID_HID;
}

// The largest a deflated chunk of `bytes` bytes is stored: deflate's stored blocks add 5 bytes in
// 65535 and the zlib wrapper 6; far more than that is a damaged chunk index, or a writer of its
// own, and left to the library.
std::size_t stored_limit(std::size_t bytes) { return bytes + bytes / 16 + 1024; }

constexpr hsize_t kNoChunk = std::numeric_limits<hsize_t>::max();

// One chunk inflated, its bytes as the file orders them (in the shuffle filter's four planes when
// it was shuffled), and where in the variable it starts.
struct Slot {
  std::unique_ptr<unsigned char[]> bytes;
  hsize_t offset[4] = {kNoChunk, kNoChunk, kNoChunk, kNoChunk};
  bool shuffled = false;

  bool holds(const hsize_t* at, std::size_t rank) const { return std::equal(at, at + rank, offset); }
};

struct Field {
  int varid = -1;
  std::string name;
  Hdf5Id dataset;
  std::size_t rank = 0;
  hsize_t dims[4] = {};   // the dataset's extent (records written, levels, rows, columns)
  hsize_t chunk[4] = {};  // its chunk
  std::size_t rows = 0, cols = 0;  // the slab taken
  std::size_t chunk_bytes = 0;
  std::size_t across = 0;  // chunks across the columns of the slab
  int shuffle_index = -1;  // the filters' places in the pipeline, the bits of a chunk's filter mask
  int deflate_index = 0;
  bool big_endian = false;
  // The chunks of one slab; every chunk of it when the chunks are deeper than one level (or one
  // record), so that the slabs after it find them, else one at a time.
  std::vector<Slot> slots;
  // The chunks of one stack, shared among threads (list_stack, inflate, read_stacked): one slot
  // for each chunk across the slab.
  std::vector<Slot> stack;
  std::size_t down = 0;  // chunks down the rows of the slab
  std::size_t stored_seen = 0;  // the most bytes a chunk of the first record's first stack is stored in

  std::size_t kept_bytes() const { return slots.size() * chunk_bytes; }
};

// A chunk to bring in for a slab: where it starts and the slot it goes to.
struct Pending {
  Slot* slot = nullptr;
  hsize_t offset[4] = {};
};

// What inflates chunks: a decompressor and the bytes of one chunk as stored in the file, with the
// filter mask it was written with. Two of them, so that two threads can inflate at once.
struct Lane {
  struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor;
  std::vector<unsigned char> stored;
  unsigned mask = 0;
};

// Below this a chunk is inflated faster than a second thread starts.
constexpr std::size_t kParallelBytes = 1 << 20;

// A thread joined by its owner, with a small stack (inflating needs little), so that it takes next
// to nothing of the address space a limit leaves the run.
class SmallThread {
 public:
  explicit SmallThread(std::function<void()> body) : body_(std::move(body)) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    started_ = pthread_attr_setstacksize(&attr, kStackBytes) == 0 && pthread_create(&id_, &attr, &run, this) == 0;
    pthread_attr_destroy(&attr);
  }
  ~SmallThread() { join(); }
  SmallThread(const SmallThread&) = delete;
  SmallThread& operator=(const SmallThread&) = delete;

  bool started() const { return started_; }
  void join() {
    if (started_) pthread_join(id_, nullptr);
    started_ = false;
  }

 private:
  static constexpr std::size_t kStackBytes = 256 * 1024;
  static void* run(void* self) {
    static_cast<SmallThread*>(self)->body_();
    return nullptr;
  }
  std::function<void()> body_;
  pthread_t id_{};
  bool started_ = false;
};

// Whether a chunked dataset's filters are deflate alone, or shuffle (of 4-byte values) and then
// deflate, the only pipelines the program inflates itself; their places in the pipeline (the
// bits of a chunk's filter mask) to deflate_index and shuffle_index (-1 without shuffle).
bool deflate_filters(hid_t dcpl, int& deflate_index, int& shuffle_index) {
  const int nfilters = H5Pget_nfilters(dcpl);
  if (nfilters != 1 && nfilters != 2) return false;
  shuffle_index = -1;
  for (int i = 0; i < nfilters; ++i) {
    unsigned flags = 0, config = 0;
    std::size_t nvalues = 8;
    unsigned values[8] = {};
    char filter_name[64] = {};
    const H5Z_filter_t filter =
        H5Pget_filter2(dcpl, static_cast<unsigned>(i), &flags, &nvalues, values, sizeof filter_name, filter_name, &config);
    if (i == nfilters - 1) {
      if (filter != H5Z_FILTER_DEFLATE) return false;
      deflate_index = i;
    } else {
      if (filter != H5Z_FILTER_SHUFFLE || nvalues != 1 || values[0] != 4) return false;
      shuffle_index = i;
    }
  }
  return true;
}

}  // namespace

struct Netcdf4Chunks::State {
  std::string path;
  Hdf5Id file;
  int fd = -1;  // the file again, for the stored bytes of shared chunks
  ~State() {
    if (fd >= 0) ::close(fd);
  }
  std::vector<Field> fields;
  Lane lanes[2];
  std::vector<Pending> pending;

  Field* find(int varid) {
    for (Field& f : fields) {
      if (f.varid == varid) return &f;
    }
    return nullptr;
  }
  int fetch(const Field& f, const Pending& p, Lane& lane);
  static int inflate(const Field& f, const Pending& p, Lane& lane);
  int load(const Field& f, const Pending* first, std::size_t n);
};

Netcdf4Chunks::Netcdf4Chunks(std::unique_ptr<State> state) : state_(std::move(state)) {}
Netcdf4Chunks::Netcdf4Chunks(Netcdf4Chunks&& other) noexcept = default;
Netcdf4Chunks& Netcdf4Chunks::operator=(Netcdf4Chunks&& other) noexcept = default;
Netcdf4Chunks::~Netcdf4Chunks() {
  // The datasets before the file.
  if (state_) state_->fields.clear();
}

std::optional<Netcdf4Chunks> Netcdf4Chunks::open(const std::string& path) {
  if constexpr (std::endian::native != std::endian::little) return std::nullopt;  // the gathers assume it
  // The HDF5 signature at the start of the file, where netCDF-4 writes it (a file with a user
  // block, the signature further on, is left to the library).
  {
    static constexpr unsigned char kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    unsigned char head[8] = {};
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr) return std::nullopt;
    const bool hdf5 = std::fread(head, 1, 8, f) == 8 && std::memcmp(head, kSignature, 8) == 0;
    std::fclose(f);
    if (!hdf5) return std::nullopt;
  }
  auto state = std::make_unique<State>();
  state->path = path;
  for (Lane& lane : state->lanes) {
    lane.decompressor.reset(libdeflate_alloc_decompressor());
    if (!lane.decompressor) return std::nullopt;
  }
  QuietErrors quiet;
  state->file = Hdf5Id(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!state->file.valid()) return std::nullopt;
  state->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (state->fd < 0) return std::nullopt;
  return Netcdf4Chunks(std::move(state));
}

bool Netcdf4Chunks::take(int ncid, int varid, std::size_t rank, std::size_t rows, std::size_t cols) {
  if ((rank != 3 && rank != 4) || rows == 0 || cols == 0 || takes(varid)) return false;
  int format = 0;
  if (nc_inq_format(ncid, &format) != NC_NOERR || (format != NC_FORMAT_NETCDF4 && format != NC_FORMAT_NETCDF4_CLASSIC)) {
    return false;
  }
  // The netCDF variable: a float variable of that rank in the root group, whose dataset has its
  // name and dimensions.
  char name[NC_MAX_NAME + 1] = {};
  nc_type type = NC_NAT;
  int ndims = 0;
  int dimids[NC_MAX_VAR_DIMS] = {};
  if (nc_inq_var(ncid, varid, name, &type, &ndims, dimids, nullptr) != NC_NOERR || type != NC_FLOAT ||
      static_cast<std::size_t>(ndims) != rank) {
    return false;
  }
  std::size_t lengths[4] = {};
  for (std::size_t d = 0; d < rank; ++d) {
    if (nc_inq_dimlen(ncid, dimids[d], &lengths[d]) != NC_NOERR) return false;
  }

  QuietErrors quiet;
  Field f;
  f.varid = varid;
  f.name = name;
  f.rank = rank;
  f.rows = rows;
  f.cols = cols;
  // A variable named like a dimension it does not run along is stored under another name (the
  // dataset of its own name is the dimension's).
  if (named_like_a_dimension(ncid, varid)) f.name = std::string("_nc4_non_coord_") + name;
  f.dataset = Hdf5Id(H5Dopen2(state_->file.get(), f.name.c_str(), H5P_DEFAULT), H5Dclose);
  if (!f.dataset.valid()) return false;
  {
    const Hdf5Id stored_type(H5Dget_type(f.dataset.get()), H5Tclose);
    if (!stored_type.valid()) return false;
    f.big_endian = H5Tequal(stored_type.get(), H5T_IEEE_F32BE) > 0;
    if (!f.big_endian && H5Tequal(stored_type.get(), H5T_IEEE_F32LE) <= 0) return false;
  }
  {
    const Hdf5Id space(H5Dget_space(f.dataset.get()), H5Sclose);
    if (!space.valid() || H5Sget_simple_extent_ndims(space.get()) != static_cast<int>(rank) ||
        H5Sget_simple_extent_dims(space.get(), f.dims, nullptr) < 0) {
      return false;
    }
  }
  // Records beyond those the dataset holds read as fill values; every other dimension is the
  // variable's.
  if (f.dims[0] > lengths[0]) return false;
  for (std::size_t d = 1; d < rank; ++d) {
    if (f.dims[d] != lengths[d]) return false;
  }
  if (f.dims[rank - 2] < rows || f.dims[rank - 1] < cols) return false;

  const Hdf5Id dcpl(H5Dget_create_plist(f.dataset.get()), H5Pclose);
  if (!dcpl.valid() || H5Pget_layout(dcpl.get()) != H5D_CHUNKED ||
      H5Pget_chunk(dcpl.get(), static_cast<int>(rank), f.chunk) != static_cast<int>(rank)) {
    return false;
  }
  // Edge chunks not filtered would be stored raw under a filter mask that says otherwise.
  unsigned options = 0;
  if (H5Pget_chunk_opts(dcpl.get(), &options) < 0 || (options & H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS) != 0) {
    return false;
  }
  if (!deflate_filters(dcpl.get(), f.deflate_index, f.shuffle_index)) return false;

  // The bytes of one chunk (HDF5 keeps each below 4 GiB), and of the chunks kept.
  f.chunk_bytes = 4;
  for (std::size_t d = 0; d < rank; ++d) {
    if (f.chunk[d] == 0 || f.chunk[d] > (std::size_t{1} << 32) ||
        f.chunk_bytes > (std::size_t{1} << 34) / static_cast<std::size_t>(f.chunk[d])) {
      return false;
    }
    f.chunk_bytes *= static_cast<std::size_t>(f.chunk[d]);
  }
  const std::size_t down = (rows + f.chunk[rank - 2] - 1) / f.chunk[rank - 2];
  f.down = down;
  f.across = (cols + f.chunk[rank - 1] - 1) / f.chunk[rank - 1];
  const bool kept = f.chunk[0] > 1 || (rank == 4 && f.chunk[1] > 1);
  const std::size_t slots = kept ? down * f.across : 1;
  if (down * f.across > std::numeric_limits<std::size_t>::max() / 4 / f.chunk_bytes) return false;
  f.slots.resize(slots);
  // How large its chunks are stored, as the first record's first stack shows it.
  f.stored_seen = 0;
  if (f.dims[0] > 0) {
    hsize_t at[4] = {};
    for (std::size_t r = 0; r < down; ++r) {
      for (std::size_t c = 0; c < f.across; ++c) {
        at[rank - 2] = r * f.chunk[rank - 2];
        at[rank - 1] = c * f.chunk[rank - 1];
        unsigned mask = 0;
        haddr_t address = HADDR_UNDEF;
        hsize_t size = 0;
        if (H5Dget_chunk_info_by_coord(f.dataset.get(), at, &mask, &address, &size) >= 0 && address != HADDR_UNDEF) {
          f.stored_seen = std::max(f.stored_seen, static_cast<std::size_t>(size));
        }
      }
    }
  }
  state_->fields.push_back(std::move(f));
  return true;
}

bool Netcdf4Chunks::takes(int varid) const { return state_->find(varid) != nullptr; }

std::size_t Netcdf4Chunks::kept_bytes(int varid) const {
  const Field* f = state_->find(varid);
  return f != nullptr ? f->kept_bytes() : 0;
}

std::size_t Netcdf4Chunks::buffer_bytes() const {
  std::size_t stored = 0;
  for (const Field& f : state_->fields) stored = std::max(stored, stored_limit(f.chunk_bytes));
  return 2 * stored;  // two chunks inflated at a time
}

std::size_t Netcdf4Chunks::bytes() const {
  std::size_t kept = 0;
  for (const Field& f : state_->fields) kept += f.kept_bytes();
  return kept + buffer_bytes();
}

int Netcdf4Chunks::State::fetch(const Field& f, const Pending& p, Lane& lane) {
  Slot& slot = *p.slot;
  std::fill(std::begin(slot.offset), std::end(slot.offset), kNoChunk);
  QuietErrors quiet;
  haddr_t address = HADDR_UNDEF;
  hsize_t size = 0;
  lane.mask = 0;
  if (H5Dget_chunk_info_by_coord(f.dataset.get(), p.offset, &lane.mask, &address, &size) < 0) return NC_EIO;
  if (address == HADDR_UNDEF || size == 0 || size > stored_limit(f.chunk_bytes)) return kLibraryReads;
  try {
    lane.stored.resize(static_cast<std::size_t>(size));
    if (!slot.bytes) slot.bytes = std::make_unique_for_overwrite<unsigned char[]>(f.chunk_bytes);
  } catch (const std::bad_alloc&) {
    return NC_ENOMEM;
  }
  // The filter mask the chunk was written with comes from the chunk index above: this version of
  // the library does not give it back from the read.
  std::uint32_t filters = 0;
  if (H5Dread_chunk(f.dataset.get(), H5P_DEFAULT, p.offset, &filters, lane.stored.data()) < 0) return NC_EIO;
  return NC_NOERR;
}

namespace {

// Inflates the stored bytes of a chunk of f, written with the filters of `mask`, into `slot`,
// which then holds the chunk at `offset`.
int inflate_chunk(const Field& f, const unsigned char* stored, std::size_t size, unsigned mask, const hsize_t* offset,
                  libdeflate_decompressor* decompressor, Slot& slot) {
  // A set bit: the filter at that place was skipped when the chunk was written.
  const bool deflated = (mask & (1u << f.deflate_index)) == 0;
  if (deflated) {
    // The whole chunk, not a byte less or more, or the chunk is damaged.
    if (libdeflate_zlib_decompress(decompressor, stored, size, slot.bytes.get(), f.chunk_bytes, nullptr) !=
        LIBDEFLATE_SUCCESS) {
      return NC_EIO;
    }
  } else {
    if (size != f.chunk_bytes) return NC_EIO;
    std::memcpy(slot.bytes.get(), stored, f.chunk_bytes);
  }
  slot.shuffled = f.shuffle_index >= 0 && (mask & (1u << f.shuffle_index)) == 0;
  std::copy(offset, offset + f.rank, slot.offset);
  return NC_NOERR;
}

// Copies the rows r0 .. r1-1 of the plane that starts `plane` values into a chunk held in
// `slot`, `width` values of each from the chunk's first column, to out at (r, c0) for rows cols
// long.
void copy_rows(const Field& f, const Slot& slot, std::size_t plane, std::size_t r0, std::size_t r1, std::size_t c0,
               std::size_t width, std::size_t cols, float* out) {
  const std::size_t ccols = static_cast<std::size_t>(f.chunk[f.rank - 1]);
  const std::size_t values = f.chunk_bytes / 4;
  for (std::size_t r = r0; r < r1; ++r) {
    const std::size_t from = plane + (r - r0) * ccols;  // in values
    float* to = out + r * cols + c0;
    if (slot.shuffled) {
      unshuffle_32(slot.bytes.get() + from, values, width, f.big_endian, to);
    } else {
      std::memcpy(to, slot.bytes.get() + from * 4, width * 4);
      if (f.big_endian) swap_bytes_32(to, width);
    }
  }
}

}  // namespace

int Netcdf4Chunks::State::inflate(const Field& f, const Pending& p, Lane& lane) {
  return inflate_chunk(f, lane.stored.data(), lane.stored.size(), lane.mask, p.offset, lane.decompressor.get(),
                       *p.slot);
}

int Netcdf4Chunks::State::load(const Field& f, const Pending* first, std::size_t n) {
  // Large chunks, several of them: a second thread inflates every other one while this thread
  // reads the next from the file (the HDF5 library is called from this thread only) and inflates
  // the one after. Without a thread to be had, this one inflates them all.
  std::mutex m;
  std::condition_variable changed;
  const Pending* job = nullptr;  // the chunk in lane 1, for the helper
  bool quit = false;
  int helper_status = NC_NOERR;
  std::optional<SmallThread> helper;
  if (n >= 2 && f.chunk_bytes >= kParallelBytes) {
    helper.emplace([&] {
      std::unique_lock<std::mutex> lock(m);
      for (;;) {
        changed.wait(lock, [&] { return job != nullptr || quit; });
        if (job == nullptr) return;
        lock.unlock();
        const int status = inflate(f, *job, lanes[1]);
        lock.lock();
        if (helper_status == NC_NOERR) helper_status = status;
        job = nullptr;
        changed.notify_all();
      }
    });
    if (!helper->started()) helper.reset();
  }
  int status = NC_NOERR;
  for (std::size_t i = 0; i < n && status == NC_NOERR; ++i) {
    if (helper && i % 2 == 0) {
      {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return job == nullptr; });
        if (helper_status != NC_NOERR) break;
      }
      status = fetch(f, first[i], lanes[1]);
      if (status != NC_NOERR) break;
      {
        std::lock_guard<std::mutex> lock(m);
        job = &first[i];
        changed.notify_all();
      }
    } else {
      status = fetch(f, first[i], lanes[0]);
      if (status == NC_NOERR) status = inflate(f, first[i], lanes[0]);
    }
  }
  if (helper) {
    {
      std::unique_lock<std::mutex> lock(m);
      changed.wait(lock, [&] { return job == nullptr; });
      quit = true;
      changed.notify_all();
    }
    helper->join();
  }
  return status != NC_NOERR ? status : helper_status;
}

int Netcdf4Chunks::read(int varid, std::size_t record, std::size_t level, std::size_t rows, std::size_t cols,
                        float* out) const {
  Field* found = state_->find(varid);
  if (found == nullptr) return NC_ENOTVAR;
  Field& f = *found;
  const std::size_t rank = f.rank;
  const std::size_t depth = rank == 4 ? static_cast<std::size_t>(f.dims[1]) : 1;
  if (level >= depth || rows > f.rows || cols > f.cols) return NC_EINVALCOORDS;
  // Beyond the records the variable holds the library gives its fill value.
  if (record >= f.dims[0]) return kLibraryReads;
  const std::size_t crows = static_cast<std::size_t>(f.chunk[rank - 2]);
  const std::size_t ccols = static_cast<std::size_t>(f.chunk[rank - 1]);
  const std::size_t clevels = rank == 4 ? static_cast<std::size_t>(f.chunk[1]) : 1;
  hsize_t offset[4] = {};
  offset[0] = record / f.chunk[0] * f.chunk[0];
  if (rank == 4) offset[1] = level / clevels * clevels;
  // Where the slab's plane starts in each chunk of the run, in values.
  const std::size_t plane = ((record - offset[0]) * clevels + (level % clevels)) * crows * ccols;
  const bool kept = f.slots.size() > 1;
  // Kept chunks each have a slot of their own: those the slab needs are brought in first, all
  // together. Otherwise one slot takes each chunk in turn.
  for (int pass = kept ? 0 : 1; pass < 2; ++pass) {
    std::vector<Pending>& pending = state_->pending;
    pending.clear();
    for (std::size_t r0 = 0, down = 0; r0 < rows; r0 += crows, ++down) {
      for (std::size_t c0 = 0, across = 0; c0 < cols; c0 += ccols, ++across) {
        offset[rank - 2] = r0;
        offset[rank - 1] = c0;
        Slot& slot = f.slots[kept ? down * f.across + across : 0];
        if (!slot.holds(offset, rank)) {
          Pending p;
          p.slot = &slot;
          std::copy(offset, offset + rank, p.offset);
          if (pass == 0) {
            pending.push_back(p);
            continue;
          }
          const int status = state_->load(f, &p, 1);
          if (status != NC_NOERR) return status;
        }
        if (pass == 0) continue;
        copy_rows(f, slot, plane, r0, std::min(rows, r0 + crows), c0, std::min(cols, c0 + ccols) - c0, cols, out);
      }
    }
    if (pass == 0 && !pending.empty()) {
      const int status = state_->load(f, pending.data(), pending.size());
      if (status != NC_NOERR) return status;
    }
  }
  return NC_NOERR;
}

bool Netcdf4Chunks::reopen() {
  QuietErrors quiet;
  Hdf5Id file(H5Fopen(state_->path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!file.valid()) return false;
  std::vector<Hdf5Id> datasets;
  for (const Field& f : state_->fields) {
    datasets.emplace_back(H5Dopen2(file.get(), f.name.c_str(), H5P_DEFAULT), H5Dclose);
    if (!datasets.back().valid()) return false;
  }
  for (std::size_t i = 0; i < datasets.size(); ++i) {
    Field& f = state_->fields[i];
    f.dataset = std::move(datasets[i]);
    for (Slot& s : f.slots) std::fill(std::begin(s.offset), std::end(s.offset), kNoChunk);
  }
  state_->file = std::move(file);
  const int fd = ::open(state_->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(state_->fd);
  state_->fd = fd;
  for (Field& f : state_->fields) {
    for (Slot& s : f.stack) std::fill(std::begin(s.offset), std::end(s.offset), kNoChunk);
  }
  return true;
}

namespace {

// One variable of two dimensions read whole (read_whole): its dataset, how it is stored.
struct Whole {
  Hdf5Id dataset;
  hsize_t dims[2] = {}, chunk[2] = {};
  std::size_t size = 0;  // bytes of a value: 4, or 8 for doubles
  bool integer = false, big_endian = false;
  int shuffle_index = -1, deflate_index = 0;
  std::size_t chunk_bytes = 0;
};

// Finds what read_whole needs of variable varid, or false for a variable it does not take.
bool whole_variable(hid_t file, int ncid, int varid, std::size_t n, bool as_int, Whole& w) {
  char name[NC_MAX_NAME + 1] = {};
  nc_type type = NC_NAT;
  int ndims = 0, unlimited = -1;
  int dimids[NC_MAX_VAR_DIMS] = {};
  if (nc_inq_var(ncid, varid, name, &type, &ndims, dimids, nullptr) != NC_NOERR || ndims != 2) return false;
  if (as_int ? type != NC_INT : type != NC_FLOAT && type != NC_DOUBLE) return false;
  if (nc_inq_unlimdim(ncid, &unlimited) != NC_NOERR) return false;
  std::size_t lengths[2] = {};
  for (int d = 0; d < 2; ++d) {
    if (dimids[d] == unlimited || nc_inq_dimlen(ncid, dimids[d], &lengths[d]) != NC_NOERR) return false;
  }
  if (lengths[0] == 0 || lengths[1] == 0 || lengths[0] > n / lengths[1] || lengths[0] * lengths[1] != n) return false;
  const std::string stored_name = named_like_a_dimension(ncid, varid) ? std::string("_nc4_non_coord_") + name : name;
  w.dataset = Hdf5Id(H5Dopen2(file, stored_name.c_str(), H5P_DEFAULT), H5Dclose);
  if (!w.dataset.valid()) return false;
  {
    const Hdf5Id stored_type(H5Dget_type(w.dataset.get()), H5Tclose);
    if (!stored_type.valid()) return false;
    const hid_t t = stored_type.get();
    if (as_int) {
      w.integer = true;
      w.size = 4;
      w.big_endian = H5Tequal(t, H5T_STD_I32BE) > 0;
      if (!w.big_endian && H5Tequal(t, H5T_STD_I32LE) <= 0) return false;
    } else if (H5Tequal(t, H5T_IEEE_F32LE) > 0 || H5Tequal(t, H5T_IEEE_F32BE) > 0) {
      w.size = 4;
      w.big_endian = H5Tequal(t, H5T_IEEE_F32BE) > 0;
    } else if (H5Tequal(t, H5T_IEEE_F64LE) > 0 || H5Tequal(t, H5T_IEEE_F64BE) > 0) {
      w.size = 8;
      w.big_endian = H5Tequal(t, H5T_IEEE_F64BE) > 0;
    } else {
      return false;
    }
  }
  {
    const Hdf5Id space(H5Dget_space(w.dataset.get()), H5Sclose);
    if (!space.valid() || H5Sget_simple_extent_ndims(space.get()) != 2 ||
        H5Sget_simple_extent_dims(space.get(), w.dims, nullptr) < 0 || w.dims[0] != lengths[0] ||
        w.dims[1] != lengths[1]) {
      return false;
    }
  }
  const Hdf5Id dcpl(H5Dget_create_plist(w.dataset.get()), H5Pclose);
  unsigned options = 0;
  if (!dcpl.valid() || H5Pget_layout(dcpl.get()) != H5D_CHUNKED || H5Pget_chunk(dcpl.get(), 2, w.chunk) != 2 ||
      w.chunk[0] == 0 || w.chunk[1] == 0 || H5Pget_chunk_opts(dcpl.get(), &options) < 0 ||
      (options & H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS) != 0) {
    return false;
  }
  if (!deflate_filters(dcpl.get(), w.deflate_index, w.shuffle_index)) return false;
  // Shuffled 32-bit floats only: the gather of the planes is built for them.
  if (w.shuffle_index >= 0 && (w.size != 4 || w.integer)) return false;
  if (w.chunk[0] > (std::size_t{1} << 32) || w.chunk[1] > (std::size_t{1} << 32) / 8 / w.chunk[0]) return false;
  w.chunk_bytes = static_cast<std::size_t>(w.chunk[0] * w.chunk[1]) * w.size;
  return true;
}

// Values of a chunk's row, as stored, to out: ints or floats in the machine's order, or doubles
// narrowed to floats; true when a double lies beyond the range of floats.
template <typename T>
bool convert_values(const Whole& w, const unsigned char* from, std::size_t count, T* out) {
  if (w.size == 4) {
    std::memcpy(out, from, count * 4);
    if (w.big_endian) {
      for (std::size_t i = 0; i < count; ++i) {
        out[i] = std::bit_cast<T>(__builtin_bswap32(std::bit_cast<std::uint32_t>(out[i])));
      }
    }
    return false;
  }
  if constexpr (std::is_same_v<T, float>) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    unsigned beyond = 0;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t bits;
      std::memcpy(&bits, from + 8 * i, 8);
      if (w.big_endian) bits = __builtin_bswap64(bits);
      const double x = std::bit_cast<double>(bits);
      beyond |= static_cast<unsigned>(x > kLargest) | static_cast<unsigned>(x < -kLargest);
      out[i] = static_cast<float>(x);
    }
    return beyond != 0;
  }
  return false;
}

template <typename T>
int read_whole_values(hid_t file, int fd, int ncid, int varid, std::size_t n, T* out, int threads) {
  QuietErrors quiet;
  Whole w;
  if (!whole_variable(file, ncid, varid, n, std::is_same_v<T, int>, w)) return Netcdf4Chunks::kLibraryReads;
  // Every chunk's place in the file first (the library on this thread), then inflated and
  // converted into place on the threads.
  struct Piece {
    hsize_t at[2] = {};
    std::uint64_t address = 0, size = 0;
    unsigned mask = 0;
  };
  std::vector<Piece> pieces;
  for (hsize_t r = 0; r < w.dims[0]; r += w.chunk[0]) {
    for (hsize_t c = 0; c < w.dims[1]; c += w.chunk[1]) {
      Piece p;
      p.at[0] = r;
      p.at[1] = c;
      haddr_t address = HADDR_UNDEF;
      hsize_t size = 0;
      if (H5Dget_chunk_info_by_coord(w.dataset.get(), p.at, &p.mask, &address, &size) < 0) return NC_EIO;
      if (address == HADDR_UNDEF || size == 0 || size > stored_limit(w.chunk_bytes)) return Netcdf4Chunks::kLibraryReads;
      p.address = address;
      p.size = size;
      pieces.push_back(p);
    }
  }
  const std::size_t parts = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1, pieces.size());
  std::vector<int> statuses(parts, NC_NOERR);
  std::vector<unsigned char> range(parts, 0);
  const auto work = [&](std::size_t part) {
    struct FreeDecompressor {
      void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(libdeflate_alloc_decompressor());
    // A chunk that is the whole variable, stored as it is read, is inflated straight into place.
    const bool whole = pieces.size() == 1 && w.chunk[0] == w.dims[0] && w.chunk[1] == w.dims[1] && w.size == 4 &&
                       !w.big_endian;
    std::unique_ptr<unsigned char[]> stored, chunk;
    try {
      std::uint64_t largest = 0;
      for (const Piece& p : pieces) largest = std::max(largest, p.size);
      stored = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(largest));
      if (!whole || w.shuffle_index >= 0) chunk = std::make_unique_for_overwrite<unsigned char[]>(w.chunk_bytes);
    } catch (const std::bad_alloc&) {
      statuses[part] = NC_ENOMEM;
      return;
    }
    if (!decompressor) {
      statuses[part] = NC_ENOMEM;
      return;
    }
    for (std::size_t i = part; i < pieces.size(); i += parts) {
      const Piece& p = pieces[i];
      for (std::size_t got = 0; got < p.size;) {
        const ssize_t r = ::pread(fd, stored.get() + got, p.size - got, static_cast<off_t>(p.address + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          statuses[part] = NC_EIO;
          return;
        }
        got += static_cast<std::size_t>(r);
      }
      const bool shuffled = w.shuffle_index >= 0 && (p.mask & (1u << w.shuffle_index)) == 0;
      const bool in_place = whole && !shuffled;
      if ((p.mask & (1u << w.deflate_index)) == 0) {
        if (in_place) {
          if (libdeflate_zlib_decompress(decompressor.get(), stored.get(), p.size, out, w.chunk_bytes, nullptr) !=
              LIBDEFLATE_SUCCESS) {
            statuses[part] = NC_EIO;
          }
          return;
        }
        if (libdeflate_zlib_decompress(decompressor.get(), stored.get(), p.size, chunk.get(), w.chunk_bytes, nullptr) !=
            LIBDEFLATE_SUCCESS) {
          statuses[part] = NC_EIO;
          return;
        }
      } else {
        if (p.size != w.chunk_bytes) {
          statuses[part] = NC_EIO;
          return;
        }
        if (in_place) {
          std::memcpy(out, stored.get(), w.chunk_bytes);
          return;
        }
        std::memcpy(chunk.get(), stored.get(), w.chunk_bytes);
      }
      const std::size_t ccols = static_cast<std::size_t>(w.chunk[1]);
      const std::size_t rows = static_cast<std::size_t>(std::min(w.chunk[0], w.dims[0] - p.at[0]));
      const std::size_t width = static_cast<std::size_t>(std::min(w.chunk[1], w.dims[1] - p.at[1]));
      const std::size_t cols = static_cast<std::size_t>(w.dims[1]);
      for (std::size_t r = 0; r < rows; ++r) {
        T* to = out + (static_cast<std::size_t>(p.at[0]) + r) * cols + static_cast<std::size_t>(p.at[1]);
        if (shuffled) {
          float* as_floats = reinterpret_cast<float*>(to);
          unshuffle_32(chunk.get() + r * ccols, w.chunk_bytes / 4, width, w.big_endian, as_floats);
        } else if (convert_values(w, chunk.get() + r * ccols * w.size, width, to)) {
          range[part] = 1;
        }
      }
    }
  };
  {
    std::vector<std::thread> helpers;
    for (std::size_t part = 1; part < parts; ++part) {
      try {
        helpers.emplace_back(work, part);
      } catch (const std::system_error&) {
        break;
      }
    }
    const std::size_t started = helpers.size() + 1;
    work(0);
    for (std::size_t part = started; part < parts; ++part) work(part);
    for (std::thread& t : helpers) t.join();
  }
  for (int status : statuses) {
    if (status != NC_NOERR) return status;
  }
  return std::find(range.begin(), range.end(), 1) != range.end() ? NC_ERANGE : NC_NOERR;
}

}  // namespace

bool Netcdf4Chunks::reads_same_file_as(int fd) const {
  struct stat mine {}, theirs {};
  return ::fstat(state_->fd, &mine) == 0 && ::fstat(fd, &theirs) == 0 && mine.st_dev == theirs.st_dev &&
         mine.st_ino == theirs.st_ino;
}

int Netcdf4Chunks::read_whole(int ncid, int varid, std::size_t n, int* out, int threads) const {
  return read_whole_values(state_->file.get(), state_->fd, ncid, varid, n, out, threads);
}

int Netcdf4Chunks::read_whole(int ncid, int varid, std::size_t n, float* out, int threads) const {
  return read_whole_values(state_->file.get(), state_->fd, ncid, varid, n, out, threads);
}

struct Netcdf4Chunks::Inflater::Parts {
  std::unique_ptr<libdeflate_decompressor, Lane::FreeDecompressor> decompressor{libdeflate_alloc_decompressor()};
  std::unique_ptr<unsigned char[]> stored;
  std::size_t room = 0;
};

Netcdf4Chunks::Inflater::Inflater() : parts_(std::make_unique<Parts>()) {}
Netcdf4Chunks::Inflater::~Inflater() = default;
Netcdf4Chunks::Inflater::Inflater(Inflater&&) noexcept = default;
Netcdf4Chunks::Inflater& Netcdf4Chunks::Inflater::operator=(Inflater&&) noexcept = default;

bool Netcdf4Chunks::Inflater::reserve(const Netcdf4Chunks& chunks) {
  std::size_t room = 0;
  for (const Field& f : chunks.state_->fields) room = std::max(room, stored_limit(f.chunk_bytes));
  if (!parts_->decompressor) return false;
  if (room <= parts_->room) return true;
  try {
    parts_->stored = std::make_unique_for_overwrite<unsigned char[]>(room);
  } catch (const std::bad_alloc&) {
    parts_->room = 0;
    return false;
  }
  parts_->room = room;
  return true;
}

void Netcdf4Chunks::Inflater::give_back() {
  if (parts_->stored) give_back_pages(parts_->stored.get(), parts_->room);
}

void Netcdf4Chunks::give_back(const Stored& chunk) const {
  const Field* f = state_->find(chunk.varid);
  if (f == nullptr || chunk.tile >= f->stack.size() || !f->stack[chunk.tile].bytes) return;
  give_back_pages(f->stack[chunk.tile].bytes.get(), f->chunk_bytes);
}

std::size_t Netcdf4Chunks::stack_levels(int varid) const {
  const Field* f = state_->find(varid);
  if (f == nullptr || f->chunk[0] != 1) return 0;
  return f->rank == 4 ? static_cast<std::size_t>(f->chunk[1]) : 1;
}

std::size_t Netcdf4Chunks::stack_bytes() const {
  std::size_t bytes = 0;
  for (const Field& f : state_->fields) bytes += f.down * f.across * f.chunk_bytes;
  return bytes;
}

std::size_t Netcdf4Chunks::largest_stored_bytes() const {
  std::size_t bytes = 0;
  for (const Field& f : state_->fields) bytes = std::max(bytes, f.stored_seen > 0 ? f.stored_seen : f.chunk_bytes);
  return bytes;
}

int Netcdf4Chunks::list_stack(int varid, std::size_t record, std::size_t level, std::vector<Stored>& out) const {
  Field* found = state_->find(varid);
  if (found == nullptr || found->chunk[0] != 1) return NC_ENOTVAR;
  Field& f = *found;
  const std::size_t rank = f.rank;
  if (rank == 4 && level >= f.dims[1]) return NC_EINVALCOORDS;
  if (record >= f.dims[0]) return kLibraryReads;
  try {
    f.stack.resize(f.down * f.across);
    for (Slot& slot : f.stack) {
      if (!slot.bytes) slot.bytes = std::make_unique_for_overwrite<unsigned char[]>(f.chunk_bytes);
    }
  } catch (const std::bad_alloc&) {
    return NC_ENOMEM;
  }
  QuietErrors quiet;
  hsize_t at[4] = {};
  at[0] = record;
  if (rank == 4) at[1] = level / f.chunk[1] * f.chunk[1];
  const std::size_t listed = out.size();
  for (std::size_t r = 0; r < f.down; ++r) {
    for (std::size_t c = 0; c < f.across; ++c) {
      at[rank - 2] = r * f.chunk[rank - 2];
      at[rank - 1] = c * f.chunk[rank - 1];
      Stored s;
      s.varid = varid;
      s.tile = r * f.across + c;
      haddr_t address = HADDR_UNDEF;
      hsize_t size = 0;
      if (H5Dget_chunk_info_by_coord(f.dataset.get(), at, &s.mask, &address, &size) < 0) {
        out.resize(listed);
        return NC_EIO;
      }
      if (address == HADDR_UNDEF || size == 0 || size > stored_limit(f.chunk_bytes)) {
        out.resize(listed);
        return kLibraryReads;
      }
      s.address = address;
      s.size = size;
      Slot& slot = f.stack[s.tile];
      std::copy(at, at + 4, s.at);
      std::fill(std::begin(slot.offset), std::end(slot.offset), kNoChunk);
      out.push_back(s);
    }
  }
  return NC_NOERR;
}

int Netcdf4Chunks::inflate(const Stored& chunk, Inflater& with) const {
  Field* f = state_->find(chunk.varid);
  if (f == nullptr || chunk.tile >= f->stack.size()) return NC_EINVALCOORDS;
  Inflater::Parts& parts = *with.parts_;
  if (!parts.decompressor) return NC_ENOMEM;
  if (chunk.size > parts.room) {
    try {
      parts.stored = std::make_unique_for_overwrite<unsigned char[]>(chunk.size);
    } catch (const std::bad_alloc&) {
      parts.room = 0;
      return NC_ENOMEM;
    }
    parts.room = chunk.size;
  }
  unsigned char* to = parts.stored.get();
  for (std::size_t got = 0; got < chunk.size;) {
    const ssize_t n = ::pread(state_->fd, to + got, chunk.size - got, static_cast<off_t>(chunk.address + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return NC_EIO;  // an error, or the end of a file cut during the run
    got += static_cast<std::size_t>(n);
  }
  return inflate_chunk(*f, to, chunk.size, chunk.mask, chunk.at, parts.decompressor.get(), f->stack[chunk.tile]);
}

std::size_t Netcdf4Chunks::stack_rows(int varid) const {
  const Field* f = state_->find(varid);
  return f == nullptr ? 0 : f->down;
}

void Netcdf4Chunks::read_stacked(int varid, std::size_t record, std::size_t level, std::size_t rows, std::size_t cols,
                                 float* out, std::size_t first_down, std::size_t last_down) const {
  const Field& f = *state_->find(varid);
  const std::size_t rank = f.rank;
  const std::size_t crows = static_cast<std::size_t>(f.chunk[rank - 2]);
  const std::size_t ccols = static_cast<std::size_t>(f.chunk[rank - 1]);
  const std::size_t clevels = rank == 4 ? static_cast<std::size_t>(f.chunk[1]) : 1;
  static_cast<void>(record);  // one record a chunk: the stack's own
  const std::size_t plane = (rank == 4 ? level % clevels : 0) * crows * ccols;
  for (std::size_t down = first_down, r0 = first_down * crows; r0 < rows && down < last_down; r0 += crows, ++down) {
    for (std::size_t c0 = 0, across = 0; c0 < cols; c0 += ccols, ++across) {
      copy_rows(f, f.stack[down * f.across + across], plane, r0, std::min(rows, r0 + crows), c0,
                std::min(cols, c0 + ccols) - c0, cols, out);
    }
  }
}

}  // namespace zm
