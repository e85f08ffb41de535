/*
 * Checks that IniDocument edits trim blanks and tabs from the section and key names they are
 * given. Each edit therefore changes the line that a lookup of the trimmed name would find, rather
 * than adding another. Parse builds the document from text, the edit runs on it, and Serialize
 * gives the text back.
 */
#include "platform/ini_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace z5::platform {
namespace {

// Edits name keys and sections with blanks around them; each must land on the line a read finds.
TEST(IniDocument, EditsTrimTheNamesTheyAreGiven) {
  struct Case {
    const char* name;
    const char* before;
    std::function<void(IniDocument&)> edit;
    const char* after;
  };
  // Values are trimmed too, so " 3 " is stored as 3; ReplaceSection keeps the section in its place
  // before [B].
  const Case cases[] = {
      {"set a key", "[A]\nk=1\n", [](IniDocument& d) { d.SetValue("A", " k ", "2"); }, "[A]\nk=2\n"},
      {"set in a section", "[A]\nk=1\n", [](IniDocument& d) { d.SetValue(" A\t", "k", "2"); },
       "[A]\nk=2\n"},
      {"new key", "[A]\nk=1\n", [](IniDocument& d) { d.SetValue(" A", " j ", " 3 "); },
       "[A]\nk=1\nj=3\n"},
      {"delete a key", "[A]\nk=1\nj=2\n", [](IniDocument& d) { d.DeleteKey(" A ", " k"); },
       "[A]\nj=2\n"},
      {"erase a section", "[A]\nk=1\n[B]\nx=1\n", [](IniDocument& d) { d.EraseSection("A "); },
       "[B]\nx=1\n"},
      {"replace a section", "[A]\nk=1\n[B]\nx=1\n",
       [](IniDocument& d) { d.ReplaceSection(" A", {{"m", "5"}}); }, "[A]\nm=5\n[B]\nx=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniDocument document = IniDocument::Parse(c.before);
    c.edit(document);
    EXPECT_EQ(document.Serialize(), c.after);
  }
}

}  // namespace
}  // namespace z5::platform
