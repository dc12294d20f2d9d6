# Set-up is idempotent and incremental: the venv is made once, the package is
# rebuilt (incrementally, in build/) and reinstalled only when a source changed.

# The first of: python3.9 on PATH, a pyenv 3.9, python3 -- that actually runs
# (a pyenv shim on PATH may exist without a 3.9 behind it).
PYTHON39 := $(shell for p in "$$(command -v python3.9)" $$(ls -d $$HOME/.pyenv/versions/3.9.*/bin/python3.9 2>/dev/null | sort -V -r) "$$(command -v python3)"; do \
	[ -n "$$p" ] && "$$p" -c 'import sys' >/dev/null 2>&1 && { echo "$$p"; break; }; done)

VENV    := .venv
PY      := $(VENV)/bin/python
PIP     := $(PY) -m pip
SOURCES := $(shell find src -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.py' \)) CMakeLists.txt pyproject.toml
BUILD_REQS := $(shell sed -n 's/^requires = \[\(.*\)\]/\1/p' pyproject.toml | tr -d '",')

.PHONY: all setup build test demo bench clean

all: build

$(VENV)/.created:
	$(PYTHON39) -m venv $(VENV)
	$(PIP) install -q --upgrade pip
	touch $@

$(VENV)/.deps: $(VENV)/.created pyproject.toml
	$(PIP) install -q $(BUILD_REQS) pytest
	touch $@

$(VENV)/.installed: $(VENV)/.deps $(SOURCES)
	$(PIP) install -q --no-build-isolation ".[test]"
	touch $@

setup: $(VENV)/.deps
build: $(VENV)/.installed

test: build
	cd tests && ../$(PY) -m pytest -q -p no:cacheprovider .

demo: build
	$(PY) examples/demo.py

bench: build
	@for b in bench/*.py; do echo "== $$b"; $(PY) $$b || exit 1; done

clean:
	rm -rf build $(VENV)
