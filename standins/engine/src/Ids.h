#pragma once

#include <string>

namespace lumetra {

// A random version-4 UUID in upper case, the form the client's documents use for ids.
std::string newId();

}
