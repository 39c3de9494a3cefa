# make run: install what is missing, build, start the client.
# make test: install what is missing, build with ASan and UBSan, run every test.
JOBS ?= $(shell nproc)
BUILD ?= build
RUN_BUILD ?= build-run
# The test build compiles with clang: at -O0 under the sanitizers it takes half the CPU time of g++.
TEST_CC ?= clang
TEST_CXX ?= clang++

.PHONY: setup run test build build-run clean

setup:
	bash scripts/setup

build-run: setup
	cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_TESTS=OFF
	cmake --build $(RUN_BUILD) -j $(JOBS)

run: build-run
	./$(RUN_BUILD)/app/kestrine

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCV_SANITIZE=ON -DCV_TESTS=ON \
	  -DCMAKE_C_COMPILER=$(TEST_CC) -DCMAKE_CXX_COMPILER=$(TEST_CXX)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(RUN_BUILD)
