# Build, test and run Korvex and Valdomira. See README.md.
BUILD  ?= build
JOBS   ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
# The build's own progress lines, without each nested make announcing the folders it enters.
MAKEFLAGS += --no-print-directory

.PHONY: all setup configure build run test bench install uninstall clean

all: build

setup:
	@scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@scripts/run.sh $(BUILD)

test: build
	@scripts/test.sh $(BUILD)

bench: configure
	@cmake --build $(BUILD) -j$(JOBS) --target bench
	@scripts/bench.sh $(BUILD)

# Builds the fuzz targets with clang in $(FUZZ_BUILD) and runs each for $(FUZZ_SECONDS) seconds.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz: setup
	@FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) fuzz/run.sh $(FUZZ_BUILD)

install: build
	@cmake --install $(BUILD) --strip

uninstall:
	@cmake -DMANIFEST=$(BUILD)/install_manifest.txt -P packaging/uninstall.cmake

clean:
	@rm -rf $(BUILD)

# Formats every C++ file of the tree to .clang-format.
.PHONY: format
format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
