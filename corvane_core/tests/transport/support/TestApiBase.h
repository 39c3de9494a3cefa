#pragma once
// The test executables' own apiBaseUrl(): the constant until a test points it at its loopback server.

#include <string>

namespace cv::test {

void setApiBaseUrlForTesting(std::string base);
void resetApiBaseUrlForTesting();

} // namespace cv::test
