# make demo: build, then run the strategy against the simulated table.
# make test: build, then run the test suite.
# Both find Python 3.12 themselves, keep a virtual environment in .venv and
# run under a private Xvfb when there is no DISPLAY.

VENV := .venv
PY := $(VENV)/bin/python
RUNTIME_DEPS := numpy Pillow imageio pynput pyautogui
DEV_DEPS := pytest hypothesis scikit-build-core cmake ninja
# The demo's and the analysis command's own tools (progress bars, plots) and
# the test SMTP server with its certificate; none of them ships.
TOOLS_DEPS := tqdm matplotlib aiosmtpd trustme
WITH_DISPLAY := scripts/with_display.sh
# The simulated host's modules and the tools, importable by their own names.
HOST_PATH := simhost:tools
BUILD_DIR := build/dev
SOURCES := $(shell find src -name '*.cpp' -o -name '*.hpp' -o -name '*.pyi') CMakeLists.txt pyproject.toml

.PHONY: demo test analyse bench install clean

demo: install
	PYTHONPATH=$(HOST_PATH) $(WITH_DISPLAY) $(PY) scripts/demo.py $(ARGS)

analyse: install
	PYTHONPATH=$(HOST_PATH) $(WITH_DISPLAY) $(PY) tools/analyse.py $(ARGS)

bench: install
	PYTHONPATH=$(HOST_PATH) $(WITH_DISPLAY) $(PY) tools/bench/bench_offline_analysis.py $(ARGS)

test: install
	PYTHONPATH=$(HOST_PATH) $(WITH_DISPLAY) $(PY) -m pytest -q $(ARGS)

install: $(VENV)/.installed

# Made again when this file changes, so a new dependency gets installed.
$(VENV)/.deps: Makefile
	$$(scripts/find_python.sh) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q $(RUNTIME_DEPS) $(DEV_DEPS) $(TOOLS_DEPS)
	touch $@

$(VENV)/.installed: $(VENV)/.deps $(SOURCES)
	$(PY) -m pip install -q --no-build-isolation -Cbuild-dir=$(BUILD_DIR) .
	touch $@

clean:
	rm -rf $(VENV) build

# Static checks of the C++ sources with the checked-in .clang-tidy.
CXX_SOURCES := $(wildcard src/*/*.cpp)
.PHONY: lint
lint: install
	@command -v clang-tidy >/dev/null || (apt-get update -qq >/dev/null && apt-get install -y -qq clang-tidy >/dev/null)
	clang-tidy -p $(BUILD_DIR) --quiet $(CXX_SOURCES)

# Both modules built with AddressSanitizer and UndefinedBehaviorSanitizer,
# installed aside, and the test suite run against them with the sanitizer
# runtime preloaded. PYTHONMALLOC=malloc puts every Python object under
# ASan's watch, so a reference released too early shows as a use after free.
# scripts/asan.supp names the one report of ASan's own that is suppressed.
ASAN_SITE := build/asan-site
.PHONY: sanitize
sanitize: install
	$(PY) -m pip install -q --no-build-isolation --no-deps --upgrade --target $(ASAN_SITE) \
		-Cbuild-dir=build/asan -Ccmake.build-type=RelWithDebInfo \
		-Ccmake.define.VESMIRA_SANITIZE=address,undefined .
	PYTHONPATH=$(ASAN_SITE):$(HOST_PATH) PYTHONMALLOC=malloc \
		LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
		ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:suppressions=$(CURDIR)/scripts/asan.supp \
		UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		VESMIRA_EXPECT_SANITIZED=1 $(WITH_DISPLAY) $(PY) -m pytest -q -p no:cacheprovider $(ARGS)

# A short run of every function under valgrind's memcheck.
.PHONY: memcheck
MEMCHECK_SITE := build/memcheck-site
memcheck: install
	@command -v valgrind >/dev/null || (apt-get update -qq >/dev/null && apt-get install -y -qq valgrind >/dev/null)
	$(PY) -m pip install -q --no-build-isolation --no-deps --upgrade --target $(MEMCHECK_SITE) \
		-Cbuild-dir=build/memcheck -Ccmake.build-type=RelWithDebInfo .
	PYTHONPATH=$(MEMCHECK_SITE):$(HOST_PATH):tests $(WITH_DISPLAY) scripts/memcheck.sh $(PY)
