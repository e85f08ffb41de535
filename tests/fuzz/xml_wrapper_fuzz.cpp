// The encrypted-file wrapper as it is read from disk: the key text and name, and the Base64 payload
// decoded into a file. Whatever the document, the payload lands in the one file chosen for it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "security/xml_wrapper.h"
#include "tests/support/temp_folder.h"

namespace {

const z5::testing::TempFolder& Folder() {
  static const z5::testing::TempFolder folder;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string wrapperFile = Folder() / "wrapper.xml";
  const std::string payloadTarget = Folder() / "payload";
  {
    std::ofstream out(wrapperFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string keyText, keyName, payloadFile;
  try {
    w6::ReadXMLWRapperFile(wrapperFile, keyText, keyName, payloadFile,
                           [&](const std::string&, const std::string&) { return payloadTarget; });
  } catch (const std::exception&) {
  }
  if (!payloadFile.empty() && payloadFile != payloadTarget) std::abort();
  unlink(payloadTarget.c_str());
  return 0;
}
