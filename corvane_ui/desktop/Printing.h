#pragma once
// Printing pages that arrive as PNG images: "printing.print" shows GTK's print dialog and answers from
// the operation's "done" signal; "printing.toFile" draws a PDF with cairo on GTK's default page setup.
// Every page is decoded before anything is shown or written.

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <optional>
#include <string>
#include <vector>

namespace cv {

// Prints the pages (PNG bytes, in order), each scaled to fit the printable area with its aspect ratio
// kept, at the area's top left. Without a path the print dialog asks; with one a PDF is written there
// through a temporary sibling renamed into place (a file that was there survives every failure).
// Answers {"pages": n}: the page count when printed, 0 when the dialog was cancelled. A non-empty
// title names the job (the PDF's title). Fails with "Nothing to print." when there is no page.
Task<Value> printPages(std::vector<Bytes> pages, std::optional<std::string> title, std::optional<std::string> path);

} // namespace cv
