#pragma once

namespace cvqk {

// The practice database: who the patients are, when they were registered with the practice, what
// was recorded about them (coded observations with a date and, for measurements, a value) and what
// was prescribed. Dates are ISO text (YYYY-MM-DD), so SQLite's date functions read them.
//
//   patients(patient_id, nhs_number, given_name, family_name, sex 'F'/'M', date_of_birth,
//            date_of_death, postcode)
//   registrations(registration_id, patient_id, practice_code, registered_on, deregistered_on)
//   observations(observation_id, patient_id, code, term, recorded_on, value, unit)
//   medication_issues(issue_id, patient_id, drug_code, drug_name, dose, quantity, issued_on)
//
// Codes are SNOMED CT concept identifiers; the ones the generator and the starter queries use are
// listed in clinical_codes.h.
extern const char kPracticeTables[];
// The indexes; a generator creates them after filling the tables, which is faster.
extern const char kPracticeIndexes[];

}  // namespace cvqk
