# Convenience front end over the CMake presets (CMakePresets.json); each target is the
# preset's configure, build and test commands.
#
#   make demo           the whole edit cycle on a generated example universe, in demo/;
#                       builds only skydump, skyload, mkxy and pbmpixel (preset demo)
#   make test           every test, as CI runs it: the fuzz smoke, the Linux suite, the
#                       suite under ASan and UBSan, the Windows programs under Wine, the
#                       web page in Chromium and WebKit
#   make check          the Linux suite alone (preset dev), for a quick loop
#   make check-asan     the suite under the sanitizers (preset asan)
#   make check-windows  the Windows programs' own checks and the end-to-end tests
#                       against them under Wine (preset windows)
#   make check-web      the web page in headless Chromium and in WebKit (preset web)
#   make fuzz-smoke     each fuzz target for FUZZ_SECONDS (preset fuzz, via fuzz/run)
#   make build, build-asan, windows   build a preset without testing
#   make dist           the Windows release zip under dist/
#   make web            the web page's site (preset web), in build-web/site/
#   make serve-web      the site on http://127.0.0.1:8000/ (WEB_PORT), opened in a browser
JOBS ?= 2
FUZZ_SECONDS ?= 30
DEMO ?= demo
DEMO_BUILD := build-demo

# One step after another, so that `make test` checks its prerequisites first and its
# log ends with the suites' summaries; each build is parallel within itself.
.NOTPARALLEL:
.PHONY: all build build-asan windows web serve-web demo test test-prerequisites check check-asan \
        check-windows check-web fuzz-smoke dist clean

all: build

build:
	cmake --preset dev
	cmake --build --preset dev -j$(JOBS)

build-asan:
	cmake --preset asan
	cmake --build --preset asan -j$(JOBS)

# The web page's site: skydump and skyload as WebAssembly, with libpng and zlib built
# for it from Debian's source once (then taken from a cache), and the page; the site's
# folder is the last line printed.
web:
	JOBS=$(JOBS) cmake/libpng-from-debian.sh wasm32-emscripten
	cmake --preset web
	cmake --build --preset web -j$(JOBS)
	@echo "$(CURDIR)/build-web/site"

