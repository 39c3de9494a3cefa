// The accelerator texts of the desktop's global shortcuts (ctrl+alt+k) and the key grammar of the
// declarative shortcuts (mod+shift+k). Bad text fails with the documented error kind only; a parsed
// accelerator has one plain key, reads back from its label, and gives a keysym and known mask bits.

#include "fuzz/FuzzCheck.h"

#include "corvane_ui/desktop/Accelerators.h"
#include "corvane_ui/kit/core/Shortcuts.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <string>

namespace {

using cv::fuzz::check;
using cv::fuzz::fail;
using cv::fuzz::shown;

// Runs one text through the parser and checks what comes out. A broken invariant aborts through
// check, while an exception other than the one caught below goes up to the entry point, which ends
// the run too.
void checkAccelerator(std::string_view text, bool commandOrControlIsMeta)
{
    std::optional<cv::ui::CVAccelerator> parsed;
    try {
        parsed = cv::parseAccelerator(text, commandOrControlIsMeta);
    } catch (const cv::FormatError&) {
        // Rejected text is a valid outcome, and there is no accelerator left to check.
        return;
    }
    const std::string& key = parsed->key();
    check(!key.empty() && key.find('+') == std::string::npos, "an accelerator's key is one part", shown(text));
    // Needs the non-empty check above: for an empty key, size() - 1 wraps to npos, which equals
    // the not-found result, so this would fail with the wrong reason. Blanks inside the key pass.
    check(key.find_first_of(" \t\r\n") != 0 && key.find_last_of(" \t\r\n") != key.size() - 1, "an accelerator's key is trimmed", shown(key));
    check(std::none_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; }), "an accelerator's key is lower case", shown(key));
    // The label is parsed outside the try, with the same flag as the text, so a label the parser
    // rejects counts as a failure.
    auto again = cv::parseAccelerator(parsed->label(), commandOrControlIsMeta);
    check(again == *parsed, "an accelerator reads back from its label", shown(parsed->label()));
    check(!cv::acceleratorKeysym(*parsed).empty(), "an accelerator has a keysym");
    std::uint32_t mask = cv::acceleratorMask(*parsed);
    check((mask & ~(cv::kControlMask | cv::kShiftMask | cv::kAltMask | cv::kMetaMask)) == 0, "an accelerator's mask holds modifiers only");
    auto variants = cv::lockVariants(mask);
    // The size is tested first, so variants[0] is read only when it exists.
    check(variants.size() == 4 && variants[0] == mask, "a mask has four lock variants, itself first");
}

void checkKeyCombination(const std::string& text)
{
    using cv::ui::TargetPlatform;
    for (auto platform : { TargetPlatform::linux, TargetPlatform::macOS, TargetPlatform::windows }) {
        // The try sits inside the loop so that text refused for one platform is still tried on the
        // others. The display call after it runs for refused text as well, and an exception from
        // it is not caught here.
        try {
            auto combination = cv::ui::parseKeyCombination(text, platform);
            check(!combination.canonicalText().empty(), "a key combination has a canonical text");
        } catch (const cv::ArgumentError&) {
        }
        (void)cv::ui::shortcutKeysForDisplay(text, platform);
    }
    cv::Value definition { { "keys", text }, { "command", "fuzz.command" }, { "label", "Fuzz" } };
    try {
        auto parsed = cv::ui::parseShortcutDefinition(definition);
        // Compares the parsed definitions, not their JSON.
        check(cv::ui::parseShortcutDefinition(cv::ui::shortcutDefinitionToJson(parsed)) == parsed, "a shortcut definition reads back from its JSON");
    } catch (const cv::ArgumentError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The explicit size keeps zero bytes within the input.
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        checkAccelerator(text, false);
        checkAccelerator(text, true);
        // The JSON of a definition holds UTF-8 only.
        checkKeyCombination(cv::sanitizeUtf8(text));
    } catch (const std::exception& error) {
        fail("accelerator parsing fails only with its documented errors", std::string(error.what()) + "\n  " + shown(text));
    }
    return 0;
}
