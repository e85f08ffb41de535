#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "security/binary_file.h"

namespace w6 {

// An XML file read in one pass with the content of every CDATA section left on disk: the text keeps
// all other markup as it stands and replaces the content of the n-th CDATA section by the decimal
// number n, whose place in the file is listed in `sections`. A DOM parser can then load the
// document's structure in little memory however large the CDATA sections are; their content is
// read from the file when it is needed.
struct TXmlSkeleton {
  struct Range {
    int64_t begin = 0;  // offset of the first content byte
    int64_t end = 0;    // offset just past the last content byte
  };

  std::string text;
  std::vector<Range> sections;
};

// Scans `file` from its start. Markup that is cut off is copied as far as it goes, so that the
// parser reports it.
TXmlSkeleton BuildXmlSkeleton(TBinaryFile& file);

}  // namespace w6
