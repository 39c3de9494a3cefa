# Stack symbolization (support/StackFrames.cpp): libbacktrace as GCC ships it (libgcc-12-dev).
target_link_libraries(corvane_core PUBLIC backtrace)
# Its header lives among GCC's own headers; another compiler finds it there after its own.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  file(GLOB cv_gcc_include_dirs /usr/lib/gcc/*/*/include)
  find_path(CV_BACKTRACE_INCLUDE_DIR backtrace.h PATHS ${cv_gcc_include_dirs} NO_DEFAULT_PATH REQUIRED)
  target_compile_options(corvane_core PRIVATE "SHELL:-idirafter ${CV_BACKTRACE_INCLUDE_DIR}")
endif()
