#include "mapped_slab.hpp"

#include "features.hpp"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <mutex>
#include <utility>

namespace zm {

namespace {

std::uint64_t page_size() {
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

constexpr int kReserved = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
constexpr std::size_t kHugePage = 2u << 20;

}  // namespace

MappedRegion::~MappedRegion() { release(); }

MappedRegion::MappedRegion(MappedRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)),
      used_(std::exchange(other.used_, 0)) {}

MappedRegion& MappedRegion::operator=(MappedRegion&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
    used_ = std::exchange(other.used_, 0);
  }
  return *this;
}

void MappedRegion::release() {
  if (base_ != nullptr) ::munmap(base_, size_);
  base_ = nullptr;
  size_ = 0;
  used_ = 0;
}

int MappedRegion::clear(std::size_t bytes) {
  used_ = 0;
  if (base_ != nullptr && bytes <= size_) {
    // Address space that holds nothing in place of the slabs: one unmapping for all of them.
    if (::mmap(base_, size_, PROT_NONE, kReserved | MAP_FIXED, -1, 0) != MAP_FAILED) return 0;
  }
  release();
  if (bytes == 0) return 0;
  void* base = ::mmap(nullptr, bytes, PROT_NONE, kReserved, -1, 0);
  if (base == MAP_FAILED) return ENOMEM;
  base_ = base;
  size_ = bytes;
  return 0;
}

void* MappedRegion::take(std::size_t length, std::uint64_t file_offset) {
  if (base_ == nullptr) return nullptr;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(base_);
  std::uintptr_t at = base + used_;
  if (length >= kHugePage) at += (file_offset % kHugePage + kHugePage - at % kHugePage) % kHugePage;
  if (at - base > size_ || length > size_ - (at - base)) return nullptr;
  used_ = at - base + length;
  return reinterpret_cast<void*>(at);
}

MappedSlab::~MappedSlab() { unmap(); }

MappedSlab::MappedSlab(MappedSlab&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), length_(std::exchange(other.length_, 0)),
      in_region_(std::exchange(other.in_region_, false)), values_(std::exchange(other.values_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)) {}

