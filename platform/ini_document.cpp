/*
 * Keeps INI text as a vector of lines. Each line stores its own text, a kind, and offsets of its
 * trimmed name and value within that text. Lookups scan lines_ in order and compare names by
 * folding ASCII letters, so the first matching section and key win. Edits replace, insert or drop
 * whole Line objects and leave every other line unchanged. Serialize joins the lines with the
 * ending taken from the first line of the parsed text.
 */
#include "platform/ini_document.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace z5::platform {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// There is no '\n' test here: Parse has already split the text on breaks and dropped the CRs
// before them.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = Fold(c);
  return folded;
}

}  // namespace

IniDocument::Line IniDocument::ReadLine(std::string text) {
  Line line;
  line.text = std::move(text);
  const std::string_view all = line.text;
  // A part is recorded as an offset and a length into line.text, not as a view, so the Line stays
  // valid after it is moved or copied.
  auto mark = [&all](std::string_view part, std::size_t& begin, std::size_t& size) {
    begin = static_cast<std::size_t>(part.data() - all.data());
    size = part.size();
  };
  const std::string_view trimmed = Trim(all);
  if (trimmed.empty()) {
    line.kind = Kind::kBlank;
  } else if (trimmed.front() == ';') {
    line.kind = Kind::kComment;
  } else if (trimmed.front() == '[') {
    // rfind lets a name contain ']': "[a]b]" names "a]b". A '[' line with no ']' stays kOther and
    // is written back unchanged.
    const std::size_t close = trimmed.rfind(']');
    if (close != std::string_view::npos) {
      line.kind = Kind::kSection;
      mark(Trim(trimmed.substr(1, close - 1)), line.nameBegin, line.nameSize);
    }
  } else if (const std::size_t equals = trimmed.find('='); equals != std::string_view::npos) {
    const std::string_view name = Trim(trimmed.substr(0, equals));
    if (!name.empty()) {
      line.kind = Kind::kKey;
      mark(name, line.nameBegin, line.nameSize);
      mark(Trim(trimmed.substr(equals + 1)), line.valueBegin, line.valueSize);
    }
  }
  return line;
}

// The trimmed key starts the text, so nameBegin stays 0; for example, "Port=80" has its value at
// offset 5 with size 2.
IniDocument::Line IniDocument::KeyLine(std::string_view key, std::string_view value) {
  key = Trim(key);
  value = Trim(value);
  std::string text;
  text.reserve(key.size() + 1 + value.size());
  text.append(key).append(1, '=').append(value);
  Line line;
  line.text = std::move(text);
  line.kind = Kind::kKey;
  line.nameSize = key.size();
  line.valueBegin = line.nameSize + 1;
  line.valueSize = value.size();
  return line;
}

IniDocument::Line IniDocument::SectionLine(std::string_view section) {
  section = Trim(section);
  Line line;
  line.text.append(1, '[').append(section).append(1, ']');
  line.kind = Kind::kSection;
  line.nameBegin = 1;
  line.nameSize = section.size();
  return line;
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument document;
  // The first line's ending decides the ending for the whole document, both for new lines and for
  // Serialize.
  const std::size_t firstBreak = text.find('\n');
  if (firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r') {
    document.lineEnd_ = "\r\n";
  }
  document.lines_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  // Text that ends in a break gives no empty last line, and Serialize writes a break after every
  // line, so such a file round-trips; a file with no final break gains one.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::size_t stop = end;
    // Every CR before the break belongs to it: a file of LF breaks with a stray CR would otherwise
    // lose one more CR at each save and change with every write.
    while (stop > start && text[stop - 1] == '\r') --stop;
    document.lines_.push_back(ReadLine(std::string(text.substr(start, stop - start))));
    start = end + 1;
  }
  return document;
}

std::string IniDocument::Serialize() const {
  std::size_t size = 0;
  for (const Line& line : lines_) size += line.text.size() + lineEnd_.size();
  std::string text;
  text.reserve(size);
  for (const Line& line : lines_) text.append(line.text).append(lineEnd_);
  return text;
}

std::size_t IniDocument::FindSection(std::string_view section, std::size_t from) const {
  for (std::size_t i = from; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::kSection && SameName(lines_[i].name(), section)) return i;
  }
  return kNone;
}

// A section runs to the next header or to the end, so its blank and comment lines, trailing ones
// included, count as its body.
std::size_t IniDocument::BodyEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::kSection) ++i;
  return i;
}

std::size_t IniDocument::FindKey(std::size_t header, std::string_view key) const {
  // The scan stops at the next header, so a key in a later section, even a repeated section of the
  // same name, is never found here.
  for (std::size_t i = header + 1; i < lines_.size() && lines_[i].kind != Kind::kSection; ++i) {
    if (lines_[i].kind == Kind::kKey && SameName(lines_[i].name(), key)) return i;
  }
  return kNone;
}

std::optional<std::string_view> IniDocument::FindValue(std::string_view section,
                                                      std::string_view key) const {
  const std::size_t header = FindSection(section);
  if (header == kNone) return std::nullopt;
  const std::size_t line = FindKey(header, key);
  if (line == kNone) return std::nullopt;
  return lines_[line].value();
}

