#pragma once
// Tray menus the tray tests share.

namespace cv::testing {

// A separator, a disabled "Profiles" header and two profiles, the second the checked radio item.
inline constexpr const char* kProfilesMenu = R"([{"type":"separator"},{"type":"header","id":"","label":"Profiles","enabled":false},)"
                                             R"({"id":"a","label":"A","enabled":true},{"id":"b","label":"B","enabled":true,"checked":true,"radio":true}])";

} // namespace cv::testing
