/*
 * Follows video frames from the notifier through decoding to the picture node, with a decoder that
 * holds each job until the test finishes it. This lets a test send more frames, clear the picture,
 * swap the notifier or unmount the view while a decode is pending. Setting a frame reaches the
 * decoder at once, but a finished image reaches the host's log only after pump(). The count of
 * living images shows whether the view lets go of those it no longer needs. Separate tests cover
 * the frame size check and the fitting of an image into a box.
 */
#include "TreeFixture.h"

#include "corvane_ui/kit/core/VideoFrameView.h"

#include <gmock/gmock.h>

using namespace cv::ui;
using namespace cv::ui::testing;

namespace {

// Images that count how many of them are alive.
struct CountedImage final : PictureImage {
    // The counter belongs to the decoder that makes the images, so no image may outlive that
    // decoder.
    CountedImage(int id, int* alive) : id(id), alive(alive) { ++*alive; }
    ~CountedImage() override { --*alive; }
    Size size() const override { return { 2, 2 }; }
    // This text ends up in the host's log, as in "show image 1 in picture", and is how the tests
    // tell images apart.
    std::string description() const override { return "image " + std::to_string(id); }
    int id;
    int* alive;
};

// Decodes only when the test says so; the image's id is the frame's first byte.
struct FakeDecoder final : VideoFrameDecoder {
    struct Job {
        VideoFrameRef frame;
        std::function<void(PictureImageRef)> done;
    };
    // Only queues the job and returns, so the caller always sees its decode still pending.
    void decode(VideoFrameRef frame, std::function<void(PictureImageRef)> done) override
    {
        ++decodes;
        jobs.push_back({ std::move(frame), std::move(done) });
    }
    void finishNext()
    {
        ASSERT_FALSE(jobs.empty());
        // The job is moved out and erased before its callback runs, because the callback may start
        // the next decode. That appends to jobs and could invalidate a reference into it.
        auto job = std::move(jobs.front());
        jobs.erase(jobs.begin());
        job.done(std::make_shared<CountedImage>(job.frame->pixels[0], &alive));
    }
    int decodes = 0;
    int alive = 0;
    std::vector<Job> jobs;
};

VideoFrameRef frame(int id, int width = 2, int height = 2)
{
    auto f = std::make_shared<VideoFrame>();
    f->width = width;
    f->height = height;
    // Every byte holds the id, which must therefore fit in 0 to 255. The default 2 by 2 frame has
    // 16 bytes, four for each pixel.
    f->pixels.assign(std::size_t(width) * std::size_t(height) * 4, std::uint8_t(id));
    return f;
}

class VideoFrameViewTest : public TreeTest {
protected:
    // Calling this again updates the mounted view with another notifier while the decoder stays
    // the same.
    void mountVideo(std::shared_ptr<VideoFrameNotifier> n)
    {
        mount(makeView<CVVideoFrameView>(std::move(n), BoxFit::contain, decoder));
    }
    // What the picture node was last told to show.
    std::string shown()
    {
        // Stays empty when nothing has been shown yet; otherwise the latest matching line wins.
        std::string last;
        for (auto& line : host.log())
            if (line.rfind("show ", 0) == 0)
                last = line;
        return last;
    }

    std::shared_ptr<FakeDecoder> decoder = std::make_shared<FakeDecoder>();
    std::shared_ptr<VideoFrameNotifier> notifier = std::make_shared<VideoFrameNotifier>(nullptr);
};

} // namespace

TEST(VideoFrameCheckTest, FramesThatWouldOverreadAreRefused)
{
    struct Row {
        const char* name;
        int width, height, stride;
        std::size_t bytes;
        bool sound;
    };
    // With stride 0 the rows are packed: 4 pixels of 4 bytes make 16 a row, and 3 rows need 48. A
    // stride of 20 asks for 60 instead, and one of 12 cannot hold a row of 16. Either side may be
    // 8192 at most.
    for (auto row : { Row { "exact", 4, 3, 0, 48, true }, Row { "padded rows", 4, 3, 20, 60, true },
             Row { "short buffer", 4, 3, 0, 47, false }, Row { "short for the stride", 4, 3, 20, 48, false },
             Row { "stride shorter than a row", 4, 3, 12, 48, false }, Row { "zero width", 0, 3, 0, 48, false },
             Row { "negative height", 4, -3, 0, 48, false }, Row { "8192 wide", 8192, 1, 0, 8192 * 4, true },
             Row { "8193 wide", 8193, 1, 0, 8193 * 4, false }, Row { "8193 tall", 1, 8193, 0, 8193 * 4, false } }) {
        VideoFrame f;
        f.width = row.width;
        f.height = row.height;
        f.stride = row.stride;
        f.pixels.resize(row.bytes);
        EXPECT_EQ(!videoFrameProblem(f), row.sound) << row.name;
    }
}

TEST_F(VideoFrameViewTest, TenFramesDuringOneDecodeLeadToOneMoreDecodeOfTheLast)
{
    mountVideo(notifier);
    notifier->set(frame(1));
    EXPECT_EQ(decoder->decodes, 1);
    // Only one decode runs at a time. Each new frame takes the place of the one waiting, so of
    // these ten just frame 11 is left.
    for (int id = 2; id <= 11; ++id)
        notifier->set(frame(id));
    EXPECT_EQ(decoder->decodes, 1);

    decoder->finishNext();
    // The waiting frame is handed over from within the callback, before any pump().
    EXPECT_EQ(decoder->decodes, 2);
    EXPECT_EQ(decoder->jobs.front().frame->pixels[0], 11);
    pump();
    EXPECT_EQ(shown(), "show image 1 in picture");

    decoder->finishNext();
    pump();
    EXPECT_EQ(shown(), "show image 11 in picture");
    EXPECT_EQ(decoder->decodes, 2);
    // The first image went when the second replaced it.
    EXPECT_EQ(decoder->alive, 1);
}

