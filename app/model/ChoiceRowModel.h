#pragma once
// The model behind a ChoiceRow: typed options shown through a display function.

#include "app/model/FormViews.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

template<typename T>
struct ChoiceRowModel {
    std::optional<std::string> key {};
    std::string label {};
    std::vector<T> options {};
    T selected {};
    std::function<std::string(const T& option)> display {};
    // Receives the chosen option.
    std::function<void(const T& option)> onChanged {};
};

// The option texts in order; the index of the first option equal to `selected`, or -1 (the row
// then shows no selection); choosing index i reports option i.
template<typename T>
ChoiceRow choiceRow(ChoiceRowModel<T> model)
{
    auto shared = std::make_shared<const ChoiceRowModel<T>>(std::move(model));
    ChoiceRow row;
    row.key = shared->key;
    row.label = shared->label;
    for (std::size_t i = 0; i < shared->options.size(); ++i) {
        const T& option = shared->options[i];
        row.options.push_back(shared->display ? shared->display(option) : std::string());
        if (row.selectedIndex < 0 && option == shared->selected)
            row.selectedIndex = static_cast<int>(i);
    }
    row.onSelected = [shared](int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= shared->options.size() || !shared->onChanged)
            return;
        shared->onChanged(shared->options[static_cast<std::size_t>(index)]);
    };
    return row;
}

} // namespace kestrine
