# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup run test test-asan test-tsan bench clean

setup:
	@scripts/setup

run: setup
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@ninja -C build/release brisolk
	./build/release/brisolk

test: setup
	@scripts/check_forbidden
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan

test-asan:
	@cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRISOLK_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null
	@ninja -C build/asan
	ctest --test-dir build/asan -j$(JOBS) --output-on-failure

test-tsan:
	@cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRISOLK_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@ninja -C build/tsan
	ctest --test-dir build/tsan -L concurrency -j$(JOBS) --output-on-failure

bench: setup
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@ninja -C build/release
	@for b in build/release/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build
