/*
 * Turns a rejection into its fixed text and wraps that in a StateError, which is returned and not
 * thrown, so the throw stands in the facade itself.
 */
#include "corvane_core/bindings/FacadeErrors.h"

namespace cv {

const char* facadeRejectionText(CVFacadeRejection rejection)
{
    switch (rejection) {
    case CVFacadeRejection::trayShow:
        return "Native tray binding rejected show.";
    case CVFacadeRejection::trayHide:
        return "Native tray binding rejected hide.";
    case CVFacadeRejection::shortcutsRegister:
        return "Native shortcuts binding rejected register.";
    case CVFacadeRejection::shortcutsUnregister:
        return "Native shortcuts binding rejected unregister.";
    case CVFacadeRejection::clipboardCopy:
        return "Native clipboard binding rejected copy.";
    case CVFacadeRejection::shareText:
        return "Native share binding rejected the request.";
    }
    // The switch has no default, which lets a compiler warn about an enumerator without a case. A
    // value outside the enumeration ends here.
    return "Native binding rejected the request.";
}

StateError facadeRejected(CVFacadeRejection rejection) { return StateError(facadeRejectionText(rejection)); }

} // namespace cv
