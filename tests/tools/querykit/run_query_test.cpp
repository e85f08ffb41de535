// Queries run through the component over a generated practice.
#include <filesystem>

#include "runner_fixture.h"
#include "tools/querykit/query_repository.h"
#include "tools/querykit/repository_store.h"
#include "tools/querykit/starter_repository.h"

namespace cvqk::testing {
namespace {

// The value each starter parameter gets: as the client sends it, and as an SQL literal for sqlite3.
struct TValue {
  std::string type;
  std::string sent;
  std::string literal;
};
const std::map<std::string, TValue> kStarterValues = {
    {"Audit Date", {"Date", "20261201", "'2026-12-01'"}},
    {"Audit Date Integer", {"Date Integer", "20261201", "20261201"}},
    {"Clinical Code", {"Text", "38341003", "'38341003'"}},
};

TEST_F(RunnerTest, EveryStarterQueryAnswersAsTheSqlite3ProgramDoes) {
  ASSERT_TRUE(Login("A81001").ok);
  for (const auto& query : ParseRepository(kStarterRepository).queries) {
    SCOPED_TRACE(query.title);
    std::vector<std::string> elements;
    std::map<std::string, std::string> literals;
    for (const auto& name : query.parameters) {
      const TValue& value = kStarterValues.at(name);
      elements.push_back(Element(name, value.type, value.sent));
      literals[SqlParameterName(name)] = value.literal;
    }
    ASSERT_TRUE(RunQuery(query.guid, elements));
    const std::string output = OutputFile(query.guid);
    const std::string csv = ReadFile(output);
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
    const Rows rows = ParseCsv(csv);
    EXPECT_EQ(rows, ParseCsv(Sqlite3Csv(practice_, query.sql, literals)));
    EXPECT_GE(rows.size(), 2u) << "a query that answers nothing proves little";
  }
}

TEST_F(RunnerTest, TheHypertensionAuditListsOnlyHypertensivesOver65WithTheirLastReading) {
  ASSERT_TRUE(Login("A81001").ok);
  ASSERT_TRUE(RunQuery(kHypertensionOver65, std::vector{Element("Audit Date", "Date", "20261201")}));
  const Rows rows = ParseCsv(ReadFile(OutputFile(kHypertensionOver65)));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"patient_id", "nhs_number", "sex", "age", "bp_recorded", "last_bp_date",
                                               "systolic", "diastolic"}));
  int recorded = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_GT(std::stoi(rows[i][3]), 65);
    if (rows[i][4] == "1") {
      ++recorded;
      EXPECT_GT(rows[i][5], "2025-12-01");
      EXPECT_LE(rows[i][5], "2026-12-01");
      EXPECT_FALSE(rows[i][6].empty());
    } else {
      EXPECT_EQ(rows[i][5], "");
    }
  }
  EXPECT_GT(recorded, 0);
}

// A repository of one query that shows what its parameters were bound to, and how.
class BindingTest : public RunnerTest {
 protected:
  static constexpr char kEcho[] = "{0F3A5C1E-2B4D-4E6F-8091-A2B3C4D5E6F7}";
  BindingTest() {
    WriteFile(suite_.Path("echo.xml"), R"(<QueryRepository name="Echo" version="1" date="2026-01-01">
  <Query guid="{0F3A5C1E-2B4D-4E6F-8091-A2B3C4D5E6F7}" title="Echo">
    <Parameter name="Text"/><Parameter name="Day"/><Parameter name="Day Number"/>
    <SQL>SELECT :Text AS text, typeof(:Text) AS text_type, :Day AS day, typeof(:Day) AS day_type,
                :Day_Number AS day_number, typeof(:Day_Number) AS number_type</SQL>
  </Query>
</QueryRepository>)");
    EXPECT_TRUE(Login("A81001").ok);
    EXPECT_TRUE(UpdateRepository("", suite_.Path("echo.xml")).ok);
  }
};

