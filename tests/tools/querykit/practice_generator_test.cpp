// The synthetic practice: the same settings give the same patients, and a practice appears whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_folder.h"
#include "tools/querykit/practice_generator.h"
#include "tools/querykit/sqlite_connection.h"

namespace cvqk {
namespace {

// Every row of every table, in key order, as text.
std::string Content(const std::string& path) {
  // The database is opened read-only so that comparing two practices cannot change either one.
  // Tables come in a fixed order and rows in order of their first column, so equal strings mean
  // equal content in text form.
  TSqliteConnection db(path, SQLITE_OPEN_READONLY);
  std::string text;
  for (const char* sql : {"SELECT * FROM patients ORDER BY 1", "SELECT * FROM registrations ORDER BY 1",
                          "SELECT * FROM observations ORDER BY 1", "SELECT * FROM medication_issues ORDER BY 1"}) {
    TSqliteStatement select(db, sql);
    while (select.Step()) {
      // Each column's text is followed by "|". For example, a row with the columns 1 and F adds
      // "1|F|" and then a newline.
      for (int c = 0; c < sqlite3_column_count(select.Handle()); ++c) text += select.Text(c) + "|";
      text += "\n";
    }
  }
  return text;
}

// Count steps once and reads column 0 as an integer, so it suits single-value queries such as
// count(*).
int64_t Count(const std::string& path, const char* sql) {
  TSqliteConnection db(path, SQLITE_OPEN_READONLY);
  TSqliteStatement select(db, sql);
  select.Step();
  return select.Int(0);
}

// The same recipe generated into two files gives identical content. Changing only the last
// argument of Of, from 11 to 12, gives different content.
TEST(PracticeGenerator, TheSameSettingsGiveTheSamePractice) {
  z5::testing::TempFolder folder;
  TPracticeRecipe recipe = TPracticeRecipe::Of(400, "2026-06-30", 11);
  recipe.practiceCode = "B82005";
  // Only the first run's counts are kept; the table counts below are checked against them.
  const auto counts = GeneratePractice(folder / "a.db", recipe);
  GeneratePractice(folder / "b.db", recipe);
  EXPECT_EQ(Content(folder / "a.db"), Content(folder / "b.db"));
  GeneratePractice(folder / "c.db", TPracticeRecipe::Of(400, "2026-06-30", 12));
  EXPECT_NE(Content(folder / "a.db"), Content(folder / "c.db"));

  EXPECT_EQ(counts.patients, 400);
  EXPECT_EQ(Count(folder / "a.db", "SELECT count(*) FROM patients"), 400);
  EXPECT_EQ(Count(folder / "a.db", "SELECT count(*) FROM observations"), counts.observations);
  EXPECT_EQ(Count(folder / "a.db", "SELECT count(*) FROM medication_issues"), counts.medicationIssues);
  // Every registration carries the practice code that was set after Of, not the recipe's default
  // code.
  EXPECT_EQ(Count(folder / "a.db", "SELECT count(*) FROM registrations WHERE practice_code <> 'B82005'"), 0);
  // Nothing lies after the reference date, and every date is a real day.
  EXPECT_EQ(Count(folder / "a.db",
                  "SELECT count(*) FROM observations WHERE recorded_on > '2026-06-30' OR date(recorded_on) IS NOT recorded_on"),
            0);
  // date() answers NULL or a different day for malformed text or an impossible day, and IS NOT
  // treats a NULL as a difference. Either kind of bad date is therefore counted.
  EXPECT_EQ(Count(folder / "a.db", "SELECT count(*) FROM patients WHERE date(date_of_birth) IS NOT date_of_birth"), 0);
  // Medication issues are checked only against the reference date, not for well-formed days.
  EXPECT_EQ(Count(folder / "a.db", "SELECT count(*) FROM medication_issues WHERE issued_on > '2026-06-30'"), 0);
  // Observations are spread over more than eight distinct codes.
  EXPECT_GT(Count(folder / "a.db", "SELECT count(DISTINCT code) FROM observations"), 8);
}

// Each refused recipe throws invalid_argument, and the practice generated first keeps exactly its
// earlier content.
TEST(PracticeGenerator, APracticeIsReplacedWholeOrNotAtAll) {
  z5::testing::TempFolder folder;
  const std::string path = folder / "p.db";
  GeneratePractice(path, TPracticeRecipe::Of(50, "2026-01-31"));
  const std::string before = Content(path);
  // This is a default recipe with only its code cleared; its other fields keep their defaults.
  TPracticeRecipe noCode;
  noCode.practiceCode = "";
  struct Case {
    const char* name;
    TPracticeRecipe recipe;
  };
  const Case refused[] = {
      {"negative count", TPracticeRecipe::Of(-1, "")},
      {"not a date", TPracticeRecipe::Of(5, "31/01/2026")},
      {"no such day", TPracticeRecipe::Of(5, "2026-02-30")},
      {"no practice code", noCode},
  };
  // The content is compared after every refusal, so a refusal that came after a partial write
  // would show here.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(GeneratePractice(path, c.recipe), std::invalid_argument);
    EXPECT_EQ(Content(path), before);
  }
  // A count of zero is accepted and replaces the practice with one that has no patients.
  GeneratePractice(path, TPracticeRecipe::Of(0, "2026-01-31"));
  EXPECT_EQ(Count(path, "SELECT count(*) FROM patients"), 0);
  // After all the attempts the folder holds only p.db, so no generation, refused or accepted,
  // leaves another file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace cvqk
