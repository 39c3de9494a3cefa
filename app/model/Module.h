#pragma once
// A module document of the VPN engine: {"type": text, "value": {"id": text, …}}, held immutable.
// Every change answers a new Module; the document a holder has never changes under it.

#include "corvane_core/support/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

inline constexpr std::string_view kDnsModuleType = "DNS";
inline constexpr std::string_view kHttpProxyModuleType = "HTTPProxy";
inline constexpr std::string_view kIpModuleType = "IP";
inline constexpr std::string_view kOnDemandModuleType = "OnDemand";
inline constexpr std::string_view kOpenVpnModuleType = "OpenVPN";
inline constexpr std::string_view kWireGuardModuleType = "WireGuard";

class Module {
public:
    // The module map {type, value} with the keys in that order. The value must be a map holding a
    // text "id"; anything else is a cv::TypeError.
    Module(std::string type, cv::Value value);

    // Wraps a module entry as found in a profile's "modules". A malformed entry (not a map, "type"
    // not a text, "value" not a map, "value.id" not a text) is a cv::TypeError.
    static Module fromJson(cv::Value entry);
    // The checks of fromJson, without taking the entry: the TypeError it would throw.
    static void checkEntry(const cv::Value& entry);

    const std::string& type() const { return m_type; }
    const std::string& id() const { return m_id; }
    // A copy of the module's value map.
    cv::Value value() const;
    // The module's value map without copying.
    const cv::Value& valueRef() const { return m_document->at("value"); }
    // The whole module map.
    const cv::Value& json() const { return *m_document; }

    Module withValue(cv::Value value) const;
    // The value with the key set, or removed when value is none.
    Module withValueKey(std::string_view key, std::optional<cv::Value> value) const;

private:
    Module(std::shared_ptr<const cv::Value> document, std::string type, std::string id);

    std::shared_ptr<const cv::Value> m_document;
    std::string m_type;
    std::string m_id;
};

// "HTTP Proxy" for "HTTPProxy", "On-demand" for "OnDemand", otherwise the type text itself.
std::string moduleTypeName(std::string_view type);
std::string moduleTypeName(const Module& module);

// True for the tunnel types "OpenVPN" and "WireGuard".
bool isTunnelModuleType(std::string_view type);

// A fresh upper-case version 4 UUID; profile ids are made the same way.
std::string newModuleId();

// A new module of the type with a fresh id and the type's default settings.
Module defaultModuleJson(std::string_view type);

} // namespace kestrine
