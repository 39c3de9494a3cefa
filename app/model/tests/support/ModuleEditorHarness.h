#pragma once
// A module editor driven as its page drives it: the module lives here, every update replaces it,
// and sections() builds the editor again from the current module.

#include "app/model/FormViews.h"
#include "app/model/ModuleEditorCache.h"
#include "app/model/ModuleEditorContext.h"

#include "corvane_core/support/ViewHooks.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrine::testing {

class NullViewHooks : public cv::ViewHooks {
public:
    bool mounted() const override { return true; }
    void markNeedsBuild() override { }
    void afterFrame(std::function<void()> callback) override { callback(); }
    cv::ViewLocals& viewLocals() override { return m_locals; }

private:
    cv::ViewLocals m_locals;
};

struct ModuleEditorHarness {
    using Builder = std::function<std::vector<SectionView>(cv::ViewHooks&, const ModuleEditorContext&)>;

    ModuleEditorHarness(Module initial, Builder build) : module(std::move(initial)), builder(std::move(build)) { }

    Module module;
    Builder builder;
    int updates = 0;
    NullViewHooks hooks;

    ModuleEditorContext context()
    {
        return ModuleEditorContext { "PROFILE", module, [this](const Module& changed) {
                                        module = changed;
                                        ++updates;
                                    } };
    }
    std::vector<SectionView> sections() { return builder(hooks, context()); }

    // The form section with the key, from a fresh build.
    FormSection formSection(const std::string& key)
    {
        for (auto& section : sections()) {
            if (auto* form = std::get_if<FormSection>(&section); form && form->key == key)
                return *form;
        }
        throw std::runtime_error("no form section " + key);
    }
    EditableListSection listSection(const std::string& key)
    {
        for (auto& section : sections()) {
            if (auto* list = std::get_if<EditableListSection>(&section); list && list->key == key)
                return *list;
        }
        throw std::runtime_error("no list section " + key);
    }
    // Types into the text field with the view key (from a fresh build).
    void type(const std::string& key, const std::string& text)
    {
        for (auto& section : sections()) {
            if (auto* form = std::get_if<FormSection>(&section)) {
                for (auto& row : form->rows) {
                    if (auto* field = row.as<TextFieldRow>(); field && field->key == key) {
                        field->onChanged(text);
                        return;
                    }
                }
            }
        }
        throw std::runtime_error("no text field " + key);
    }
    // Types into the item at an index of a list section.
    void typeItem(const std::string& listKey, std::size_t index, const std::string& text)
    {
        auto list = listSection(listKey);
        FormView view = list.itemBuilder(hooks, index);
        view.as<EditableListItem>()->onChanged(text);
    }
    const cv::Value& value() const { return module.valueRef(); }
};

} // namespace kestrine::testing
