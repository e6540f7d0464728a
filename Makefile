# make demo: build, then run the strategy against the simulated table.
# make test: build, then run the test suite.
# Both find Python 3.12 themselves, keep a virtual environment in .venv and
# run under a private Xvfb when there is no DISPLAY.

VENV := .venv
PY := $(VENV)/bin/python
RUNTIME_DEPS := numpy Pillow imageio pynput pyautogui
DEV_DEPS := pytest hypothesis scikit-build-core cmake ninja
WITH_DISPLAY := scripts/with_display.sh
BUILD_DIR := build/dev
SOURCES := $(shell find glue strategy installer host -name '*.cpp' -o -name '*.hpp' -o -name '*.pyi') CMakeLists.txt pyproject.toml

.PHONY: demo test install clean

demo: install
	PYTHONPATH=host $(WITH_DISPLAY) $(PY) scripts/demo.py $(ARGS)

test: install
	PYTHONPATH=host $(WITH_DISPLAY) $(PY) -m pytest -q $(ARGS)

install: $(VENV)/.installed

$(VENV)/.deps:
	$$(scripts/find_python.sh) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q $(RUNTIME_DEPS) $(DEV_DEPS)
	touch $@

$(VENV)/.installed: $(VENV)/.deps $(SOURCES)
	$(PY) -m pip install -q --no-build-isolation -Cbuild-dir=$(BUILD_DIR) .
	touch $@

clean:
	rm -rf $(VENV) build
