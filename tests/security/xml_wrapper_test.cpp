/*
 * Tests WriteXMLWrapperFile and ReadXMLWRapperFile: the exact document written, escaping of markup
 * and characters above ASCII, errors for missing or unwritable files, and how the reader copes
 * with many document shapes. The reader fills keyText, keyName and a payload path. It decodes the
 * Base64 payload into a file in the wrapper's folder, named from the stored Filename or by a
 * target chooser when one is given.
 */
#include "security/xml_wrapper.h"

#include <gtest/gtest.h>

#include "security/base64.h"
#include "security/security_errors.h"
#include "test_folder.h"

namespace w6 {
namespace {

using testing::ReadFile;
using testing::TTestFolder;
using testing::WriteFile;

// The prologue the writer produces for host example.org, shared by several cases.
const std::string kHead =
    "<?xml version=\"1.0\"?><EncryptedFiles xmlns=\"http://example.org/cvencryption\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://example.org/cvencryption CvEncryption1_0.xsd\">";

TEST(WriteXMLWrapperFile, WritesTheExactDocument) {
  TTestFolder folder;
  // 59 bytes: 57 of them fill one 76-character Base64 line, and the last two make one padded
  // 4-character group after CRLF.
  WriteFile(folder / "data.enc", std::string(57, 'A') + "BC");
  // With no stored name given, the payload's own file name, data.enc, is written.
  WriteXMLWrapperFile(folder / "data.enc", folder / "data.xml", "S2V5+/==", "clinic", "example.org");
  const std::string lines = Base64Encode(std::vector<uint8_t>(57, 'A')) + "\r\n" + "QkM=";
  EXPECT_EQ(ReadFile(folder / "data.xml"),
            kHead + "<Key Name=\"clinic\">S2V5+/==</Key><Files Count=\"1\"><File Filename=\"data.enc\">"
                    "<![CDATA[" + lines + "]]></File></Files></EncryptedFiles>");
}

TEST(WriteXMLWrapperFile, EscapesMarkupAndWritesReferencesAboveAscii) {
  TTestFolder folder;
  WriteFile(folder / "p", "");
  WriteXMLWrapperFile(folder / "p", folder / "w.xml", "a&b<c>\"d", "R&D <\"cl\xc3\xa9nic\">", "h",
                      "caf\xc3\xa9 \xff.enc");
  const std::string text = ReadFile(folder / "w.xml");
  // In the attribute &, < and " are escaped, but in element text only & and <. A UTF-8 é becomes
  // &#233;, and a lone byte 0xff becomes &#255;.
  EXPECT_NE(text.find("<Key Name=\"R&amp;D &lt;&#34;cl&#233;nic&#34;>\">a&amp;b&lt;c>\"d</Key>"),
            std::string::npos) << text;
  EXPECT_NE(text.find("<File Filename=\"caf&#233; &#255;.enc\"><![CDATA[]]></File>"), std::string::npos)
      << text;

  std::string keyText, keyName, payload;
  // Reading reverses the escaping, and keyName comes back in UTF-8.
  ReadXMLWRapperFile(folder / "w.xml", keyText, keyName, payload);
  EXPECT_EQ(keyText, "a&b<c>\"d");
  EXPECT_EQ(keyName, "R&D <\"cl\xc3\xa9nic\">");
}

TEST(WriteXMLWrapperFile, MissingPayloadRaisesAndUnwritableWrapperIsSilent) {
  TTestFolder folder;
  // A missing payload throws before any wrapper exists.
  EXPECT_THROW(WriteXMLWrapperFile(folder / "none", folder / "w.xml", "k", "n", "h"), EFOpenError);
  EXPECT_FALSE(testing::Exists(folder / "w.xml"));
  WriteFile(folder / "p", "payload");
  // A wrapper that cannot be created raises nothing.
  EXPECT_NO_THROW(WriteXMLWrapperFile(folder / "p", folder / "no/such/folder/w.xml", "k", "n", "h"));
}

// Defaulted members let a case stop after the last field it checks; a null error means the read
// must succeed.
struct ReadCase {
  const char* what;
  std::string document;
  std::string keyText = {};
  std::string keyName = {};
  std::string payloadName = {};  // empty: no payload
  std::string payload = {};
  const char* error = nullptr;
};

TEST(ReadXMLWRapperFile, DocumentVariants) {
  const std::string b64 = Base64Encode(std::vector<uint8_t>{'p', 'a', 'y', 'l', 'o', 'a', 'd'});
  const std::string file = "<File Filename=\"x.enc\"><![CDATA[" + b64 + "]]></File>";
  const std::string key = "<Key Name=\"clinic\">KEY</Key>";
  // Only the first File is read, whatever Count says, and only the last path component of Filename
  // is kept, with either separator. Whitespace inside a text payload is skipped. Below the root,
  // element names are not checked, a comment is ignored, and text split by a child element is
  // joined with a space. Without EncryptedFiles nothing is read and nothing is raised.
  const ReadCase cases[] = {
      {"single line", kHead + key + "<Files Count=\"1\">" + file + "</Files></EncryptedFiles>",
       "KEY", "clinic", "x.enc", "payload"},
      {"indented",
       "<?xml version=\"1.0\"?>\r\n<EncryptedFiles>\r\n  " + key + "\r\n  <Files Count=\"1\">\r\n    " +
           file + "\r\n  </Files>\r\n</EncryptedFiles>\r\n",
       "KEY", "clinic", "x.enc", "payload"},
      {"count 2 and a second file",
       "<EncryptedFiles>" + key + "<Files Count=\"2\">" + file +
           "<File Filename=\"y.enc\"><![CDATA[eXl5]]></File></Files></EncryptedFiles>",
       "KEY", "clinic", "x.enc", "payload"},
      {"filename with folders",
       "<EncryptedFiles>" + key + "<Files><File Filename=\"C:\\out\\..\\sub/x.enc\"><![CDATA[" + b64 +
           "]]></File></Files></EncryptedFiles>",
       "KEY", "clinic", "x.enc", "payload"},
      {"payload as text with line breaks",
       "<EncryptedFiles>" + key + "<Files><File Filename=\"x.enc\">cGF5\r\n bG9h ZA==</File></Files></EncryptedFiles>",
       "KEY", "clinic", "x.enc", "payload"},
      {"root deeper down, names not checked",
       "<Outer><!-- <![CDATA[ not a section ]]> --><EncryptedFiles><K Name=\"n\">A<b/>B</K><F><G Filename=\"x.enc\">"
       "<![CDATA[" + b64 + "]]></G></F></EncryptedFiles></Outer>",
       "A B", "n", "x.enc", "payload"},
      {"key in CDATA", "<EncryptedFiles><Key><![CDATA[K]]>Y</Key><Files/></EncryptedFiles>", "K Y", "", ""},
      {"no EncryptedFiles", "<Other><Key>KEY</Key></Other>", "", "", ""},
      {"root without children", "<EncryptedFiles/>", "", "", ""},
      {"only a key", "<EncryptedFiles>" + key + "</EncryptedFiles>", "KEY", "clinic", "", "",
       "ReadXMLWRapperFile error.\r\nEncryptedFiles Element missing"},
      {"no File", "<EncryptedFiles>" + key + "<Files Count=\"1\"/></EncryptedFiles>", "KEY", "clinic", ""},
      {"empty Filename",
       "<EncryptedFiles>" + key + "<Files><File Filename=\"\"><![CDATA[" + b64 + "]]></File></Files></EncryptedFiles>",
       "KEY", "clinic", ""},
      {"empty File", "<EncryptedFiles>" + key + "<Files><File Filename=\"x.enc\"/></Files></EncryptedFiles>",
       "KEY", "clinic", ""},
      {"not XML", kHead + key + "<Files>", "", "", "", "", "ReadXMLWRapperFile error.\r\nFile corrupt"},
      {"cut inside CDATA", kHead + key + "<Files><File Filename=\"x.enc\"><![CDATA[cGF5", "", "", "", "",
       "ReadXMLWRapperFile error.\r\nFile corrupt"},
  };
  for (const auto& c : cases) {
    TTestFolder folder;
    WriteFile(folder / "wrapper.xml", c.document);
    // payload starts non-empty to show that every read resets it.
    std::string keyText, keyName, payload = "stale";
    try {
      ReadXMLWRapperFile(folder / "wrapper.xml", keyText, keyName, payload);
      // A case that expects an error but gets no exception fails here.
      EXPECT_EQ(c.error, nullptr) << c.what;
    } catch (const EXMLWrapperError& e) {
      // ASSERT ends the case when an exception was not expected.
      ASSERT_NE(c.error, nullptr) << c.what << ": " << e.what();
      EXPECT_STREQ(e.what(), c.error) << c.what;
    }
    // Fields read before an error keep their values, as in the only-a-key case.
    EXPECT_EQ(keyText, c.keyText) << c.what;
    EXPECT_EQ(keyName, c.keyName) << c.what;
    if (c.payloadName.empty()) {
      EXPECT_EQ(payload, "") << c.what;
    } else {
      // The payload lands in the wrapper's folder under its stored name.
      EXPECT_EQ(payload, folder / c.payloadName) << c.what;
      EXPECT_EQ(ReadFile(payload), c.payload) << c.what;
    }
  }
}

TEST(ReadXMLWRapperFile, MissingWrapperIsCorrupt) {
  TTestFolder folder;
  std::string keyText, keyName, payload;
  try {
    // A missing wrapper gets the same File corrupt message as unreadable XML, not EFOpenError.
    ReadXMLWRapperFile(folder / "none.xml", keyText, keyName, payload);
    ADD_FAILURE();
  } catch (const EXMLWrapperError& e) {
    EXPECT_STREQ(e.what(), "ReadXMLWRapperFile error.\r\nFile corrupt");
  }
}

TEST(ReadXMLWRapperFile, LargePayloadRoundTripAndAStoredNameEqualToTheWrapper) {
  TTestFolder folder;
  // 3 MiB plus 11 bytes, so the payload spans many Base64 lines.
  const std::string data = testing::RandomBytes((3 << 20) + 11);
  WriteFile(folder / "big.enc", data);
  // The last argument stores big.xml, the wrapper's own name, as the payload's name.
  WriteXMLWrapperFile(folder / "big.enc", folder / "big.xml", "K", "n", "h", "big.xml");
  std::string keyText, keyName, payload;
  // The stored name is the wrapper's own: the wrapper is replaced by its payload, not lost midway.
  ReadXMLWRapperFile(folder / "big.xml", keyText, keyName, payload);
  EXPECT_EQ(payload, folder / "big.xml");
  EXPECT_EQ(ReadFile(payload), data);
}

TEST(ReadXMLWRapperFile, TargetChooserPicksThePayloadFile) {
  TTestFolder folder;
  WriteFile(folder / "p.enc", "abc");
  WriteXMLWrapperFile(folder / "p.enc", folder / "w.xml", "K", "n", "h");
  std::string keyText, keyName, payload;
  ReadXMLWRapperFile(folder / "w.xml", keyText, keyName, payload,
                     [](const std::string& dir, const std::string& name) { return dir + "t-" + name; });
  EXPECT_EQ(payload, folder / "t-p.enc");
  EXPECT_EQ(ReadFile(payload), "abc");
}

}  // namespace
}  // namespace w6
