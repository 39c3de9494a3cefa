# make run: install what is missing, build, start the client.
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

fuzz: setup
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCV_SANITIZE=ON -DCV_FUZZ=ON -DCV_TESTS=OFF \
	  -DCMAKE_C_COMPILER=$(TEST_CC) -DCMAKE_CXX_COMPILER=$(TEST_CXX)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run $(FUZZ_BUILD) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(RUN_BUILD)
