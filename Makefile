# make run: install what is missing, build, install the tunnel helper and its polkit action when
# they are missing or differ from the build's (scripts/install-helper), start the client.
# make test: install what is missing, build with ASan and UBSan, run every test.
# make fuzz: build the libFuzzer targets (fuzz/) and run each for FUZZ_SECONDS, side by side.
JOBS ?= $(shell nproc)
BUILD ?= build
RUN_BUILD ?= build-run
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# The test build compiles with clang: at -O0 under the sanitizers it takes half the CPU time of g++.
TEST_CC ?= clang
TEST_CXX ?= clang++

.PHONY: setup run test build build-run fuzz clean

setup:
	bash scripts/setup

build-run: setup
	cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RUN_BUILD) -j $(JOBS)

run: build-run
	bash scripts/install-helper $(RUN_BUILD)
	./$(RUN_BUILD)/app/kestrine

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCV_SANITIZE=ON -DCV_TESTS=ON \
	  -DCMAKE_C_COMPILER=$(TEST_CC) -DCMAKE_CXX_COMPILER=$(TEST_CXX)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz: setup
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCV_SANITIZE=ON -DCV_FUZZ=ON -DCV_TESTS=OFF \
	  -DCMAKE_C_COMPILER=$(TEST_CC) -DCMAKE_CXX_COMPILER=$(TEST_CXX)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run $(FUZZ_BUILD) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(RUN_BUILD) $(DEB_BUILD) $(FUZZ_BUILD)

# --- Installing: make install [PREFIX=/usr/local] [DESTDIR=…], make uninstall, make deb ---
# The client, its engines, the helper and its polkit action, the desktop entry, icons and metadata
# (cmake/Install.cmake); through sudo when not root and installing into the system.
PREFIX ?= /usr/local
DEB_BUILD ?= build-deb
INSTALL_SUDO = $(if $(or $(DESTDIR),$(filter 0,$(shell id -u))),,sudo)

.PHONY: install uninstall deb check-package

install: build-run
	$(INSTALL_SUDO) env DESTDIR="$(DESTDIR)" cmake --install $(RUN_BUILD)

uninstall:
	$(INSTALL_SUDO) env DESTDIR="$(DESTDIR)" cmake -DKST_PREFIX="$(PREFIX)" -P cmake/Uninstall.cmake

# A .deb of the same layout under /usr, its dependencies from the shared libraries (dpkg-shlibdeps),
# with a polkit action of its own beside make install's. make check-package builds it and checks its
# files and the release build's (scripts/check-package: readelf, modes, lintian).
deb: setup
	cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=/usr -DKST_POLKIT_ACTIONS_DIR:STRING=share/polkit-1/actions \
	  -DKST_POLKIT_ACTION=com.corvane.kestrine.tunnel-helper
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB
	@ls $(DEB_BUILD)/kestrine_*.deb

check-package: deb
	bash scripts/check-package $(DEB_BUILD)
