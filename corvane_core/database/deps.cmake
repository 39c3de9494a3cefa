# SQLite's header; the library is opened on first use (SqliteLibrary.h).
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
target_include_directories(corvane_core PRIVATE ${SQLITE3_INCLUDE_DIRS})
cv_pkg_library_file(sqlite_file SQLITE3 sqlite3)
cv_runtime_library(corvane_core CV_SQLITE "${sqlite_file}")
