/*
 * Binds SQLite's functions once into a function-local static; if loading throws, the next call
 * runs the loader again.
 */
#include "corvane_core/database/SqliteLibrary.h"

namespace cv {

const SqliteLibrary& sqliteLibrary()
{
    static const SqliteLibrary table = loadRuntimeLibrary<SqliteLibrary>(CV_SQLITE_SONAME,
        [](SqliteLibrary& table, const RuntimeLibrary& library) { CV_SQLITE_FUNCTIONS(CV_RUNTIME_BIND) });
    return table;
}

} // namespace cv
