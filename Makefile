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

# The web build: the site in $(WEB)/ (see README), made after the Linux build whose toolbox packs
# its data; web-serve serves it on localhost:$(WEB_PORT) with the headers its threads need.
WEB      ?= build-web
WEB_PORT ?= 8080
.PHONY: web web-serve
web: configure
	@cmake --build $(BUILD) -j$(JOBS) --target valdomira_pak korvex_song
	@JOBS=$(JOBS) scripts/web-build.sh $(BUILD) $(WEB)

web-serve: web
	@/usr/bin/python3 scripts/web-serve.py $(WEB) $(WEB_PORT)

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
