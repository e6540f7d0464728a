# Windows: win_amd64 wheels cross-built here with Debian's MinGW-w64, and
# the test suite run against them in the PSF's Windows CPython under Wine.
# Included from the Makefile. Everything downloaded or unpacked lives in
# build/windows/ (git-ignored); the wheels go to dist/.
#
#   make wheel-windows                 both wheels (every admitted version)
#   make wheel-windows-one PYTHON=3.13 one wheel
#   make test-windows PYTHON=3.13      the test suite under Wine against it
#
# scripts/windows/prepare.py fetches the pinned interpreter, tkinter and
# Microsoft's roots, verifies every signature and header before anything of
# them runs, and makes the import library; scripts/windows/mingw-w64.cmake
# is the toolchain file the project's own CMakeLists.txt is built with.

WINDOWS_DIR := build/windows
WINDOWS_ROOT := $(WINDOWS_DIR)/$(PYTHON)
WINDOWS_TAG := cp$(subst .,,$(PYTHON))
WINDOWS_WHEEL := dist/vesmira-$(shell sed -n 's/^version = "\(.*\)"/\1/p' pyproject.toml)-$(WINDOWS_TAG)-$(WINDOWS_TAG)-win_amd64.whl
WINDOWS_BUILD_VENV := $(WINDOWS_DIR)/venv-$(PYTHON)
# Debian packages the Windows targets need, installed when one is missing.
WINDOWS_PACKAGES := wine wine64 g++-mingw-w64-x86-64-posix mingw-w64-tools osslsigncode xvfb
WINDOWS_COMMANDS := wine x86_64-w64-mingw32-g++-posix gendef x86_64-w64-mingw32-dlltool osslsigncode Xvfb
# Wine's own prefix for each version; no Mono or Gecko (nothing here
# needs them, and Wine would offer to download them).
WINDOWS_ENV := VESMIRA_WINDOWS_PYTHON_ROOT=$(CURDIR)/$(WINDOWS_ROOT) WINEPREFIX=$(CURDIR)/$(WINDOWS_ROOT)/wineprefix \
	WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

.PHONY: wheel-windows wheel-windows-one windows-tools test-windows test-windows-page

wheel-windows:  ## the win_amd64 wheels in dist/, cross-built with MinGW-w64 (see windows.mk)
	for version in $$(scripts/find_python.sh --list); do $(MAKE) --no-print-directory wheel-windows-one PYTHON=$$version || exit 1; done

windows-tools:  ## install Wine, MinGW-w64, osslsigncode and Xvfb with apt-get when missing
	@for c in $(WINDOWS_COMMANDS); do command -v $$c >/dev/null || missing=1; done; \
	if [ -n "$$missing" ]; then echo "installing $(WINDOWS_PACKAGES)" >&2; \
	$(APT_GET) update -qq >/dev/null && DEBIAN_FRONTEND=noninteractive $(APT_GET) install -y -qq --no-install-recommends $(WINDOWS_PACKAGES) >/dev/null; fi

# The checked interpreter, headers and import library for one version.
$(WINDOWS_ROOT)/.prepared: scripts/windows/prepare.py scripts/windows/headers-$(PYTHON).txt | windows-tools
	$$(scripts/find_python.sh $(PYTHON)) scripts/windows/prepare.py $(PYTHON) $(WINDOWS_ROOT)
	touch $@

# Only the build backend: the Windows wheel is built by the Linux
# interpreter of the same version, told the target's platform and suffix.
$(WINDOWS_BUILD_VENV)/.deps: windows.mk
	$$(scripts/find_python.sh $(PYTHON)) -m venv $(WINDOWS_BUILD_VENV)
	$(WINDOWS_BUILD_VENV)/bin/python -m pip install -q scikit-build-core cmake ninja
	touch $@

# The CMake cache goes each time: configured again in a build folder that
# has one, FindPython takes this machine's own python3-config from the PATH
# and links Linux libraries (-ldl) into the Windows modules.
wheel-windows-one: $(WINDOWS_ROOT)/.prepared $(WINDOWS_BUILD_VENV)/.deps  ## the win_amd64 wheel for one version (PYTHON=3.13) in dist/
	rm -f $(WINDOWS_WHEEL) $(WINDOWS_DIR)/build-$(PYTHON)/CMakeCache.txt
	$(WINDOWS_ENV) _PYTHON_HOST_PLATFORM=win-amd64 SETUPTOOLS_EXT_SUFFIX=.$(WINDOWS_TAG)-win_amd64.pyd \
		$(WINDOWS_BUILD_VENV)/bin/python -m pip wheel -q --no-deps --no-build-isolation \
		-Cbuild-dir=$(WINDOWS_DIR)/build-$(PYTHON) \
		-Ccmake.define.CMAKE_TOOLCHAIN_FILE=$(CURDIR)/scripts/windows/mingw-w64.cmake -w dist .
	scripts/windows/check_wheel.sh $(WINDOWS_WHEEL) python$(subst .,,$(PYTHON)).dll

