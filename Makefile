# The two commands of the README: `make run ARGS="..."` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test sanitize tsan bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >&2

# Build output goes to standard error so that `make run ARGS="stdio"` keeps
# standard output for protocol lines.
build: configure
	@cmake --build $(BUILD) -j$(JOBS) >&2

run: build
	@./$(BUILD)/vantorel $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DVANTOREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DVANTOREL_TSAN=ON -DCMAKE_BUILD_TYPE=Debug"

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build build-sanitize build-tsan
