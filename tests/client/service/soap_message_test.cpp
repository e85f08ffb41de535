/*
 * Tests TSoapMessage in both directions. InitializeRequest or InitializeResponse followed by
 * Write* calls builds a message that WriteToStream turns into text. ReadFromStream parses text so
 * Read* calls can fetch parameters by name. Writing is checked against an exact envelope. Reading
 * is checked through round trips, foreign prefixes and whitespace, faults raised as EZ5SoapFault
 * and unusable input raised as EZ5SoapError.
 */
#include "client/service/soap_message.h"

#include <gtest/gtest.h>

#include "client/service/channel_errors.h"

namespace z5 {
namespace {

// The method element joins service and method with three underscores, and the library name becomes
// the urn of the v1 namespace.
TEST(SoapMessage, WritesRequestsByteForByte) {
  TSoapMessage m;
  m.InitializeRequest("Z5DataServiceLib", "Z5DataService", "Upload");
  m.WriteString("Client", "{S}");
  // The &, < and > characters must come out as entity references.
  m.WriteString("FileID", "a&b<c>.zip");
  m.WriteInteger("StartByte", 4096);
  m.WriteInteger("BlockSize", -1);
  // Three bytes encode to four base64 characters with no padding: 0x00 0xff 0x10 gives AP8Q.
  m.WriteBinary("Buffer", std::string("\x00\xff\x10", 3));
  EXPECT_EQ(m.WriteToStream(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><SOAP-ENV:Body>"
            "<v1:Z5DataService___Upload xmlns:v1=\"urn:Z5DataServiceLib\">"
            "<Client xsi:type=\"xsd:string\">{S}</Client>"
            "<FileID xsi:type=\"xsd:string\">a&amp;b&lt;c&gt;.zip</FileID>"
            "<StartByte xsi:type=\"xsd:int\">4096</StartByte>"
            "<BlockSize xsi:type=\"xsd:int\">-1</BlockSize>"
            "<Buffer xsi:type=\"xsd:base64Binary\">AP8Q</Buffer>"
            "</v1:Z5DataService___Upload></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// A strict reader refuses a whole message over one character XML does not allow, even as a
// character reference; such characters go as blanks, a carriage return as a reference.
TEST(SoapMessage, CharactersXMLDoesNotAllowAreWrittenAsBlanks) {
  TSoapMessage out;
  out.InitializeRequest("Z5DataServiceLib", "Z5DataService", "PutEvents");
  // Ten bytes: a, 0x01, b, NUL, c, the three-byte form of U+FFFF, CR and LF.
  out.WriteString("Events", std::string("a\x01" "b\0c\xef\xbf\xbf\r\n", 10));
  const std::string text = out.WriteToStream();
  // Each of the three disallowed characters becomes a single blank, the CR becomes &#13; and the
  // LF stays literal.
  EXPECT_NE(text.find(">a b c &#13;\n</Events>"), std::string::npos) << text;
  TSoapMessage in;
  in.ReadFromStream(text);
  // Reading gives back the blanks and a real CR, so only the disallowed characters are lost.
  EXPECT_EQ(in.ReadString("Events"), "a b c \r\n");
}

TEST(SoapMessage, ResponseRoundTripKeepsEveryValue) {
  TSoapMessage out;
  out.InitializeResponse("Z5DataServiceLib", "Z5DataService", "Download");
  // Text that itself looks like escaped XML and ends in whitespace must survive unchanged.
  const std::string text = "<Z5ServiceMessage a=\"1\">x &amp; y</Z5ServiceMessage>\r\n  \t";
  std::string bytes;
  // A binary parameter holding every byte value from 0 to 255.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  out.WriteString("Result", "srOk");
  out.WriteString("Text", text);
  // Whitespace-only and empty strings must be neither trimmed nor dropped.
  out.WriteString("Blanks", "   ");
  out.WriteString("Empty", "");
  out.WriteBinary("Buffer", bytes);
  out.WriteBinary("None", "");

  TSoapMessage in;
  in.ReadFromStream(out.WriteToStream());
  // A response's element name carries the Response suffix after the method.
  EXPECT_EQ(in.MessageName(), "Z5DataService___DownloadResponse");
  EXPECT_EQ(in.ReadString("Result"), "srOk");
  EXPECT_EQ(in.ReadString("Text"), text);
  EXPECT_EQ(in.ReadString("Blanks"), "   ");
  EXPECT_EQ(in.ReadString("Empty"), "");
  EXPECT_EQ(in.ReadBinary("Buffer"), bytes);
  EXPECT_EQ(in.ReadBinary("None"), "");
}

TEST(SoapMessage, ReadsByLocalNameWithAnyPrefixWhitespaceAndNoDeclaration) {
  TSoapMessage in;
  // Elements are matched by local name, so the soap: and ns: prefixes and an unprefixed child all
  // work, and no XML declaration is needed.
  in.ReadFromStream(
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
      "  <soap:Body>\n"
      "    <ns:Z5DataService___LoginResponse xmlns:ns=\"urn:Z5DataServiceLib\">\n"
      "      <ns:Result>srInvalid</ns:Result>\n"
      "      <SessionInfo/>\n"
      "      <Count> 42 </Count>\n"
      "    </ns:Z5DataService___LoginResponse>\n"
      "  </soap:Body>\n"
      "</soap:Envelope>\n");
  EXPECT_EQ(in.MessageName(), "Z5DataService___LoginResponse");
  EXPECT_EQ(in.ReadString("Result"), "srInvalid");
  // A self-closed element reads as an empty string.
  EXPECT_EQ(in.ReadString("SessionInfo"), "");
  // Blanks around an integer value are tolerated.
  EXPECT_EQ(in.ReadInteger("Count"), 42);
}

TEST(SoapMessage, FaultRaisesItsFaultString) {
  TSoapMessage in;
  try {
    // FaultMessage builds a fault envelope, and reading it raises with the fault string, its < and
    // > restored from the escaped text.
    in.ReadFromStream(TSoapMessage::FaultMessage("SOAP-ENV:Server", "Disk <full>"));
    FAIL() << "no fault raised";
  } catch (const EZ5SoapFault& e) {
    EXPECT_STREQ(e.what(), "Disk <full>");
  }
}

TEST(SoapMessage, UnusableMessagesAreMessageErrors) {
  // Empty text, text that is not XML, a body with no method element, a root other than Envelope,
  // and an unclosed element.
  const char* cases[] = {
      "",
      "not xml at all",
      "<Envelope><Body></Body></Envelope>",
      "<Other><Body><X/></Body></Other>",
      "<Envelope><Body><X></Body></Envelope>",
  };
  for (const char* text : cases) {
    TSoapMessage in;
    EXPECT_THROW(in.ReadFromStream(text), EZ5SoapError) << text;
  }
}

TEST(SoapMessage, MissingOrMalformedParametersAreMessageErrors) {
  TSoapMessage in;
  // The message itself parses; each bad value fails only when it is asked for.
  in.ReadFromStream(
      "<Envelope><Body><R><Number>12x</Number><Bytes>A===</Bytes><Big>99999999999</Big>"
      "</R></Body></Envelope>");
  EXPECT_FALSE(in.HasParameter("Result"));
  EXPECT_THROW(in.ReadString("Result"), EZ5SoapError);
  EXPECT_THROW(in.ReadInteger("Number"), EZ5SoapError);
  // 99999999999 is beyond a 32-bit int, so it is refused rather than wrapped.
  EXPECT_THROW(in.ReadInteger("Big"), EZ5SoapError);
  // A=== has only one data character before its padding, which cannot form a whole byte.
  EXPECT_THROW(in.ReadBinary("Bytes"), EZ5SoapError);
}

}  // namespace
}  // namespace z5
