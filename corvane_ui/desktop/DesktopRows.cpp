// The rows of the binding table whose methods are not built yet. Each row moves to the file of its
// methods when they are written, and its stub goes from here.

#include "corvane_ui/desktop/BindingTable.h"

namespace cv {

} // namespace cv
