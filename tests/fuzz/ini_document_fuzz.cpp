// The INI reader behind every settings and client file. Any text parses, writes back stable, and
// takes the edits the profile functions make.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ini_document.h"

using z5::platform::IniDocument;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IniDocument document = IniDocument::Parse(text);
  const std::string written = document.Serialize();
  // The written text must be a fixed point: parsing and writing it again must give the same text.
  if (IniDocument::Parse(written).Serialize() != written) std::abort();

  for (const std::string& section : document.Sections()) {
    if (!document.HasSection(section)) std::abort();
    for (const std::string& key : document.Keys(section)) {
      if (!document.FindValue(section, key)) std::abort();
    }
    const auto values = document.Values(section);
    // Replacing a section with its own values must keep it usable, and a value that is set must
    // read back exactly before it is deleted again.
    document.ReplaceSection(section, values);
    document.SetValue(section, "FuzzKey", "fuzz value");
    if (document.FindValue(section, "FuzzKey") != std::string_view("fuzz value")) std::abort();
    document.DeleteKey(section, "FuzzKey");
  }
  // Erasing a section must still leave text that parses.
  if (!document.Sections().empty()) document.EraseSection(document.Sections().front());
  IniDocument::Parse(document.Serialize());
  return 0;
}
