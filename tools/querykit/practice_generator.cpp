/*
 * Generates a practice database of made-up patients in SQLite, seeded so that one recipe gives the
 * same rows each time. GeneratePractice checks the recipe, creates the file under a temporary name
 * and creates the tables. A TPracticeWriter then inserts each patient's row, registration,
 * diagnoses, measurements and medicine issues inside one transaction, through four statements
 * prepared once. Indexes follow the rows, and the file is then restricted, synced and renamed onto
 * the path. TRandom supplies every draw, while DaysFromCivil and IsoDate turn day numbers into ISO
 * dates and back. Any failure removes the temporary file.
 */
#include "tools/querykit/practice_generator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/shared_folder.h"
#include "platform/unique_fd.h"
#include "tools/querykit/clinical_codes.h"
#include "tools/querykit/practice_schema.h"
#include "tools/querykit/shared_folder.h"
#include "tools/querykit/sqlite_connection.h"

namespace cvqk {
namespace {

// splitmix64: small, fast and the same on every platform (the standard distributions are not).
class TRandom {
 public:
  explicit TRandom(uint64_t seed) : state_(seed) {}
  // The state advances by a fixed step on each call and Next mixes it. The same seed therefore
  // yields the same sequence, and a recipe's seed fixes the whole database as long as the draws
  // stay in the same order.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // lo .. hi, both included.
  int Between(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
  // Uses the top 53 bits of a draw as a fraction in [0, 1), so Chance(0.0) is never true and
  // Chance(1.0) always is.
  bool Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }
  // The index is the draw modulo N; an array's length therefore decides which items later draws
  // pick.
  template <class T, size_t N>
  const T& Pick(const std::array<T, N>& items) { return items[Next() % N]; }

 private:
  uint64_t state_;
};

// Days since 1970-01-01 and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int y, int m, int d) {
  // Counts each year from March, so February and its leap day come last. For example, 1970-01-01
  // gives 0 and 1970-03-01 gives 59 (31 + 28). Each 400-year era holds 146097 days.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years, since integer division
  // rounds toward zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: 0 gives "1970-01-01" and 59 gives "1970-03-01".
std::string IsoDate(int64_t days) {
  days += 719468;
  // The same rounding down applies here, for days before the start of the first era.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return text;
}

// An empty date means today by the local clock. Otherwise only an exact YYYY-MM-DD is accepted.
int64_t ReferenceDay(const std::string& date) {
  if (date.empty()) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  }
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // The trailing %c makes sscanf answer 4 when anything follows the date. The round trip through
  // DaysFromCivil and IsoDate rejects days the month lacks and unpadded forms: "2023-02-30" comes
  // back as "2023-03-02" and "2023-1-05" as "2023-01-05", so both throw.
  if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || m < 1 || m > 12 || d < 1 || d > 31 ||
      IsoDate(DaysFromCivil(y, m, d)) != date) {
    throw std::invalid_argument("Not a date (YYYY-MM-DD): " + date);
  }
  return DaysFromCivil(y, m, d);
}

constexpr std::array<const char*, 24> kFemaleNames = {
    "Olivia", "Amelia", "Isla", "Ava", "Mia", "Grace", "Sophia", "Lily", "Freya", "Emily", "Ella", "Rosie",
    "Margaret", "Susan", "Patricia", "Jean", "Linda", "Christine", "Helen", "Janet", "Ruth", "Anne", "Joan", "Mary"};
constexpr std::array<const char*, 24> kMaleNames = {
    "Oliver", "George", "Noah", "Arthur", "Harry", "Leo", "Jack", "Charlie", "Oscar", "Jacob", "Henry", "Thomas",
    "David", "John", "Michael", "Peter", "Robert", "Stephen", "Paul", "Andrew", "Richard", "Brian", "Keith", "Alan"};
constexpr std::array<const char*, 32> kFamilyNames = {
    "Smith", "Jones", "Taylor", "Brown", "Williams", "Wilson", "Johnson", "Davies", "Patel", "Robinson", "Wright",
    "Thompson", "Evans", "Walker", "White", "Roberts", "Green", "Hall", "Thomas", "Clarke", "Jackson", "Wood",
    "Harris", "Edwards", "Turner", "Martin", "Cooper", "Hill", "Ward", "Hughes", "Moore", "O'Brien"};
constexpr std::array<const char*, 6> kPostcodeAreas = {"LS", "BD", "HX", "WF", "HD", "YO"};