# The site served on this computer alone, and opened in the browser where one can be
# started; Ctrl+C stops the server.
WEB_PORT ?= 8000
serve-web: web
	@echo "Serving build-web/site/ on http://127.0.0.1:$(WEB_PORT)/ (Ctrl+C stops it)"
	@(sleep 1; xdg-open http://127.0.0.1:$(WEB_PORT)/ >/dev/null 2>&1 || true) &
	@python3 -m http.server --bind 127.0.0.1 --directory build-web/site $(WEB_PORT)

# libpng for MinGW first: built from Debian's source once, then taken from a cache.
windows:
	JOBS=$(JOBS) cmake/libpng-from-debian.sh mingw-w64-i686
	cmake --preset windows
	cmake --build --preset windows -j$(JOBS)

# The whole edit cycle: make a universe, export it, move one planet 20 rows down in the
# bitmap (pbmpixel stands in for a bitmap editor), import it, export again and show
# which pixel changed. A player sees the build's progress and each step's result, not
# make's bookkeeping: the configure step's report is left out (its errors go to standard
# error and still show), the build's sub-makes do not announce the directories they
# enter, and each step says what it does instead of echoing its command.
demo:
	@echo "== configuring the build in $(DEMO_BUILD)/"
	@cmake --preset demo >/dev/null
	@echo "== building skydump, skyload, and mkxy and pbmpixel for the demo"
	@cmake --build --preset demo -j$(JOBS) -- --no-print-directory
	@mkdir -p $(DEMO)
	@echo "== an example universe of 40 planets: $(DEMO)/example.xy"
	@$(DEMO_BUILD)/tools/mkxy --seed 7 --planets 40 $(DEMO)/example.xy
	@echo "== its map: skydump $(DEMO)/example.xy $(DEMO)/example.pbm"
	@$(DEMO_BUILD)/export/skydump $(DEMO)/example.xy $(DEMO)/example.pbm
	@cp $(DEMO)/example.pbm $(DEMO)/edited.pbm
	@set -- $$($(DEMO_BUILD)/tools/pbmpixel list $(DEMO)/edited.pbm | head -n 1) && \
	  echo "== in a copy of the map, $(DEMO)/edited.pbm, the planet at column $$1, row $$2" \
	       "moved to row $$(($$2 + 20))" && \
	  $(DEMO_BUILD)/tools/pbmpixel clear $(DEMO)/edited.pbm $$1 $$2 && \
	  $(DEMO_BUILD)/tools/pbmpixel set $(DEMO)/edited.pbm $$1 $$(($$2 + 20))
	@cp $(DEMO)/example.xy $(DEMO)/edited.xy
	@echo "== the edited map into a copy of the universe: skyload $(DEMO)/edited.xy $(DEMO)/edited.pbm"
	@$(DEMO_BUILD)/import/skyload $(DEMO)/edited.xy $(DEMO)/edited.pbm
	@echo "== its map again: skydump $(DEMO)/edited.xy $(DEMO)/after.pbm"
	@$(DEMO_BUILD)/export/skydump $(DEMO)/edited.xy $(DEMO)/after.pbm
	@$(DEMO_BUILD)/tools/pbmpixel list $(DEMO)/example.pbm > $(DEMO)/before.txt
	@$(DEMO_BUILD)/tools/pbmpixel list $(DEMO)/after.pbm > $(DEMO)/after.txt
	@echo "== the planets whose pixel changed (column and row; < before, > after):"
	@diff $(DEMO)/before.txt $(DEMO)/after.txt || true

# After each suite, the tests it skipped with the reason each gave (tests/skipped), also
# when the suite failed; the suite's status is the target's.
check: build
	status=0; ctest --preset dev -j$(JOBS) || status=$$?; tests/skipped build; exit $$status

check-asan: build-asan
	status=0; ctest --preset asan -j$(JOBS) || status=$$?; tests/skipped build-asan; exit $$status

# The executables' own checks, then the Linux build's end-to-end tests against them.
# Without MinGW-w64 or Wine this is skipped with a notice, except in CI, which installs
# both (.ci/run); `make test` checks for them before it starts.
check-windows: build
	@if command -v i686-w64-mingw32-g++ >/dev/null && command -v wine >/dev/null; then \
	    $(MAKE) --no-print-directory windows && \
	    { status=0; ctest --preset windows || status=$$?; tests/skipped build-win; \
	      [ $$status -eq 0 ]; } && \
	    { status=0; build-win/run-e2e-under-wine.sh build -j$(JOBS) --output-on-failure || \
	        status=$$?; tests/skipped build; exit $$status; }; \
	elif [ -n "$$CI" ]; then \
	    echo "check-windows: MinGW-w64 or Wine is missing"; exit 1; \
	else \
	    echo "check-windows: SKIPPED: install g++-mingw-w64-i686, wine and wine32:i386 to run it"; \
	fi

# The web page in real browsers, against the native programs of `make build`: headless
# Chromium, then WebKit under xvfb-run (tests/web/web_test.py; Debian's python3, which
# has python3-selenium). A browser or driver that is missing skips its tests, saying
# why, except in CI, which installs them all (.ci/run) and fails instead.
check-web: build web
	/usr/bin/python3 tests/web/web_test.py --browser chromium -v
	@if command -v xvfb-run >/dev/null; then \
	    xvfb-run -a /usr/bin/python3 tests/web/web_test.py --browser webkit -v; \
	elif [ -n "$$CI" ]; then \
	    echo "check-web: xvfb-run is missing"; exit 1; \
	else \
	    /usr/bin/python3 tests/web/web_test.py --browser webkit -v; \
	fi

# Each fuzz target for FUZZ_SECONDS (clang and libFuzzer; see docs/DEVELOPING.md).
fuzz-smoke:
	fuzz/run $(FUZZ_SECONDS)

test-prerequisites:
	@tests/prerequisites

# The fuzz smoke runs first, so that the test suites' summaries end the log.
test: test-prerequisites fuzz-smoke check check-asan check-windows check-web

dist: windows
	cmake --build --preset windows --target dist

clean:
	# guide/ holds the files of the guided example (docs/GUIDE.md), my-map/ those of the
	# README's usage on Linux; build-ci-* are CI's builds.
	rm -rf build build-release build-demo build-asan build-win build-web build-fuzz \
	       build-ci-gcc build-ci-clang $(DEMO) guide my-map dist
