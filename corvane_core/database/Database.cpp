/*
 * Builds SELECT text from checked names and stops statements that name a tenant-owned collection
 * without mentioning cv_tenant. buildSelect() passes the text of selectStatement() to query(),
 * which runs checkTenantPredicate() before it reports the missing adapter. That check depends on
 * two pieces of process-wide state: the list of tenant-owned names and the depth of open
 * acrossTenants() scopes.
 */
#include "corvane_core/database/Database.h"

#include "corvane_core/support/Regex.h"

#include <algorithm>
#include <cctype>

namespace cv {

namespace {

// A depth and not a flag, so that a nested acrossTenants() ending takes it from 2 to 1 and leaves
// the outer scope open.
int g_acrossTenantsDepth = 0;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The cast matters because isalnum is undefined for negative char values.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Finds the word only between non-name characters: "orders" matches in "from orders where" but not
// in "preorders" or "orders_old". After a rejected hit the search moves on by one character, so a
// later real match is still found.
bool containsWord(const std::string& haystack, const std::string& word)
{
    if (word.empty())
        return false;
    for (std::size_t at = haystack.find(word); at != std::string::npos; at = haystack.find(word, at + 1)) {
        bool before = at > 0 && isNameChar(haystack[at - 1]);
        bool after = at + word.size() < haystack.size() && isNameChar(haystack[at + word.size()]);
        if (!before && !after)
            return true;
    }
    return false;
}

const Regex& namePattern()
{
    static const Regex pattern("^[A-Za-z_][A-Za-z0-9_]*$");
    return pattern;
}

// Names are pasted into the statement and cannot be bound as parameters, so this pattern is what
// keeps spaces, quotes and punctuation out of it.
void checkName(const std::string& name)
{
    if (!namePattern().fullMatch(name))
        throw ArgumentError("Not a collection or field name", std::string("name"), name);
}

} // namespace

// The scope lasts only while fn is on the stack; a statement checked after fn has returned is
// outside it.
void CVDatabase::acrossTenants(const std::function<void()>& fn)
{
    ++g_acrossTenantsDepth;
    try {
        fn();
    } catch (...) {
        // Lowered before rethrowing, or a failing fn would leave the check switched off for later
        // statements.
        --g_acrossTenantsDepth;
        throw;
    }
    --g_acrossTenantsDepth;
}

Task<void> CVDatabase::ensureCollection(CVCollectionSpec)
{
    throw StateError(kNoDatabaseAdapter);
    // Never reached, but it makes the function a coroutine, so the error travels through the task
    // and does not leave the call directly.
    co_return;
}

Task<std::vector<Value>> CVDatabase::query(std::string statement)
{
    checkTenantPredicate(statement);
    throw StateError(kNoDatabaseAdapter);
    co_return std::vector<Value>();
}

CVDatabase database() { return CVDatabase(); }

CVCollectionSpec pagesCollection()
{
    return { {}, "corvane_pages", { { "route", CVFieldType::text }, { "title", CVFieldType::text }, { "document", CVFieldType::text } } };
}

Task<void> ensurePagesCollection() { return database().ensureCollection(pagesCollection()); }

std::string selectStatement(const std::string& collection, const std::vector<std::string>& fields)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits at dots, keeping empty parts: "main.pages" gives two names, "a.b.c" is refused for
    // its three parts, and "a." is refused because its second part is empty.
    for (;;) {
        auto dot = collection.find('.', start);
        parts.push_back(collection.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() > 2)
        throw ArgumentError("Not a collection name", std::string("name"), collection);
    for (auto& part : parts)
        checkName(part);
    std::string joined;
    for (auto& field : fields) {
        checkName(field);
        joined += (joined.empty() ? "" : ", ") + field;
    }
    return "SELECT " + joined + " FROM " + collection;
}

// Not a coroutine itself, so a bad name throws straight from this call, while errors from query()
// come through the task.
Task<std::vector<Value>> buildSelect(CVDatabase db, std::string collection, std::vector<std::string> fields)
{
    return db.query(selectStatement(collection, fields));
}

void checkTenantPredicate(const std::string& statement)
{
    if (g_acrossTenantsDepth > 0 || tenantOwnedCollections().empty())
        return;
    // Statement and names are both lower-cased, so "CV_TENANT" counts as a mention and "Orders"
    // matches "orders".
    std::string text = lower(statement);
    if (text.find("cv_tenant") != std::string::npos)
        return;
    // Every match is gathered first, so the error names all the collections concerned at once.
    std::vector<std::string> found;
    for (auto& name : tenantOwnedCollections())
        if (containsWord(text, lower(name)))
            found.push_back(name);
    if (found.empty())
        return;
    std::string names;
    for (auto& name : found)
        names += (names.empty() ? "" : ", ") + name;
    throw StateError("This statement names " + names
        + ", whose rows belong to a tenant, and does not mention cv_tenant -- so it reads or writes across every tenant. Add the "
          "predicate, or say so with CV.Database.acrossTenants(() => ...) if crossing tenants is what this is for.");
}

// Returns the list itself, so names added through the reference take effect at the next check.
std::vector<std::string>& tenantOwnedCollections()
{
    static std::vector<std::string> names;
    return names;
}

} // namespace cv
