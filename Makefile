# Everything a newcomer needs: `make run` (build, then run the program on the bundled sample) and
# `make test` (build, then the whole test suite). Both install missing Debian packages first when
# run as root.
BUILD ?= build
JOBS ?= 2
CMAKE_ARGS ?=

ifneq ($(CI),)
CMAKE_ARGS += -DZM_WERROR=ON
endif

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer (test-sanitize),
# valgrind's memcheck on end-to-end runs (test-valgrind), and the input-reading fuzzer for
# FUZZ_SECONDS (fuzz), each in a build directory of its own.
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
# Tests that cannot run against the instrumented build:
#   eos.python_example,         ctypes loads the instrumented library into an uninstrumented
#   eos.python_module,          Python, and AddressSanitizer must be the first library loaded;
#   eos.python_si
#   eos.install_and_consume     its consumer is built outside with no sanitizer flags and cannot
#                               link the instrumented static library;
#   program.plan_memory         the plan is of the program's memory, not of the sanitizer's shadow;
SANITIZE_EXCLUDE := ^(eos\.python_example|eos\.python_module|eos\.python_si|eos\.install_and_consume|program\.plan_memory)$$
# Under ThreadSanitizer (test-tsan): the equation-of-state library's thread test, and the program
# end to end with 1, 2 and 3 workers; only those and the sample writer are built.
TSAN_BUILD ?= build-tsan
TSAN := -fsanitize=thread -fno-omit-frame-pointer -g
SANITIZE_ENV := ASAN_OPTIONS=exitcode=86:check_initialization_order=1:strict_init_order=1 \
	UBSAN_OPTIONS=exitcode=87:print_stacktrace=1

# The whole suite cross-built for 64-bit ARM (test-aarch64): Debian's cross compilers, the arm64
# libraries beside the machine's own, every arm64 program run under qemu-user; slow, so not part
# of CI (docs/platforms.md). scripts/setup-aarch64 installs what it needs and makes the sysroot.
AARCH64_BUILD ?= build-aarch64
# Tests that cannot run in the cross build:
#   eos.python_example,         ctypes loads the arm64 library into the machine's own Python;
#   eos.python_module,
#   eos.python_si
#   eos.install_and_consume,    they install the build into a prefix and run, or build and run
#   tools.install               against, the installed copy directly, with no emulator between;
# and tests of limits and of the kernel's record of the process that see qemu-user itself, not
# the program it runs:
#   SpecialFiles.LibrariesInTheWorkingDirectoryAreNotLoaded  ldd cannot read an arm64 program;
#   Limits.TheReadAheadThreadIsCountedInTheMemoryCheck       an address-space limit counts
#   OutOfMemory.TheDiagnosticGoesToStandardError             qemu's own translation buffer
#                                                            (128 MiB), so the program either
#                                                            does not start or fits otherwise;
#   Limits.WithoutASecondThreadTheRunIsTheSame               qemu starts a thread of its own,
#                                                            which one process per user forbids;
#   Signals.AnIgnoredSignalStaysIgnored                      qemu catches every signal to pass
#                                                            it on, so the kernel's SigIgn of
#                                                            the process does not show the
#                                                            program's;
#   Limits.AControlGroupsMemoryLimitIsTheRunsToo,            qemu's own memory and open files
#   Limits.OpenFilesLimitsAreRaisedOrRefusedNotMistakenForDamage,  count against the limits, and
#   program.plan_memory                                      the plan is of the program's memory.
# (Each `$\` at a line end joins the lines without a space.)
AARCH64_EXCLUDE := ^(eos\.python_example|eos\.python_module|eos\.python_si|eos\.install_and_consume|tools\.install|$\
SpecialFiles\.LibrariesInTheWorkingDirectoryAreNotLoaded|Limits\.TheReadAheadThreadIsCountedInTheMemoryCheck|$\
OutOfMemory\.TheDiagnosticGoesToStandardError|Limits\.WithoutASecondThreadTheRunIsTheSame|$\
Signals\.AnIgnoredSignalStaysIgnored|Limits\.AControlGroupsMemoryLimitIsTheRunsToo|$\
Limits\.OpenFilesLimitsAreRaisedOrRefusedNotMistakenForDamage|program\.plan_memory)$$

