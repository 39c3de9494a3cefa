#pragma once
// The about pages: links ("/settings/about"), credits ("/settings/about/credits", with the queries
// "license" and "notice") and version ("/settings/version", with the query "changelog").

#include "app/screens/settings/Credits.h"

#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/View.h"

#include <string>
#include <vector>

namespace kestrine {

// Support, Web and an untitled section of two outside links each.
class LinksPage final : public cv::ui::StatelessView {
public:
    LinksPage() = default;
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;
};

// Loads the credits once after its first frame; then the licence or notice its query names, else
// the list.
class CreditsPage final : public cv::ui::StatelessView {
public:
    explicit CreditsPage(CreditsFetchText fetchText) : m_fetchText(std::move(fetchText)) { }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    CreditsFetchText m_fetchText;
};

// One licence text: from licenseTextCache, else downloaded once after the first frame. Keyed
// "license/<name>" so that each licence has its own page state.
class LicensePage final : public cv::ui::StatelessView {
public:
    LicensePage(CreditLicense license, CreditsFetchText fetchText);
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    CreditLicense m_license;
    CreditsFetchText m_fetchText;
};

class NoticePage final : public cv::ui::StatelessView {
public:
    explicit NoticePage(CreditNotice notice) : m_notice(std::move(notice)) { }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    CreditNotice m_notice;
};

// A language's display name with its translators in a column at the end.
class TranslationRow final : public cv::ui::StatelessView {
public:
    TranslationRow(std::string language, std::vector<std::string> translators)
        : m_language(std::move(language))
        , m_translators(std::move(translators))
    {
    }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    std::string m_language;
    std::vector<std::string> m_translators;
};

// The icon, name and version, the credits sentence, "CHANGELOG" and the engine row.
class VersionPage final : public cv::ui::StatelessView {
public:
    explicit VersionPage(CreditsFetchText fetchText) : m_fetchText(std::move(fetchText)) { }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    CreditsFetchText m_fetchText;
};

// One line of the changelog.
struct ChangelogEntry {
    std::string text;
    bool operator==(const ChangelogEntry&) const = default;
};

// The changelog of the current version. There is no source of entries: the list is empty.
std::vector<ChangelogEntry> loadChangelog();

// "CHANGELOG": the entries of loadChangelog under the version, loaded after the first frame; with
// none (always, today) "No content".
class ChangelogPage final : public cv::ui::StatelessView {
public:
    explicit ChangelogPage(CreditsFetchText fetchText) : m_fetchText(std::move(fetchText)) { }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    CreditsFetchText m_fetchText;
};

// "Lumetra" with the engine's version ("…" until it is read after the first frame).
class EngineVersionRow final : public cv::ui::StatelessView {
public:
    EngineVersionRow() = default;
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;
};

// The engine library's version; a failure (the library or the controller) is the app-log warning
// "Unable to read the engine version: …" and "Unknown".
cv::Task<std::string> loadEngineVersion();

} // namespace kestrine
