# `make run` builds and starts the application; `make test` builds and runs every test.
# Both install any missing Debian package first (as root).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build test run bench clean

deps:
	bash tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

test: deps
	bash tools/run-tests.sh

run: deps
	bash tools/run-app.sh $(BUILD)

bench: build
	@echo "See bench/README.md"

clean:
	rm -rf $(BUILD) build-asan build-tsan
