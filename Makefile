# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 10

.PHONY: setup run test test-asan test-tsan test-fuzz test-o2 bench clean

setup:
	@scripts/setup

run: setup
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@ninja -C build/release brisolk brisolk-backup brisolk-restore
	./build/release/brisolk

test: setup
	@scripts/check_forbidden
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan
	@$(MAKE) --no-print-directory test-fuzz
	@$(MAKE) --no-print-directory test-o2

test-asan:
	@cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRISOLK_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null
	@ninja -C build/asan
	ctest --test-dir build/asan -j$(JOBS) --output-on-failure

test-tsan:
	@cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISOLK_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@ninja -C build/tsan
	ctest --test-dir build/tsan -L concurrency -j$(JOBS) --output-on-failure

# Each fuzz target runs FUZZ_SECONDS over its seeds, all of them at once.
test-fuzz:
	@cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DBRISOLK_FUZZ=ON -DBRISOLK_FUZZ_SECONDS=$(FUZZ_SECONDS) $(CMAKE_FLAGS) >/dev/null
	@ninja -C build/fuzz fuzz
	ctest --test-dir build/fuzz -L fuzz -j$(JOBS) --output-on-failure

# Every target compiled once with optimisation (not run): the optimiser's
# warnings differ from the debug build's, and a warning breaks the build.
test-o2:
	@cmake -S . -B build/o2 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@ninja -C build/o2

bench: setup
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@ninja -C build/release
	@for b in build/release/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build
