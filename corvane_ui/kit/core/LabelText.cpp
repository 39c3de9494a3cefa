#include "corvane_ui/kit/core/LabelText.h"

#include <glib.h>

#include <algorithm>

namespace cv::ui {

namespace {

constexpr const char* kZeroWidthSpace = "\xE2\x80\x8B";
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// A code point that must stay with the one before it (marks, joiners, selectors, skin tones).
bool joinsPrevious(gunichar c)
{
    switch (g_unichar_type(c)) {
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
        return true;
    default:
        break;
    }
    return c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF);
}

bool isBreakSpace(gunichar c) { return g_unichar_isspace(c) || c == 0x200B; }

struct Point {
    std::size_t byte;
    gunichar c;
};

// Whether a break may go before the point at i (not inside a character's marks or a joined sequence).
bool breakableBefore(const std::vector<Point>& points, std::size_t i) { return i > 0 && !joinsPrevious(points[i].c) && points[i - 1].c != 0x200D; }

// The first index at or after i where a break may go (at most end).
std::size_t nextBreakable(const std::vector<Point>& points, std::size_t i, std::size_t end)
{
    while (i < end && !breakableBefore(points, i))
        ++i;
    return i;
}

// The last index at or before i where a break may go (at least start).
std::size_t previousBreakable(const std::vector<Point>& points, std::size_t i, std::size_t start)
{
    while (i > start && !breakableBefore(points, i))
        --i;
    return i;
}

// Builds the shown text; with shorten false only break opportunities are added.
class Builder {
public:
    Builder(const std::string& source, bool shorten) : m_source(source), m_shorten(shorten) { }

    // False when the text needs no change (short, not UTF-8, or without a long run).
    bool build()
    {
        if (m_source.size() <= LabelText::kMaxUnbrokenRun || !g_utf8_validate(m_source.data(), gssize(m_source.size()), nullptr))
            return false;
        const char* begin = m_source.data();
        const char* end = begin + m_source.size();
        for (const char* p = begin; p < end; p = g_utf8_next_char(p))
            m_points.push_back({ std::size_t(p - begin), g_utf8_get_char(p) });
        bool anyLong = false;
        std::size_t run = 0;
        for (const Point& point : m_points) {
            run = isBreakSpace(point.c) ? 0 : run + 1;
            if (run > LabelText::kMaxUnbrokenRun) {
                anyLong = true;
                break;
            }
        }
        if (!anyLong)
            return false;
        m_shown.reserve(m_source.size() + m_source.size() / LabelText::kBreakEvery * 3);
        std::size_t runStart = 0;
        while (runStart < m_points.size()) {
            std::size_t runEnd = runStart;
            while (runEnd < m_points.size() && !isBreakSpace(m_points[runEnd].c))
                ++runEnd;
            std::size_t length = runEnd - runStart;
            if (length <= LabelText::kMaxUnbrokenRun) {
                copy(runStart, runEnd);
            } else if (!m_shorten || length <= LabelText::kMaxShownRun) {
                copyWithBreaks(runStart, runEnd);
            } else {
                std::size_t headEnd = previousBreakable(m_points, runStart + LabelText::kShownHead, runStart + 1);
                std::size_t tailStart = nextBreakable(m_points, runEnd - LabelText::kShownTail, runEnd);
                copyWithBreaks(runStart, headEnd);
                // The ellipsis stands for everything it hides: a selection that takes it copies all of it.
                m_shown += kZeroWidthSpace;
                m_sourceAt.push_back(byteAt(headEnd));
                m_shown += kEllipsis;
                m_sourceAt.push_back(byteAt(headEnd));
                m_shown += kZeroWidthSpace;
                m_sourceAt.push_back(byteAt(tailStart));
                copyWithBreaks(tailStart, runEnd);
            }
            // The break space after the run.
            if (runEnd < m_points.size())
                copy(runEnd, runEnd + 1);
            runStart = runEnd + 1;
        }
        m_sourceAt.push_back(m_source.size());
        return true;
    }

    std::string takeShown() { return std::move(m_shown); }
    std::vector<std::size_t> takeSourceAt() { return std::move(m_sourceAt); }

private:
    std::size_t byteAt(std::size_t index) const { return index < m_points.size() ? m_points[index].byte : m_source.size(); }

    void copy(std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to; ++i)
            copyPoint(i);
    }
    void copyPoint(std::size_t i)
    {
        m_shown.append(m_source, byteAt(i), byteAt(i + 1) - byteAt(i));
        m_sourceAt.push_back(byteAt(i));
    }
    void copyWithBreaks(std::size_t from, std::size_t to)
    {
        std::size_t since = 0;
        for (std::size_t i = from; i < to; ++i) {
            if (since >= LabelText::kBreakEvery && breakableBefore(m_points, i)) {
                m_shown += kZeroWidthSpace;
                m_sourceAt.push_back(byteAt(i));
                since = 0;
            }
            copyPoint(i);
            ++since;
        }
    }

    const std::string& m_source;
    bool m_shorten;
    std::vector<Point> m_points;
    std::string m_shown;
    std::vector<std::size_t> m_sourceAt;
};

} // namespace

LabelText::LabelText(std::string source) : m_source(std::move(source))
{
    Builder builder(m_source, true);
    m_changed = builder.build();
    if (m_changed) {
        m_shown = builder.takeShown();
        m_sourceAt = builder.takeSourceAt();
    }
}

std::string LabelText::sourceOf(int from, int to) const
{
    if (from > to)
        std::swap(from, to);
    from = std::max(from, 0);
    if (!m_changed) {
        const char* text = m_source.c_str();
        long length = g_utf8_strlen(text, gssize(m_source.size()));
        if (!g_utf8_validate(text, gssize(m_source.size()), nullptr))
            return m_source;
        const char* a = g_utf8_offset_to_pointer(text, std::min<long>(from, length));
        const char* b = g_utf8_offset_to_pointer(text, std::min<long>(to, length));
        return std::string(a, b);
    }
    std::size_t last = m_sourceAt.size() - 1;
    std::size_t a = m_sourceAt[std::min<std::size_t>(std::size_t(from), last)];
    std::size_t b = m_sourceAt[std::min<std::size_t>(std::size_t(to), last)];
    return m_source.substr(a, b > a ? b - a : 0);
}

std::string withBreakOpportunities(const std::string& text)
{
    Builder builder(text, false);
    return builder.build() ? builder.takeShown() : text;
}

} // namespace cv::ui
