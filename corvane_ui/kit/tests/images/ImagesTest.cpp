// Image descriptions, the variant and asset rules, the image cache and the loaders, without a display.

#include "corvane_ui/kit/tests/images/ImageFixtures.h"

#include "corvane_ui/kit/core/Images.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/ImageLoading.h"

#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/Value.h"

#include "LoopbackServer.h"

#include <gtest/gtest.h>

using namespace cv;
using namespace cv::ui;
using namespace cv::ui::imagetest;

// Checks the image code from pure address rules up to real loads. The ImageRules tests call the
// functions directly with options built in place, the cache test passes in its own loader so that
// it decides when a load ends, and the ImageLoads tests read from a temporary asset root, an
// in-memory storage or a loopback server. Loads come back as tasks, so a test has to run the loop
// or advance the virtual clock before it reads a result. Settings, environment, error hook and
// shared cache are process-wide and are put back by the fixture or by the test that changes them.
TEST(ImageRules, TextForms)
{
    EXPECT_EQ(kImageSourceNames.print(CVImageSource::network), "CVImageSource.network");
    EXPECT_EQ((CVImage { CVImageSource::asset, "a.png" }).text(), "CVImage(asset: a.png)");
    CVStoredImage stored { "photos/1.png" };
    EXPECT_EQ(stored.text(), "CVStoredImage(photos/1.png)");
    EXPECT_EQ(stored.loadLabel(), "CV.FileStorage:photos/1.png");
    EXPECT_EQ(stored, (CVStoredImage { "photos/1.png" }));
    // Equal values have to hash equally for use as a key in unordered containers. Hashes of
    // different names are not compared, because a collision is allowed.
    EXPECT_EQ(std::hash<CVStoredImage>()(stored), std::hash<CVStoredImage>()(CVStoredImage { "photos/1.png" }));
    EXPECT_NE(stored, (CVStoredImage { "photos/2.png" }));
    // The whole text is compared, so the order of the keys counts as well as each default. A width
    // added to the list or a new option has to be added here too.
    EXPECT_EQ(dumpValue(CVImageOptions::instance().toMap()),
        R"({"widths":[16,32,48,64,96,128,256,384,640,750,828,1080,1200,1920,2048,3840],"quality":75,"remoteHosts":[],"endpoint":false,"assetWidths":{}})");
}

