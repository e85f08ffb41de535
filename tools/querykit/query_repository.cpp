/*
 * Reads a query repository from XML and refuses it unless every part is usable. ParseRepository
 * checks the root element and its attributes, then checks each Query for a unique GUID, distinct
 * parameter names and non-empty SQL, and hands the SQL to CheckSql. CheckSql prepares the SQL on
 * one TSchemaCheck, built once per document: first on its unrestricted connection, then on its
 * fenced one. It then compares the SQL's host parameters with the declared names through
 * SqlParameterName. Every fault is raised as ERepositoryError with a code and a label saying where
 * it was found.
 */
#include "tools/querykit/query_repository.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/date_time.h"
#include "platform/guid.h"
#include "tools/querykit/practice_schema.h"
#include "tools/querykit/read_only_query.h"

namespace cvqk {
namespace {

using Error = ERepositoryError;

bool IsIsoDate(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // Every position except the two dashes must be a digit, so the std::stoi calls below cannot
  // throw.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  z5::platform::TDateTime unused = 0;
  return z5::platform::TryEncodeDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                                     std::stoi(text.substr(8, 2)), unused);
}

std::string Trimmed(std::string text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  // Leading blanks go first, so an all-blank string is already empty here and nothing more is
  // erased.
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  return text;
}

std::string Required(const pugi::xml_node& node, const char* attribute, const std::string& where) {
  // A missing attribute reads as an empty string, so absent, empty and all-blank attributes fail
  // alike.
  std::string value = Trimmed(node.attribute(attribute).as_string());
  if (value.empty()) throw Error(Error::kInvalid, where + ": no " + attribute);
  return value;
}

// Two connections that hold the empty practice schema: one open to anything, to tell SQL that does
// not prepare from SQL that writes; one fenced as a practice database is when a query runs.
struct TSchemaCheck {
  TSqliteConnection open{":memory:", SQLITE_OPEN_READWRITE};
  TSqliteConnection fenced{":memory:", SQLITE_OPEN_READWRITE};
  TSchemaCheck() {
    open.Execute(kPracticeTables);
    fenced.Execute(kPracticeTables);
    AllowReadingOnly(fenced);
  }
};

std::unique_ptr<TSqliteStatement> Prepare(TSqliteConnection& db, const std::string& sql, const std::string& where) {
  try {
    return std::make_unique<TSqliteStatement>(db, sql);
  } catch (const ESqliteError& e) {
    throw Error(Error::kBadSql, where + ": " + e.what());
  }
}

void CheckSql(TSchemaCheck& schema, const TRepositoryQuery& query, const std::string& where) {
  const auto statement = Prepare(schema.open, query.sql, where);
  sqlite3_stmt* stmt = statement->Handle();
  try {
    CheckReadOnlyStatement(*statement);
  } catch (const ESqliteError& e) {
    throw Error(Error::kBadSql, where + ": " + e.what());
  }
  if (sqlite3_column_count(stmt) == 0) throw Error(Error::kBadSql, where + ": the SQL answers no columns");
  // If SQL prepared on the open connection but not on the fenced one, the authorizer refused it,
  // so the error is labelled as doing more than read.
  Prepare(schema.fenced, query.sql, where + " does more than read");
  std::set<std::string> declared;
  for (const auto& name : query.parameters) declared.insert(SqlParameterName(name));
  // Host parameter names keep their prefix, so only ":Name" spellings can match the declared set.
  // A bare "?" has no name, and "?1", "@x" or "$x" are reported as undeclared. Declared names the
  // SQL does not use pass.
  for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    if (name == nullptr) throw Error(Error::kBadSql, where + ": a parameter without a name");
    if (!declared.contains(name)) {
      throw Error(Error::kBadSql, where + ": parameter " + name + " is not declared");
    }
  }
}

}  // namespace

std::string SqlParameterName(const std::string& name) {
  std::string sql = ":";
  // Each byte that is not a letter or digit becomes '_', so "Audit Date" and "Audit-Date" both
  // become ":Audit_Date"; the duplicate check in ParseRepository refuses such a pair.
  for (const unsigned char c : name) sql += std::isalnum(c) ? static_cast<char>(c) : '_';
  return sql;
}

TQueryRepository ParseRepository(const std::string& document) {
  pugi::xml_document xml;
  const auto parsed = xml.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    throw Error(Error::kMalformed, std::string("Not a well-formed repository: ") + parsed.description() +
                                       " at offset " + std::to_string(parsed.offset));
  }
  const pugi::xml_node root = xml.document_element();
  if (std::string(root.name()) != "QueryRepository") {
    throw Error(Error::kMalformed, "Not a query repository: the document is <" + std::string(root.name()) + ">");
  }
  TQueryRepository repository;
  repository.name = Required(root, "name", "Repository");
  repository.version = Required(root, "version", "Repository");
  repository.date = Required(root, "date", "Repository");
  if (!IsIsoDate(repository.date)) throw Error(Error::kInvalid, "Repository: date is not YYYY-MM-DD");

  // Built once, after the header checks pass, and shared by every query in the document.
  TSchemaCheck schema;

  std::set<std::string> guids;
  for (const pugi::xml_node node : root.children("Query")) {
    TRepositoryQuery query;
    // Until the GUID is known, a query is labelled by its position, such as "Query 3"; after that,
    // by its GUID in ToString form.
    const std::string where = "Query " + std::to_string(repository.queries.size() + 1);
    const auto guid = z5::platform::TGUID::Parse(Required(node, "guid", where));
    if (!guid) throw Error(Error::kInvalid, where + ": guid is not a GUID in braces");
    query.guid = guid->ToString();
    query.title = Required(node, "title", where);
    const std::string named = "Query " + query.guid;
    // GUIDs are compared in ToString form, so spellings that TGUID::Parse reads as the same GUID
    // count as a repeat.
    if (!guids.insert(query.guid).second) throw Error(Error::kInvalid, named + ": the GUID is used twice");
    std::set<std::string> names;
    for (const pugi::xml_node parameter : node.children("Parameter")) {
      const std::string name = Required(parameter, "name", named + " parameter");
      if (!names.insert(SqlParameterName(name)).second) {
        throw Error(Error::kInvalid, named + ": parameter " + name + " is declared twice");
      }
      query.parameters.push_back(name);
    }
    query.sql = Trimmed(node.child_value("SQL"));
    if (query.sql.empty()) throw Error(Error::kInvalid, named + ": no SQL");
    CheckSql(schema, query, named);
    repository.queries.push_back(std::move(query));
  }
  if (repository.queries.empty()) throw Error(Error::kInvalid, "Repository: no queries");
  return repository;
}

}  // namespace cvqk
