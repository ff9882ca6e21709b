# The two commands of the README: `make run ARGS="..."` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# `make test T=<regex>`: only the tests whose name matches (ctest -R).
T ?=
# `make format FILES="a.cc b.h"`: those files; by default the C++ files
# changed against HEAD (staged or not) and the new ones.
FILES ?=
CLANG_FORMAT ?= clang-format

.PHONY: deps clang-deps configure build run test check format sanitize tsan bench clang fuzz clean

# Ninja where it is installed (scripts/install-deps installs it); a build
# directory keeps the generator it was first configured with.
GENERATOR = $(if $(wildcard $(BUILD)/CMakeCache.txt),,$(if $(shell command -v ninja),-G Ninja))

deps:
	@scripts/install-deps

# A configured tree is configured again only when flags are given: the build
# itself re-runs CMake when a CMakeLists.txt changed.
configure: deps
	@if [ -n "$(CMAKE_FLAGS)" ] || [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_FLAGS) >&2; fi

# Build output goes to standard error so that `make run ARGS="stdio"` keeps
# standard output for protocol lines.
build: configure
	@cmake --build $(BUILD) -j$(JOBS) >&2

# Only the program and the shim it places beside itself.
run: configure
	@cmake --build $(BUILD) -j$(JOBS) --target vantorel vantorel-python-shim >&2
	@./$(BUILD)/vantorel $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) $(if $(T),-R '$(T)')

# The layering and seam checks alone: builds only their test program.
check: configure
	@cmake --build $(BUILD) -j$(JOBS) --target testing_tests >&2
	cd $(BUILD) && ctest --output-on-failure -R '^(LayerCheck|SeamCheck)\.'

# Formats the files you changed with .clang-format; never the whole tree.
format:
	@files="$(FILES)"; \
	if [ -z "$$files" ]; then \
	  files=$$( (git diff --name-only HEAD; git ls-files --others --exclude-standard) | grep -E '\.(cc|h)$$' | sort -u); \
	fi; \
	for f in $$files; do [ -f "$$f" ] && echo "format $$f" && $(CLANG_FORMAT) -i "$$f"; done; true

sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DVANTOREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DVANTOREL_TSAN=ON -DCMAKE_BUILD_TYPE=Debug"

# The clang build: Debian's clang 16, the closest here to the macOS
# toolchain. libstdc++ 12 offers std::expected only to compilers that
# announce C++20 concepts at their final level, which clang 16 does not yet.
# Every clang tree checks the locking (-Wthread-safety, see base/mutex.h).
CLANG_CMAKE_FLAGS = -DCMAKE_CXX_COMPILER=clang++-16 "-DCMAKE_CXX_FLAGS=-U__cpp_concepts -D__cpp_concepts=202002L"
FUZZ_SECONDS ?= 60

clang-deps:
	@scripts/install-deps --clang

# Every source on its own and without the precompiled header, so that a
# source missing an include, its own or a standard one, fails here.
clang: clang-deps
	@cmake -S . -B build-clang $(if $(wildcard build-clang/CMakeCache.txt),,$(if $(shell command -v ninja),-G Ninja)) $(CLANG_CMAKE_FLAGS) -DVANTOREL_UNITY=OFF -DVANTOREL_PCH=OFF >&2
	@cmake --build build-clang -j$(JOBS) >&2

# Each fuzz target runs FUZZ_SECONDS seconds from its committed corpus;
# a crash or a broken property fails the target.
fuzz: clang-deps
	@cmake -S . -B build-fuzz $(if $(wildcard build-fuzz/CMakeCache.txt),,$(if $(shell command -v ninja),-G Ninja)) $(CLANG_CMAKE_FLAGS) -DVANTOREL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
	@cmake --build build-fuzz -j$(JOBS) --target fuzzers >&2
	@scripts/run-fuzz build-fuzz $(FUZZ_SECONDS)

bench: configure
	@cmake --build $(BUILD) -j$(JOBS) --target benchmarks >&2
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build build-sanitize build-tsan build-clang build-fuzz
