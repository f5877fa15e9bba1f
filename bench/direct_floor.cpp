// The library-free floors of the benchmark, on a given number of threads:
//
//   direct_floor --inflate THREADS FILE   every stored chunk of the level fields (TEMP, SALT, PD)
//                                         of a netCDF-4 file read straight from the file (its
//                                         place from HDF5's chunk index) and inflated once with
//                                         libdeflate, the chunks taken from one shared list,
//                                         largest first: what the program's own netCDF-4 reader
//                                         cannot beat on as many threads.
//   direct_floor --read THREADS FILE      every byte of the file read (pread, 4 MiB at a time)
//                                         and each value touched, the pieces shared among the
//                                         threads: what a reader of a classic file cannot beat
//                                         on as many threads without the library.
//
// Prints the number of pieces and a checksum, so that nothing is optimised away.

#include <fcntl.h>
#include <hdf5.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Piece {
  std::uint64_t offset = 0, size = 0, inflated = 0;
  bool deflated = false;
};

bool read_at(int fd, std::uint64_t offset, std::size_t bytes, unsigned char* to) {
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t r = ::pread(fd, to + got, bytes - got, static_cast<off_t>(offset + got));
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

std::uint32_t touch(const unsigned char* p, std::size_t bytes) {
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
    std::uint32_t v;
    std::memcpy(&v, p + i, 4);
    acc ^= v;
  }
  return acc;
}

// The stored chunks of the level fields, from HDF5's chunk index.
std::vector<Piece> chunks_of(const char* path) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t file = H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) {
    std::fprintf(stderr, "direct_floor: %s is not an HDF5 file\n", path);
    std::exit(1);
  }
  std::vector<Piece> pieces;
  for (const char* name : {"TEMP", "SALT", "PD"}) {
    const hid_t d = H5Dopen2(file, name, H5P_DEFAULT);
    if (d < 0) continue;
    const hid_t dcpl = H5Dget_create_plist(d);
    hsize_t chunk[8] = {};
    const int rank = H5Pget_chunk(dcpl, 8, chunk);
    std::uint64_t inflated = 4;
    for (int i = 0; i < rank; ++i) inflated *= chunk[i];
    H5Pclose(dcpl);
    const hid_t space = H5Dget_space(d);
    hsize_t n = 0;
    H5Dget_num_chunks(d, space, &n);
    for (hsize_t i = 0; i < n; ++i) {
      hsize_t at[8] = {};
      unsigned mask = 0;
      haddr_t address = HADDR_UNDEF;
      hsize_t size = 0;
      if (H5Dget_chunk_info(d, space, i, at, &mask, &address, &size) < 0 || address == HADDR_UNDEF) continue;
      pieces.push_back({address, size, inflated, (mask & 1u) == 0});
    }
    H5Sclose(space);
    H5Dclose(d);
  }
  H5Fclose(file);
  return pieces;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "--inflate" && std::string(argv[1]) != "--read")) {
    std::fprintf(stderr, "usage: direct_floor --inflate|--read THREADS FILE\n");
    return 2;
  }
  const bool inflate = std::string(argv[1]) == "--inflate";
  const int threads = std::max(1, std::atoi(argv[2]));
  const char* path = argv[3];
  std::vector<Piece> pieces;
  if (inflate) {
    pieces = chunks_of(path);
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.size > b.size; });
  } else {
    struct stat st {};
    if (::stat(path, &st) != 0) return 1;
    constexpr std::uint64_t kPiece = 4u << 20;
    for (std::uint64_t at = 0; at < static_cast<std::uint64_t>(st.st_size); at += kPiece) {
      pieces.push_back({at, std::min<std::uint64_t>(kPiece, static_cast<std::uint64_t>(st.st_size) - at), 0, false});
    }
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint32_t> sum{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<unsigned char> stored, out;
    std::uint32_t acc = 0;
    for (std::size_t i; (i = next.fetch_add(1)) < pieces.size();) {
      const Piece& p = pieces[i];
      stored.resize(p.size);
      if (!read_at(fd, p.offset, p.size, stored.data())) {
        failed = true;
        break;
      }
      if (!inflate) {
        acc ^= touch(stored.data(), stored.size());
        continue;
      }
      out.resize(p.inflated);
      if (p.deflated) {
        if (libdeflate_zlib_decompress(d, stored.data(), stored.size(), out.data(), out.size(), nullptr) !=
            LIBDEFLATE_SUCCESS) {
          failed = true;
          break;
        }
      } else {
        std::memcpy(out.data(), stored.data(), std::min(stored.size(), out.size()));
      }
      acc ^= out[out.size() / 2];
    }
    sum ^= acc;
    libdeflate_free_decompressor(d);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  ::close(fd);
  if (failed) {
    std::fprintf(stderr, "direct_floor: cannot read or inflate %s\n", path);
    return 1;
  }
  std::printf("%zu pieces, checksum %08x\n", pieces.size(), static_cast<unsigned>(sum.load()));
  return 0;
}
