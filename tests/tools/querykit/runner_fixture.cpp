#include "runner_fixture.h"

#include <stdio.h>

#include <fstream>
#include <sstream>

namespace cvqk::testing {

using namespace z5::platform;

namespace {

std::string Take(BSTR text) {
  std::string copy = text != nullptr ? text : "";
  SysFreeString(text);
  return copy;
}

// Makes a call that answers a boolean with a code and a text, and takes the answers over.
template <class Call>
TAnswer Answer(Call call) {
  BSTR text = nullptr;
  TAnswer answer;
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(call(&text, &answer.code, &ok), S_OK);
  answer.ok = FromVariantBool(ok);
  answer.text = Take(text);
  return answer;
}

}  // namespace

std::string Element(const std::string& name, const std::string& type, const std::string& value) {
  return name + "~" + type + "~" + value + "~~" + name + "~=~~~";
}

RunnerTest::RunnerTest() {
  practice_ = suite_.AddPractice("A81001", TPracticeRecipe::Of(1500, kAuditDate, 7));
  runner_ = CreateComObject<z5::interfaces::IQKRunner>(z5::interfaces::CLSID_QKRunner);
}

TAnswer RunnerTest::Login(const std::string& alias, const std::string& password) {
  return Answer([&](BSTR* text, int32_t* code, VARIANT_BOOL* ok) {
    return runner_->Login(alias.c_str(), password.c_str(), text, code, ok);
  });
}

bool RunnerTest::RunQuery(const std::string& guid, const std::optional<std::vector<std::string>>& elements) {
  const TVariant parameters = elements ? TVariant::StringArray(*elements) : TVariant::Null();
  VARIANT_BOOL ran = VARIANT_TRUE;
  EXPECT_EQ(runner_->RunQuery(guid.c_str(), parameters.Get(), &ran), S_OK);
  return FromVariantBool(ran);
}

std::string RunnerTest::OutputFile(const std::string& guid) {
  BSTR path = nullptr;
  EXPECT_EQ(runner_->GetOutputFile(guid.c_str(), &path), S_OK);
  return Take(path);
}

TAnswer RunnerTest::UpdateRepository(const std::string& name, const std::string& source) {
  return Answer([&](BSTR* text, int32_t* code, VARIANT_BOOL* ok) {
    return runner_->UpdateRepository(name.c_str(), source.c_str(), text, code, ok);
  });
}

std::pair<std::string, std::string> RunnerTest::RepositoryInfo(const std::string& name) {
  BSTR first = nullptr;
  BSTR second = nullptr;
  EXPECT_EQ(runner_->GetRepositoryInfo(name.c_str(), &first, &second), S_OK);
  std::string a = Take(first);
  return {a, Take(second)};
}

Rows ParseCsv(const std::string& text) {
  Rows rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty() || !row.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Sqlite3Csv(const std::string& database, const std::string& sql,
                       const std::map<std::string, std::string>& parameters) {
  const std::string script = database + ".sql";
  std::string commands = ".bail on\n.mode csv\n.headers on\n.parameter init\n";
  // Dot-command arguments lose one level of quotes: the SQL literal goes inside double quotes.
  for (const auto& [name, literal] : parameters) commands += ".parameter set " + name + " \"" + literal + "\"\n";
  WriteFile(script, commands + sql + ";\n");
  FILE* pipe = ::popen(("sqlite3 -readonly '" + database + "' < '" + script + "'").c_str(), "r");
  std::string output;
  if (pipe == nullptr) return output;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << "sqlite3 failed on " << sql;
  return output;
}

}  // namespace cvqk::testing
