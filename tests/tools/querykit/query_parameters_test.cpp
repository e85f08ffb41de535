// The nine-field parameter elements the data client sends.
#include <gtest/gtest.h>

#include "tools/querykit/query_parameters.h"

namespace cvqk {
namespace {

// An element has at least nine tilde-separated fields. The value is whatever lies between the type
// and the last six fields, so "Note~Text~a~b~~Note~=~~~" splits into ten fields, and dropping the
// last six leaves "a~b".
TEST(QueryParameter, ReadsNameTypeAndValueAlsoWhenTheValueHoldsTildes) {
  struct Case {
    const char* element;
    TQueryParameter expected;
  };
  const Case cases[] = {
      {"Audit Date~Date~20070331~~31/03/2007~=~~~", {"Audit Date", "Date", "20070331"}},
      {"Practice~Text~A81001~~Practice~=~~~", {"Practice", "Text", "A81001"}},
      {"Audit Date~Date~~~~=~~~", {"Audit Date", "Date", ""}},
      {"Note~Text~a~b~~Note~=~~~", {"Note", "Text", "a~b"}},
      {"Note~Text~~~~~~Note~=~~~", {"Note", "Text", "~~~"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    const TQueryParameter parsed = ParseQueryParameter(c.element);
    EXPECT_EQ(parsed.name, c.expected.name);
    EXPECT_EQ(parsed.type, c.expected.type);
    EXPECT_EQ(parsed.value, c.expected.value);
  }
  // Eight fields or fewer (seven tildes in the last element) are refused with
  // EQueryParameterError.
  for (const char* element : {"", "Practice", "Practice~Text~A81001~~Practice~=~~"}) {
    EXPECT_THROW(ParseQueryParameter(element), EQueryParameterError) << element;
  }
}

// Spaces and hyphens become underscores, and a colon is put first. This gives the named parameters
// used in repository SQL, such as :Audit_Date.
TEST(QueryParameter, SqlNamesKeepLettersAndDigits) {
  EXPECT_EQ(SqlParameterName("Audit Date"), ":Audit_Date");
  EXPECT_EQ(SqlParameterName("Audit Date Integer"), ":Audit_Date_Integer");
  EXPECT_EQ(SqlParameterName("HbA1c-limit 2"), ":HbA1c_limit_2");
}

}  // namespace
}  // namespace cvqk
