// A configuration that is recognised but not accepted. The message is a sentence for the user; it names
// the directive at fault and never quotes a value (values can be keys).
#pragma once

#include <stdexcept>
#include <string>

namespace lumetra {

class Refusal : public std::runtime_error {
public:
    explicit Refusal(const std::string& sentence)
        : std::runtime_error(sentence)
    {
    }
};

}
