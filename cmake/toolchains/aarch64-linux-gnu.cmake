# Cross build for 64-bit ARM Linux with Debian's cross compilers, run under qemu-user.
#
#   cmake -S . -B build-aarch64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake \
#         -DZM_AARCH64_SYSROOT=$PWD/build-aarch64/sysroot
#
# scripts/setup-aarch64 installs what this needs and fills the sysroot; `make test-aarch64` does
# both and runs the suite (docs/platforms.md).
#
# Where each part comes from:
#   compilers       g++-aarch64-linux-gnu (and gfortran-aarch64-linux-gnu), with the C and C++
#                   runtime of the cross toolchain in /usr/aarch64-linux-gnu
#   run time        Debian's arm64 packages installed beside the machine's own (multiarch:
#                   libnetcdf19:arm64, libhdf5-103-1:arm64, libdeflate0:arm64, libc6:arm64, ...),
#                   in /usr/lib/aarch64-linux-gnu, where the arm64 loader finds them
#   headers, links  the sysroot: the arm64 -dev packages unpacked (their headers, .so link
#                   names and pkg-config files; the -dev packages of one library cannot be
#                   installed for two architectures at once), and GoogleTest built for arm64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ZM_AARCH64_SYSROOT "" CACHE PATH "Sysroot of the arm64 headers and link names (scripts/setup-aarch64 fills it)")
if(NOT ZM_AARCH64_SYSROOT OR NOT IS_DIRECTORY "${ZM_AARCH64_SYSROOT}/usr/include")
  message(FATAL_ERROR "aarch64 cross build: no sysroot at '${ZM_AARCH64_SYSROOT}'. "
                      "Run scripts/setup-aarch64 <build dir> first and pass -DZM_AARCH64_SYSROOT=<build dir>/sysroot.")
endif()
# try_compile projects read this file again: hand the sysroot on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZM_AARCH64_SYSROOT)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Named even where it is missing: CMake would otherwise take the machine's own gfortran for the
# equation-of-state library's Fortran binding.
set(CMAKE_Fortran_COMPILER aarch64-linux-gnu-gfortran)

# Libraries, headers and CMake packages from the sysroot (and the cross toolchain's own tree);
# programs that the build runs (pkg-config) from the machine.
set(CMAKE_FIND_ROOT_PATH "${ZM_AARCH64_SYSROOT}" /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's arm64 files only, and puts the sysroot before their paths.
set(ENV{PKG_CONFIG_LIBDIR} "${ZM_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${ZM_AARCH64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ZM_AARCH64_SYSROOT}")
unset(ENV{PKG_CONFIG_PATH})

# HDF5 from Debian's prefix for the serial library (include/ and lib/ inside it), not from the
# machine's own h5cc, which would give the amd64 paths.
set(HDF5_ROOT "${ZM_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu/hdf5/serial")

# Every arm64 program that the build or the tests run (GoogleTest's discovery, CTest, the
# wrappers that the tests run the program through) goes through qemu-user. `-L /`: the arm64
# loader and libraries are the multiarch ones installed on this machine, at their own paths.
find_program(ZM_QEMU_AARCH64 qemu-aarch64)
if(NOT ZM_QEMU_AARCH64)
  message(FATAL_ERROR "aarch64 cross build: qemu-aarch64 not found; install Debian's qemu-user (scripts/setup-aarch64 does).")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${ZM_QEMU_AARCH64};-L;/")
