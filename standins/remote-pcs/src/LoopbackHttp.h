// The shared loopback HTTP server and socket helpers, under the engine's own names.
#pragma once

#include "HttpServer.h"

namespace remotepcs {
using namespace loopback;
}  // namespace remotepcs