TEST(ImageRules, WithTheDefaultOptionsEveryImageUsesThePlainProvider)
{
    const auto& options = CVImageOptions::instance();
    // The defaults have no endpoint and no recorded asset widths, which leaves nothing to build a
    // variant address from.
    EXPECT_FALSE(options.allowsVariants());
    struct Case {
        CVImage image;
        CVImageProvider plain;
    };
    const Case cases[] = {
        { { CVImageSource::network, "https://img.cdn.test/a.png" }, { ImageProviderKind::network, "https://img.cdn.test/a.png" } },
        { { CVImageSource::asset, "icons/a.png" }, { ImageProviderKind::asset, "icons/a.png" } },
        { { CVImageSource::file, "/tmp/a.png" }, { ImageProviderKind::file, "/tmp/a.png" } },
        { { CVImageSource::stored, "k" }, { ImageProviderKind::stored, "k" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image.text());
        EXPECT_EQ(plainImageProvider(c.image), c.plain);
        // A huge target does not matter: nothing is measured.
        EXPECT_EQ(imageViewProvider(c.image, options, 5000), c.plain);
    }
}

TEST(ImageRules, WidthBucketsAndVariantAddresses)
{
    CVImageOptions options;
    // The bucket is the smallest listed width that is not below the target: 1000 lies between 828
    // and 1080 and gives 1080. A target above the whole list gets the largest entry, so 5000 gives
    // 3840.
    EXPECT_EQ(imageWidthBucket(500 * 2, options.widths), 1080);
    EXPECT_EQ(imageWidthBucket(5000, options.widths), 3840);
    // An empty list offers no bucket, so the target itself is rounded up to a whole pixel.
    EXPECT_EQ(imageWidthBucket(500.2, {}), 501);
    EXPECT_EQ(imageWidthBucket(16, options.widths), 16);

    // The key carries the "assets/" prefix, while the CVImage further down names the same asset
    // without it. A bucket has to be smaller than the recorded 1200 to get an address: 640 does,
    // 1200 and 1920 do not.
    options.assetWidths["assets/hero.png"] = 1200;
    EXPECT_EQ(optimizedImageAddress("assets/hero.png", 640, options), "assets/_corvane/img/640/assets/hero.png");
    EXPECT_EQ(optimizedImageAddress("assets/hero.png", 1920, options), std::nullopt);
    EXPECT_EQ(optimizedImageAddress("assets/hero.png", 1200, options), std::nullopt) << "only a smaller bucket";
    CVImage hero { CVImageSource::asset, "hero.png" };
    // A target of 600 falls into bucket 640, which is below 1200. The provider kind changes from
    // asset to network, because the variant is named by an address and no longer by an asset name.
    EXPECT_EQ(imageViewProvider(hero, options, 600), (CVImageProvider { ImageProviderKind::network, "assets/_corvane/img/640/assets/hero.png" }));
    EXPECT_EQ(imageViewProvider(hero, options, 1500), plainImageProvider(hero)) << "bucket 1920 loads plainly";

    CVImageOptions endpoint;
    endpoint.endpoint = true;
    endpoint.remoteHosts = { "*.cdn.test" };
    // The source goes into the query encoded, with "/" as %2F and the space as "+". The last two
    // parameters are the bucket and the default quality of 75.
    EXPECT_EQ(optimizedImageAddress("assets/a b.png", 640, endpoint), "_corvane/image?src=assets%2Fa+b.png&w=640&q=75");
    // The endpoint does not loosen the path rules: a parent segment is refused here just as in
    // isOptimizableAssetPath.
    EXPECT_EQ(optimizedImageAddress("assets/a/../b.png", 640, endpoint), std::nullopt);
    EXPECT_EQ(optimizedImageAddress("https://img.cdn.test/x.png", 64, endpoint), "_corvane/image?src=https%3A%2F%2Fimg.cdn.test%2Fx.png&w=64&q=75");
    EXPECT_EQ(optimizedImageAddress("HTTPS://x.test/x.png", 64, endpoint), std::nullopt) << "a remote host not listed";
    EXPECT_EQ(optimizedImageAddress("https://img.cdn.test/x.png", 64, CVImageOptions {}), std::nullopt) << "no endpoint";
}

TEST(ImageRules, OptimizableAssetPathsAndRemoteHosts)
{
    // The accepted rows show that the extension is compared without case and that subdirectories
    // are fine. The others cover dot segments, an empty segment, query, fragment, percent sign,
    // backslash, colon, leading slash, a missing extension or base name, and a file type outside
    // the list.
    const std::pair<const char*, bool> paths[] = {
        { "assets/b.PNG", true },
        { "assets/a/b.webp", true },
        { "assets/a/../b.png", false },
        { "assets/./b.png", false },
        { "assets//b.png", false },
        { "assets/b.PNG?x", false },
        { "assets/b.png#f", false },
        { "assets/b%20.png", false },
        { "assets\\b.png", false },
        { "c:b.png", false },
        { "/assets/b.png", false },
        { "assets/b", false },
        { "assets/.png", false },
        { "assets/b.svg", false },
        { "", false },
    };
    for (auto [path, accepted] : paths)
        EXPECT_EQ(isOptimizableAssetPath(path), accepted) << path;
    // The path has 1 + 2048 + 4 = 2053 characters.
    EXPECT_FALSE(isOptimizableAssetPath("a" + std::string(2048, 'b') + ".png")) << "longer than 2048";
    // The explicit length of 13 (8 + 1 + 4) keeps the zero byte and the extension behind it.
    // Without it the string would end at "assets/b" and only repeat the row with no extension.
    EXPECT_FALSE(isOptimizableAssetPath(std::string("assets/b\0.png", 13)));

    const std::vector<std::string> patterns { "*.cdn.test", "Exact.Test" };
    // A "*." pattern needs at least one label in front of the dot, so "cdn.test" and "xcdn.test"
    // fail while "a.b.cdn.test" passes. A plain pattern matches that one host without regard to
    // case and does not cover its subdomains.
    const std::pair<const char*, bool> hosts[] = {
        { "img.cdn.test", true }, { "IMG.CDN.TEST", true }, { "a.b.cdn.test", true }, { "cdn.test", false },
        { "x.test", false }, { "xcdn.test", false }, { "exact.test", true }, { "sub.exact.test", false },
    };
    for (auto [host, accepted] : hosts)
        EXPECT_EQ(isAllowedRemoteHost(host, patterns), accepted) << host;
}

TEST(ImageRules, ResolveAssetImageAndSchemes)
{
    // A density directory directly before the file name is dropped, so "3x" and "2.0x" vanish
    // while "x3" stays as an ordinary directory. References to generated variants and to paths
    // outside "assets/" keep their full text and become network providers.
    const std::pair<const char*, CVImageProvider> cases[] = {
        { "/assets/icons/3x/a.png", { ImageProviderKind::asset, "icons/a.png" } },
        { "assets/images/2.0x/logo.png", { ImageProviderKind::asset, "images/logo.png" } },
        { "assets/3x/a.png", { ImageProviderKind::asset, "a.png" } },
        { "assets/x3/a.png", { ImageProviderKind::asset, "x3/a.png" } },
        { "assets/_corvane/img/640/a.png", { ImageProviderKind::network, "assets/_corvane/img/640/a.png" } },
        { "/photos/a.png", { ImageProviderKind::network, "/photos/a.png" } },
        { "https://x.test/a.png", { ImageProviderKind::network, "https://x.test/a.png" } },
    };
    for (const auto& [reference, provider] : cases)
        EXPECT_EQ(resolveAssetImage(reference), provider) << reference;
    EXPECT_TRUE(hasUriScheme("https://x.test"));
    EXPECT_TRUE(hasUriScheme("mailto:a@b.test"));
    EXPECT_FALSE(hasUriScheme("/profiles/42"));
    // The colon comes after a slash and a question mark, so it cannot end a scheme.
    EXPECT_FALSE(hasUriScheme("profiles/42?a=b:c"));
}

TEST(ImageRules, AssetRootAndContainedNames)
{
    // Two guards on the same variable nest: they are destroyed in reverse order, so the second
    // puts back the empty value and the first then restores what was there before the test.
    ScopedEnv unset("CORVANE_ASSET_DIR", "");
    EXPECT_TRUE(assetRoot().ends_with("/assets")) << "an empty value counts as unset: " << assetRoot();
    ScopedEnv set("CORVANE_ASSET_DIR", "/opt/assets");
    EXPECT_EQ(assetRoot(), "/opt/assets");
    EXPECT_EQ(assetFilePath("icons/a.png"), "/opt/assets/icons/a.png");
    // Absolute names, parent segments, empty segments, the empty name and backslashes give no path
    // at all, so a caller has to handle nullopt before opening a file.
    for (const char* bad : { "/etc/passwd", "../a.png", "icons/../../a.png", "icons//a.png", "", "a\\b.png" })
        EXPECT_EQ(assetFilePath(bad), std::nullopt) << bad;
}

// The cache -------------------------------------------------------------------------------------

TEST(ImageCacheTest, TheByteCapEvictsTheLeastRecentlyUsedAndEqualProvidersShareOneLoad)
{
    ScopedVirtualScheduler clock;
    // Room for exactly three pictures of 100 × 100 at 4 bytes a pixel, 120000 bytes, so a fourth
    // has to push one out.
    ImageCache cache(3 * 100 * 100 * 4);
    auto provider = [](const std::string& name) { return CVImageProvider { ImageProviderKind::asset, name }; };
    int loads = 0;
    // The gate holds the first load open, so the second request arrives while it is still pending.
    // With a loader that finished at once the test would show a cache hit and not a shared load.
    Completer<PictureImageRef> gate;
    auto gated = [&](const CVImageProvider&) -> Task<PictureImageRef> {
        ++loads;
        return gate.task();
    };
    auto first = cache.load(provider("a"), gated);
    auto second = cache.load(provider("a"), gated);
    EXPECT_EQ(loads, 1) << "one load for equal providers";
    EXPECT_EQ(cache.pendingLoads(), 1u);
    gate.complete(std::make_shared<FakeImage>(100, 100));
    // The loop has to run before the results are read, so that both waiting loads can finish.
    clock->runUntilIdle();
    ASSERT_TRUE(first.isDone() && second.isDone());
    EXPECT_EQ(first.result(), second.result()) << "one shared picture";
    EXPECT_EQ(cache.pendingLoads(), 0u);

    cache.insert(provider("b"), std::make_shared<FakeImage>(100, 100));
    cache.insert(provider("c"), std::make_shared<FakeImage>(100, 100));
    EXPECT_EQ(cache.bytes(), 3u * 40000);
    // A lookup counts as a use. The order from oldest to newest was a, b, c and is now b, c, a,
    // which is why inserting d removes b.
    EXPECT_TRUE(cache.find(provider("a"))) << "a is now the most recent";
    cache.insert(provider("d"), std::make_shared<FakeImage>(100, 100));
    EXPECT_FALSE(cache.find(provider("b"))) << "the least recently used went";
    EXPECT_TRUE(cache.find(provider("a")));
    EXPECT_LE(cache.bytes(), cache.maxBytes());

    // A failed load is not kept: the next load tries again.
    auto failing = [&](const CVImageProvider&) -> Task<PictureImageRef> {
        ++loads;
        throw StateError("no picture");
        // This line is not reached, but it makes the lambda a coroutine. The exception therefore
        // ends up in the task and appears at result(), and does not escape from the call to the
        // loader.
        co_return nullptr;
    };
    loads = 0;
    auto failed = cache.load(provider("x"), failing);
    clock->runUntilIdle();
    EXPECT_THROW(failed.result(), StateError);
    auto again = cache.load(provider("x"), failing);
    clock->runUntilIdle();
    // Had the failure been cached, the second call would have returned it without running the
    // loader and the count would have stayed at 1.
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(cache.pendingLoads(), 0u);
}

// The loaders ----------------------------------------------------------------------------------

class ImageLoads : public LoadFixture { };

TEST_F(ImageLoads, DecodingChecksThePixelCapBeforeDecoding)
{
    auto image = decodeImageBytes(pngBytes(3, 2), 64'000'000);
    EXPECT_EQ(image->size(), (Size { 3, 2 }));
    // The data describes a single pixel and only the header claims 9000 × 9000 = 81,000,000, so
    // the declared size has to be compared with the cap of 64,000,000.
    EXPECT_THROW(decodeImageBytes(pngDeclaring(9000, 9000), 64'000'000), FormatError) << "81 megapixels";
    EXPECT_THROW(decodeImageBytes(Bytes { 'n', 'o', 'p', 'e' }, 64'000'000), FormatError);
}

TEST_F(ImageLoads, SourcesOnTheDesktop)
{
    writeAsset("icons/a.png", pngBytes(4, 4));
    writeAsset("_corvane/img/640/hero.png", pngBytes(6, 3));
    auto storage = std::make_shared<CVFileStorage>(std::make_shared<CVMemoryStorageBackend>());
    // The loaders find the storage through these global settings. TearDown resets them, which also
    // drops this reference.
    imageLoadSettings().storage = storage;
    Bytes stored = pngBytes(2, 5);
    // The write has to be complete before the table is loaded. run also rethrows a failed write
    // here, where the cause is visible.
    run(storage->write("photos/me.png", stored));

    struct Case {
        CVImageProvider provider;
        std::optional<Size> size; // none: the load fails
    };
    const Case cases[] = {
        { resolveAssetImage("/assets/icons/3x/a.png"), Size { 4, 4 } },
        { { ImageProviderKind::network, "assets/_corvane/img/640/hero.png" }, Size { 6, 3 } },
        { { ImageProviderKind::network, "/assets/_corvane/img/640/hero.png" }, Size { 6, 3 } },
        { { ImageProviderKind::file, root() + "/icons/a.png" }, Size { 4, 4 } },
        { CVImageProvider::stored(CVStoredImage { "photos/me.png" }), Size { 2, 5 } },
        { CVImageProvider::stored(CVStoredImage { "photos/missing.png" }), std::nullopt },
        { { ImageProviderKind::asset, "icons/missing.png" }, std::nullopt },
        { { ImageProviderKind::asset, "../outside.png" }, std::nullopt },
        { { ImageProviderKind::network, "assets/_corvane/img/../../outside.png" }, std::nullopt },
        { { ImageProviderKind::network, "images/a.png" }, std::nullopt },
        { { ImageProviderKind::network, "file://" + root() + "/icons/a.png" }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider.text());
        auto task = loadImageUncached(c.provider);
        finish(task);
        if (c.size) {
            // The assertion leaves the test on a failed load, before the next line dereferences
            // the result.
            ASSERT_NO_THROW(task.result());
            EXPECT_EQ(task.result()->size(), *c.size);
        } else {
            EXPECT_ANY_THROW(task.result());
        }
    }
}

TEST_F(ImageLoads, NetworkPicturesOverHttpWithinTheCaps)
{
    cv::test::LoopbackServer server;
    server.answer("/a.png", { 200, asText(pngBytes(5, 5)) });
    // One byte more than the body size cap.
    server.answer("/big.png", { 200, std::string(imageLoadSettings().maxBytes + 1, 'x') });
    server.answer("/huge.png", { 200, asText(pngDeclaring(9000, 9000)) });
    // The target of this redirect is written below and does exist, so the expected failure cannot
    // come from a missing file.
    server.answer("/to-file", { 302, "", { { "Location", "file://" + root() + "/x.png" } } });
    server.answer("/redirect", { 302, "", { { "Location", server.baseUrl() + "/a.png" } } });
    server.answer("/missing.png", { 404, "" });
    writeAsset("x.png", pngBytes(1, 1));

    const std::pair<const char*, bool> cases[] = {
        { "/a.png", true }, { "/redirect", true }, { "/big.png", false }, { "/huge.png", false }, { "/to-file", false }, { "/missing.png", false },
    };
    for (auto [path, loads] : cases) {
        SCOPED_TRACE(path);
        auto task = loadImageUncached({ ImageProviderKind::network, server.baseUrl() + path });
        finish(task);
        // Both rows that load end at the same 5 × 5 picture, one of them through the redirect.
        if (loads)
            EXPECT_EQ(task.result()->size(), (Size { 5, 5 }));
        else
            EXPECT_ANY_THROW(task.result());
    }

    std::size_t before = server.requests().size();
    auto relative = loadImageUncached({ ImageProviderKind::network, "a.png" });
    finish(relative);
    EXPECT_ANY_THROW(relative.result());
    EXPECT_EQ(server.requests().size(), before) << "a relative reference makes no request";
}

TEST_F(ImageLoads, ASilentServerTimesOutOnTheVirtualClock)
{
    cv::test::LoopbackServer server;
    server.answer("/silent.png", { .silent = true });
    auto task = loadImageUncached({ ImageProviderKind::network, server.baseUrl() + "/silent.png" });
    // The transfer runs in real time while the timeout sits on the virtual clock. Waiting here
    // makes sure that the request is under way before the time moves.
    ASSERT_TRUE(server.waitForRequests(1));
    // Stopping 1 ms short and then adding that millisecond pins the limit from both sides.
    clock->advance(imageLoadSettings().timeout - std::chrono::milliseconds(1));
    EXPECT_FALSE(task.isDone());
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(task.isDone());
    EXPECT_THROW(task.result(), TimeoutError);
}

TEST_F(ImageLoads, APrecacheFailureIsReportedNotThrown)
{
    std::vector<std::string> reports;
    // The hook is process-wide and captures a local vector by reference, so the previous one has
    // to be back before this test returns.
    auto previous = setToolkitErrorHook([&](const ToolkitErrorDetails& d) { reports.push_back(d.context); });
    writeAsset("icons/ok.png", pngBytes(2, 2));
    // A picture left over from an earlier test would make the lookup below succeed without a load.
    ImageCache::instance().clear();
    FakeContext context;
    auto ok = precacheImageReference(context, "/assets/icons/2x/ok.png");
    finish(ok);
    EXPECT_NO_THROW(ok.result());
    EXPECT_TRUE(ImageCache::instance().find({ ImageProviderKind::asset, "icons/ok.png" })) << "now in the cache";
    auto failed = precacheImageReference(context, "/assets/icons/nothing.png");
    finish(failed);
    EXPECT_NO_THROW(failed.result());
    // The report names the reference as the caller wrote it, not the resolved asset. A single
    // entry also shows that the successful load reported nothing.
    EXPECT_EQ(reports, (std::vector<std::string> { "precaching /assets/icons/nothing.png" }));
    setToolkitErrorHook(std::move(previous));
    ImageCache::instance().clear();
}
