// Mapped slabs and the bus error of a file cut under them: the error counts as a failed read only
// where it falls in one of the slabs being read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "fixture_process.hpp"
#include "mapped_slab.hpp"

namespace {

// A file of `pages` pages of 32-bit values, open for the mappings.
int write_pages(const std::string& path, std::size_t pages) {
  const std::size_t bytes = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::vector<std::uint32_t> values(bytes / 4, 0x01020304u);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, values.data(), bytes), static_cast<ssize_t>(bytes));
  return fd;
}

std::uint32_t touch(const zm::MappedSlab& slab) { return *static_cast<const volatile std::uint32_t*>(slab.values()); }

TEST(MappedSlab, ABusErrorIsAFailedReadOnlyInsideTheSlabsRead) {
  fixture::ScratchDir dir;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const int fd = write_pages("f", 4);
  zm::MappedSlab first, second;
  ASSERT_EQ(first.map(fd, 0, page), 0);
  ASSERT_EQ(second.map(fd, 2 * page, page), 0);
  EXPECT_EQ(touch(first), 0x01020304u);
  EXPECT_TRUE(zm::read_mapped({&first, &second}, [&] { touch(second); }));

  // Cut under both mappings: their pages are gone.
  ASSERT_EQ(::ftruncate(fd, 0), 0);
  EXPECT_FALSE(zm::read_mapped({&first, &second}, [&] { touch(second); }));
  EXPECT_FALSE(zm::read_mapped({&first}, [&] { touch(first); }));
  // A lost page of a mapping that is not among those read is a bus error of its own, which ends
  // the process as it would have without the guard; so is one raised by hand.
  EXPECT_DEATH(zm::read_mapped({&first}, [&] { touch(second); }), "");
  EXPECT_DEATH(zm::read_mapped({&first}, [] { std::raise(SIGBUS); }), "");
  // A file already shorter than the slab cannot be mapped.
  zm::MappedSlab beyond;
  EXPECT_EQ(beyond.map(fd, 0, page), EIO);
  ::close(fd);
}

}  // namespace
