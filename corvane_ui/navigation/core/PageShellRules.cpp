/*
 * Turns rendered text into heading anchors and decides which link or fragment the page shell acts
 * on. walkBlocks collects text with its heading level, and headingAnchorIds makes ids from such
 * blocks. FragmentFollower alone keeps state between calls: follow records a fragment, and
 * scrollWithRetries goes on only while that record stands. Scrolling, frame timing and view
 * classification come in as callbacks.
 */
#include "corvane_ui/navigation/core/PageShellRules.h"

#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/navigation/core/Navigation.h"

#include "corvane_core/support/Regex.h"

#include <glib.h>

#include <map>

namespace cv::ui {

CVPageShellMode resolvePageShellMode(CVPageShellMode mode, TargetPlatform platform)
{
    if (mode == CVPageShellMode::adaptive)
        return platform == TargetPlatform::iOS || platform == TargetPlatform::macOS ? CVPageShellMode::cupertino : CVPageShellMode::material;
    return mode;
}

std::string CVFindBlock::textForm() const
{
    std::string tag = level && *level >= 1 && *level <= 6 ? "h" + std::to_string(*level) : "p";
    return "CVFindBlock(" + tag + ": " + text + ")";
}

// The order of steps matters: other characters go before runs are joined, so "Intro & Setup"
// becomes "intro  setup" and then "intro-setup". Joining first would leave "intro--setup". Text
// with nothing left, such as "!!!", gives "section".
std::string headingSlug(const std::string& text)
{
    static const Regex other("[^\\p{L}\\p{N}\\s-]", Regex::Options { .unicodeProperties = true });
    static const Regex runs("[\\s-]+", Regex::Options { .unicodeProperties = true });
    static const Regex ends("^-+|-+$");
    gchar* lower = g_utf8_strdown(text.c_str(), gssize(text.size()));
    std::string slug = lower ? lower : "";
    g_free(lower);
    slug = other.replaceAll(slug, "");
    slug = runs.replaceAll(slug, "-");
    slug = ends.replaceAll(slug, "");
    return slug.empty() ? "section" : slug;
}

std::vector<std::optional<std::string>> headingAnchorIds(const std::vector<CVFindBlock>& blocks)
{
    std::vector<std::optional<std::string>> ids;
    std::map<std::string, int> seen;
    for (const auto& block : blocks) {
        if (!block.level) {
            // Body text still gets an empty entry, so ids and blocks share the same indexes.
            ids.push_back(std::nullopt);
            continue;
        }
        std::string slug = headingSlug(block.text);
        // The count is read before it is raised: three headings "Intro" read 0, 1 and 2 and give
        // "intro", "intro-1" and "intro-2".
        int earlier = seen[slug]++;
        ids.push_back(earlier == 0 ? slug : slug + "-" + std::to_string(earlier));
    }
    return ids;
}

namespace {

bool blank(const std::string& text)
{
    return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

void walkBlocks(ViewContext& context, std::optional<int> level, const FindBlockClassifier& classify, std::vector<std::pair<ViewContext*, CVFindBlock>>& out)
{
    context.visitChildren([&](ViewContext& child) {
        FindBlockRole role = classify(child.view());
        if (role.excludesSubtree)
            return;
        // An element's own positive level replaces the inherited one, for its own paragraph as
        // well as for everything below it. Body text inside a level 2 annotation therefore carries
        // level 2.
        std::optional<int> carried = role.headingLevel > 0 ? std::optional<int>(role.headingLevel) : level;
        // The block is added before the descent, so a parent's text precedes its descendants'
        // text. The stored context pointer does not own the element.
        if (role.paragraph && !blank(*role.paragraph))
            out.push_back({ &child, CVFindBlock { *role.paragraph, carried } });
        walkBlocks(child, carried, classify, out);
    });
}

} // namespace

std::vector<std::pair<ViewContext*, CVFindBlock>> collectFindBlocksBelow(ViewContext& root, const FindBlockClassifier& classify)
{
    std::vector<std::pair<ViewContext*, CVFindBlock>> blocks;
    walkBlocks(root, std::nullopt, classify, blocks);
    return blocks;
}

std::optional<std::string> linkAtMenuAnchor(const std::optional<CVLinkPress>& press, Offset anchor)
{
    if (!press || (press->position - anchor).distance() > 4)
        return std::nullopt;
    return press->link;
}

// The flag keeps GLib from decoding the fragment during the split, so escapes are decoded once,
// below: "a%2520b" gives "a%20b", not "a b". If that decoding fails, the raw fragment is returned.
std::string uriFragment(const std::string& uri)
{
    gchar* fragment = nullptr;
    if (!g_uri_split(uri.c_str(), G_URI_FLAGS_ENCODED_FRAGMENT, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &fragment, nullptr) || !fragment) {
        g_free(fragment);
        return "";
    }
    std::string raw = fragment;
    g_free(fragment);
    gchar* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
    std::string text = decoded ? decoded : raw;
    g_free(decoded);
    return text;
}

void FragmentFollower::follow(const std::string& fragment)
{
    if (fragment.empty() || fragment.starts_with(":~:") || fragment.starts_with("/")) {
        // Forgetting the fragment also ends retries still pending for it, and lets the same
        // fragment scroll again later.
        m_last.reset();
        return;
    }
    if (m_last == fragment)
        return;
    // This has to be set before the call, because scrollWithRetries gives up when m_last differs
    // from its fragment.
    m_last = fragment;
    scrollWithRetries(fragment, kRetries);
}

// Each failed attempt books the next one for after a frame, with remaining lowered by one.
// Starting from 30, that makes at most 31 attempts. Unmounting or a newer fragment ends the chain
// at the next check. The mounted hook may be empty; the other two are called without a test.
void FragmentFollower::scrollWithRetries(const std::string& fragment, int remaining)
{
    if ((m_hooks.mounted && !m_hooks.mounted()) || m_last != fragment)
        return;
    // Both callbacks hold the bare this and may run after the follower is gone. The token expires
    // with the follower, so it is tested before any member is touched.
    std::weak_ptr<int> alive = m_alive;
    m_hooks.scrollToAnchor(fragment, [this, alive, fragment, remaining](bool found) {
        if (alive.expired() || found || remaining <= 0)
            return;
        m_hooks.afterNextFrame([this, alive, fragment, remaining] {
            if (!alive.expired())
                scrollWithRetries(fragment, remaining - 1);
        });
    });
}

std::vector<CVContextMenuItem> pageShellLinkItems(const std::string& link, std::function<void()> beforeAction)
{
    std::vector<CVContextMenuItem> items = linkContextMenuItems(link, std::move(beforeAction));
    // The entry is found by its label, so this text must stay equal to the one in
    // linkContextMenuItems.
    if (!openLinkOutsideInstalled())
        std::erase_if(items, [](const CVContextMenuItem& item) { return item.label == "Open in a new tab"; });
    return items;
}

} // namespace cv::ui
