#pragma once
// The page of "/open?path=…": a file handed to the app at launch, imported only once "Import" is
// pressed.

#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/navigation/core/CVLocation.h"

#include <map>
#include <optional>
#include <string>

namespace kestrine {

// "/" when the "path" parameter is missing, empty or not absolute; else none.
std::optional<std::string> redirectOpenFile(const std::map<std::string, std::string>& query);

// The last segment of the path, and the folder before it ("/" for a file at the root).
std::string openFileName(const std::string& path);
std::string openFileFolder(const std::string& path);

// "Import" with the file's name and folder and the buttons Import and Cancel; after an import the
// result ("Imported 1 profiles.") or the failure in the error colour, with one "OK" that leaves.
class OpenFilePage final : public cv::ui::StatelessView {
public:
    explicit OpenFilePage(std::string path);
    const std::string& path() const { return m_path; }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    std::string m_path;
};

} // namespace kestrine
