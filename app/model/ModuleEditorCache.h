#pragma once
// The editor state of each module, kept between page builds while the module's value is the one
// its editor last committed. Controls change the state in place; every change is committed at once
// into a changed Module, which goes to the draft and rebuilds the page; the rebuild then finds the
// same state, so item keys, blank rows and text that does not parse stay as typed. A module whose
// value changed elsewhere (an import, another page, a reload) gets a fresh state.
//
// One cache per module kind, created on first use and kept for the process:
//
//     ModuleEditorCache<DnsEditorState>& dnsEditorCache()
//     {
//         static ModuleEditorCache<DnsEditorState> cache(DnsEditorState::fromValue);
//         return cache;
//     }
//
// Every cache is cleared when a draft is started, opened or reset (clearModuleEditorCaches), so
// input that was cancelled never comes back.

#include "app/model/Module.h"

#include "corvane_core/support/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrine {

// Structural equality of decoded JSON values: maps regardless of key order, lists in order, numbers
// by value (1 equals 1.0); a map never equals a list.
bool valuesDeepEqual(const cv::Value& a, const cv::Value& b);

// The keys a commit sets, in order; none removes the key from the module's value.
using ModuleValueChanges = std::vector<std::pair<std::string, std::optional<cv::Value>>>;

class ModuleEditorCacheBase {
public:
    ModuleEditorCacheBase();
    virtual ~ModuleEditorCacheBase();
    ModuleEditorCacheBase(const ModuleEditorCacheBase&) = delete;
    ModuleEditorCacheBase& operator=(const ModuleEditorCacheBase&) = delete;

    // Forgets every state.
    virtual void clear() = 0;
};

// Clears every cache of the process.
void clearModuleEditorCaches();

template<typename State>
class ModuleEditorCache : public ModuleEditorCacheBase {
public:
    // The kind's from-value function: a module's value map to a new editor state. It may throw on
    // a value of an unexpected shape; stateFor then passes the failure on and keeps the old entry.
    using Build = std::function<State(const cv::Value& value)>;

    explicit ModuleEditorCache(Build build) : m_build(std::move(build)) { }

    // The state of the module: the cached one while its source deep-equals the module's value,
    // else a new one built from the value (replacing the old entry).
    std::shared_ptr<State> stateFor(const Module& module)
    {
        cv::Value value = module.value();
        auto it = m_entries.find(module.id());
        if (it != m_entries.end() && valuesDeepEqual(it->second.source, value))
            return it->second.state;
        auto state = std::make_shared<State>(m_build(value));
        m_entries.insert_or_assign(module.id(), Entry { state, std::move(value) });
        return state;
    }

    // The module with each key of the changes set (or removed), in order; every other key,
    // "id" among them, stays. Records the state as the one of the resulting value. The caller
    // hands the result to the context's update.
    Module commit(const Module& module, std::shared_ptr<State> state, const ModuleValueChanges& changes)
    {
        Module result = module;
        for (const auto& [key, value] : changes)
            result = result.withValueKey(key, value);
        m_entries.insert_or_assign(result.id(), Entry { std::move(state), result.value() });
        return result;
    }

    void clear() override { m_entries.clear(); }
    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::shared_ptr<State> state;
        // The module value the state corresponds to.
        cv::Value source;
    };

    Build m_build;
    std::unordered_map<std::string, Entry> m_entries;
};

} // namespace kestrine
