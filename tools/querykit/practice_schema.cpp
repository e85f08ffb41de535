/*
 * Holds the practice database's schema as two SQL scripts: the tables, run on an empty database,
 * and the indexes, run once the rows are in.
 */
#include "tools/querykit/practice_schema.h"

namespace cvqk {

// Each INTEGER PRIMARY KEY is SQLite's rowid, so an insert that leaves the id out gets one
// assigned; a repeated nhs_number or a sex other than 'F' or 'M' fails the insert, and SQLite
// checks the REFERENCES clauses only on connections with foreign keys switched on.
const char kPracticeTables[] = R"sql(
CREATE TABLE patients (
  patient_id    INTEGER PRIMARY KEY,
  nhs_number    TEXT NOT NULL UNIQUE,
  given_name    TEXT NOT NULL,
  family_name   TEXT NOT NULL,
  sex           TEXT NOT NULL CHECK (sex IN ('F', 'M')),
  date_of_birth TEXT NOT NULL,
  date_of_death TEXT,
  postcode      TEXT
);
CREATE TABLE registrations (
  registration_id INTEGER PRIMARY KEY,
  patient_id      INTEGER NOT NULL REFERENCES patients (patient_id),
  practice_code   TEXT NOT NULL,
  registered_on   TEXT NOT NULL,
  deregistered_on TEXT
);
CREATE TABLE observations (
  observation_id INTEGER PRIMARY KEY,
  patient_id     INTEGER NOT NULL REFERENCES patients (patient_id),
  code           TEXT NOT NULL,
  term           TEXT NOT NULL,
  recorded_on    TEXT NOT NULL,
  value          REAL,
  unit           TEXT
);
CREATE TABLE medication_issues (
  issue_id   INTEGER PRIMARY KEY,
  patient_id INTEGER NOT NULL REFERENCES patients (patient_id),
  drug_code  TEXT NOT NULL,
  drug_name  TEXT NOT NULL,
  dose       TEXT NOT NULL,
  quantity   INTEGER NOT NULL,
  issued_on  TEXT NOT NULL
);
)sql";

// Every index ends with the date column, so one patient's or one code's rows come in date order
// and a date range is a single index range.
const char kPracticeIndexes[] = R"sql(
CREATE INDEX registrations_patient ON registrations (patient_id);
CREATE INDEX observations_patient_code ON observations (patient_id, code, recorded_on);
CREATE INDEX observations_code ON observations (code, recorded_on);
CREATE INDEX medication_issues_patient ON medication_issues (patient_id, issued_on);
CREATE INDEX medication_issues_drug ON medication_issues (drug_code, issued_on);
)sql";

}  // namespace cvqk