bool IniDocument::HasSection(std::string_view section) const {
  return FindSection(section) != kNone;
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  const std::size_t header = FindSection(section);
  if (header == kNone) return keys;
  for (std::size_t i = header + 1, end = BodyEnd(header); i < end; ++i) {
    if (lines_[i].kind == Kind::kKey) keys.emplace_back(lines_[i].name());
  }
  return keys;
}

IniValues IniDocument::Values(std::string_view section) const {
  IniValues values;
  const std::size_t header = FindSection(section);
  if (header == kNone) return values;
  std::unordered_map<std::string, std::size_t> first;  // folded name -> index in `values`
  for (std::size_t i = header + 1, end = BodyEnd(header); i < end; ++i) {
    const Line& line = lines_[i];
    if (line.kind != Kind::kKey) continue;
    // For a repeated name, emplace fails and points at the first occurrence, whose value the
    // repeat copies: lines a=1 and A=2 give ("a","1") and ("A","1").
    const auto [it, added] = first.emplace(Folded(line.name()), values.size());
    std::string value = added ? std::string(StripQuotes(line.value())) : values[it->second].second;
    values.emplace_back(line.name(), std::move(value));
  }
  return values;
}

std::vector<std::string> IniDocument::Sections() const {
  std::vector<std::string> sections;
  std::unordered_set<std::string> seen;
  for (const Line& line : lines_) {
    if (line.kind == Kind::kSection && seen.insert(Folded(line.name())).second) {
      sections.emplace_back(line.name());
    }
  }
  return sections;
}

void IniDocument::AppendSection(std::string_view section, std::vector<Line> body) {
  // One blank line separates the new section unless the document is empty or already ends in a
  // blank line.
  if (!lines_.empty() && lines_.back().kind != Kind::kBlank) {
    Line blank;
    blank.kind = Kind::kBlank;
    lines_.push_back(std::move(blank));
  }
  lines_.push_back(SectionLine(section));
  for (Line& line : body) lines_.push_back(std::move(line));
}

void IniDocument::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  const std::size_t header = FindSection(section);
  if (header == kNone) {
    std::vector<Line> body;
    body.push_back(KeyLine(key, value));
    AppendSection(section, std::move(body));
    return;
  }
  if (const std::size_t line = FindKey(header, key); line != kNone) {
    // The line is rewritten only when the value changes, so setting 80 again leaves "Port = 80"
    // with its original spacing.
    if (lines_[line].value() != Trim(value)) {
      // The name is copied first because it is a view into the very line being replaced; its
      // original spelling is kept.
      const std::string name(lines_[line].name());
      lines_[line] = KeyLine(name, value);
    }
    return;
  }
  // After the section's last non-blank line, so that blank lines before the next section stay there.
  std::size_t at = BodyEnd(header);
  while (at > header + 1 && lines_[at - 1].kind == Kind::kBlank) --at;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), KeyLine(key, value));
}

void IniDocument::DeleteKey(std::string_view section, std::string_view key) {
  section = Trim(section);
  key = Trim(key);
  const std::size_t header = FindSection(section);
  if (header == kNone) return;
  if (const std::size_t line = FindKey(header, key); line != kNone) {
    // Only the first key of that name goes; a repeat later in the section then becomes the one
    // that lookups find.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(line));
  }
}

void IniDocument::EraseSection(std::string_view section) {
  section = Trim(section);
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  for (std::size_t i = 0; i < lines_.size();) {
    if (lines_[i].kind == Kind::kSection && SameName(lines_[i].name(), section)) {
      // This skips the header with its whole body, comments and trailing blanks included, and it
      // does so for every section of that name.
      i = BodyEnd(i);
    } else {
      kept.push_back(std::move(lines_[i++]));
    }
  }
  lines_ = std::move(kept);
}

void IniDocument::ReplaceSection(std::string_view section, const IniValues& values) {
  section = Trim(section);
  std::vector<Line> body;
  body.reserve(values.size());
  for (const auto& [key, value] : values) body.push_back(KeyLine(key, value));

  const std::size_t header = FindSection(section);
  if (header == kNone) {
    AppendSection(section, std::move(body));
    return;
  }
  // One pass: copy everything, putting the new body in place of the first section's lines (its
  // trailing blank lines stay) and leaving out later sections of the same name.
  std::vector<Line> result;
  result.reserve(lines_.size() + body.size());
  for (std::size_t i = 0; i < lines_.size();) {
    const bool match = lines_[i].kind == Kind::kSection && SameName(lines_[i].name(), section);
    if (!match) {
      result.push_back(std::move(lines_[i++]));
      continue;
    }
    const std::size_t end = BodyEnd(i);
    if (i == header) {
      // blanks marks the body's first trailing blank line, so blank lines before the next section
      // survive while the old body's comments go.
      std::size_t blanks = end;
      while (blanks > i + 1 && lines_[blanks - 1].kind == Kind::kBlank) --blanks;
      result.push_back(std::move(lines_[i]));
      for (Line& line : body) result.push_back(std::move(line));
      for (std::size_t j = blanks; j < end; ++j) result.push_back(std::move(lines_[j]));
    }
    // A later section of the same name adds nothing: its header and body are skipped.
    i = end;
  }
  lines_ = std::move(result);
}

// Only a pair of the same quote character is removed; a lone quote or mixed quotes are kept.
std::string_view IniDocument::StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace z5::platform
