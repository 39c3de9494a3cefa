#pragma once
// Pictures made in memory, a temporary asset root and a way to finish loads on the virtual clock
// while workers and transfers run for real.

#include "corvane_ui/kit/core/Images.h"
#include "corvane_ui/kit/core/ViewContext.h"
#include "corvane_ui/kit/gtk/ImageLoading.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace cv::ui::imagetest {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

class FakeImage final : public PictureImage {
public:
    FakeImage(double w, double h) : m_size { w, h } { }
    Size size() const override { return m_size; }

private:
    Size m_size;
};

// A PNG of that size, opaque red.
inline Bytes pngBytes(int width, int height)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0xDC2626FF);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    Bytes out(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

inline std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header declares width × height pixels (its data holds far fewer).
inline Bytes pngDeclaring(std::uint32_t width, std::uint32_t height)
{
    Bytes png = pngBytes(1, 1);
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height, big-endian; the CRC
    // covers the type and the data (13 bytes).
    auto put = [&](std::size_t at, std::uint32_t v) {
        png[at] = std::uint8_t(v >> 24);
        png[at + 1] = std::uint8_t(v >> 16);
        png[at + 2] = std::uint8_t(v >> 8);
        png[at + 3] = std::uint8_t(v);
    };
    put(16, width);
    put(20, height);
    put(29, crc32Of(png.data() + 12, 17));
    return png;
}

inline std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A context for calls that take one but read nothing of it.
class FakeContext final : public ViewContext {
public:
    bool mounted() const override { return true; }
    void markNeedsBuild() override { }
    void afterFrame(std::function<void()>) override { }
    cv::ViewLocals& viewLocals() override { throw StateError("no locals"); }
    const View& view() const override { throw StateError("no view"); }
    BuildOwner& owner() const override { throw StateError("no owner"); }
    LifetimeToken lifetime() const override { return m_token; }
    RenderNode* renderNode() const override { return nullptr; }
    void visitChildren(const std::function<void(ViewContext&)>&) const override { }
    ViewContext* parentContext() const override { return nullptr; }
    ViewStateBase* stateBase() const override { return nullptr; }
    int depth() const override { return 0; }

protected:
    const InheritedView* findScope(const std::type_info&, bool) override { return nullptr; }

private:
    std::shared_ptr<const void> m_token = std::make_shared<int>(0);
};

// A temporary asset root, the virtual clock and default load settings for each test.
class LoadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = std::filesystem::temp_directory_path() / ("cv-assets-" + std::to_string(::getpid()) + "-" + std::to_string(++s_count));
        std::filesystem::create_directories(m_root);
        m_env.emplace("CORVANE_ASSET_DIR", m_root.c_str());
        imageLoadSettings() = ImageLoadSettings {};
    }
    void TearDown() override
    {
        imageLoadSettings() = ImageLoadSettings {};
        m_env.reset();
        std::filesystem::remove_all(m_root);
    }
    std::string root() const { return m_root.string(); }
    void writeAsset(const std::string& name, const Bytes& bytes)
    {
        auto path = m_root / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Runs the loop (virtual timers due now, GLib's sources for transfers) until the task is done,
    // for at most 10 s of real time.
    template<typename T>
    void finish(Task<T>& task)
    {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!task.isDone() && std::chrono::steady_clock::now() < limit) {
            clock->runUntilIdle();
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (!task.isDone())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(task.isDone()) << "still running after 10 s";
    }
    template<typename T>
    void run(Task<T> task)
    {
        finish(task);
        task.result();
    }

    ScopedVirtualScheduler clock;

private:
    std::filesystem::path m_root;
    std::optional<ScopedEnv> m_env;
    static inline int s_count = 0;
};

} // namespace cv::ui::imagetest
