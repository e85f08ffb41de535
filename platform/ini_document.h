#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_profile.h"

namespace z5::platform {

// The text of an INI file as lines, with the lookups and edits of the profile functions. Edits touch
// only the lines they concern; every other line (comments, blank lines, keys before the first
// section, lines it cannot read) is written back exactly as it was.
//
// Names are compared without regard to ASCII letter case; the first section of a name, and the first
// key of a name within it, are the ones that count. Lines whose first non-blank character is ';' are
// comments; a key line needs a '=' and a name before it.
class IniDocument {
 public:
  static IniDocument Parse(std::string_view text);
  std::string Serialize() const;

  // The value as stored (blanks around it trimmed, quotes kept), or nothing.
  std::optional<std::string_view> FindValue(std::string_view section, std::string_view key) const;
  bool HasSection(std::string_view section) const;
  std::vector<std::string> Keys(std::string_view section) const;
  // Values as a read sees them: quotes stripped, and for a repeated key the first one's value.
  IniValues Values(std::string_view section) const;
  // Each section name once, in file order, spelled as it first appears.
  std::vector<std::string> Sections() const;

  // Edits trim blanks around the names and values they are given.
  void SetValue(std::string_view section, std::string_view key, std::string_view value);
  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);  // every section of that name
  // The first section of that name gets exactly `values` (later ones of that name go); a missing
  // section is appended.
  void ReplaceSection(std::string_view section, const IniValues& values);

  // The value a read returns: one pair of matching surrounding quotes (" or ') removed.
  static std::string_view StripQuotes(std::string_view value);

 private:
  enum class Kind : std::uint8_t { kOther, kBlank, kComment, kSection, kKey };
  // One line of text; the name (of a section or key) and the value (of a key), trimmed, are
  // parts of it.
  struct Line {
    std::string text;
    Kind kind = Kind::kOther;
    std::size_t nameBegin = 0, nameSize = 0, valueBegin = 0, valueSize = 0;
    std::string_view name() const { return std::string_view(text).substr(nameBegin, nameSize); }
    std::string_view value() const { return std::string_view(text).substr(valueBegin, valueSize); }
  };
  static Line ReadLine(std::string text);
  static Line KeyLine(std::string_view key, std::string_view value);
  static Line SectionLine(std::string_view section);

  std::size_t FindSection(std::string_view section, std::size_t from = 0) const;
  std::size_t BodyEnd(std::size_t header) const;  // index after the last line of the section
  std::size_t FindKey(std::size_t header, std::string_view key) const;
  void AppendSection(std::string_view section, std::vector<Line> body);

  std::vector<Line> lines_;
  std::string lineEnd_ = "\n";
};

}  // namespace z5::platform
