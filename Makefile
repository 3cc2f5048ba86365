# The two commands of the README:
#   make play   build, then start the game in its window
#   make test   build, then run every test: the normal build's, the browser
#               tests of the web page, the cluster test (as root with ip
#               netns; skipped otherwise, saying so), then all of them again
#               under the sanitizers, with each fuzz harness for a few seconds
# The web page:
#   make web        build it into $(WEB_BUILD) (emscripten), ready for any
#                   static web server
#   make play-web   build it and serve it on http://127.0.0.1:8000/
#   make world      build the game, the world server and the page, and start
#                   the server on http://127.0.0.1:$(WORLD_PORT)/ with the
#                   page at /play/ (its database: $(BUILD)/world.db)
# And for the reliability work:
#   make check-cluster      only the cluster test: the world server on network
#                           namespaces of its own (PostgreSQL primary and
#                           replica, two servers, two workers, HAProxy) under
#                           cuts and kills; needs root
#   make check-sanitizers   only the sanitizer run (AddressSanitizer and
#                           UndefinedBehaviorSanitizer, clang) in $(SANITIZE_BUILD)
#   make fuzz               each libFuzzer harness for FUZZ_SECONDS (default 60),
#                           FUZZ_JOBS at once (default 6: all), with FUZZ_FLAGS
#                           passed on to libFuzzer; what they find stays in
#                           $(SANITIZE_BUILD)/fuzz/NAME/
# And for packaging:
#   make deb                the Debian package, build-deb/stakblok_VERSION_ARCH.deb
BUILD ?= build
SANITIZE_BUILD ?= $(BUILD)-asan
WEB_BUILD ?= build-web
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5
FUZZ_JOBS ?= 6
WORLD_PORT ?= 8080

# Leaks are checked (also in every run of the program the tests start: it
# checks before it ends), and a report fails the test that caused it.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1 \
                LSAN_OPTIONS=suppressions=$(CURDIR)/tests/fuzz/lsan.supp:print_suppressions=0 \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all deps deps-test deps-deb deps-web build build-game play test bench screenshots clean sanitize-build \
        check-sanitizers check-cluster fuzz deb web play-web check-web bench-web

all: build

# Playing needs only the compiler, CMake, SDL2 and libpng; the tests add
# the rest.
deps:
	@./tools/install-deps play

deps-test:
	@./tools/install-deps test

deps-deb:
	@./tools/install-deps deb

deps-web:
	@./tools/install-deps web

deps-world:
	@./tools/install-deps world

# The game alone, with its data files: all that playing needs.
build-game: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target stakblok

build: deps-test
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTAKBLOK_TESTS=ON -DSTAKBLOK_BENCHMARKS=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

play: build-game
	cd $(BUILD) && ./stakblok $(ARGS)

test: build web
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory check-web
	@$(MAKE) --no-print-directory check-cluster
	@$(MAKE) --no-print-directory check-sanitizers

sanitize-build: deps-test
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DSTAKBLOK_FUZZ=ON -DSTAKBLOK_BENCHMARKS=OFF >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)

# The tests that record real audio check its timing to the sample, and the
# typematic's test the pace of a held key's repeats; the sanitizers slow the
# program several times over, so under them a tone or a key can come late on
# a busy machine. They run in the normal build only.
check-sanitizers: sanitize-build
	cd $(SANITIZE_BUILD) && $(SANITIZER_ENV) FUZZ_SECONDS=$(FUZZ_SMOKE_SECONDS) \
	  ctest --output-on-failure -j $(JOBS) -LE realtime

fuzz: sanitize-build
	cd $(SANITIZE_BUILD) && $(SANITIZER_ENV) FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_FLAGS='$(FUZZ_FLAGS)' \
	  ctest --output-on-failure -j $(FUZZ_JOBS) -L '^fuzz$$' --timeout $$(( $(FUZZ_SECONDS) + 600 ))

screenshots: build
	@./tools/screenshots.sh $(BUILD)

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench

# The Debian package, build-deb/stakblok_VERSION_ARCH.deb, built with
# dpkg-buildpackage (the headless tests run during the build unless
# DEB_BUILD_OPTIONS=nocheck) and checked against its install manifest and
# by lintian.
deb: deps-deb
	@./tools/make-deb build-deb $(JOBS)

# The data files and the icons of the page are made by the host's own mkdata
# and mkicon. Debian's emscripten finds acorn, which its optimizer needs,
# only on this NODE_PATH. The page is built for size (-Os): what a player
# downloads is the wasm, and the game asks little of the processor.
web: deps-web
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target mkdata mkicon
	@NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=MinSizeRel \
	  -DSTAKBLOK_HOST_MKDATA=$(CURDIR)/$(BUILD)/mkdata -DSTAKBLOK_HOST_MKICON=$(CURDIR)/$(BUILD)/mkicon >/dev/null
	@NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j $(JOBS)

play-web: web
	@node src/platform/web/serve.mjs $(WEB_BUILD) 8000

# The game verifies the games sent; the data files are the build's own.
world: deps-world web
	@cmake --build $(BUILD) -j $(JOBS) --target stakblok stakblok-server
	@echo "The world tables on http://127.0.0.1:$(WORLD_PORT)/, the game at http://127.0.0.1:$(WORLD_PORT)/play/ (Ctrl+C stops it)"
	cd $(BUILD) && ./stakblok-server --listen 127.0.0.1:$(WORLD_PORT) --data . --game ./stakblok --db world.db \
	  --web $(CURDIR)/$(WEB_BUILD)

# The page in headless Chromium, against the headless desktop runs of the
# same keys (the desktop build is needed for those).
check-web: build web
	node --test tests/web/

# The world on several machines, each a network namespace of the test's own:
# tests/cluster/cluster_test.sh, which says so and passes when it is not
# root or ip netns does not work.
check-cluster: build
	@bash tests/cluster/cluster_test.sh $(BUILD)

bench-web: build web
	node bench/web/bench.mjs

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(WEB_BUILD) build-deb
