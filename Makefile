# Everything a newcomer needs: `make run` (build, then run the program on the bundled sample) and
# `make test` (build, then the whole test suite). Both install missing Debian packages first when
# run as root.
BUILD ?= build
JOBS ?= 2
CMAKE_ARGS ?=

ifneq ($(CI),)
CMAKE_ARGS += -DZM_WERROR=ON
endif

.PHONY: all deps configure build test run clean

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

clean:
	rm -rf $(BUILD)
