# The two set-up commands: `make play` starts a local game, `make test` runs
# every test. Both install what they need on a fresh Debian machine.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: play test bench deps format screens

deps:
	@bash tools/deps.sh

build/play/torvanix: deps FORCE
	@cmake -S . -B build/play -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANIX_TESTS=OFF >/dev/null
	@cmake --build build/play -j $(JOBS)

play: build/play/torvanix
	@mkdir -p play
	@[ -e play/TORVANIX.cfg ] || cp data/TORVANIX.cfg play/
	@[ -e play/TORVANIX.INS ] || cp data/TORVANIX.INS play/
	@cd play && ../build/play/torvanix LOCAL

# The whole suite with AddressSanitizer and UndefinedBehaviorSanitizer, then
# the line driver and the whole remote calls (the receive thread's tests)
# again with ThreadSanitizer.
test: deps
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTORVANIX_WERROR=ON -DTORVANIX_SANITIZE=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DTORVANIX_WERROR=ON -DTORVANIX_TSAN=ON
	cmake --build build/tsan -j $(JOBS) --target torvanix torvanix_tests
	cd build/tsan && ctest --output-on-failure -j $(JOBS) -R '^(Port|Serial|LineBackends|RemoteCall|HangUp|Watch)'

# Writes the golden screens of tests/fixtures/screens/ anew from what the
# door shows; review the change with git diff.
screens: deps
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTORVANIX_WERROR=ON -DTORVANIX_SANITIZE=ON
	cmake --build build/test -j $(JOBS) --target torvanix_tests
	mkdir -p tests/fixtures/screens
	TORVANIX_UPDATE_SCREENS=1 build/test/tests/torvanix_tests --gtest_brief=1

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTORVANIX_TESTS=OFF -DTORVANIX_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	cd build/bench && for b in bench/*_bench; do ./$$b; done

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

FORCE:
