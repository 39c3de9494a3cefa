#include "app/model/FormViews.h"

#include "app/model/Localization.h"

#include "corvane_core/support/TextTrim.h"

#include <algorithm>

namespace kestrine {

namespace {

// The byte offsets at which each UTF-16 code unit of the text starts, and the end. A code point
// above U+FFFF takes two units; both start at its first byte, so a cut never splits its bytes.
// Malformed bytes count one unit each.
std::vector<std::size_t> utf16UnitOffsets(std::string_view text)
{
    std::vector<std::size_t> offsets;
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        if (i + length > text.size())
            length = 1;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                length = 1;
                break;
            }
        }
        offsets.push_back(i);
        if (length == 4)
            offsets.push_back(i);
        i += length;
    }
    offsets.push_back(text.size());
    return offsets;
}

} // namespace

std::string ChoiceRow::selectedText() const
{
    if (selectedIndex < 0 || static_cast<std::size_t>(selectedIndex) >= options.size())
        return {};
    return options[static_cast<std::size_t>(selectedIndex)];
}

ValueRow SummaryRow::toValueRow() const
{
    ValueRow row;
    row.key = key;
    row.label = label;
    row.subtitle = error;
    row.subtitleIsError = error.has_value();
    std::optional<std::string> shown = listEditor ? listEntriesSummary(value) : std::optional<std::string>(value);
    if (shown && !shown->empty())
        row.detail = shortenMiddle(*shown);
    row.onTap = onTap;
    row.chevron = true;
    row.monospace = !listEditor;
    row.description = description;
    return row;
}

std::string shortenMiddle(std::string_view text)
{
    auto offsets = utf16UnitOffsets(text);
    std::size_t units = offsets.size() - 1;
    if (units <= 24)
        return std::string(text);
    // A surrogate pair cut in half keeps its whole character on that side.
    std::size_t headEnd = offsets[11];
    if (offsets[11] == offsets[10])
        headEnd = offsets[12];
    std::size_t tailStart = offsets[units - 11];
    return std::string(text.substr(0, headEnd)) + "\u2026" + std::string(text.substr(tailStart));
}

std::optional<std::string> entriesCountText(std::size_t count)
{
    if (count == 0)
        return std::nullopt;
    if (count == 1)
        return localize("global.nouns.entries_one");
    return localize("global.nouns.entries_n", { count });
}

std::optional<std::string> listEntriesSummary(std::string_view text)
{
    text = cv::trimText(text);
    if (text.empty())
        return std::nullopt;
    return entriesCountText(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
}

std::string emptyTextClosure()
{
    return {};
}

} // namespace kestrine