# The test interpreter: a copy of the checked one with its ._pth file set
# aside (so that site-packages and .pth files work), pip unpacked from its
# wheel, the pinned test environment installed by pip inside Wine
# (--no-build-isolation: an isolated build's interpreter finds no
# _socket), and two .pth files: the repository's import path as the Linux
# environment has it, and tests/wine_gaps.py's start-up steering.
WINDOWS_TEST := $(WINDOWS_ROOT)/test
WINDOWS_SITE := $(WINDOWS_TEST)/Lib/site-packages
WINDOWS_PY := $(WINDOWS_ENV) VESMIRA_WINDOWS_INTERPRETER=test scripts/windows/wine-python.sh
WINDOWS_TEST_DEPS := setuptools wheel $(RUNTIME_DEPS) pytest hypothesis $(TOOLS_DEPS) $(WEB_DEPS) cryptography pyinstaller

$(WINDOWS_TEST)/.deps: $(WINDOWS_ROOT)/.prepared $(WINDOWS_BUILD_VENV)/.deps scripts/windows/constraints.txt windows.mk
	rm -rf $(WINDOWS_TEST)
	cp -a $(WINDOWS_ROOT)/python $(WINDOWS_TEST)
	mv $(WINDOWS_TEST)/python$(subst .,,$(PYTHON))._pth $(WINDOWS_TEST)/python$(subst .,,$(PYTHON))._pth.unused
	mkdir -p $(WINDOWS_SITE) $(WINDOWS_DIR)/downloads
	$(WINDOWS_PY) $(WRITE_DEV_PTH) $(WINDOWS_SITE)
	$(WINDOWS_PY) -c 'import os, sys; open(sys.argv[1], "w").write(os.path.abspath("tests") + "\nimport wine_gaps; wine_gaps.apply()\n")' \
		$(WINDOWS_SITE)/vesmira-wine.pth
	$(WINDOWS_BUILD_VENV)/bin/python -m pip download -q --no-deps --only-binary :all: -d $(WINDOWS_DIR)/downloads \
		$$(grep '^pip==' scripts/windows/constraints.txt)
	cd $(WINDOWS_SITE) && unzip -q -o $(CURDIR)/$(WINDOWS_DIR)/downloads/$$(grep '^pip==' $(CURDIR)/scripts/windows/constraints.txt | sed 's/==/-/')-py3-none-any.whl
	$(WINDOWS_PY) -m pip install -q --no-warn-script-location -c scripts/windows/constraints.txt setuptools wheel
	$(WINDOWS_PY) -m pip install -q --no-warn-script-location --no-build-isolation -c scripts/windows/constraints.txt $(WINDOWS_TEST_DEPS)
	touch $@

# The wheel the test run installs: the one `make wheel-windows` left when
# it is newer than every source, else built afresh.
$(WINDOWS_WHEEL): $(SOURCES) windows.mk scripts/windows/mingw-w64.cmake
	$(MAKE) --no-print-directory wheel-windows-one PYTHON=$(PYTHON)

# The tests that Windows can change (those of the modules and of the
# checker that ships, --variant=interpreter), then the frozen host (built
# with PyInstaller inside Wine and launched as host.exe).
test-windows: $(WINDOWS_WHEEL) $(WINDOWS_TEST)/.deps  ## the tests and the frozen host in the Windows CPython under Wine (PYTHON=3.13)
	$(WINDOWS_PY) -m pip install -q --no-deps --force-reinstall $(WINDOWS_WHEEL)
	$(WINDOWS_ENV) $(WITH_DISPLAY) scripts/windows/run_tests.sh $(ARGS)

# The Windows page's commands (docs/host-guide/windows.md) as the page gives
# them, in a Command Prompt under Wine, against the 3.12 wheel: install from
# the index and from a wheelhouse, the host started, an upgrade, two frozen
# hosts, the embeddable CPython (tests/test_windows_page.py). Needs the index.
test-windows-page: $(WINDOWS_WHEEL) $(WINDOWS_TEST)/.deps  ## the Windows page's commands, run under Wine (Python 3.12)
	$(WINDOWS_PY) -m pip install -q --no-deps --force-reinstall $(WINDOWS_WHEEL)
	$(WINDOWS_ENV) $(WITH_DISPLAY) scripts/windows/run_tests.sh --only -m slow tests/test_windows_page.py $(ARGS)