// A medicine as issued. Code, name and dose go into the issue row as text, and quantity as a
// number.
struct TDrug {
  const char* code;
  const char* name;
  const char* dose;
  int quantity;
};
// Once-daily medicines come 56 at a time, metformin and apixaban 112 for twice daily, and the
// inhaler one at a time.
constexpr TDrug kAmlodipine{codes::kAmlodipine, "Amlodipine 5mg tablets", "One daily", 56};
constexpr TDrug kRamipril{codes::kRamipril, "Ramipril 5mg capsules", "One daily", 56};
constexpr TDrug kMetformin{codes::kMetformin, "Metformin 500mg tablets", "One twice daily", 112};
constexpr TDrug kAtorvastatin{codes::kAtorvastatin, "Atorvastatin 20mg tablets", "One at night", 56};
constexpr TDrug kSalbutamol{codes::kSalbutamol, "Salbutamol 100micrograms/dose inhaler", "Two puffs when required", 1};
constexpr TDrug kWarfarin{codes::kWarfarin, "Warfarin 1mg tablets", "As directed", 112};
constexpr TDrug kApixaban{codes::kApixaban, "Apixaban 5mg tablets", "One twice daily", 112};

// Fills the tables for one practice; the statements are prepared once and reused for every row.
class TPracticeWriter {
 public:
  // today_ comes from the recipe's reference date, so a bad date throws here. The four inserts are
  // prepared once for all rows. recipe_ is held by reference, so the recipe must outlive the
  // writer.
  TPracticeWriter(TSqliteConnection& db, const TPracticeRecipe& recipe)
      : recipe_(recipe),
        random_(recipe.seed),
        today_(ReferenceDay(recipe.referenceDate)),
        patient_(db, "INSERT INTO patients VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        registration_(db, "INSERT INTO registrations (patient_id, practice_code, registered_on, deregistered_on) "
                          "VALUES (?, ?, ?, ?)"),
        observation_(db, "INSERT INTO observations (patient_id, code, term, recorded_on, value, unit) "
                         "VALUES (?, ?, ?, ?, ?, ?)"),
        issue_(db, "INSERT INTO medication_issues (patient_id, drug_code, drug_name, dose, quantity, issued_on) "
                   "VALUES (?, ?, ?, ?, ?, ?)") {}

  // Patient ids run from 1 to recipe_.patients; with zero patients no row is written.
  TPracticeCounts Write() {
    for (int64_t id = 1; id <= recipe_.patients; ++id) WritePatient(id);
    return counts_;
  }

