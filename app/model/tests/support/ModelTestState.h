#pragma once
// A clean app model for one test: an empty registry and a fresh state container, an in-memory
// document store, a fixed app-log clock and a captured console; everything is restored after.

#include "app/model/AppGlobals.h"
#include "app/model/AppLog.h"
#include "app/model/DocumentStore.h"
#include "app/model/StateContainer.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrine::testing {

class ModelTestState {
public:
    ModelTestState()
        : store(std::make_shared<MemoryDocumentStore>())
    {
        appGlobals().resetForTesting();
        setGlobalStateContainerForTesting(nullptr);
        setDocumentStore(store);
        setAppLogConsole([this](const std::string& line) { consoleLines.push_back(line); });
    }
    ~ModelTestState()
    {
        setAppLogConsole({});
        setAppLogClock({});
        setDocumentStore(nullptr);
        setGlobalStateContainerForTesting(nullptr);
        appGlobals().resetForTesting();
    }
    ModelTestState(const ModelTestState&) = delete;
    ModelTestState& operator=(const ModelTestState&) = delete;

    std::shared_ptr<MemoryDocumentStore> store;
    std::vector<std::string> consoleLines;
};

} // namespace kestrine::testing
