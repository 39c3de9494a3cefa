#pragma once
// Text on the desktop clipboard (GTK's CLIPBOARD selection of the default display).

#include <functional>
#include <string>

namespace cv::ui {

// Puts the text on the clipboard; without a display it does nothing.
void setClipboardText(const std::string& text);

// Replaces what setClipboardText does (tests record the text); an empty writer puts the GTK one back.
using ClipboardWriter = std::function<void(const std::string& text)>;
void setClipboardWriter(ClipboardWriter writer);

} // namespace cv::ui
