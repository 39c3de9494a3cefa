#pragma once
// File and URL associations of the current user: the application's desktop entry (its MimeType= line),
// a shared-mime-info package for its own types, and the [Default Applications] of mimeapps.list, behind
// "associations.register", "associations.unregister" and "associations.handlerFor".

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/desktop/DesktopContext.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cv {

struct CVAssociationType {
    std::string mimeType;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> extensions;
};

struct CVAssociationRequest {
    std::vector<CVAssociationType> types;
    std::vector<std::string> schemes;
    // The types' MIME types, then "x-scheme-handler/<scheme>" for each scheme.
    std::vector<std::string> handledTypes() const;
};

// Reads and checks the argument of the method: MIME types of RFC 6838 name characters, schemes of a
// letter then letters, digits, "+", "-" and ".", extensions without "/", quotes, blanks, "*", "[", "]",
// "?" or control characters, descriptions without control characters. A bad value is an ArgumentError
// naming the method and the value.
CVAssociationRequest parseAssociationRequest(const std::string& method, const Value& argument);

// The last segment of the running executable's path ("corvane-app" when empty), and it + ".desktop".
std::string desktopAppName();
std::string desktopFileId();

struct CVAssociationFiles {
    std::string dataHome;
    // <data home>/applications/<desktop file id>
    std::string desktopEntry;
    // <data home>/mime/packages/<app name>.xml
    std::string mimePackage;
    // <config home>/mimeapps.list
    std::string defaults;
};
CVAssociationFiles associationFiles();

using CVMimeDefaults = std::map<std::string, std::string>;
// The [Default Applications] entries; empty for a missing file.
CVMimeDefaults readMimeappsDefaults(const std::string& path);
// Rewrites the file atomically (keeping its mode, 0600 when new): [Default Applications] first, sorted,
// then every line of the old file outside that section, in order.
void updateMimeappsDefaults(const std::string& path, const std::function<void(CVMimeDefaults&)>& change);
// The types of the first "MimeType=" line; empty for a missing file.
std::vector<std::string> readDesktopMimeTypes(const std::string& path);
// The desktop entry of the application for the types (Exec ends in " %u" once a scheme is handled).
std::string associationEntryText(const std::vector<std::string>& mimeTypes);
// The package's fragments by type, in file order; empty for a missing file.
std::vector<std::pair<std::string, std::string>> readMimePackage(const std::string& path);
std::string mimeTypeFragment(const CVAssociationType& type);
std::string mimePackageText(const std::vector<std::pair<std::string, std::string>>& fragments);
// The MIME type whose glob is "*.<extension in lower case>": the system's and the user's globs files,
// then the user's packages.
std::optional<std::string> mimeTypeForExtension(const std::string& extension, const std::string& dataHome);
// Runs update-desktop-database and update-mime-database on the data home's folders (a missing tool is
// passed over).
Task<void> refreshDesktopDatabases(std::string dataHome);

Task<Value> registerAssociations(Value argument);
Task<Value> unregisterAssociations(Value argument);
Task<Value> associationHandlerFor(Value argument);

// Registers the three methods through the registrar (by default the registry).
void registerAssociationBindings(const DesktopRegistrar& registrar = {});

} // namespace cv
