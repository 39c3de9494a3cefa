#pragma once
// Stack texts in the frame form that crash reports split: one line per frame,
// "#N function (file:line)" for code with debug information, "#N function (module)" otherwise.
//
// captureStackText() (Errors.h) records raw return addresses cheaply when an error is made; this
// resolves them later in the same process, so a stack costs a symbol lookup only when it is reported.

#include <string>
#include <string_view>

namespace cv {

// Rewrites every line of the capture form "#N 0xADDR in SYMBOL (MODULE)" into the frame form, with
// libbacktrace: demangled function names, inlined calls as frames of their own, source paths
// relative to the project's source folder (stable across build folders), and system libraries
// named by their file name ("libc.so.6") without a line. Other lines are kept as they are; frames
// are numbered again from 0. Addresses are only meaningful in the process that captured them.
std::string symbolizeStackText(std::string_view stackText);

// The path as the frame form writes it: relative to the project's source folder when inside it,
// else unchanged.
std::string projectRelativePath(std::string_view path);

} // namespace cv
