# The two set-up commands: `make play` starts a local game, `make test` runs
# every test. Both install what they need on a fresh Debian machine.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: play test bench deps format screens install serve test-arm64 fuzz soak deb attack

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
# the line driver, the whole remote calls and the web front (the threads'
# tests) again with ThreadSanitizer, then every fuzz target over its corpus once.
test: deps
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTORVANIX_WERROR=ON -DTORVANIX_SANITIZE=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DTORVANIX_WERROR=ON -DTORVANIX_TSAN=ON
	cmake --build build/tsan -j $(JOBS) --target torvanix torvanix_tests torvanix_e2e_tests
	cd build/tsan && ctest --output-on-failure -j $(JOBS) -R '^(Port|Serial|LineBackends|RemoteCall|HangUp|Watch[A-Z][a-z]+Test|WebTest)'
	JOBS=$(JOBS) bash tools/fuzz.sh regress

# Writes the golden screens of tests/fixtures/screens/ anew from what the
# door shows; review the change with git diff.
screens: deps
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTORVANIX_WERROR=ON -DTORVANIX_SANITIZE=ON
	cmake --build build/test -j $(JOBS) --target torvanix_tests
	mkdir -p tests/fixtures/screens
	TORVANIX_UPDATE_SCREENS=1 build/test/tests/torvanix_tests --gtest_brief=1

# Installs the door under PREFIX (default /usr/local), below DESTDIR when set:
# bin/torvanix, its man page, the sample set-up files and the sysop guide.
# The optimised build is made in RELEASE_BUILD.
PREFIX ?= /usr/local
RELEASE_BUILD ?= build/release
install: deps
	@cmake -S . -B "$(RELEASE_BUILD)" -DCMAKE_BUILD_TYPE=Release -DTORVANIX_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	@cmake --build "$(RELEASE_BUILD)" -j $(JOBS)
	@DESTDIR="$(DESTDIR)" cmake --install "$(RELEASE_BUILD)" --prefix "$(PREFIX)"

# The Debian package build/deb/torvanix_VERSION_ARCH.deb (packaging/build.sh):
# the door in /usr/games, the samples in /usr/share/games/torvanix, the man
# page, the guide and the systemd unit of `torvanix SERVE`. DEB_ARCH=arm64
# cross-builds the one for a Raspberry Pi.
DEB_ARCH ?= $(shell dpkg --print-architecture 2>/dev/null)
deb: deps
	@ARCH="$(DEB_ARCH)" JOBS="$(JOBS)" bash packaging/build.sh

# Answers telnet calls on 127.0.0.1 (port 2323, or PORT=...) as a board does,
# and the web page (port 8023, or WEBPORT=...), running the door for each
# caller in play/.
PORT ?= 2323
WEBPORT ?= 8023
serve: build/play/torvanix
	@mkdir -p play
	@[ -e play/TORVANIX.cfg ] || cp data/TORVANIX.cfg play/
	@[ -e play/TORVANIX.INS ] || cp data/TORVANIX.INS play/
	@cd play && ../build/play/torvanix SERVE $(PORT) --web $(WEBPORT)

# The test suite built for 64-bit ARM and run under qemu-user (not part of
# make test).
test-arm64:
	@bash tools/arm64.sh

# Each fuzzer for FUZZ_SECONDS (default 300) over its corpus in fuzz/.
FUZZ_SECONDS ?= 300
fuzz:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash tools/fuzz.sh run

# Calls hung up, killed and starved of disk against the real binary; prints a
# table of figures.
soak:
	@bash tools/soak.sh

# Hostile peers on loopback: torvanix SERVE attacked (hostile callers, a
# burst, limits, the descriptor limit), then the door's telnet line and the
# watch; each writes its figures into its own section of docs/RELIABILITY.md.
attack:
	@bash tools/attack.sh
	@bash tools/attack_door.sh

# The benchmarks, their figures written into docs/PERFORMANCE.md.
bench:
	@bash tools/bench.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

FORCE:
