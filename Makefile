# Thin front end over CMake. `make run` builds and starts keyprobe;
# `make test` installs missing test tools, builds and runs every test.
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
ifneq ($(CI),)
CMAKE_FLAGS += -DWERROR=ON
endif
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= $(shell nproc)

.PHONY: all build run test test-deps clean bench-keyprobe bench-repage install package dos dos-dist demo

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# build/dos/KEYPROBE.COM and build/dos/REPAGE.COM, from the same program code.
dos: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target dos

run: build
	$(BUILD)/keyprobe

test-deps:
	tools/install-test-deps.sh

test: test-deps
	cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) $(CMAKE_FLAGS) -DSANITIZE=ON -DUNIT_TESTS_ONLY=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

# make install [PREFIX=/usr/local] [DESTDIR=staging-dir]
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, in $(BUILD)/package.
package: build
	cd $(BUILD) && cpack

# The DOS distribution archive, $(BUILD)/dos/NIMBODOS.ZIP.
dos-dist: dos
	python3 tools/make-dos-dist.py $(BUILD)/dos $(BUILD)/dos/NIMBODOS.ZIP

# Converts the sample document in a scratch directory with the real repage.
demo: build
	python3 tools/demo.py $(BUILD)/repage examples/NIMBO.DOC

# Bytes per cursor key press and process start to banner, on a pty.
bench-keyprobe: build
	cmake --build $(BUILD) --target bench_keyprobe

bench-repage: build
	cmake --build $(BUILD) --target bench_repage

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
