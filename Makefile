# Build, test and run Korvex and Valdomira. See README.md.
BUILD  ?= build
JOBS   ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
# The intro the builds make (a folder under intros/).
INTRO  ?= valdomira
# The build's own progress lines, without each nested make announcing the folders it enters.
MAKEFLAGS += --no-print-directory

.PHONY: all setup configure build run test bench install uninstall clean

all: build

setup:
	@scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DKORVEX_INTRO=$(INTRO) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@scripts/run.sh $(BUILD)

test: build
	@scripts/test.sh $(BUILD)

bench: configure
	@cmake --build $(BUILD) -j$(JOBS) --target bench
	@scripts/bench.sh $(BUILD)

# The web build: the site in $(WEB)/ (see README), made after the Linux build whose tools make
# the intro's data; web-serve serves it on localhost:$(WEB_PORT) with the headers its threads need.
WEB      ?= build-web
WEB_PORT ?= 8080
.PHONY: web web-serve
web: configure
	@cmake --build $(BUILD) -j$(JOBS) --target $(HOST_TOOLS)
	@JOBS=$(JOBS) scripts/web-build.sh $(BUILD) $(WEB) $(INTRO)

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

# The Windows builds, cross-compiled with MinGW-w64: zlib, libpng and FreeType from Debian's sources
# into the build folder's deps/ (built once), then the intro's program with its archive beside it
# and korvex.exe. The data is made by the Linux tools of $(BUILD), which the native intro's build
# makes (the data tools an intro of its own brings included). `windows` is the 64-bit build in
# $(WIN_BUILD), `windows32` the 32-bit one in $(WIN32_BUILD) (SSE2 floating point, as the 64-bit).
WIN_BUILD       ?= build-win
WIN32_BUILD     ?= build-win32
WIN_TOOLCHAIN   := $(CURDIR)/cmake/toolchains/mingw-w64-x86_64.cmake
WIN32_TOOLCHAIN := $(CURDIR)/cmake/toolchains/mingw-w64-i686.cmake
HOST_TOOLS      := korvex korvex_songc $(INTRO)
# $(call windows-build,FOLDER,TOOLCHAIN)
define windows-build
	@cmake --build $(BUILD) -j$(JOBS) --target $(HOST_TOOLS)
	@JOBS=$(JOBS) scripts/deps.sh $(1)/deps/sources $(1)/deps/prefix -DCMAKE_TOOLCHAIN_FILE=$(2)
	@cmake -S . -B $(1) -DCMAKE_TOOLCHAIN_FILE=$(2) \
	  -DKORVEX_DEPS_PREFIX=$(abspath $(1))/deps/prefix -DKORVEX_HOST_BUILD=$(abspath $(BUILD)) \
	  -DKORVEX_INTRO=$(INTRO) >/dev/null
	@cmake --build $(1) -j$(JOBS)
endef
.PHONY: windows windows-zip windows32 windows32-zip
windows: configure
	$(call windows-build,$(WIN_BUILD),$(WIN_TOOLCHAIN))

windows32: configure
	$(call windows-build,$(WIN32_BUILD),$(WIN32_TOOLCHAIN))

# $(INTRO)-win64.zip and $(INTRO)-win32.zip: the intro, its archive, the toolbox and a README,
# ready to unpack and run.
windows-zip: windows
	@cmake --build $(WIN_BUILD) --target windows_zip

windows32-zip: windows32
	@cmake --build $(WIN32_BUILD) --target windows_zip

# Formats every C++ file of the tree to .clang-format.
.PHONY: format
format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
