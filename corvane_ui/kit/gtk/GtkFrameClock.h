#pragma once
// Frames from a widget's GdkFrameClock: the build phase runs in the clock's "update" phase and the
// after-frame callbacks on "after-paint". Until the widget is realised, a high-priority idle runs
// both halves; an idle that finds the widget realised by then hands the frame to its clock.

#include "corvane_ui/kit/core/FrameClock.h"

#include <gtk/gtk.h>

namespace cv::ui {

class GdkFrameClockSource final : public FrameClock {
public:
    explicit GdkFrameClockSource(GtkWidget* widget);
    ~GdkFrameClockSource() override;

    void setClient(FrameClient* client) override;
    void requestFrame() override;

private:
    static void onUpdate(GdkFrameClock* clock, gpointer self);
    static void onAfterPaint(GdkFrameClock* clock, gpointer self);
    static gboolean onIdle(gpointer self);
    void attach(GdkFrameClock* clock);
    void detach();

    GtkWidget* m_widget;
    FrameClient* m_client = nullptr;
    GdkFrameClock* m_clock = nullptr;
    gulong m_updateHandler = 0;
    gulong m_afterPaintHandler = 0;
    guint m_idle = 0;
    bool m_requested = false;
    bool m_inFrame = false;
};

} // namespace cv::ui
