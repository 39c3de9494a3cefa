/*
 * Chooses an alert's text by the error's dynamic type; the exception_ptr overload rethrows to
 * reach the exception and passes it to the other.
 */
#include "app/screens/controls/ErrorAlertText.h"

#include "corvane_core/support/Errors.h"

namespace kestrine {

std::string errorAlertText(const std::exception& error)
{
    if (dynamic_cast<const cv::FormatError*>(&error))
        return cv::errorMessage(error);
    if (dynamic_cast<const cv::UnsupportedError*>(&error)) {
        // An empty message falls through to the printed form, so the alert still has something to
        // say.
        std::string message = cv::errorMessage(error);
        if (!message.empty())
            return message;
    }
    return cv::errorText(error);
}

std::string errorAlertText(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorAlertText(e);
    } catch (...) {
        return cv::errorText(error);
    }
}

} // namespace kestrine