TEST_F(BindingTest, ValuesAreBoundByNameAsTheyCame) {
  const std::string values[] = {
      "O'Brien said \"hello\", then left",
      "a~b~~c~",
      "'; DROP TABLE patients; --",
      "two\r\nlines",
      "",
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    // Order does not matter: parameters are found by name.
    ASSERT_TRUE(RunQuery(kEcho, std::vector{Element("Day Number", "Date Integer", "20260331"),
                                            Element("Text", "Text", value), Element("Day", "Date", "20260331")}));
    const Rows rows = ParseCsv(ReadFile(OutputFile(kEcho)));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], (std::vector<std::string>{value, "text", "2026-03-31", "text", "20260331", "integer"}));
  }
}

TEST_F(RunnerTest, AValueNeverBecomesSql) {
  ASSERT_TRUE(Login("A81001").ok);
  auto count = [&](const std::string& code) {
    EXPECT_TRUE(RunQuery(kPatientsWithCode, std::vector{Element("Clinical Code", "Text", code),
                                                        Element("Audit Date", "Date", "20261201")}));
    return ParseCsv(ReadFile(OutputFile(kPatientsWithCode))).size() - 1;
  };
  EXPECT_GT(count("38341003"), 10u);
  EXPECT_EQ(count("38341003' OR '1'='1"), 0u);
  EXPECT_EQ(count("x' UNION SELECT patient_id, nhs_number, given_name, family_name, 1, 1 FROM patients --"), 0u);
}

TEST_F(BindingTest, QueriesWithoutUsableValuesDoNotRun) {
  const std::vector<std::string> good = {Element("Text", "Text", "t"), Element("Day", "Date", "20260331"),
                                         Element("Day Number", "Date Integer", "20260331")};
  ASSERT_TRUE(RunQuery(kEcho, good));
  auto with = [&](size_t index, const std::string& element) {
    auto elements = good;
    elements[index] = element;
    return std::optional(elements);
  };
  struct Case {
    const char* name;
    std::string guid;
    std::optional<std::vector<std::string>> elements;
  };
  const Case cases[] = {
      {"null variant", kEcho, std::nullopt},
      {"parameter missing", kEcho, std::vector(good.begin(), good.begin() + 2)},
      {"name in other case", kEcho, with(0, Element("text", "Text", "t"))},
      {"empty date", kEcho, with(1, Element("Day", "Date", ""))},
      {"no such day", kEcho, with(1, Element("Day", "Date", "20260231"))},
      {"date in another form", kEcho, with(2, Element("Day Number", "Date Integer", "2026-03-31"))},
      {"unknown type", kEcho, with(0, Element("Text", "Number", "5"))},
      {"too few fields", kEcho, with(0, "Text~Text~t~~Text~=")},
      {"unknown query", "{00000000-0000-0000-0000-000000000001}", good},
      {"not a GUID", "14F7A261-9174-450F-9019-E7BB6A6DCCAA", good},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(RunQuery(c.guid, c.elements));
    EXPECT_EQ(OutputFile(c.guid), "");
  }
}

TEST_F(BindingTest, TheOutputFileIsThatOfTheQueryLastRun) {
  const std::vector<std::string> elements = {Element("Text", "Text", "first"), Element("Day", "Date", "20260331"),
                                             Element("Day Number", "Date Integer", "20260331")};
  ASSERT_TRUE(RunQuery(kEcho, elements));
  const std::string output = OutputFile(kEcho);
  EXPECT_EQ(output, suite_.Settings().OutputFolder() + "A81001/0F3A5C1E-2B4D-4E6F-8091-A2B3C4D5E6F7.csv");
  EXPECT_EQ(OutputFile("{0f3a5c1e-2b4d-4e6f-8091-a2b3c4d5e6f7}"), output);
  EXPECT_EQ(OutputFile(kHypertensionOver65), "");
  ASSERT_TRUE(RunQuery(kEcho, std::vector{Element("Text", "Text", "second"), elements[1], elements[2]}));
  EXPECT_EQ(ParseCsv(ReadFile(output))[1][0], "second");
  // Only the file remains: no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(output).parent_path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(runner_->Logout(), S_OK);
  EXPECT_EQ(OutputFile(kEcho), "");
}

