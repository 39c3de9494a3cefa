#pragma once
// CVBoxStyle: the immutable style record of CVBox and CVText. A style is a cheap value: copies
// share one immutable record.

#include <memory>

namespace cv::ui {

class CVBoxStyle {
public:
    // Every field at its default (one shared record).
    CVBoxStyle();

    struct Fields;
    const Fields& fields() const { return *m_fields; }

private:
    std::shared_ptr<const Fields> m_fields;
};

struct CVBoxStyle::Fields { };

} // namespace cv::ui
