#pragma once
// The text an alert shows for a failure. A name of its own, so that it never meets the core's
// cv::errorText (found by argument-dependent lookup for every cv::Error), which logs keep using.

#include <exception>
#include <string>

namespace kestrine {

// The message alone for a format error and for an unsupported-operation error that has one; the
// printed form for every other error of ours ("Bad state: …"); what() of a foreign exception.
std::string errorAlertText(const std::exception& error);
std::string errorAlertText(std::exception_ptr error);

} // namespace kestrine
