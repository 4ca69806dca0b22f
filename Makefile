# `make run` builds and starts the application; `make test` builds and runs every test.
# Both install any missing Debian package first (as root).
# `make install` puts the application, its desktop entry and icons under PREFIX (default
# ~/.local), where it can update itself; `make uninstall` removes what it put there.
# `make package` builds a Debian package for system-wide installs in build-package/.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local
INSTALL_BUILD ?= build-install
PACKAGE_BUILD ?= build-package

.PHONY: deps build test fuzz run bench clean install uninstall package

deps:
	bash tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

test: deps
	bash tools/run-tests.sh

# Each fuzz target for FUZZ_SECONDS seconds (all at once); `make test` runs them for 30 s.
FUZZ_SECONDS ?= 30
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash tools/run-fuzz.sh

run: deps
	JOBS=$(JOBS) bash tools/run-app.sh $(BUILD)

bench: build
	@echo "See bench/README.md"

install: deps
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$(PREFIX)" \
	  -DVELDRANE_BUILD_TESTS=OFF -DVELDRANE_BUILD_BENCH=OFF
	cmake --build $(INSTALL_BUILD) -j$(JOBS) --target veldrane
	cmake --install $(INSTALL_BUILD) --strip

uninstall:
	@test -f $(INSTALL_BUILD)/install_manifest.txt || { echo "Nothing installed from $(INSTALL_BUILD)"; exit 1; }
	xargs -d '\n' rm -fv < $(INSTALL_BUILD)/install_manifest.txt
	rm -f $(INSTALL_BUILD)/install_manifest.txt

package: deps
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVELDRANE_BUILD_TESTS=OFF -DVELDRANE_BUILD_BENCH=OFF
	cmake --build $(PACKAGE_BUILD) -j$(JOBS) --target veldrane
	cd $(PACKAGE_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz build-windows $(INSTALL_BUILD) $(PACKAGE_BUILD)
