#pragma once
// CV.Database: the database facade. This application configures no adapter, so every operation ends
// in the no-adapter state error; names and the tenant predicate are still checked first.

#include "corvane_core/support/Task.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cv {

enum class CVTenantIsolation { sharedDatabase };
enum class CVFieldType { text };
inline constexpr EnumTable<CVFieldType, 1> kFieldTypeNames { "CVFieldType", { { { CVFieldType::text, "text" } } } };

struct CVCollectionSpec {
    std::vector<std::string> indexes;
    std::string name;
    std::vector<std::pair<std::string, CVFieldType>> fields;
};

inline constexpr const char* kNoDatabaseAdapter
    = "CV.Database has no configured adapter. Configure SQLite or another database adapter before use.";

class CVDatabase {
public:
    // Whether an adapter is configured: never in this application.
    static constexpr bool hasAdapter() { return false; }
    CVTenantIsolation tenantIsolation() const { return CVTenantIsolation::sharedDatabase; }
    Task<void> ensureCollection(CVCollectionSpec spec);
    // Applies the tenant check, then fails: there is no adapter.
    Task<std::vector<Value>> query(std::string statement);

    // Runs fn inside the across-tenants scope: statements there skip the tenant check.
    static void acrossTenants(const std::function<void()>& fn);
};

// CV.Database: a new facade object each time.
CVDatabase database();

// The stored studio pages: "corvane_pages" with route, title and document.
CVCollectionSpec pagesCollection();
Task<void> ensurePagesCollection();

// "SELECT <fields> FROM <collection>" after checking the names; runs it on the database.
std::string selectStatement(const std::string& collection, const std::vector<std::string>& fields);
Task<std::vector<Value>> buildSelect(CVDatabase db, std::string collection, std::vector<std::string> fields);

// Accepts a statement, or throws the state error naming the tenant-owned collections it reads or
// writes without mentioning "cv_tenant".
void checkTenantPredicate(const std::string& statement);

// The tenant-owned collections (empty in this application; tests declare some).
std::vector<std::string>& tenantOwnedCollections();

} // namespace cv
