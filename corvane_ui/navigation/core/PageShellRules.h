#pragma once
// The page shell's rules without a display: its options and modes, the text blocks of a rendered
// page and their heading anchors, the link under a context menu's anchor, and the following of
// URL fragments with retries.

#include "corvane_ui/kit/core/Geometry.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/navigation/core/PageShellScope.h"

#include "corvane_core/support/TextForms.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cv::ui {

class View;
class ViewContext;

enum class CVPageShellMode { adaptive, material, cupertino };

inline constexpr EnumTable<CVPageShellMode, 3> kPageShellModeNames { "CVPageShellMode",
    { { { CVPageShellMode::adaptive, "adaptive" }, { CVPageShellMode::material, "material" }, { CVPageShellMode::cupertino, "cupertino" } } } };

// Material or cupertino: cupertino when asked for, or when adaptive on iOS and macOS.
CVPageShellMode resolvePageShellMode(CVPageShellMode mode, TargetPlatform platform);

// Compared by value. The switches are carried; every page passes the defaults.
struct CVPageShellOptions {
    std::optional<std::string> title;
    CVPageShellMode mode = CVPageShellMode::adaptive;
    bool selectableText = true;
    bool showsTitle = false;
    bool keyboardScrolling = true;
    bool resizesForKeyboard = false;
    bool hardwareKeyFocus = true;
    bool headingAnchors = true;
    bool frameworkScrollbars = true;
    bool operator==(const CVPageShellOptions&) const = default;
};

// One block of rendered page text.
struct CVFindBlock {
    std::string text;
    std::optional<int> level;
    bool operator==(const CVFindBlock&) const = default;
    // "CVFindBlock(h3: Intro)"; "p" for body text and levels outside 1 to 6.
    std::string textForm() const;
};

std::string headingSlug(const std::string& text);
// One entry per block: the heading's slug, made unique with "-1", "-2", …; none for body text.
std::vector<std::optional<std::string>> headingAnchorIds(const std::vector<CVFindBlock>& blocks);

// How the walk sees one element's view.
struct FindBlockRole {
    // The plain text of a text paragraph.
    std::optional<std::string> paragraph;
    // A positive heading level of a semantics annotation.
    int headingLevel = 0;
    // The view leaves its subtree out of semantics.
    bool excludesSubtree = false;
};
using FindBlockClassifier = std::function<FindBlockRole(const View&)>;

// The text blocks below the context, depth first, children in order, each carrying the level of the
// nearest enclosing heading annotation; excluded subtrees are skipped and blank texts left out.
std::vector<std::pair<ViewContext*, CVFindBlock>> collectFindBlocksBelow(ViewContext& root, const FindBlockClassifier& classify);

// The link of the last secondary press when it lies within 4 px (included) of the anchor.
std::optional<std::string> linkAtMenuAnchor(const std::optional<CVLinkPress>& press, Offset anchor);

// The fragment of a location or URI with percent-escapes decoded ("+" stays); empty without one.
std::string uriFragment(const std::string& uri);

// The shell's memory of the fragment it acted on.
class FragmentFollower {
public:
    struct Hooks {
        // Scrolls to the anchor and reports whether one was found.
        std::function<void(const std::string& fragment, std::function<void(bool found)> done)> scrollToAnchor;
        // Runs the callback after the next frame, and asks for that frame.
        std::function<void(std::function<void()>)> afterNextFrame;
        std::function<bool()> mounted;
    };
    static constexpr int kRetries = 30;

    explicit FragmentFollower(Hooks hooks) : m_hooks(std::move(hooks)) { }
    // A new location of the current page: empty fragments, text directives (":~:") and routes
    // ("/…") forget the remembered one; the remembered one again does nothing; another one is
    // remembered and scrolled to with retries.
    void follow(const std::string& fragment);
    const std::optional<std::string>& lastFragment() const { return m_last; }
    // One attempt, then one per frame while it fails, at most `remaining` more.
    void scrollWithRetries(const std::string& fragment, int remaining);

private:
    Hooks m_hooks;
    std::optional<std::string> m_last;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// "Open in a new tab" is left out while openLinkOutside is the empty callback.
std::vector<CVContextMenuItem> pageShellLinkItems(const std::string& link, std::function<void()> beforeAction);

} // namespace cv::ui