TEST_F(VideoFrameViewTest, NoneClearsThePictureAndALateDecodeIsDropped)
{
    mountVideo(notifier);
    notifier->set(frame(1));
    decoder->finishNext();
    pump();
    notifier->set(frame(2));
    notifier->set(frame(3));
    // Clearing drops the waiting frame 3 and also makes the pending decode of frame 2 out of date.
    notifier->set(nullptr);
    pump();
    EXPECT_EQ(shown(), "show none in picture");

    // The decode of frame 2 finishes after the none: it is let go, and frame 3 never decodes.
    decoder->finishNext();
    pump();
    EXPECT_EQ(shown(), "show none in picture");
    // Image 1 went with the clearing, and image 2 must not be kept when it arrives late.
    EXPECT_EQ(decoder->alive, 0);
    EXPECT_EQ(decoder->decodes, 2);
    EXPECT_TRUE(decoder->jobs.empty());
}

TEST_F(VideoFrameViewTest, DisposeDuringADecodeLetsTheImageGoWhenItArrives)
{
    mountVideo(notifier);
    notifier->set(frame(1));
    decoder->finishNext();
    pump();
    notifier->set(frame(2));
    // Another kind of view in the same place disposes of the video view while frame 2 is still
    // being decoded.
    root->setView(makeView<Leaf>("elsewhere"));
    pump();
    EXPECT_EQ(decoder->alive, 0);
    EXPECT_EQ(notifier->changes().listenerCount(), 0u);

    // The callback now runs after disposal; it must keep no image and start no decode.
    decoder->finishNext();
    EXPECT_EQ(decoder->alive, 0);
    EXPECT_EQ(decoder->decodes, 2);
}

TEST_F(VideoFrameViewTest, ANotifierSwapHandlesTheNewValueAtOnce)
{
    mountVideo(notifier);
    // This notifier already holds its frame and will not announce it, so the view has to read the
    // value when it is swapped in.
    auto other = std::make_shared<VideoFrameNotifier>(frame(7));
    mountVideo(other);
    EXPECT_EQ(notifier->changes().listenerCount(), 0u);
    EXPECT_EQ(other->changes().listenerCount(), 1u);
    ASSERT_EQ(decoder->decodes, 1);
    EXPECT_EQ(decoder->jobs.front().frame->pixels[0], 7);

    // The old notifier is no longer heard.
    notifier->set(frame(8));
    EXPECT_EQ(decoder->decodes, 1);
    decoder->finishNext();
    pump();
    EXPECT_EQ(shown(), "show image 7 in picture");
}

TEST_F(VideoFrameViewTest, BadFramesAreDroppedBeforeDecoding)
{
    mountVideo(notifier);
    auto shortFrame = std::make_shared<VideoFrame>(*frame(1));
    // One byte short of the 16 that a 2 by 2 frame needs.
    const_cast<VideoFrame&>(*shortFrame).pixels.resize(15);
    notifier->set(shortFrame);
    notifier->set(frame(5, 9000, 1));
    EXPECT_EQ(decoder->decodes, 0);
    // A good frame decodes straight away, which shows that the refused ones did not leave the view
    // waiting for a decode.
    notifier->set(frame(6));
    EXPECT_EQ(decoder->decodes, 1);
}

TEST(FitTest, FitsAnImageIntoABox)
{
    Rect box = Rect::fromLTWH(10, 20, 200, 100);
    Size image { 100, 100 };
    EXPECT_EQ(fitRect(BoxFit::fill, image, box), box);
    // The scale is the smaller of 200 / 100 and 100 / 100, so the image keeps its size and is
    // centred: left is 10 + (200 - 100) / 2 = 60.
    EXPECT_EQ(fitRect(BoxFit::contain, image, box), Rect::fromLTWH(60, 20, 100, 100));
    // Here the larger scale, 2, applies. The image becomes 200 high and overhangs the box evenly,
    // with its top at 20 + (100 - 200) / 2 = -30.
    EXPECT_EQ(fitRect(BoxFit::cover, image, box), Rect::fromLTWH(10, -30, 200, 200));
    EXPECT_EQ(fitRect(BoxFit::fitWidth, image, box), Rect::fromLTWH(10, -30, 200, 200));
    EXPECT_EQ(fitRect(BoxFit::fitHeight, image, box), Rect::fromLTWH(60, 20, 100, 100));
    EXPECT_EQ(fitRect(BoxFit::none, Size { 50, 50 }, box), Rect::fromLTWH(85, 45, 50, 50));
    EXPECT_EQ(fitRect(BoxFit::scaleDown, Size { 50, 50 }, box), Rect::fromLTWH(85, 45, 50, 50));
    // Too wide for the box, so it shrinks by half to 200 by 50. The smaller image above already
    // fits and is only centred, as with none.
    EXPECT_EQ(fitRect(BoxFit::scaleDown, Size { 400, 100 }, box), Rect::fromLTWH(10, 45, 200, 50));
    // An image without width must give an empty result and not one spoilt by dividing by zero.
    EXPECT_EQ(fitRect(BoxFit::contain, Size { 0, 10 }, box).width(), 0);
}
