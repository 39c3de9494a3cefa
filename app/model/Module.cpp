/*
 * Builds and checks the immutable module documents and names the module types. The public
 * constructor and fromJson both send the value through requireModuleId before a document is
 * shared, so m_type and m_id are copies that agree with the document for its whole life. A change
 * copies the value map, edits the copy and goes back through the public constructor, which checks
 * it again; other holders of the old document see nothing of it.
 */
#include "app/model/Module.h"

#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Errors.h"

namespace kestrine {

namespace {

std::string requireModuleId(const cv::Value& value)
{
    if (!value.is_object())
        throw cv::TypeError("The module's value is a " + cv::valueTypeName(value) + ", not a Map");
    auto id = value.find("id");
    if (id == value.end() || !id->is_string())
        throw cv::TypeError("The module's value.id is a " + (id == value.end() ? std::string("Null") : cv::valueTypeName(*id))
            + ", not a String");
    return id->get<std::string>();
}

} // namespace

Module::Module(std::shared_ptr<const cv::Value> document, std::string type, std::string id)
    : m_document(std::move(document))
    , m_type(std::move(type))
    , m_id(std::move(id))
{
}

Module::Module(std::string type, cv::Value value)
{
    // The id is read out before value is moved into the document below; a value without a text id
    // throws here.
    m_id = requireModuleId(value);
    m_type = std::move(type);
    cv::Value document = cv::Value::object();
    document["type"] = m_type;
    document["value"] = std::move(value);
    m_document = std::make_shared<const cv::Value>(std::move(document));
}

void Module::checkEntry(const cv::Value& entry)
{
    if (!entry.is_object())
        throw cv::TypeError("A module entry is a " + cv::valueTypeName(entry) + ", not a Map");
    auto type = entry.find("type");
    if (type == entry.end() || !type->is_string())
        throw cv::TypeError("The module's type is a " + (type == entry.end() ? std::string("Null") : cv::valueTypeName(*type))
            + ", not a String");
    auto value = entry.find("value");
    // A missing value is caught here because requireModuleId needs one to look at; a value of the
    // wrong shape gets its message there.
    if (value == entry.end())
        throw cv::TypeError("The module's value is a Null, not a Map");
    requireModuleId(*value);
}

Module Module::fromJson(cv::Value entry)
{
    checkEntry(entry);
    // Both texts are copied out before entry is moved into the shared document. The lookups need
    // no end checks because checkEntry has passed.
    std::string id = entry.find("value")->find("id")->get<std::string>();
    std::string typeText = entry.find("type")->get<std::string>();
    return Module(std::make_shared<const cv::Value>(std::move(entry)), std::move(typeText), std::move(id));
}

cv::Value Module::value() const
{
    return m_document->at("value");
}

Module Module::withValue(cv::Value value) const
{
    return Module(m_type, std::move(value));
}

// Removing "id", or setting it to something other than a text, throws a TypeError from the
// constructor that withValue calls.
Module Module::withValueKey(std::string_view key, std::optional<cv::Value> value) const
{
    cv::Value copy = this->value();
    if (value)
        copy[std::string(key)] = std::move(*value);
    else
        copy.erase(std::string(key));
    return withValue(std::move(copy));
}

std::string moduleTypeName(std::string_view type)
{
    if (type == kHttpProxyModuleType)
        return "HTTP Proxy";
    if (type == kOnDemandModuleType)
        return "On-demand";
    return std::string(type);
}

std::string moduleTypeName(const Module& module)
{
    return moduleTypeName(module.type());
}

bool isTunnelModuleType(std::string_view type)
{
    return type == kOpenVpnModuleType || type == kWireGuardModuleType;
}

std::string newModuleId()
{
    return cv::newUuid();
}

// A type without a branch gets a value holding only the id: "WireGuard" gives {"type":
// "WireGuard", "value": {"id": …}}.
Module defaultModuleJson(std::string_view type)
{
    cv::Value value = cv::Value::object();
    value["id"] = newModuleId();
    if (type == kDnsModuleType) {
        value["protocolType"] = cv::Value { { "type", "cleartext" } };
        value["servers"] = cv::Value::array();
    } else if (type == kHttpProxyModuleType) {
        value["bypassDomains"] = cv::Value::array();
    } else if (type == kOnDemandModuleType) {
        value["policy"] = "any";
        value["withSSIDs"] = cv::Value::object();
        value["withOtherNetworks"] = cv::Value::array();
    }
    return Module(std::string(type), std::move(value));
}

} // namespace kestrine
