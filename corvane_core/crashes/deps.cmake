# Stack symbolization (support/StackFrames.cpp): libbacktrace as GCC ships it (libgcc-12-dev).
target_link_libraries(corvane_core PUBLIC backtrace)
