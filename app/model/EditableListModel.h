#pragma once
// The model behind an EditableListSection: a list of KeyedItems that the section never changes in
// place. Adding, removing and editing each report the whole new list through onChanged; the
// builder stores it in its editor state and commits.
//
//     sections.push_back(editableListSection(EditableListModel<std::string> {
//         .key = "proxy/bypass", .title = …, .addLabel = …, .items = state->bypass,
//         .itemBuilder = [](cv::ViewHooks&, const KeyedItem<std::string>& item, auto setValue) -> FormView {
//             return EditableListItem { .key = "proxy/bypass/" + std::to_string(item.key), .text = item.value,
//                 .onChanged = setValue, … };
//         },
//         .isEmpty = [](const std::string& text) { return text.empty(); },
//         .newValue = emptyTextClosure,
//         .onChanged = [state, ctx](std::vector<KeyedItem<std::string>> items) { state->bypass = std::move(items); … },
//     }));

#include "app/model/FormViews.h"
#include "app/model/KeyedItem.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/ViewHooks.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

template<typename T>
struct EditableListModel {
    // Stable view key of the section ("onDemand/ssids", "proxy/bypass").
    std::string key {};
    std::string title {};
    std::optional<std::string> footer {};
    std::string addLabel {};
    std::vector<KeyedItem<T>> items {};
    // The view of one item; the callback replaces the item's value (keeping its key).
    std::function<FormView(cv::ViewHooks& context, const KeyedItem<T>& item, std::function<void(const T&)> setValue)> itemBuilder {};
    // Another item may be added only when the list is empty or its last value is not empty.
    std::function<bool(const T& value)> isEmpty {};
    // The value of a freshly added item.
    std::function<T()> newValue {};
    // Receives the new list after any change.
    std::function<void(std::vector<KeyedItem<T>> items)> onChanged {};
};

template<typename T>
EditableListSection editableListSection(EditableListModel<T> model)
{
    auto shared = std::make_shared<const EditableListModel<T>>(std::move(model));
    const auto& items = shared->items;

    EditableListSection section;
    section.key = shared->key;
    section.title = shared->title;
    section.footer = shared->footer;
    section.addLabel = shared->addLabel;
    for (const auto& item : items)
        section.itemKeys.push_back(item.key);

    if (items.empty() || !shared->isEmpty || !shared->isEmpty(items.back().value)) {
        section.onAdd = [shared] {
            auto next = shared->items;
            next.push_back(KeyedItem<T>::make(shared->newValue ? shared->newValue() : T {}));
            if (shared->onChanged)
                shared->onChanged(std::move(next));
        };
    }

    section.onRemove = [shared](std::size_t index) {
        if (index >= shared->items.size())
            return;
        std::int64_t removed = shared->items[index].key;
        std::vector<KeyedItem<T>> next;
        for (const auto& item : shared->items) {
            if (item.key != removed)
                next.push_back(item);
        }
        if (shared->onChanged)
            shared->onChanged(std::move(next));
    };

    section.itemBuilder = [shared](cv::ViewHooks& context, std::size_t index) -> FormView {
        if (index >= shared->items.size())
            throw cv::ArgumentError("No item at this index of " + shared->key, "index", std::to_string(index));
        const KeyedItem<T>& item = shared->items[index];
        std::int64_t key = item.key;
        auto setValue = [shared, key](const T& value) {
            auto next = shared->items;
            for (auto& entry : next) {
                if (entry.key == key)
                    entry = entry.withValue(value);
            }
            if (shared->onChanged)
                shared->onChanged(std::move(next));
        };
        return shared->itemBuilder(context, item, setValue);
    };
    return section;
}

} // namespace kestrine
