#pragma once
// The "CLIPBOARD" and "PRIMARY" clipboards. Reads are asynchronous (no nested loop); "CLIPBOARD" is stored
// for a clipboard manager once, at the orderly shutdown.

namespace cv {

// How many times the shutdown stored "CLIPBOARD" in this process.
int clipboardStoreCount();

} // namespace cv
