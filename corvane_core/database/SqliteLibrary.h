/*
 * Lists the SQLite functions once in an X macro and builds a table type from that list.
 * sqliteLibrary() fills the table by expanding the same list with a binding macro, so the fields
 * and the loaded symbols cannot drift apart.
 */
#pragma once
// SQLite's functions, opened on first use (see RuntimeLibrary.h): the offline store is the one caller.

#include "corvane_core/support/RuntimeLibrary.h"

#include <sqlite3.h>

// To call another SQLite function, add its name here: the field and its binding both follow. The
// entries carry no separators, so the macro passed as X must supply its own punctuation.
#define CV_SQLITE_FUNCTIONS(X)                                                                                         \
    X(sqlite3_open_v2)                                                                                                 \
    X(sqlite3_close_v2)                                                                                                \
    X(sqlite3_errmsg)                                                                                                  \
    X(sqlite3_errstr)                                                                                                  \
    X(sqlite3_exec)                                                                                                    \
    X(sqlite3_free)                                                                                                    \
    X(sqlite3_prepare_v2)                                                                                              \
    X(sqlite3_step)                                                                                                    \
    X(sqlite3_column_text)                                                                                             \
    X(sqlite3_bind_text)                                                                                               \
    X(sqlite3_finalize)

namespace cv {

struct SqliteLibrary {
    // Expands to one field for each listed function, named after it.
    CV_SQLITE_FUNCTIONS(CV_RUNTIME_FIELD)
};

// The table; a StateError when SQLite cannot be loaded.
const SqliteLibrary& sqliteLibrary();

} // namespace cv
