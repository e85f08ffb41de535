/*
 * Turns the "~"-separated parameter elements a client sends into a name, type and value, and binds
 * them to a prepared repository query. ParseQueryParameter splits one element. BindQueryParameters
 * walks the names the query declares, finds each one's value among the parsed parameters, and
 * binds it as text or, through ReadDate, as a date string or an integer. Every failure is raised
 * as EQueryParameterError.
 */
#include "tools/querykit/query_parameters.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "platform/date_time.h"

namespace cvqk {
namespace {

// The least number of fields an element must have; the last kFields - 3 = 6 of them are the fixed
// trailing fields.
constexpr size_t kFields = 9;

// YYYYMMDD of a real calendar day, as {"YYYY-MM-DD", YYYYMMDD}; nullopt otherwise.
std::optional<std::pair<std::string, int64_t>> ReadDate(const std::string& text) {
  // Checking that all eight characters are digits first keeps the std::stoi calls below from
  // throwing on text like "2026-1-1".
  if (text.size() != 8 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  const int year = std::stoi(text.substr(0, 4));
  const int month = std::stoi(text.substr(4, 2));
  const int day = std::stoi(text.substr(6, 2));
  z5::platform::TDateTime unused = 0;
  // The encoded value is discarded; only whether TryEncodeDate accepts the year, month and day
  // matters.
  if (!z5::platform::TryEncodeDate(year, month, day, unused)) return std::nullopt;
  return std::make_pair(text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2), std::stoll(text));
}

}  // namespace

TQueryParameter ParseQueryParameter(const std::string& element) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tilde; (tilde = element.find('~', start)) != std::string::npos; start = tilde + 1) {
    fields.push_back(element.substr(start, tilde - start));
  }
  fields.push_back(element.substr(start));
  if (fields.size() < kFields) {
    throw EQueryParameterError("Parameter \"" + element + "\" has " + std::to_string(fields.size()) +
                               " fields, not " + std::to_string(kFields));
  }
  std::string value = fields[2];
  // Joins fields 3 up to size - 7 back onto the value. With ten fields "n~Text~a~b~d~o~x~y~z~w"
  // the loop runs only for i = 3, so the value is "a~b" and six fields remain.
  for (size_t i = 3; i + (kFields - 3) < fields.size(); ++i) value += "~" + fields[i];
  return {fields[0], fields[1], value};
}

void BindQueryParameters(TSqliteStatement& statement, const TRepositoryQuery& query,
                         const std::vector<TQueryParameter>& parameters) {
  sqlite3_stmt* stmt = statement.Handle();
  for (const auto& name : query.parameters) {
    const int index = sqlite3_bind_parameter_index(stmt, SqlParameterName(name).c_str());
    if (index == 0) continue;  // declared, not used by this SQL
    // Names match exactly, as the client compares them; the first element of a name counts.
    const auto given = std::find_if(parameters.begin(), parameters.end(), [&](const auto& p) { return p.name == name; });
    if (given == parameters.end()) throw EQueryParameterError("No value for parameter \"" + name + "\"");
    if (given->type == "Text") {
      statement.Bind(index, given->value);
    } else if (given->type == "Date" || given->type == "Date Integer") {
      // For example, "20261201" gives {"2026-12-01", 20261201}: "Date" binds the first and "Date
      // Integer" the second.
      const auto date = ReadDate(given->value);
      if (!date) throw EQueryParameterError("Parameter \"" + name + "\" is not a date: \"" + given->value + "\"");
      if (given->type == "Date") {
        statement.Bind(index, date->first);
      } else {
        statement.Bind(index, date->second);
      }
    } else {
      throw EQueryParameterError("Parameter \"" + name + "\" has an unknown type \"" + given->type + "\"");
    }
  }
}

}  // namespace cvqk
