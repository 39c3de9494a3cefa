#pragma once
// What a label lays out for a text from data, and how its selection maps back to that text.
//
// Pango lays out a run without a break opportunity in time quadratic in its length, and GTK's label
// measures its narrowest width by breaking the text at every character. So the laid-out text gets a
// zero-width space every kBreakEvery code points of a run longer than kMaxUnbrokenRun (never inside
// a character's marks or a joined sequence), and a run longer than kMaxShownRun shows its first and
// last code points around an ellipsis. What is copied is always the text itself: a selection of the
// laid-out text maps back to the bytes of the text it shows (an ellipsis stands for all it hides).

#include <cstddef>
#include <string>
#include <vector>

namespace cv::ui {

class LabelText {
public:
    static constexpr std::size_t kMaxUnbrokenRun = 64;
    static constexpr std::size_t kBreakEvery = 32;
    static constexpr std::size_t kMaxShownRun = 1024;
    static constexpr std::size_t kShownHead = 768;
    static constexpr std::size_t kShownTail = 192;

    explicit LabelText(std::string source);

    const std::string& source() const { return m_source; }
    // The text to lay out; the source itself when nothing was changed.
    const std::string& shown() const { return m_changed ? m_shown : m_source; }
    bool changed() const { return m_changed; }
    // The part of the source behind the shown characters [from, to) (code point offsets of shown()).
    std::string sourceOf(int from, int to) const;

private:
    std::string m_source;
    std::string m_shown;
    bool m_changed = false;
    // The source byte offset at each shown code point, and one past the last.
    std::vector<std::size_t> m_sourceAt;
};

// The text with the break opportunities only (no run shortened), for renderers that keep the text.
std::string withBreakOpportunities(const std::string& text);

} // namespace cv::ui
