/*
 * Implements the runner object's calls around one session held in settings_, practice_ and alias_.
 * Login fills these from the registered suite settings, RunQuery and GetRepositoryInfo read them,
 * and Logout or the next Login clears them through EndSession. A query runs against the open
 * practice connection, takes its SQL from the repository database and writes a CSV whose path is
 * kept for GetOutputFile. Expected refusals are reported through out-parameters and the log; each
 * call's body runs inside SafeCall.
 */
#include "tools/querykit/qk_runner.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/guid.h"
#include "platform/variant.h"
#include "tools/querykit/csv_output.h"
#include "tools/querykit/query_parameters.h"
#include "tools/querykit/read_only_query.h"
#include "tools/querykit/shared_folder.h"
#include "tools/querykit/repository_source.h"
#include "tools/querykit/repository_store.h"

namespace cvqk {

const char kQKRunnerProgID[] = "libQKRunner.QKRunner";

namespace {

using z5::platform::E_POINTER;
using z5::platform::S_OK;
using z5::platform::SysAllocString;
using z5::platform::ToVariantBool;

// A null C string from the caller is read as "", so a missing alias, name or GUID is treated like
// an empty one.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// Empty text yields a null BSTR, so callers see null, not an empty string, when there is nothing
// to say.
BSTR Out(const std::string& text) { return text.empty() ? nullptr : SysAllocString(text.c_str()); }

bool SameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// A folder name made from a practice alias: letters, digits, '.', '-' and '_' only.
std::string FolderName(const std::string& alias) {
  std::string name;
  // Any other byte, including each byte of a multi-byte character, becomes '_'; for example "A81
  // 001/x" gives "A81_001_x".
  for (const unsigned char c : alias) name += (std::isalnum(c) || c == '.' || c == '-') ? static_cast<char>(c) : '_';
  // An alias that would name the current or parent folder, or that is empty, becomes "_" so the
  // output never escapes the output folder.
  return name.empty() || name == "." || name == ".." ? "_" : name;
}

std::vector<TQueryParameter> ReadParameters(const VARIANT& parameters) {
  // A null or empty variant means the query gets no parameters; anything else must be a string
  // array, and each item is parsed on its own.
  if (parameters.vt == z5::platform::VT_NULL || parameters.vt == z5::platform::VT_EMPTY) return {};
  const auto items = z5::platform::ReadStringArray(parameters);
  if (!items) throw EQueryParameterError("The parameters are neither null nor an array of strings from 0");
  std::vector<TQueryParameter> parsed;
  for (const auto& item : *items) parsed.push_back(ParseQueryParameter(item));
  return parsed;
}

// Joins each repository's fields as "Name=A;Version=2;Queries=5;Date=…;Installed=…", with " | "
// between repositories.
std::string DescribeInfo(const std::vector<TRepositoryInfo>& infos) {
  std::string text;
  for (const auto& info : infos) {
    if (!text.empty()) text += " | ";
    text += "Name=" + info.name + ";Version=" + info.version + ";Queries=" + std::to_string(info.count) +
            ";Date=" + info.date + ";Installed=" + info.installed;
  }
  return text;
}

}  // namespace

TQKRunner::TQKRunner() {
  // Log settings are taken early so messages before Login reach the suite's log; a suite that is
  // not registered is not an error here.
  try {
    const auto settings = TQueryKitSettings::FromRegistry();
    log_.SetFileName(settings.LogFile());
    log_.SetLevel(settings.LogLevel());
  } catch (const std::exception&) {
    // Not set up yet: Login says so.
  }
}

HRESULT TQKRunner::Login(const char* alias, const char* password, BSTR* errorText, int32_t* errorCode,
                         VARIANT_BOOL* loggedIn) {
  if (errorText == nullptr || errorCode == nullptr || loggedIn == nullptr) return E_POINTER;
  *errorText = nullptr;
  *errorCode = 0;
  *loggedIn = ToVariantBool(false);
  return SafeCall([&] {
    // Any earlier session is closed first, so a refused login always leaves the object logged out.
    EndSession();
    const std::string name = Text(alias);
    auto refuse = [&](LoginCode code, const std::string& why) {
      log_.Write(TRunnerLog::kError, "Login " + name + " refused: " + why);
      *errorCode = code;
      *errorText = Out(why);
    };
    std::optional<TQueryKitSettings> settings;
    try {
      settings = TQueryKitSettings::FromRegistry();
      log_.SetFileName(settings->LogFile());
    } catch (const std::exception& e) {
      return refuse(kNotSetUp, e.what());
    }
    // The password is checked before the alias, so a wrong password gets kBadPassword whatever
    // alias was given.
    if (!settings->CheckPassword(Text(password))) return refuse(kBadPassword, "Invalid password");
    const auto database = settings->PracticeDatabase(name);
    // An alias listed under [Practices] opens that database; the connection is kept only if the
    // patients table can be read.
    if (database) {
      try {
        practice_ = OpenPracticeReadOnly(*database);
        // Opening is lazy: reading the schema proves the file is a practice database.
        TSqliteStatement(*practice_, "SELECT count(*) FROM patients").Step();
      } catch (const std::exception& e) {
        practice_.reset();
        return refuse(kNoDatabase, std::string("Cannot open the practice database: ") + e.what());
      }
    } else if (name.empty() || !SameNoCase(name, settings->DatabaseTypeName())) {
      return refuse(kUnknownAlias, "Unknown practice alias \"" + name + "\"");
    }
    // settings_ is set only here, so every session check elsewhere tests settings_ alone.
    settings_ = std::move(settings);
    alias_ = name;
    *loggedIn = ToVariantBool(true);
    log_.Write(TRunnerLog::kInfo, "Login " + name + (practice_ ? " to " + *database : " (repository only)"));
  });
}

HRESULT TQKRunner::RunQuery(const char* queryGuid, const VARIANT& parameters, VARIANT_BOOL* ran) {
  if (ran == nullptr) return E_POINTER;
  *ran = ToVariantBool(false);
  return SafeCall([&] {
    lastGuid_ = Text(queryGuid);
    // Clearing the previous output first means GetOutputFile answers null after a run that failed.
    lastOutput_.clear();
    try {
      // A failure inside Run is logged and reported as ran = false, not as a failed status.
      lastOutput_ = Run(lastGuid_, parameters);
      *ran = ToVariantBool(true);
    } catch (const std::exception& e) {
      log_.Write(TRunnerLog::kError, "Query " + lastGuid_ + " did not run: " + e.what());
    }
  });
}

std::string TQKRunner::Run(const std::string& guid, const VARIANT& parameters) {
  if (!settings_) throw z5::platform::Exception("not logged in");
  if (!practice_) throw z5::platform::Exception("logged in as " + alias_ + ", which is no practice");
  const auto query = TRepositoryStore(settings_->RepositoryDatabase()).FindQuery(guid);
  if (!query) throw z5::platform::Exception("no such query in the repository");
  const auto values = ReadParameters(parameters);
  log_.Write(TRunnerLog::kDetail, "Query " + query->guid + " \"" + query->title + "\" for " + alias_);
  for (const auto& value : values) {
    log_.Write(TRunnerLog::kDebug, "Parameter " + value.name + " (" + value.type + ") = " + value.value);
  }
  // The statement is prepared and checked as read-only before any parameter is bound or any file
  // is written.
  TSqliteStatement statement(*practice_, query->sql);
  CheckReadOnlyStatement(statement);
  BindQueryParameters(statement, *query, values);
  const std::string folder = settings_->OutputFolder() + FolderName(alias_) + "/";
  MakeSharedFolder(folder);
  // Characters 1 to 36 of a braced GUID are its bare form, so query "{5C3E…4F90}" writes
  // "5C3E…4F90.csv" in the alias's folder.
  const std::string file = folder + query->guid.substr(1, 36) + ".csv";
  const int64_t rows = WriteCsv(statement, file);
  log_.Write(TRunnerLog::kInfo, "Query " + query->guid + " wrote " + std::to_string(rows) + " rows to " + file);
  return file;
}

HRESULT TQKRunner::GetOutputFile(const char* queryGuid, BSTR* path) {
  if (path == nullptr) return E_POINTER;
  *path = nullptr;
  return SafeCall([&] {
    // Both GUIDs are parsed before comparing, so differing spellings of the same GUID still match;
    // only the last query run can be asked for.
    const auto asked = z5::platform::TGUID::Parse(Text(queryGuid));
    const auto last = z5::platform::TGUID::Parse(lastGuid_);
    if (asked && last && *asked == *last) *path = Out(lastOutput_);
  });
}

HRESULT TQKRunner::Logout() {
  return SafeCall([&] {
    if (settings_) log_.Write(TRunnerLog::kDetail, "Logout " + alias_);
    EndSession();
  });
}

// Also forgets the last query and its output file, so nothing from one session is visible after
// Login or Logout.
void TQKRunner::EndSession() {
  practice_.reset();
  settings_.reset();
  alias_.clear();
  lastGuid_.clear();
  lastOutput_.clear();
}

HRESULT TQKRunner::UpdateRepository(const char* name, const char* repository, BSTR* errorText,
                                    int32_t* errorCode, VARIANT_BOOL* upToDate) {
  if (errorText == nullptr || errorCode == nullptr || upToDate == nullptr) return E_POINTER;
  *errorText = nullptr;
  *errorCode = 0;
  *upToDate = ToVariantBool(false);
  return SafeCall([&] {
    const std::string source = Text(repository);
    try {
      // Not being logged in is raised as a repository error so that it comes back as a refusal
      // with a code.
      if (!settings_) throw ERepositoryError(ERepositoryError::kNotLoggedIn, "Not logged in");
      const TQueryRepository parsed = ParseRepository(FetchRepository(source));
      // An empty name installs the repository under the name it carries itself.
      const std::string installAs = Text(name).empty() ? parsed.name : Text(name);
      TRepositoryStore(settings_->RepositoryDatabase()).Install(installAs, parsed);
      *upToDate = ToVariantBool(true);
      log_.Write(TRunnerLog::kInfo, "Repository " + installAs + " " + parsed.version + " installed from " + source +
                                        " (" + std::to_string(parsed.queries.size()) + " queries)");
    } catch (const ERepositoryError& e) {
      log_.Write(TRunnerLog::kError, "Repository from " + source + " refused: " + e.what());
      *errorCode = e.ErrorCode();
      *errorText = Out(e.what());
    }
  });
}

HRESULT TQKRunner::SetLogLevel(int32_t level) {
  // Applies to this object's log at once, with or without a session; the level from the settings
  // is set again only when a new object is created.
  log_.SetLevel(level);
  return S_OK;
}

HRESULT TQKRunner::GetRepositoryInfo(const char* name, BSTR* first, BSTR* second) {
  if (first == nullptr || second == nullptr) return E_POINTER;
  *first = nullptr;
  *second = nullptr;
  return SafeCall([&] {
    const std::string wanted = Text(name);
    // Exactly one of the two outputs is set: first carries the description, second the reason
    // there is none.
    if (!settings_) {
      *second = Out("Not logged in");
      return;
    }
    // An empty name asks about every installed repository, as the suite layout's own "is any
    // installed" check does.
    const auto infos = TRepositoryStore(settings_->RepositoryDatabase()).Info(wanted);
    if (infos.empty()) {
      *second = Out(wanted.empty() ? "No repository is installed" : "No repository \"" + wanted + "\" is installed");
    } else {
      *first = Out(DescribeInfo(infos));
    }
  });
}

}  // namespace cvqk