TEST_F(RunnerTest, SqlThatWritesNeverChangesThePractice) {
  // Checked repositories hold no such SQL; a repository store changed behind the suite's back might.
  const std::string attached = suite_.Path("attached.db");
  const std::string vacuumed = suite_.Path("copy.db");
  const std::string statements[] = {
      "DELETE FROM patients",
      "UPDATE patients SET family_name = 'X'",
      "INSERT INTO patients (nhs_number, given_name, family_name, sex, date_of_birth) VALUES ('1', 'a', 'b', 'F', '2000-01-01')",
      "DROP TABLE observations",
      "CREATE TABLE extra (x)",
      "WITH gone AS (SELECT 1) DELETE FROM patients",
      "SELECT count(*) FROM patients; DELETE FROM patients",
      "ATTACH DATABASE '" + attached + "' AS other",
      "VACUUM INTO '" + vacuumed + "'",
      "PRAGMA user_version = 7",
      "PRAGMA query_only = 0",
      "BEGIN IMMEDIATE",
      "SELECT load_extension('libc.so.6')",
  };
  TQueryRepository tampered{"Tampered", "1", "2026-01-01", {}};
  for (size_t i = 0; i < std::size(statements); ++i) {
    const std::string number = std::to_string(i + 1);
    const std::string guid = "{00000000-0000-0000-0000-" + std::string(12 - number.size(), '0') + number + "}";
    tampered.queries.push_back({guid, "write " + std::to_string(i), statements[i], {}});
  }
  TRepositoryStore(suite_.Settings().RepositoryDatabase()).Install("Tampered", tampered);
  const std::string before = ReadFile(practice_);

  ASSERT_TRUE(Login("A81001").ok);
  for (const auto& query : tampered.queries) {
    SCOPED_TRACE(query.sql);
    EXPECT_FALSE(RunQuery(query.guid, std::nullopt));
    EXPECT_EQ(OutputFile(query.guid), "");
  }
  EXPECT_EQ(runner_->Logout(), S_OK);
  EXPECT_TRUE(ReadFile(practice_) == before);
  EXPECT_FALSE(std::filesystem::exists(attached));
  EXPECT_FALSE(std::filesystem::exists(vacuumed));
  EXPECT_FALSE(std::filesystem::exists(practice_ + "-journal"));
}

TEST_F(RunnerTest, SetLogLevelChoosesWhatTheRunnerLogs) {
  const std::string log = suite_.Settings().LogFile();
  ASSERT_TRUE(Login("A81001").ok);
  EXPECT_EQ(runner_->SetLogLevel(4), S_OK);
  ASSERT_TRUE(RunQuery(kHypertensionOver65, std::vector{Element("Audit Date", "Date", "20261201")}));
  const std::string debug = ReadFile(log);
  EXPECT_NE(debug.find(",DEBUG,Parameter Audit Date (Date) = 20261201\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find(",INFO,Query {14F7A261-9174-450F-9019-E7BB6A6DCCAA} wrote "), std::string::npos);

  EXPECT_EQ(runner_->SetLogLevel(1), S_OK);
  ASSERT_TRUE(RunQuery(kHypertensionOver65, std::vector{Element("Audit Date", "Date", "20261201")}));
  EXPECT_FALSE(RunQuery(kHypertensionOver65, std::nullopt));
  const std::string errors = ReadFile(log).substr(debug.size());
  EXPECT_EQ(errors.find(",INFO,"), std::string::npos) << errors;
  EXPECT_NE(errors.find(",ERROR,Query {14F7A261-9174-450F-9019-E7BB6A6DCCAA} did not run: No value for parameter "
                        "\"Audit Date\"\n"),
            std::string::npos)
      << errors;
}

}  // namespace
}  // namespace cvqk::testing
