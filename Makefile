# Thin front end over CMake. `make run` builds the two programs and starts
# keyprobe; `make test` installs missing test tools, builds and runs every
# test. Building needs only g++, CMake and make (Ninja is used where it is
# installed); each target first installs what it needs when that is missing
# and make runs as root, or else names the packages and stops
# (tools/install-build-deps.sh).
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
ifneq ($(CI),)
CMAKE_FLAGS += -DWERROR=ON
endif
JOBS ?= $(shell nproc)
# Looked for where it is used: `make test` installs it before configuring.
NINJA = $(shell command -v ninja 2>/dev/null)
# Quiet: no "Entering directory" from the build tool's own make, no
# configure chatter; warnings and errors still show.
MAKEFLAGS += --no-print-directory
CMAKE_QUIET := --log-level=WARNING

.PHONY: all build configure run test test-deps test-configure clean bench-keyprobe bench-repage install uninstall package dos dos-dist demo

all: build

# A tree that holds a build system was configured; a cache alone is what a
# configure that failed leaves behind.
configured = $(wildcard $(1)/build.ninja $(1)/Makefile)
# cmake -S . -B DIR [OPTIONS]: a configured tree keeps its generator; any
# other starts afresh, with Ninja where it is installed, so that the make
# after a failed configure just works once the missing piece is there.
cmake_configure = $(if $(call configured,$(1)),,$(if $(wildcard $(1)/CMakeCache.txt),rm -rf $(1)/CMakeCache.txt $(1)/CMakeFiles && ))cmake $(CMAKE_QUIET) -S . -B $(1) $(if $(call configured,$(1)),,$(if $(NINJA),-G Ninja)) $(CMAKE_FLAGS)
# The same for a test tree, which is always Ninja's: the tests read its
# files and build the package in a second tree to compare, made by Ninja
# too. A tree another generator made (make run before Ninja was there)
# starts afresh.
make_tree = $(and $(wildcard $(1)/Makefile),$(if $(wildcard $(1)/build.ninja),,yes))
test_configure = $(if $(call make_tree,$(1)),rm -rf $(1)/CMakeCache.txt $(1)/CMakeFiles $(1)/Makefile && cmake $(CMAKE_QUIET) -S . -B $(1) -G Ninja $(CMAKE_FLAGS),$(call cmake_configure,$(1)))

# What the build tools need (DEPS: package, python), then $(BUILD) configured
# the first time; later builds have CMake configure again by itself.
configure:
	@tools/install-build-deps.sh $(DEPS)
	$(if $(call configured,$(BUILD)),@:,$(call cmake_configure,$(BUILD)))

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target keyprobe repage
	$(BUILD)/keyprobe

# build/dos/KEYPROBE.COM and build/dos/REPAGE.COM, from the same program code.
# CMake configures again first: the x86 compiler may have come after the
# first configure.
dos: DEPS = dos
dos: configure
	cmake $(BUILD)
	cmake --build $(BUILD) -j $(JOBS) --target dos

test-deps:
	tools/install-test-deps.sh

# The test tree and the sanitizer tree of the unit tests, configured.
test-configure: test-deps
	$(call test_configure,$(BUILD)) -DBUILD_TESTING=ON
	$(call test_configure,$(ASAN_BUILD)) -DBUILD_TESTING=ON -DSANITIZE=ON -DUNIT_TESTS_ONLY=ON

test: test-configure
	cmake --build $(BUILD) -j $(JOBS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	@python3 tools/run-tests.py $(BUILD) $(ASAN_BUILD) $(JOBS)

# make install [PREFIX=/usr/local] [DESTDIR=staging-dir]; the programs
# stripped. make uninstall removes what the last make install put there.
PREFIX ?= /usr/local
install: build
	@DESTDIR="$(DESTDIR)" tools/install.sh $(BUILD) "$(PREFIX)"

uninstall:
	@tools/uninstall.sh $(BUILD)

# The Debian package, in $(BUILD)/package. CPack gives the archive's
# members the umask's modes: Debian's 0644 whatever the caller's umask.
package: DEPS = package
package: build
	cd $(BUILD) && umask 022 && cpack

# The DOS distribution archive, $(BUILD)/dos/NIMBODOS.ZIP, and the FreeDOS
# package $(BUILD)/dos/NIMBO.ZIP.
dos-dist: DEPS = dos python
dos-dist: dos
	python3 tools/make-dos-dist.py $(BUILD)/dos $(BUILD)/dos/NIMBODOS.ZIP

# Converts the sample document in a scratch directory with the real repage.
demo: DEPS = python
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target repage
	python3 tools/demo.py $(BUILD)/repage examples/NIMBO.DOC

# Bytes per cursor key press and process start to banner, on a pty. CMake
# configures again first: Python may have come after the first configure.
bench-keyprobe bench-repage: DEPS = python
bench-keyprobe bench-repage: configure
	cmake $(CMAKE_QUIET) $(BUILD)
	cmake --build $(BUILD) --target $(subst -,_,$@)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
