/*
 * Passes the text to the "share.text" binding and rejects a false answer; a missing binding or a
 * non-boolean answer already throws inside callNativeBinding.
 */
#include "corvane_core/bindings/Share.h"

#include "corvane_core/bindings/FacadeErrors.h"
#include "corvane_core/bindings/NativeBindingRegistry.h"

namespace cv {

Task<void> CVShare::text(std::string text)
{
    Value argument = Value::object();
    argument["text"] = std::move(text);
    Task<bool> sharing = callNativeBinding<bool>("share.text", std::move(argument));
    bool accepted = co_await sharing;
    if (!accepted)
        throw facadeRejected(CVFacadeRejection::shareText);
}

} // namespace cv
