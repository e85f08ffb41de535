#pragma once

#include <cstdint>
#include <string>

namespace cvqk {

// What a generated practice looks like. The same settings give the same database, byte for byte in
// its content: patients are drawn from a fixed-seed generator of our own, never from real records.
struct TPracticeRecipe {
  // `referenceDate` empty: today's date.
  static TPracticeRecipe Of(int patients, const std::string& referenceDate, uint64_t seed = 1) {
    TPracticeRecipe recipe;
    recipe.patients = patients;
    recipe.referenceDate = referenceDate;
    recipe.seed = seed;
    return recipe;
  }

  int patients = 3000;
  uint64_t seed = 1;
  std::string practiceCode = "A81001";
  std::string referenceDate;  // YYYY-MM-DD: "today" of the data; empty = today's date
};

struct TPracticeCounts {
  int64_t patients = 0;
  int64_t registrations = 0;
  int64_t observations = 0;
  int64_t medicationIssues = 0;
};

// Writes a new practice database at `path` (replacing one that is there): the schema, synthetic
// patients with their registrations, diagnoses, measurements and prescriptions over the years before
// the reference date, then the indexes. It is built under a temporary name in one transaction and
// renamed into place, so `path` never holds half a practice. Raises ESqliteError, std::system_error
// or std::invalid_argument (a bad recipe).
TPracticeCounts GeneratePractice(const std::string& path, const TPracticeRecipe& recipe);

}  // namespace cvqk