# The suite again with only the portable fallbacks of the platform code (test-portable): what a
# machine without AVX2, SSSE3, the newer madvise requests or glibc's allocator runs.
PORTABLE_BUILD ?= build-portable

# The builds' own sub-makes say nothing of the directories they enter.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test run bench bench-eos bench-many clean test-sanitize test-tsan test-valgrind fuzz deps-fuzz digests \
	test-aarch64 test-portable

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: build
	@scripts/run-demo $(BUILD)

test-sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) \
	  "-DCMAKE_CXX_FLAGS=$(SANITIZE)" "-DCMAKE_C_FLAGS=$(SANITIZE)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE)" "-DCMAKE_SHARED_LINKER_FLAGS=$(SANITIZE)" >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@$(SANITIZE_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -E '$(SANITIZE_EXCLUDE)'

test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) \
	  "-DCMAKE_CXX_FLAGS=$(TSAN)" "-DCMAKE_C_FLAGS=$(TSAN)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$(TSAN)" "-DCMAKE_SHARED_LINKER_FLAGS=$(TSAN)" >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target eos_thread_tests zonal_mean_TSD_htfw_velk4_svar make_sample_history
	@TSAN_OPTIONS=halt_on_error=1:exitcode=66 ctest --test-dir $(TSAN_BUILD) --output-on-failure -R '^eos\.threads$$'
	@diagnostics/tests/hostile/run-tsan $(TSAN_BUILD)

test-portable: deps
	@cmake -S . -B $(PORTABLE_BUILD) -DCMAKE_BUILD_TYPE=Release -DZM_PORTABLE=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(PORTABLE_BUILD) -j $(JOBS)
	@ctest --test-dir $(PORTABLE_BUILD) --output-on-failure -j $(JOBS) -L 'unit|program|hostile'

test-valgrind: build
	@diagnostics/tests/hostile/run-valgrind $(BUILD)

test-aarch64:
	@JOBS=$(JOBS) scripts/setup-aarch64 $(AARCH64_BUILD)
	@cmake -S . -B $(AARCH64_BUILD) --toolchain cmake/toolchains/aarch64-linux-gnu.cmake \
	  -DZM_AARCH64_SYSROOT=$(abspath $(AARCH64_BUILD))/sysroot -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null
	@cmake --build $(AARCH64_BUILD) -j $(JOBS)
	@ctest --test-dir $(AARCH64_BUILD) --output-on-failure -j $(JOBS) -E '$(AARCH64_EXCLUDE)'

deps-fuzz:
	@scripts/install-deps fuzz

fuzz: deps-fuzz
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZM_FUZZ=ON \
	  "-DCMAKE_CXX_FLAGS=$(SANITIZE) -fsanitize=fuzzer-no-link" "-DCMAKE_C_FLAGS=$(SANITIZE)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE)" >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_input_reading make_sample_history
	@FUZZ_SECONDS=$(FUZZ_SECONDS) diagnostics/tests/hostile/run-fuzz $(FUZZ_BUILD)
# Speed and memory against the floor of reading the data; inputs are cached in ~/.cache. The
# tables go to $(BUILD)/bench/RESULTS.md; RECORD=1 replaces the recorded bench/RESULTS.md.
bench: build
	@bench/run_bench $(BUILD) $(if $(RECORD),--results bench/RESULTS.md)

# Speed of the equation-of-state library's SI functions against gsw and a numpy ufunc.
bench-eos: build
	@scripts/install-deps bench-eos
	@PYTHONPATH=$(BUILD)/state_velk_mod/python STATE_VELK_MOD_LIBRARY=$(BUILD)/lib/libstate_velk_mod.so \
	  /usr/bin/python3 state_velk_mod/bench/bench_si.py

# Many small files: the batch tool, the packed direct run and Slurm (on a single-node test
# cluster started for it, as root), files per second side by side; results in $(BUILD)/bench-many.
BENCH_MANY_ARGS ?=
bench-many: build
	@bench/run_bench_many $(BUILD) $(BENCH_MANY_ARGS)

# Pins the output's bits anew (diagnostics/tests/data/output_digests.txt) after an intended change.
digests: build
	@diagnostics/tests/output_digests.py --generator $(BUILD)/bin/make_sample_history \
	  --program $(BUILD)/bin/zonal_mean_TSD_htfw_velk4_svar --write diagnostics/tests/data/output_digests.txt

clean:
	rm -rf $(BUILD)