MappedSlab& MappedSlab::operator=(MappedSlab&& other) noexcept {
  if (this != &other) {
    unmap();
    base_ = std::exchange(other.base_, nullptr);
    length_ = std::exchange(other.length_, 0);
    in_region_ = std::exchange(other.in_region_, false);
    values_ = std::exchange(other.values_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MappedSlab::unmap() {
  if (base_ != nullptr && !in_region_) ::munmap(base_, length_);
  base_ = nullptr;
  length_ = 0;
  in_region_ = false;
  values_ = nullptr;
  bytes_ = 0;
}

std::size_t MappedSlab::room_for(std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(page_size());
  const std::size_t pages = (bytes + page - 1) / page * page + page;  // from anywhere in a page
  return pages >= kHugePage ? pages + kHugePage : pages;           // placed as in take
}

int MappedSlab::map(int fd, std::uint64_t offset, std::size_t bytes, MappedRegion* region) {
  unmap();
  if (bytes == 0) return 0;
  // A file already shorter than the slab: the pages past its end cannot be mapped.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < offset ||
      static_cast<std::uint64_t>(st.st_size) - offset < bytes) {
    return EIO;
  }
  const std::uint64_t start = offset - offset % page_size();
  const std::size_t length = static_cast<std::size_t>(offset - start) + bytes;
  void* at = nullptr;
  if (region != nullptr) {
    at = region->take((length + page_size() - 1) / page_size() * page_size(), start);
    if (at == nullptr) return ENOMEM;  // a region made too small: cannot happen
  }
  void* base = ::mmap(at, length, PROT_READ, MAP_SHARED | (at != nullptr ? MAP_FIXED : 0), fd, static_cast<off_t>(start));
  if (base == MAP_FAILED) return errno == ENOMEM ? ENOMEM : EIO;
#if ZM_HAVE_MADV_POPULATE_READ
  // Mapped now, on the thread that reads ahead, rather than page by page by the sums. Kernels
  // before 5.14 lack the request (EINVAL): their pages are mapped on first touch instead. A page
  // past the end of a file cut meanwhile gives EFAULT.
  if (::madvise(base, length, MADV_POPULATE_READ) != 0 && errno != EINVAL) {
    const int err = errno;
    if (at == nullptr) ::munmap(base, length);  // in a region, unmapped with it
    return err == ENOMEM ? ENOMEM : EIO;
  }
#endif
  base_ = base;
  length_ = length;
  in_region_ = at != nullptr;
  values_ = reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(base) + (offset - start));
  bytes_ = bytes;
  return 0;
}

MappedSpan::~MappedSpan() { unmap(); }

MappedSpan::MappedSpan(MappedSpan&& other) noexcept
    : reserved_(std::exchange(other.reserved_, nullptr)), reserved_bytes_(std::exchange(other.reserved_bytes_, 0)),
      at_(std::exchange(other.at_, nullptr)), start_(std::exchange(other.start_, 0)),
      length_(std::exchange(other.length_, 0)), fd_(std::exchange(other.fd_, -1)) {}

MappedSpan& MappedSpan::operator=(MappedSpan&& other) noexcept {
  if (this != &other) {
    unmap();
    reserved_ = std::exchange(other.reserved_, nullptr);
    reserved_bytes_ = std::exchange(other.reserved_bytes_, 0);
    at_ = std::exchange(other.at_, nullptr);
    start_ = std::exchange(other.start_, 0);
    length_ = std::exchange(other.length_, 0);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void MappedSpan::unmap() {
  if (reserved_ != nullptr) ::munmap(reserved_, reserved_bytes_);
  reserved_ = nullptr;
  reserved_bytes_ = 0;
  at_ = nullptr;
  start_ = 0;
  length_ = 0;
  fd_ = -1;
}

namespace {

// The file holds `bytes` bytes from `offset`.
bool file_holds(int fd, std::uint64_t offset, std::size_t bytes) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<std::uint64_t>(st.st_size) >= offset &&
         static_cast<std::uint64_t>(st.st_size) - offset >= bytes;
}

}  // namespace

int MappedSpan::map(int fd, std::uint64_t offset, std::size_t bytes) {
  unmap();
  if (bytes == 0) return 0;
  if (!file_holds(fd, offset, bytes)) return EIO;
  const std::uint64_t page = page_size();
  const std::uint64_t start = offset - offset % page;
  const std::size_t length = static_cast<std::size_t>((offset - start + bytes + page - 1) / page * page);
  // Room for the mapping placed as its offset lies within a huge page, so that the kernel can map
  // huge pages of the page cache whole.
  const std::size_t room = length >= kHugePage ? length + kHugePage : length;
  void* reserved = ::mmap(nullptr, room, PROT_NONE, kReserved, -1, 0);
  if (reserved == MAP_FAILED) return ENOMEM;
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(reserved);
  if (length >= kHugePage) at += (start % kHugePage + kHugePage - at % kHugePage) % kHugePage;
  void* base = ::mmap(reinterpret_cast<void*>(at), length, PROT_READ, MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(start));
  if (base == MAP_FAILED) {
    const int err = errno;
    ::munmap(reserved, room);
    return err == ENOMEM ? ENOMEM : EIO;
  }
  reserved_ = reserved;
  reserved_bytes_ = room;
  at_ = static_cast<char*>(base);
  start_ = start;
  length_ = length;
  fd_ = fd;
  return 0;
}

int MappedSpan::view(std::uint64_t offset, std::size_t bytes, MappedSlab& slab) const {
  slab.unmap();
  if (bytes == 0) return 0;
  if (at_ == nullptr || offset < start_ || offset - start_ > length_ || bytes > length_ - (offset - start_)) {
    return EIO;
  }
  // A file already cut short: its pages past the end are lost.
  if (!file_holds(fd_, offset, bytes)) return EIO;
  const std::uint64_t page = page_size();
  char* first = at_ + (offset - start_) / page * page;
  char* end = at_ + std::min<std::uint64_t>(length_, (offset - start_ + bytes + page - 1) / page * page);
  // The pages come on first touch, by the sums. Populating them here at once (MADV_POPULATE_READ)
  // holds the address space's lock for reading for about a millisecond a plane, and every thread
  // that then maps, unmaps or starts (a thread's stack is a mapping) waits behind it, and every
  // other reader behind that one: with 15 summers each populating ahead, starting the workers
  // alone took 30 ms of a 900 x 1200 run. A page fault takes only the lock of its own mapping.
  // A page lost to a file cut meanwhile is a bus error of the sums, which read_mapped catches.
  slab.base_ = first;
  slab.length_ = static_cast<std::size_t>(end - first);
  slab.in_region_ = true;
  slab.values_ = reinterpret_cast<const std::uint32_t*>(at_ + (offset - start_));
  slab.bytes_ = bytes;
  return 0;
}

void MappedSpan::give_back(MappedSlab& slab) const {
  if (slab.base_ != nullptr && at_ != nullptr) {
    // The whole pages of the view alone: a page it shares with the next slab stays.
    const std::uintptr_t page = static_cast<std::uintptr_t>(page_size());
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(slab.values_);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t end = (begin + slab.bytes_) / page * page;
    if (end > first) {
#if ZM_HAVE_MADV_DONTNEED
      ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
#else
      ::mmap(reinterpret_cast<void*>(first), end - first, PROT_NONE, kReserved | MAP_FIXED, -1, 0);
#endif
    }
  }
  slab.unmap();
}

namespace {

struct Guard {
  sigjmp_buf jump;
  std::initializer_list<const MappedSlab*> slabs;
};
thread_local Guard* t_guard = nullptr;
struct sigaction g_previous {};

bool in_slabs(const Guard& g, const void* address) {
  const char* a = static_cast<const char*>(address);
  for (const MappedSlab* s : g.slabs) {
    if (s == nullptr || s->values() == nullptr) continue;
    const char* begin = reinterpret_cast<const char*>(s->values());
    if (a >= begin && a < begin + s->bytes()) return true;
  }
  return false;
}

extern "C" void on_bus_error(int sig, siginfo_t* info, void* context) {
  Guard* g = t_guard;
  if (g != nullptr && info != nullptr && info->si_code == BUS_ADRERR && in_slabs(*g, info->si_addr)) {
    t_guard = nullptr;
    siglongjmp(g->jump, 1);
  }
  // Not a mapped slab: what was in place before handles it.
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(sig, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
  } else {
    // The default action (ignoring a bus error of an access would repeat it forever): put back,
    // and raised again, to be taken as this handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    ::raise(SIGBUS);
  }
}

// Installed once per process (a forked worker resets its signals, and installs it again), by one
// thread at a time.
std::atomic<pid_t> g_installed_in{0};
std::mutex g_installing;

void install_handler() {
  if (g_installed_in.load() == ::getpid()) return;
  std::lock_guard<std::mutex> lock(g_installing);
  struct sigaction current {};
  if (::sigaction(SIGBUS, nullptr, &current) != 0) return;
  g_installed_in.store(::getpid());
  if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_bus_error) return;
  g_previous = current;
  struct sigaction sa {};
  sa.sa_sigaction = on_bus_error;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGBUS, &sa, nullptr);
}

}  // namespace

bool read_mapped(std::initializer_list<const MappedSlab*> slabs, const std::function<void()>& read) {
  install_handler();
  Guard g{{}, slabs};
  if (sigsetjmp(g.jump, 1) != 0) return false;  // the mask as it was: SIGBUS unblocked
  t_guard = &g;
  read();
  t_guard = nullptr;
  return true;
}

}  // namespace zm
