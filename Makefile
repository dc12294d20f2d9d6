# Set-up is idempotent and incremental: the venv is made once, the dependencies are
# installed once per change of pyproject.toml, and the package is rebuilt
# (incrementally, in build/) and reinstalled only when a source changed.

# The first CPython 3.9 that actually runs: python3.9 on PATH, then a pyenv 3.9
# (a pyenv shim on PATH may exist without a 3.9 behind it). Nothing else is taken:
# pandas 1.5.3 has no wheels for later interpreters.
PYTHON39 := $(shell for p in "$$(command -v python3.9)" $$(ls -d $$HOME/.pyenv/versions/3.9.*/bin/python3.9 2>/dev/null | sort -V -r); do \
	[ -n "$$p" ] && "$$p" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 9))' >/dev/null 2>&1 && { echo "$$p"; break; }; done)

VENV    := .venv
PY      := $(VENV)/bin/python
PIP     := $(PY) -m pip
SOURCES := $(shell find src -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.py' \)) CMakeLists.txt pyproject.toml
# The requirement lists of pyproject.toml, one requirement a line: the build
# requirements, the run-time dependencies and the test extra.
REQS_OF = awk '/^$(1) = \[/{f=1} f{print} f&&/\]/{f=0}' pyproject.toml | grep -o '"[^"]*"' | tr -d '"'

.PHONY: all setup build test memcheck demo bench clean

all: build

$(VENV)/.created:
	@[ -n "$(PYTHON39)" ] || { echo "error: no CPython 3.9 found (looked for python3.9 on PATH and ~/.pyenv/versions/3.9.*); install one, e.g. 'pyenv install 3.9', then run make again" >&2; exit 1; }
	$(PYTHON39) -m venv $(VENV)
	$(PIP) install -q --upgrade pip
	touch $@

# Dependencies are installed in a step of their own, with build isolation, so a
# dependency published only as a source distribution builds from nothing.
$(VENV)/requirements.txt: pyproject.toml $(VENV)/.created
	{ $(call REQS_OF,requires); $(call REQS_OF,dependencies); $(call REQS_OF,test); } > $@

$(VENV)/.deps: $(VENV)/requirements.txt
	$(PIP) install -q -r $(VENV)/requirements.txt
	touch $@

# Our own package builds without isolation, so build/ is reused between builds.
$(VENV)/.installed: $(VENV)/.deps $(SOURCES)
	$(PIP) install -q --no-build-isolation --no-deps .
	touch $@

setup: $(VENV)/.deps
build: $(VENV)/.installed

test: build
	cd tests && ../$(PY) -m pytest -q -p no:cacheprovider .

# The whole suite under Python's debug allocator, which fills freed memory and
# checks the ends of every block: an object used after it was freed fails at
# once. Child interpreters that the tests start inherit the setting.
memcheck: build
	cd tests && PYTHONMALLOC=debug ../$(PY) -m pytest -q -p no:cacheprovider .

demo: build
	$(PY) examples/demo.py

bench: build
	@for b in bench/*.py; do echo "== $$b"; $(PY) $$b || exit 1; done

clean:
	rm -rf build $(VENV)
