# `make run` builds and starts the application; `make test` builds and runs every test.
# Both install any missing Debian package first (as root).
# `make install` puts the application, its desktop entry and icons under PREFIX (default
# ~/.local), where it can update itself; `make uninstall` removes what it put there.
# `make package` builds a Debian package for system-wide installs in build-package/.
# `make install` and `make release` take the update endpoint and key as UPDATE_ENDPOINT and
# UPDATE_PUBKEY (without them the application makes no update check); `make release` signs a
# release with the minisign secret key RELEASE_KEY for publishing (see README).
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local
INSTALL_BUILD ?= build-install
PACKAGE_BUILD ?= build-package
RELEASE_BUILD ?= build-release

.PHONY: deps build test fuzz run bench clean install uninstall package release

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

# The update settings reach CMake through the environment, which make gives the variables set on
# its command line; quoting stays the shell's.
install: deps
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$(PREFIX)" \
	  -DVELDRANE_BUILD_TESTS=OFF -DVELDRANE_BUILD_BENCH=OFF \
	  -DUPDATE_ENDPOINT="$${UPDATE_ENDPOINT-}" -DUPDATE_PUBKEY="$${UPDATE_PUBKEY-}"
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

# A release as `make install` builds it, stripped, with the endpoint and key it will update from,
# signed and described by its manifest in $(RELEASE_BUILD)/publish/, ready to upload beside the
# endpoint's manifest.
release: deps
	@test -n "$${UPDATE_ENDPOINT-}" -a -n "$${UPDATE_PUBKEY-}" -a -n "$${RELEASE_KEY-}" || \
	  { echo "make release needs UPDATE_ENDPOINT, UPDATE_PUBKEY and RELEASE_KEY (see README)"; exit 2; }
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/ \
	  -DVELDRANE_BUILD_TESTS=OFF -DVELDRANE_BUILD_BENCH=OFF \
	  -DUPDATE_ENDPOINT="$${UPDATE_ENDPOINT}" -DUPDATE_PUBKEY="$${UPDATE_PUBKEY}"
	cmake --build $(RELEASE_BUILD) -j$(JOBS) --target veldrane
	rm -rf $(RELEASE_BUILD)/stage $(RELEASE_BUILD)/publish
	cmake --install $(RELEASE_BUILD) --strip --prefix $(RELEASE_BUILD)/stage
	version=$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $(RELEASE_BUILD)/CMakeCache.txt) && \
	  mkdir -p $(RELEASE_BUILD)/publish && \
	  cp $(RELEASE_BUILD)/stage/bin/veldrane $(RELEASE_BUILD)/publish/veldrane-$$version && \
	  bash tools/release.sh --key "$${RELEASE_KEY}" --url "$${UPDATE_ENDPOINT%/*}" \
	    --manifest "$${UPDATE_ENDPOINT##*/}" --version "$$version" $${RELEASE_NOTES:+--notes "$$RELEASE_NOTES"} \
	    $(RELEASE_BUILD)/publish/veldrane-$$version

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz build-windows $(INSTALL_BUILD) $(PACKAGE_BUILD) $(RELEASE_BUILD)
