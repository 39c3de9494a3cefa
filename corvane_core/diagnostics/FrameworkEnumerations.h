#pragma once
// The framework's enumerations and the names of their values, in order. The names are the texts
// that JSON, settings and messages carry; the text form of a value is "<Enumeration>.<name>".
// Code that declares one of these enumerations builds its EnumTable from the same names.

#include <span>
#include <string_view>

namespace cv {

struct FrameworkEnumValue {
    std::string_view name;
    // A further text the value carries (CVHttpProtocol's protocol labels, CVDeployTarget's and
    // CVStudioPropKind's display names); empty when none.
    std::string_view label;
};

struct FrameworkEnumeration {
    std::string_view name;
    std::span<const FrameworkEnumValue> values;

    // The position of a value name, -1 when it is not one.
    int indexOf(std::string_view valueName) const;
};

// The 47 enumerations.
std::span<const FrameworkEnumeration> frameworkEnumerations();
const FrameworkEnumeration* findFrameworkEnumeration(std::string_view name);

} // namespace cv