 private:
  // Every value comes from one generator in a fixed order, and some draws happen only on a branch
  // (the asthma chance only from age 5). Reordering, adding or removing a draw therefore changes
  // every later patient for the same seed.
  void WritePatient(int64_t id) {
    TRandom& r = random_;
    const bool female = r.Chance(0.51);
    const int band = r.Between(1, 100);
    // A band of 1..20 (20%) gives a child of 0-17, 21..75 (55%) an adult of 18-64, and 76..100
    // (25%) someone of 65-99.
    const int age = band <= 20 ? r.Between(0, 17) : band <= 75 ? r.Between(18, 64) : r.Between(65, 99);
    // Adds a quarter day a year for leap years, then a random day within the year. For age 40 that
    // puts birth 14610 to 14974 days before today.
    const int64_t born = today_ - age * 365 - age / 4 - r.Between(0, 364);
    // Only patients aged 80 or more die, 2% of them, within the last 700 days; 0 means alive.
    const int64_t dead = age >= 80 && r.Chance(0.02) ? today_ - r.Between(1, 700) : 0;
    char nhs[16];
    // The nhs value is 999 followed by the id padded to seven digits, so id 42 gives "9990000042".
    std::snprintf(nhs, sizeof nhs, "999%07lld", static_cast<long long>(id));
    char postcode[16];
    // Built as area, a number 1-29, a space, a digit 1-9 and two capital letters, such as "LS12
    // 3AB".
    std::snprintf(postcode, sizeof postcode, "%s%d %d%c%c", r.Pick(kPostcodeAreas), r.Between(1, 29), r.Between(1, 9),
                  'A' + r.Between(0, 25), 'A' + r.Between(0, 25));
    patient_.Bind(1, id).Bind(2, std::string_view(nhs));
    patient_.Bind(3, std::string_view(female ? r.Pick(kFemaleNames) : r.Pick(kMaleNames)));
    patient_.Bind(4, std::string_view(r.Pick(kFamilyNames))).Bind(5, std::string_view(female ? "F" : "M"));
    patient_.Bind(6, IsoDate(born));
    // Column 7 is bound only for a patient who has died.
    if (dead != 0) patient_.Bind(7, IsoDate(dead));
    patient_.Bind(8, std::string_view(postcode)).Run();
    ++counts_.patients;

    // Registration falls up to 25 years ago, but never before birth.
    const int64_t registered = std::max(born, today_ - r.Between(0, 25 * 365));
    registration_.Bind(1, id).Bind(2, recipe_.practiceCode).Bind(3, IsoDate(registered));
    // 3% of patients left within the last three years, and column 4 is bound only for them.
    if (r.Chance(0.03)) registration_.Bind(4, IsoDate(today_ - r.Between(1, 3 * 365)));
    registration_.Run();
    ++counts_.registrations;

    // Roughly the 18th birthday. For a child it lies in the future, and Diagnose then dates the
    // diagnosis today.
    const int64_t adult = born + 18 * 365;
    const bool hypertensive = r.Chance(age < 40 ? 0.02 : age < 65 ? 0.2 : 0.5);
    const bool diabetic = r.Chance(age < 40 ? 0.01 : age < 65 ? 0.08 : 0.15);
    const bool asthmatic = age >= 5 && r.Chance(0.1);
    // Chance(0.0) is never true, so nobody under 40 fibrillates, but the draw is still taken.
    const bool fibrillating = r.Chance(age >= 65 ? 0.08 : age >= 40 ? 0.005 : 0.0);
    if (hypertensive) Diagnose(id, codes::kHypertension, "Hypertensive disorder", adult);
    if (diabetic) Diagnose(id, codes::kType2Diabetes, "Type 2 diabetes mellitus", adult);
    if (asthmatic) Diagnose(id, codes::kAsthma, "Asthma", born + 5 * 365);
    if (fibrillating) Diagnose(id, codes::kAtrialFibrillation, "Atrial fibrillation", adult);

    // Hypertensive patients get 0-3 readings; others aged 40 or more get one reading with 40%
    // chance.
    const int bpReadings = hypertensive ? r.Between(0, 3) : age >= 40 && r.Chance(0.4) ? 1 : 0;
    for (int i = 0; i < bpReadings; ++i) {
      const std::string day = IsoDate(today_ - r.Between(0, 2 * 365));
      const int systolic = hypertensive ? r.Between(118, 178) : r.Between(102, 146);
      Observe(id, codes::kSystolicBp, "Systolic blood pressure", day, systolic, "mm[Hg]");
      // Diastolic runs from 62 up to half the systolic plus 12, so systolic 120 gives 62-72. The
      // lowest systolic, 102, still leaves 62-63.
      Observe(id, codes::kDiastolicBp, "Diastolic blood pressure", day, r.Between(62, systolic / 2 + 12), "mm[Hg]");
    }
    if (diabetic) {
      for (int i = r.Between(0, 3); i > 0; --i) {
        Observe(id, codes::kHbA1c, "Haemoglobin A1c level - IFCC standardised", IsoDate(today_ - r.Between(0, 2 * 365)),
                r.Between(38, 92), "mmol/mol");
      }
    }
    if (age >= 18 && r.Chance(0.5)) {
      // Drawn in tenths, so BMI runs from 17.0 to 42.0.
      Observe(id, codes::kBodyMassIndex, "Body mass index", IsoDate(today_ - r.Between(0, 5 * 365)),
              r.Between(170, 420) / 10.0, "kg/m2");
    }
    if (age >= 15 && r.Chance(0.7)) {
      const int kind = r.Between(1, 100);
      // 15% are current smokers, 25% ex-smokers and 60% never smoked, each recorded without a
      // value or unit.
      const auto [code, term] = kind <= 15   ? std::pair{codes::kCurrentSmoker, "Current smoker"}
                                : kind <= 40 ? std::pair{codes::kExSmoker, "Ex-smoker"}
                                             : std::pair{codes::kNeverSmoked, "Never smoked tobacco"};
      Observe(id, code, term, IsoDate(today_ - r.Between(0, 4 * 365)), std::nullopt, nullptr);
    }

    // Amlodipine and ramipril are equally likely. A statin goes to 40% of those with either
    // condition, and an anticoagulant to 80% of fibrillating patients, 70% of whom get apixaban.
    if (hypertensive) Prescribe(id, r.Chance(0.5) ? kAmlodipine : kRamipril, 56);
    if (diabetic) Prescribe(id, kMetformin, 56);
    if ((hypertensive || diabetic) && r.Chance(0.4)) Prescribe(id, kAtorvastatin, 56);
    if (fibrillating && r.Chance(0.8)) Prescribe(id, r.Chance(0.7) ? kApixaban : kWarfarin, 56);
    if (asthmatic) {
      // Salbutamol is issued 0-4 times, on single random days of the last year rather than on a
      // repeat cycle.
      for (int i = r.Between(0, 4); i > 0; --i) Issue(id, kSalbutamol, today_ - r.Between(0, 365));
    }
  }

