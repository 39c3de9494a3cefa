#pragma once
// libzip's functions, opened on first use (see corvane_core/support/RuntimeLibrary.h): the archive
// import and the export of configurations call libzip only through this table.

#include "corvane_core/support/RuntimeLibrary.h"

#include <zip.h>

#define CV_ZIP_FUNCTIONS(X) \
    X(zip_close) \
    X(zip_discard) \
    X(zip_error_fini) \
    X(zip_error_init) \
    X(zip_error_strerror) \
    X(zip_fclose) \
    X(zip_file_add) \
    X(zip_file_get_external_attributes) \
    X(zip_file_set_external_attributes) \
    X(zip_fopen_index) \
    X(zip_fread) \
    X(zip_get_name) \
    X(zip_get_num_entries) \
    X(zip_open_from_source) \
    X(zip_set_file_compression) \
    X(zip_source_buffer) \
    X(zip_source_buffer_create) \
    X(zip_source_close) \
    X(zip_source_free) \
    X(zip_source_keep) \
    X(zip_source_open) \
    X(zip_source_read) \
    X(zip_stat_index) \
    X(zip_stat_init) \
    X(zip_strerror)

namespace kestrine {

struct ZipLibrary {
    CV_ZIP_FUNCTIONS(CV_RUNTIME_FIELD)
};

// The table; a StateError when libzip cannot be loaded.
const ZipLibrary& zipLibrary();

} // namespace kestrine
