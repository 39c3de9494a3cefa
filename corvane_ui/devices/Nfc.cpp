/*
 * Talks to neard by fetching its whole object tree for each operation and searching it for objects
 * that carry the Adapter, Record or Tag interface. Reading the tree also clears or sets the one
 * shared error text, and writing relies on that to tell a failed call from a tree without tags.
 * The binding wrappers at the top turn script arguments into typed ones and results back into
 * values.
 */
#include "corvane_ui/devices/Nfc.h"

#include "corvane_core/support/TextTrim.h"
#include "corvane_ui/devices/SystemBus.h"

#include <algorithm>
#include <array>
#include <gio/gio.h>
#include <string_view>

namespace cv {

namespace {

constexpr const char* kNeard = "org.neard";
// Entries must be lower-case, because isNfcLink folds capitals in the scheme before it compares.
constexpr std::array<std::string_view, 13> kLinkSchemes { "http", "https", "ftp", "ftps", "sftp", "file", "smb", "nfs",
    "mailto", "tel", "sms", "geo", "urn" };

std::optional<std::string>& lastNfcError()
{
    static std::optional<std::string> text;
    return text;
}

// The paths are sorted as text, so callers that take the first match choose the same object
// whatever order the reply had. Text order puts "tag10" before "tag2".
std::vector<std::string> pathsWith(const Value& objects, const char* interface)
{
    std::vector<std::string> out;
    for (auto& [path, interfaces] : objects.items())
        if (interfaces.is_object() && interfaces.contains(interface))
            out.push_back(path);
    std::sort(out.begin(), out.end());
    return out;
}

// Returns a reference into objects, or to a static empty object when the path or interface is
// absent. The caller must keep objects alive while it uses the result; missing data needs no
// separate check because a lookup in the empty object finds nothing.
const Value& propertiesOf(const Value& objects, const std::string& path, const char* interface)
{
    static const Value empty = Value::object();
    auto object = objects.find(path);
    if (object == objects.end() || !object->is_object())
        return empty;
    auto properties = object->find(interface);
    return properties != object->end() && properties->is_object() ? *properties : empty;
}

Task<Value> available(Value)
{
    bool ready = co_await isNfcAvailable();
    co_return ready;
}

Task<Value> readTag(Value)
{
    std::optional<std::string> text = co_await readNfcTag();
    co_return text ? Value(*text) : Value(nullptr);
}

Task<Value> writeTag(Value argument)
{
    Value arguments = deviceArgumentMap(argument);
    std::string language = "en";
    // A language that is absent or not a string leaves "en" in place.
    if (auto given = arguments.find("language"); given != arguments.end() && given->is_string())
        language = given->get<std::string>();
    std::string value = readTextArgument(arguments, "value");
    Task<bool> written = writeNfcTag(std::move(value), std::move(language));
    co_return co_await written;
}

} // namespace

const std::optional<std::string>& nfcLastError() { return lastNfcError(); }

Task<Value> readNeardObjects()
{
    CVBusReply reply = co_await getManagedObjects(kNeard);
    if (reply.ok()) {
        // Clearing the old reason here matters to writeNfcTag, which takes a reason left after
        // this call to mean that the call failed.
        lastNfcError().reset();
        // The body is the list of the reply's arguments, so its first element is the dictionary of
        // objects.
        co_return reply.body.empty() || !reply.body[0].is_object() ? Value::object() : reply.body[0];
    }
    if (reply.kind == CVBusReply::Kind::errorReply && reply.errorName == kServiceUnknownError) {
        lastNfcError() = "neard is not on the bus: no NFC service is running.";
    } else {
        std::string failure = reply.failure;
        // An error reply carries its reason in the name and texts, not in failure. The name "E"
        // with the texts "a" and "b" gives "E: a: b".
        if (reply.kind == CVBusReply::Kind::errorReply) {
            failure = reply.errorName;
            for (const std::string& text : reply.errorTexts)
                failure += ": " + text;
        }
        lastNfcError() = "The neard service could not be read: " + failure;
    }
    co_return Value::object();
}

// One powered adapter is enough. An adapter whose Powered is missing or not a boolean counts as
// off. When neard answered but no adapter is powered, the result is false with no last error set.
Task<bool> isNfcAvailable()
{
    Value objects = co_await readNeardObjects();
    for (const std::string& path : pathsWith(objects, "org.neard.Adapter")) {
        const Value& properties = propertiesOf(objects, path, "org.neard.Adapter");
        auto powered = properties.find("Powered");
        if (powered != properties.end() && powered->is_boolean() && powered->get<bool>())
            co_return true;
    }
    co_return false;
}

Task<std::optional<std::string>> readNfcTag()
{
    Value objects = co_await readNeardObjects();
    // Records are tried in path order until one has non-empty text. URI is looked up only if
    // Representation is absent; a record with neither is skipped.
    for (const std::string& path : pathsWith(objects, "org.neard.Record")) {
        const Value& properties = propertiesOf(objects, path, "org.neard.Record");
        auto it = properties.find("Representation");
        if (it == properties.end())
            it = properties.find("URI");
        if (it != properties.end() && it->is_string() && !it->get<std::string>().empty())
            co_return it->get<std::string>();
    }
    co_return std::nullopt;
}

bool isNfcLink(const std::string& value)
{
    GUri* uri = g_uri_parse(value.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return false;
    // The scheme string belongs to uri, so it is copied before the URI is released.
    std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    g_uri_unref(uri);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return std::find(kLinkSchemes.begin(), kLinkSchemes.end(), scheme) != kLinkSchemes.end();
}

Task<bool> writeNfcTag(std::string value, std::string language)
{
    std::string text = trimmedText(value);
    if (text.empty()) {
        lastNfcError() = "There is nothing to write. A tag written with an empty record reads the same as one that was "
                      "never written.";
        co_return false;
    }
    Value objects = co_await readNeardObjects();
    // The reason is already stored by readNeardObjects. Without this exit the empty tree would
    // replace it with the message about a missing tag.
    if (lastNfcError())
        co_return false;
    std::vector<std::string> tags = pathsWith(objects, "org.neard.Tag");
    if (tags.empty()) {
        lastNfcError() = "There is no tag on the reader. Hold one against it and try again.";
        co_return false;
    }
    const std::string& tag = tags.front();
    const Value& properties = propertiesOf(objects, tag, "org.neard.Tag");
    auto readOnly = properties.find("ReadOnly");
    // A tag without a boolean ReadOnly is not refused here; neard's answer to the write then
    // decides.
    if (readOnly != properties.end() && readOnly->is_boolean() && readOnly->get<bool>()) {
        lastNfcError() = "That tag is read-only: it was locked when it was made, and presenting it again will not help.";
        co_return false;
    }

    GVariantBuilder record;
    g_variant_builder_init(&record, G_VARIANT_TYPE("a{sv}"));
    // The trimmed text, not the original value, decides the record type and is what gets written.
    // The language is used for Text records only.
    if (isNfcLink(text)) {
        g_variant_builder_add(&record, "{sv}", "Type", g_variant_new_string("URI"));
        g_variant_builder_add(&record, "{sv}", "URI", g_variant_new_string(text.c_str()));
    } else {
        g_variant_builder_add(&record, "{sv}", "Type", g_variant_new_string("Text"));
        g_variant_builder_add(&record, "{sv}", "Representation", g_variant_new_string(text.c_str()));
        g_variant_builder_add(&record, "{sv}", "Language", g_variant_new_string(language.c_str()));
        g_variant_builder_add(&record, "{sv}", "Encoding", g_variant_new_string("UTF-8"));
    }
    CVBusCall call;
    call.destination = kNeard;
    call.path = tag;
    call.interface = "org.neard.Tag";
    call.member = "Write";
    // g_variant_new consumes the builder, so it needs no clearing afterwards. The new variant is
    // floating until callBusAt takes a reference to it.
    call.arguments = g_variant_new("(a{sv})", &record);
    CVBusReply reply = co_await callSystemBus(std::move(call));
    if (reply.ok()) {
        lastNfcError().reset();
        co_return true;
    }
    if (reply.kind == CVBusReply::Kind::errorReply) {
        std::string joined;
        for (const std::string& part : reply.errorTexts)
            joined += (joined.empty() ? "" : "; ") + part;
        lastNfcError() = joined.empty() ? "neard refused the write." : "neard refused the write: " + joined;
    } else {
        // No usable reply arrived here, for example because the connection failed, and failure
        // says why.
        lastNfcError() = "The tag could not be written: " + reply.failure;
    }
    co_return false;
}

void registerNfcBindings(const BindingRegistrar& registrar)
{
    registrar("nfc.isAvailable", available);
    registrar("nfc.readTag", readTag);
    registrar("nfc.writeTag", writeTag);
}

void resetNfcForTesting() { lastNfcError().reset(); }

} // namespace cv