  void Diagnose(int64_t id, const char* code, const char* term, int64_t earliest) {
    // Dates the diagnosis uniformly from the later of `earliest` and 15 years ago up to today.
    // When that start is today or later, the diagnosis is dated today.
    const int64_t from = std::max(earliest, today_ - 15 * 365);
    const int64_t day = from >= today_ ? today_ : from + random_.Between(0, static_cast<int>(today_ - from));
    Observe(id, code, term, IsoDate(day), std::nullopt, nullptr);
  }

  void Observe(int64_t id, const char* code, const char* term, const std::string& day, std::optional<double> value,
               const char* unit) {
    // value and unit go into columns 5 and 6 only when given.
    observation_.Bind(1, id).Bind(2, std::string_view(code)).Bind(3, std::string_view(term)).Bind(4, day);
    if (value) observation_.Bind(5, *value);
    if (unit != nullptr) observation_.Bind(6, std::string_view(unit));
    observation_.Run();
    ++counts_.observations;
  }

  // Repeat prescriptions every `interval` days over the last year, from a random start.
  void Prescribe(int64_t id, const TDrug& drug, int interval) {
    // With interval 56 and a start 10 days ago, issues fall 10, 66, 122, 178, 234, 290 and 346
    // days ago: seven issues in the year.
    for (int64_t day = today_ - random_.Between(0, interval - 1); day > today_ - 365; day -= interval) Issue(id, drug, day);
  }

  void Issue(int64_t id, const TDrug& drug, int64_t day) {
    issue_.Bind(1, id).Bind(2, std::string_view(drug.code)).Bind(3, std::string_view(drug.name));
    issue_.Bind(4, std::string_view(drug.dose)).Bind(5, int64_t{drug.quantity}).Bind(6, IsoDate(day)).Run();
    ++counts_.medicationIssues;
  }

  const TPracticeRecipe& recipe_;
  TRandom random_;
  int64_t today_;
  TSqliteStatement patient_;
  TSqliteStatement registration_;
  TSqliteStatement observation_;
  TSqliteStatement issue_;
  // The running totals Write answers, one added for each row inserted.
  TPracticeCounts counts_;
};

// Closes a finished database to all but its owner and the practice's group (it holds patient data;
// in the group's shared folder every user of the group may write it) and flushes it to the disk.
void FinishFile(const std::string& path) {
  z5::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const mode_t mode = z5::platform::ModeInFolder(z5::platform::FolderOf(path), kPatientDataFileMode);
  // Failing to open, change the mode or sync all throw, with errno from the call that failed.
  if (!fd.valid() || ::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot write " + path);
  }
}

}  // namespace

TPracticeCounts GeneratePractice(const std::string& path, const TPracticeRecipe& recipe) {
  // These checks run before any file is touched. ReferenceDay is called only so that a bad date
  // throws here.
  if (recipe.patients < 0) throw std::invalid_argument("The number of patients cannot be negative");
  if (recipe.practiceCode.empty()) throw std::invalid_argument("No practice code");
  ReferenceDay(recipe.referenceDate);
  // The temporary name carries the process id, so two processes generating the same path do not
  // share it. A leftover from an earlier process with the same id is removed first.
  const std::string temp = path + ".generating-" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  TPracticeCounts counts;
  try {
    {
      // The inner scope closes the connection before the file's mode is set and the file is
      // renamed.
      TSqliteConnection db(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      // A file nobody reads yet: no journal, no waiting for the disk until it is complete.
      db.Execute("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA page_size = 8192");
      db.Execute(kPracticeTables);
      // All rows go in one transaction. Indexes are created after the rows, so the inserts do not
      // maintain them, and ANALYZE runs after the commit to gather statistics for the query
      // planner.
      TSqliteTransaction transaction(db);
      counts = TPracticeWriter(db, recipe).Write();
      db.Execute(kPracticeIndexes);
      transaction.Commit();
      db.Execute("ANALYZE");
    }
    FinishFile(temp);
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
      throw std::system_error(errno, std::generic_category(), "Cannot rename " + temp + " to " + path);
    }
  } catch (...) {
    ::unlink(temp.c_str());
    // Removes the partial temporary file; the path keeps whatever it held before.
    throw;
  }
  return counts;
}

}  // namespace cvqk
