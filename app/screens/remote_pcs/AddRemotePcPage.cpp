/*
 * Draws the form for one new connection and runs its two slow jobs, the file import and the save.
 * The fields write each edit into state slots; the import fills the configuration and file name
 * slots, and the save gathers the slots into a RemotePcDraft for the installed create action. Both
 * jobs are coroutines holding their own copy of the slot bundle. Because the page can go away
 * while they wait, they ask shown() again after waiting before they write a result, and errors end
 * up as text in the error slot.
 */
#include "app/screens/remote_pcs/AddRemotePcPage.h"

#include "app/screens/remote_pcs/RemotePcsActions.h"

#include "app/screens/controls/FormControls.h"
#include "app/screens/controls/PageFocus.h"
#include "app/screens/controls/StyleModifiers.h"
#include "app/screens/settings/SettingsActions.h"

#include "app/tunnel/ImportFiles.h"
#include "app/tunnel/RemotePcsClient.h"

#include "corvane_core/storage/PickedFile.h"
#include "corvane_core/support/Errors.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Text.h"

#include <glib.h>

namespace kestrine {

using namespace cv::ui;

namespace {

constexpr const char* kSaveRemotePcLabel = "Save connection";
constexpr const char* kImportWireGuardConfLabel = "Import WireGuard .conf file";

// Turns the reader's FileTooLargeError into a FormatError with the page's own wording; other
// exceptions pass through unchanged. The handler leaves bytes unset and the throw follows it. An
// empty file still sets the optional, to zero bytes, so it is not mistaken for one that is too
// large.
cv::Task<cv::Bytes> readWireGuardConfFile(cv::CVPickedFile file)
{
    std::optional<cv::Bytes> bytes;
    try {
        cv::Task<cv::Bytes> reading = readPickedFile(std::move(file), kMaxConfigFileBytes);
        bytes = co_await reading;
    } catch (const FileTooLargeError&) {
    }
    if (!bytes)
        throw cv::FormatError(kConfigurationTooLarge);
    co_return std::move(*bytes);
}

} // namespace

const std::vector<std::pair<std::string, std::string>>& remotePcMethodChoices()
{
    // A position in this list is also the option index in the method row, and build converts in
    // both directions, so the order here decides what index 0 and 1 mean.
    static const std::vector<std::pair<std::string, std::string>> choices { { "WireGuard .conf", "wireguard" }, { "Tailscale", "tailscale" } };
    return choices;
}

std::string decodeConfigurationText(const cv::Bytes& bytes)
{
    const char* data = reinterpret_cast<const char*>(bytes.data());
    const char* const stop = data + bytes.size();
    // GLib refuses NUL bytes in a counted validation; a NUL is valid UTF-8, so it is stepped over.
    for (const char* at = data; at < stop;) {
        const char* end = nullptr;
        // On failure end marks the first byte that was not accepted. For the three bytes 'a', NUL,
        // 'b' the first pass stops at offset 1, finds the NUL and resumes at offset 2, where 'b'
        // passes and ends the loop. A broken or cut-off sequence stops at a byte other than NUL
        // and throws. Empty input never enters the loop.
        if (g_utf8_validate_len(at, gsize(stop - at), &end))
            break;
        if (end >= stop || *end != '\0')
            throw cv::FormatError(kConfigurationNotUtf8);
        at = end + 1;
    }
    // The length is passed explicitly so that text after a NUL is kept.
    return std::string(data, bytes.size());
}

// The order matters: context is a raw pointer, so it may be dereferenced only after the lifetime
// token shows that its owner still exists.
bool AddRemotePcSlots::shown() const { return context && !alive.expired() && stillShown(*context); }

cv::Task<void> importWireGuardConfFile(AddRemotePcSlots page)
{
    std::exception_ptr failure;
    try {
        cv::Task<std::vector<cv::CVPickedFile>> picking = cv::CVFileStorage::pick("any", false);
        std::vector<cv::CVPickedFile> files = co_await picking;
        if (files.empty())
            co_return;
        // The name is copied first because the next line moves the whole picked file away.
        std::string name = files.front().name;
        cv::Task<cv::Bytes> reading = readWireGuardConfFile(std::move(files.front()));
        cv::Bytes bytes = co_await reading;
        // Decoding comes before either slot is written, so text that fails it leaves the earlier
        // configuration and file name in place together.
        std::string text = decodeConfigurationText(bytes);
        if (page.shown()) {
            page.configuration->setValue(std::move(text));
            page.importedFileName->setValue(std::move(name));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && page.shown())
        page.error->setValue(cv::errorText(failure));
}

cv::Task<void> submitAddRemotePc(AddRemotePcSlots page)
{
    // Nothing is awaited between this test and setting the flag, so a second tap cannot slip in
    // between them.
    if (page.saving->value())
        co_return;
    page.saving->setValue(true);
    std::exception_ptr failure;
    try {
        // The draft copies the slot values before the first wait; typing while the save runs does
        // not alter what is sent.
        RemotePcDraft draft {
            .id = page.id->value(),
            .name = page.name->value(),
            .kind = page.method->value(),
            .destinations = page.destinations->value(),
            .config = page.configuration->value(),
            .authKey = page.authKey->value(),
            .autoConnect = page.connectAtStart->value(),
        };
        cv::Task<void> creating = remotePcsActions().create(std::move(draft));
        co_await creating;
        if (page.shown())
            openPage("/remote_pcs");
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success and failure alike, since the handler above only keeps the exception.
    // That is what lets the saving flag be cleared in one place.
    if (failure && page.shown())
        page.error->setValue(cv::errorText(failure));
    if (page.shown())
        page.saving->setValue(false);
}

AddRemotePcPage::AddRemotePcPage() : StatelessView(ViewKey("add-remote-pc")) { }

ViewRef AddRemotePcPage::build(ViewContext& context) const
{
    AddRemotePcSlots page;
    page.context = &context;
    page.alive = context.lifetime();
    // The slots are requested without conditions and in the same order on each build. The calls
    // pass no key that would tell two string slots apart, so keep new ones out of branches.
    page.name = stateSlot<std::string>(context, std::string());
    page.id = stateSlot<std::string>(context, std::string());
    page.method = stateSlot<std::string>(context, std::string("wireguard"));
    page.destinations = stateSlot<std::string>(context, std::string());
    page.configuration = stateSlot<std::string>(context, std::string());
    page.authKey = stateSlot<std::string>(context, std::string());
    page.importedFileName = stateSlot<std::string>(context, std::string());
    page.connectAtStart = stateSlot<bool>(context, false);
    page.saving = stateSlot<bool>(context, false);
    page.error = stateSlot<std::string>(context, std::string());

    std::string method = watchProvider(*page.method);
    std::string imported = watchProvider(*page.importedFileName);
    std::string error = watchProvider(*page.error);
    bool saving = watchProvider(*page.saving);
    const ColorScheme& c = themeOf(context).colorScheme;

    // The handler captures the slot by value: the reference points into the local page bundle,
    // which is gone once build returns, while the handler runs later.
    auto field = [](const std::string& key, const std::string& label, const StateSlot<std::string>& slot, bool obscured = false) {
        return formView(TextFieldRow {
            .key = key, .label = label, .value = watchProvider(slot), .onChanged = [slot](const std::string& text) { slot.setValue(text); }, .obscured = obscured });
    };

    std::vector<ViewRef> body;
    body.push_back(makeView<CVText>("Create an independent tunnel", CVBoxStyle({ .color = c.onSurface, .fontSize = 24, .headingLevel = 2 })));
    body.push_back(field("add-remote-pc/name", "Connection name", *page.name));
    body.push_back(field("add-remote-pc/id", "Connection ID (lowercase letters, numbers, hyphens)", *page.id));
    const auto& choices = remotePcMethodChoices();
    ChoiceRow methodRow { .key = std::string("add-remote-pc/method"), .label = "Method" };
    for (std::size_t i = 0; i < choices.size(); ++i) {
        methodRow.options.push_back(choices[i].first);
        // Translates the stored value back to a position, so "tailscale" selects index 1.
        if (choices[i].second == method)
            methodRow.selectedIndex = int(i);
    }
    auto methodSlot = *page.method;
    methodRow.onSelected = [methodSlot](int index) {
        const auto& all = remotePcMethodChoices();
        // The sign is tested before the cast, because -1 as a size_t would be a huge number. Index
        // 1 gives "tailscale"; -1 or 2 falls back to "wireguard".
        methodSlot.setValue(index >= 0 && std::size_t(index) < all.size() ? all[std::size_t(index)].second : std::string("wireguard"));
    };
    body.push_back(formView(std::move(methodRow)));
    body.push_back(field("add-remote-pc/destinations", "Destinations (IPs, CIDRs or exact hostnames, separated by commas)", *page.destinations));
    // The method decides only which inputs are drawn. The slots of the hidden branch keep their
    // text, so switching away and back loses nothing.
    if (method == "wireguard") {
        body.push_back(makeView<CVBox>(CVBox::Fields {
            .children = { makeView<CVText>(kImportWireGuardConfLabel,
                CVBoxStyle({ .padding = EdgeInsets::all(12), .borderRadius = CornerRadii::all(8), .color = c.primary, .fontWeight = 600,
                    .onPressed = [page] { cv::spawn(importWireGuardConfFile(page)); }, .label = std::string(kImportWireGuardConfLabel),
                    .minSize = Size { 48, 48 } })) },
            .layout = CVBoxLayout::row }));
        // After an import the file name takes the place of the text editor, so the imported
        // configuration itself is not displayed; importing again replaces both.
        if (!imported.empty()) {
            body.push_back(makeView<CVText>("Imported: " + imported, CVBoxStyle({ .color = c.onSurface, .fontSize = 14 }), ViewKey("add-remote-pc/imported")));
        } else {
            auto slot = *page.configuration;
            body.push_back(makeView<CVText>(watchProvider(slot),
                editableTextStyle(paddingSymmetric(CVBoxStyle({ .maxLines = 8 }), 16, 4), [slot](const std::string& text) { slot.setValue(text); },
                    EditableTextOptions { .label = std::string("Paste WireGuard .conf (stored privately on this device)"), .multiline = true }),
                ViewKey("add-remote-pc/config")));
        }
    } else {
        body.push_back(field("add-remote-pc/auth-key", "Tailscale auth key (optional; leave blank to sign in by URL)", *page.authKey, true));
    }
    auto connectSlot = *page.connectAtStart;
    body.push_back(formView(SwitchRow { .key = std::string("add-remote-pc/auto-connect"),
        .label = "Connect when Remote PCs starts",
        .value = watchProvider(connectSlot),
        .onChanged = [connectSlot](bool on) { connectSlot.setValue(on); } }));
    body.push_back(makeView<CVText>("Enable \u201CStart Remote PCs at login\u201D on the connection list to start Corvane VPN and reconnect saved automatic "
                                    "connections. OpenVPN profiles currently use system-wide mode.",
        CVBoxStyle({ .color = c.onSurfaceVariant, .fontSize = 14 })));
    if (!error.empty())
        body.push_back(makeView<CVText>(error, CVBoxStyle({ .color = c.onSurface, .fontSize = 14 }), ViewKey("add-remote-pc/error")));
    // Only the visible text changes to "Saving…"; the label stays the same and the button stays
    // pressable, with submitAddRemotePc turning away the extra taps.
    body.push_back(makeView<CVBox>(CVBox::Fields {
        .children = { makeView<CVText>(saving ? "Saving\u2026" : kSaveRemotePcLabel,
            CVBoxStyle({ .padding = EdgeInsets::all(16), .borderRadius = CornerRadii::all(8), .color = c.onPrimary, .fontWeight = 600,
                .backgroundColor = c.primary, .onPressed = [page] { cv::spawn(submitAddRemotePc(page)); }, .label = std::string(kSaveRemotePcLabel),
                .minSize = Size { 48, 48 } })) },
        .layout = CVBoxLayout::row }));

    CVBoxStyle column = withMaxWidth(centeredStyle(CVBoxStyle({ .padding = EdgeInsets::all(24) })), 720);
    return appPageView("Add a remote PC",
        makeView<CVBox>(CVBox::Fields { .children = std::move(body), .style = column, .spacing = 16, .key = ViewKey("add-remote-pc/body") }));
}

} // namespace kestrine
