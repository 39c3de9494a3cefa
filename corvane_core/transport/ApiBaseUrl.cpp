// The backend's base address, alone in its file: a test executable may link its own definition.

#include "corvane_core/transport/BackendApi.h"

namespace cv {

std::string apiBaseUrl() { return std::string(kApiBaseUrl); }

} // namespace cv
