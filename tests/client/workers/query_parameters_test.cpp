/*
 * Checks that each "name=value" line becomes a nine-field, "~"-separated parameter element. Two
 * exact names are read as dates, and every other name is text. The elements are packed into a
 * one-dimensional string safe array that starts at index 0.
 */
#include "client/workers/query_parameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z5 {
namespace {

TEST(QueryParameterElement, NineFieldsByTheKindOfParameter) {
  struct Case {
    const char* line;
    const char* element;
  };
  // Fields: name, type, value, empty, display text, "=", then three empties. A date d/m/yyyy gives
  // value yyyymmdd and display dd/mm/yyyy; for example, 1/4/2007 gives 20070401 and 01/04/2007.
  // For text the display is the name itself.
  const Case cases[] = {
      {"Audit Date=31/03/2007", "Audit Date~Date~20070331~~31/03/2007~=~~~"},
      {"Audit Date Integer=1/4/2007", "Audit Date Integer~Date Integer~20070401~~01/04/2007~=~~~"},
      {"Practice=A81001", "Practice~Text~A81001~~Practice~=~~~"},
      // Only the exact names are dates.
      {"audit date=31/03/2007", "audit date~Text~31/03/2007~~audit date~=~~~"},
      {"AUDIT DATE=31/03/2007", "AUDIT DATE~Text~31/03/2007~~AUDIT DATE~=~~~"},
      // A date that does not read leaves the value and display text empty.
      {"Audit Date=not a date", "Audit Date~Date~~~~=~~~"},
      {"Audit Date=31/02/2007", "Audit Date~Date~~~~=~~~"},
      {"Audit Date=", "Audit Date~Date~~~~=~~~"},
      // The value is passed as it stands, "=" and "~" included.
      {"Filter=a=b", "Filter~Text~a=b~~Filter~=~~~"},
      {"Code=", "Code~Text~~~Code~=~~~"},
      {"Lonely", "Lonely~Text~~~Lonely~=~~~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryParameterElement(c.line), c.element) << c.line;
  }
}

// No lines give a null variant rather than an empty array; otherwise the elements keep the lines'
// order.
TEST(QueryParameterArray, NullForNoLinesElseAnArrayFromZero) {
  EXPECT_TRUE(QueryParameterArray({}).IsNull());

  const std::vector<std::string> lines = {"Audit Date=31/03/2007", "Practice=A81001"};
  const auto array = QueryParameterArray(lines);
  ASSERT_FALSE(array.IsNull());
  const auto& value = array.Get();
  ASSERT_EQ(value.vt, platform::VT_ARRAY | platform::VT_BSTR);
  EXPECT_EQ(value.parray->dimensions, 1);
  EXPECT_EQ(value.parray->lowerBound, 0);
  const auto items = platform::ReadStringArray(value);
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(*items, (std::vector<std::string>{"Audit Date~Date~20070331~~31/03/2007~=~~~",
                                              "Practice~Text~A81001~~Practice~=~~~"}));
}

}  // namespace
}  // namespace z5
