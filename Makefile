# The two commands for a newcomer: `make run` and `make test`.
BUILD      ?= build/release
ASAN_BUILD ?= build/asan
STATION    ?= build/station
CMAKE_GEN  := -G Ninja

.PHONY: all deps build station run test bench format format-check clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNO_STATION_DIR=$(abspath $(STATION))
	cmake --build $(BUILD)

# Lays out the demo station in $(STATION) without starting it.
station: build
	cmake --build $(BUILD) --target station

run: station
	@bash scripts/run-station.sh $(STATION) $(abspath $(BUILD))/bin

test: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQUARNO_SANITIZE=ON
	cmake --build $(ASAN_BUILD)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j2

bench: build
	$(BUILD)/bin/quarno-bench

SOURCES = $(shell git ls-files '*.cpp' '*.h')

format:
	clang-format -i $(SOURCES)

# Fails when a tracked source differs from .clang-format.
format-check:
	@clang-format --dry-run --Werror $(SOURCES)

clean:
	rm -rf build
