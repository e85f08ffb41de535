#include "client/service/service_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "client/service/xml_errors.h"

namespace z5 {
namespace {

using platform::EncodeDateTime;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kToken = "{6F1C2A9E-3B7D-4E58-9A21-C4D0E7B3F815}";

std::string WithHeader(const std::string& header, const std::string& rest = "") {
  return "<Z5ServiceMessage>" + header + rest + "</Z5ServiceMessage>";
}

std::string Header(const std::string& token, const std::string& appName) {
  return "<Header><Token>" + token + "</Token><AppName>" + appName + "</AppName></Header>";
}

template <typename E>
std::string ErrorOf(const std::string& text) {
  try {
    LoadServiceMessage(text, kToken);
  } catch (const E& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(ServiceMessage, NewMessageHasTheHeaderFirstAndNoDeclarationWhenSent) {
  auto message = NewServiceMessage(msDataClient, kToken);
  const std::string xml = message->XML();
  EXPECT_TRUE(std::regex_match(
      xml, std::regex("<Z5ServiceMessage><Header><Token>\\{6F1C2A9E-3B7D-4E58-9A21-C4D0E7B3F815\\}"
                      "</Token><MsgTime>\\d\\d/\\d\\d/\\d{4}( \\d\\d:\\d\\d:\\d\\d)?</MsgTime>"
                      "<AppName>Z5DataClient</AppName></Header></Z5ServiceMessage>")))
      << xml;
  EXPECT_NEAR(message->Header()->MsgTime(), platform::Now(), 2.0 / 86400);
}

TEST(ServiceMessage, ANewMessageLoadedAgainPassesBothChecks) {
  auto loaded = LoadServiceMessage(NewServiceMessage(msDataClient, kToken)->XML(), kToken);
  EXPECT_EQ(loaded->Header()->Source(), msDataClient);
  EXPECT_EQ(loaded->Event()->Count(), 0);
  EXPECT_EQ(LoadServiceMessage(NewServiceMessage(msServer, kToken)->XML(), kToken)
                ->Header()
                ->AppName(),
            "Z5Server");
}

TEST(ServiceMessage, ChecksRejectWithTheirOwnMessages) {
  const std::string notAuthentic = "Z5 message is not authentic";
  const std::string unknownSource = "Z5 message source is unknown";
  EXPECT_EQ(ErrorOf<EZ5MessageError>(WithHeader(Header(kToken, "z5server"))), unknownSource);
  EXPECT_EQ(ErrorOf<EZ5MessageError>(WithHeader(Header(kToken, ""))), unknownSource);
  EXPECT_EQ(ErrorOf<EZ5MessageError>(WithHeader(Header(kToken, "Z5Server "))), unknownSource);
  EXPECT_EQ(ErrorOf<EZ5MessageError>(WithHeader("")), notAuthentic);
  EXPECT_EQ(ErrorOf<EZ5MessageError>("<Z5ServiceMessage/>"), notAuthentic);
  EXPECT_EQ(ErrorOf<EZ5MessageError>(WithHeader(Header("{00000000-0000-0000-0000-000000000000}",
                                                       "Z5Server"))),
            notAuthentic);
  EXPECT_EQ(ErrorOf<EZ5MessageError>(WithHeader(Header(kToken + " ", "Z5Server"))), notAuthentic);
  // The token is checked before the source.
  EXPECT_EQ(ErrorOf<EZ5MessageError>(WithHeader(Header("", "nobody"))), notAuthentic);
  EXPECT_THAT(ErrorOf<EZ5MessageError>("<Other>" + Header(kToken, "Z5Server") + "</Other>"),
              HasSubstr("Other"));
  for (const char* bad : {"", "Z5ServiceMessage", "<Z5ServiceMessage>", "<a></b>"}) {
    EXPECT_NE(ErrorOf<EDOMParseError>(bad), "(accepted)") << bad;
  }
}

TEST(ServiceMessage, AcceptsIndentedDocumentsWithDeclaration) {
  auto message = LoadServiceMessage(
      "<?xml version=\"1.0\"?>\n<Z5ServiceMessage>\n  <Header>\n    <Token>" + kToken +
          "</Token>\n    <AppName>Z5Server</AppName>\n  </Header>\n  <Event>\n    <ID>7</ID>\n"
          "  </Event>\n</Z5ServiceMessage>\n",
      kToken);
  ASSERT_EQ(message->Event()->Count(), 1);
  EXPECT_EQ(message->Event()->Item(0)->ID(), 7);
}

TEST(ServiceMessage, SourceFollowsAppName) {
  auto header = NewServiceMessage(msDataClient, kToken)->Header();
  header->SetSource(msServer);
  EXPECT_EQ(header->AppName(), "Z5Server");
  header->SetSource(3);
  EXPECT_EQ(header->AppName(), "");
  EXPECT_EQ(header->Source(), msUnknown);
  header->SetAppName("Z5DataClient");
  EXPECT_EQ(header->Source(), msDataClient);
  header->SetAppName("Z5DATACLIENT");
  EXPECT_EQ(header->Source(), msUnknown);
}

TEST(ServiceMessage, ElementsAppearInTheOrderOfFirstSetting) {
  auto message = NewServiceMessage(msDataClient, kToken);
  message->Header()->SetInfo("i");
  auto client = message->Client();
  client->SetLogin("user");
  client->SetPass("secret");
  client->SetClientID("P1");
  client->SetName("Practice");
  client->SetDataType("3");
  client->SetGUID("host");
  client->SetLogin("user2");  // setting again keeps the place
  message->Event()->Add()->SetID(1);
  EXPECT_THAT(message->XML(),
              HasSubstr("<AppName>Z5DataClient</AppName><Info>i</Info></Header><Client>"
                        "<Login>user2</Login><Pass>secret</Pass><ClientID>P1</ClientID>"
                        "<Name>Practice</Name><DataType>3</DataType><GUID>host</GUID></Client>"
                        "<Event><ID>1</ID></Event></Z5ServiceMessage>"));
}

TEST(ServiceMessage, GettersCreateMissingElementsAndEmptyNumbersDoNotConvert) {
  auto message = LoadServiceMessage(WithHeader(Header(kToken, "Z5Server")), kToken);
  EXPECT_EQ(message->Client()->Login(), "");
  EXPECT_THAT(message->XML(), HasSubstr("<Client><Login/></Client>"));

  auto event = message->Event()->Add();
  try {
    event->ID();
    FAIL() << "empty ID converted";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'' is not a valid integer value");
  }
  event->SetTitle("x");
  EXPECT_THROW(event->EventTime(), EConvertError);
  EXPECT_THROW(event->Mode(), EConvertError);
  EXPECT_THROW(event->Category(), EConvertError);
  EXPECT_THAT(message->XML(),
              HasSubstr("<Event><ID/><Title>x</Title><EventTime/><Mode/><Category/></Event>"));
}

TEST(ServiceMessage, ValuesConvertInTheRegionalForm) {
  auto event = NewServiceMessage(msDataClient, kToken)->Event()->Add();
  event->SetEventTime(EncodeDateTime(2007, 3, 3, 14, 5, 9, 0));
  event->SetMode(-12);
  EXPECT_THAT(event->Title(), "");
  auto message = LoadServiceMessage(
      WithHeader(Header(kToken, "Z5Server"),
                 "<Event><EventTime>03/03/2007 14:05:09</EventTime><ID> 17</ID><Mode>-12</Mode>"
                 "<Category>x</Category></Event>"
                 "<Event><EventTime>31/12/2007</EventTime><ID>1.5</ID></Event>"
                 "<Event><EventTime>2007-03-03</EventTime></Event>"),
      kToken);
  auto first = message->Event()->Item(0);
  EXPECT_DOUBLE_EQ(first->EventTime(), EncodeDateTime(2007, 3, 3, 14, 5, 9, 0));
  EXPECT_EQ(first->ID(), 17);
  EXPECT_EQ(first->Mode(), -12);
  EXPECT_THROW(first->Category(), EConvertError);
  auto second = message->Event()->Item(1);
  EXPECT_DOUBLE_EQ(second->EventTime(), EncodeDateTime(2007, 12, 31, 0, 0, 0, 0));
  EXPECT_THROW(second->ID(), EConvertError);
  EXPECT_THROW(message->Event()->Item(2)->EventTime(), EConvertError);

  auto midnight = NewServiceMessage(msDataClient, kToken)->Event()->Add();
  midnight->SetEventTime(EncodeDateTime(2024, 2, 29, 0, 0, 0, 0));
  midnight->SetID(-2147483647 - 1);
  EXPECT_EQ(midnight->ID(), -2147483647 - 1);
  EXPECT_EQ(midnight->Data(), "");
}

TEST(ServiceMessage, MidnightIsWrittenWithoutATime) {
  auto message = NewServiceMessage(msDataClient, kToken);
  message->Event()->Add()->SetEventTime(EncodeDateTime(2024, 2, 29, 0, 0, 0, 0));
  message->Event()->Add()->SetEventTime(0);
  EXPECT_THAT(message->XML(), HasSubstr("<Event><EventTime>29/02/2024</EventTime></Event>"
                                        "<Event><EventTime>30/12/1899</EventTime></Event>"));
  EXPECT_DOUBLE_EQ(message->Event()->Item(1)->EventTime(), 0);
}

TEST(ServiceMessage, TextsSurviveSendingAndLoading) {
  const std::string texts[] = {"a <b> & \"c\" 'd'", "   ", "line 1\r\nline 2\n", "tab\there",
                               "Ünïcödé €"};
  auto message = NewServiceMessage(msDataClient, kToken);
  for (const std::string& t : texts) {
    auto event = message->Event()->Add();
    event->SetTitle(t);
    event->Param()->Add(t);
  }
  auto loaded = LoadServiceMessage(message->XML(), kToken);
  ASSERT_EQ(loaded->Event()->Count(), static_cast<int>(std::size(texts)));
  for (int i = 0; i < loaded->Event()->Count(); ++i) {
    EXPECT_EQ(loaded->Event()->Item(i)->Title(), texts[i]);
    EXPECT_EQ(loaded->Event()->Item(i)->Param()->Item(0), texts[i]);
  }
}

// A strict reader refuses a whole document over one character XML does not allow, even as a
// character reference; such characters go as blanks.
TEST(ServiceMessage, CharactersXMLDoesNotAllowAreSentAsBlanks) {
  auto message = NewServiceMessage(msDataClient, kToken);
  auto event = message->Event()->Add();
  event->SetTitle(std::string("ctl\x01\x1f nul\0 latin caf\xe9", 21));
  event->SetData("line\r\nbreak\ttab");
  const std::string xml = message->XML();
  EXPECT_THAT(xml, HasSubstr("<Title>ctl   nul  latin caf </Title>"));
  EXPECT_FALSE(std::regex_search(xml, std::regex("&#(?!13;)"))) << xml;
  auto loaded = LoadServiceMessage(xml, kToken)->Event()->Item(0);
  EXPECT_EQ(loaded->Title(), "ctl   nul  latin caf ");
  EXPECT_EQ(loaded->Data(), "line\r\nbreak\ttab");
}

TEST(ServiceMessage, EventListAddsInsertsAndDeletesInDocumentOrder) {
  auto message = NewServiceMessage(msDataClient, kToken);
  auto events = message->Event();
  events->Add()->SetID(2);
  events->Insert(0)->SetID(1);
  events->Insert(2)->SetID(4);
  events->Insert(2)->SetID(3);
  message->Client()->SetName("after the events");
  events->Add()->SetID(5);  // goes to the end, after Client
  ASSERT_EQ(events->Count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(events->Item(i)->ID(), i + 1);
  EXPECT_THAT(message->XML(), HasSubstr("</Client><Event><ID>5</ID></Event>"));

  events->Delete(0);
  EXPECT_EQ(events->Item(0)->ID(), 2);
  for (int bad : {-1, 4}) {
    EXPECT_THROW(events->Item(bad), EListError);
    EXPECT_THROW(events->Delete(bad), EListError);
  }
  EXPECT_THROW(events->Insert(5), EListError);
  events->Clear();
  EXPECT_EQ(events->Count(), 0);
  EXPECT_EQ(message->Client()->Name(), "after the events");
}

// Items are read in order through a remembered position; an edit through another handle on the
// same list must not leave it pointing at the wrong item or a removed one.
TEST(ServiceMessage, ItemsReadRightAfterEditsThroughAnyHandle) {
  auto message = NewServiceMessage(msDataClient, kToken);
  auto events = message->Event();
  for (int id = 1; id <= 5; ++id) events->Add()->SetID(id);
  EXPECT_EQ(events->Item(3)->ID(), 4);
  events->Delete(2);
  EXPECT_EQ(events->Count(), 4);
  EXPECT_EQ(events->Item(3)->ID(), 5);
  events->Insert(3)->SetID(9);
  EXPECT_EQ(events->Item(3)->ID(), 9);
  EXPECT_EQ(events->Item(1)->ID(), 2);  // behind the remembered position

  auto event = events->Item(0);
  auto sameEvent = events->Item(0);
  for (const char* p : {"a", "b", "c"}) event->Param()->Add(p);
  EXPECT_EQ(sameEvent->Param()->Item(2), "c");
  EXPECT_EQ(sameEvent->Param()->Count(), 3);
  event->Param()->Delete(2);
  event->Param()->Insert(0, "z");
  EXPECT_EQ(sameEvent->Param()->Count(), 3);
  EXPECT_EQ(sameEvent->Param()->Item(2), "b");
  EXPECT_THROW(sameEvent->Param()->Item(3), EListError);
  event->Param()->Clear();
  EXPECT_EQ(sameEvent->Param()->Count(), 0);
}

TEST(ServiceMessage, ParamListKeepsItsItemsInOrder) {
  auto event = NewServiceMessage(msDataClient, kToken)->Event()->Add();
  auto params = event->Param();
  params->Add("b");
  params->Insert(0, "a");
  params->Add("");
  params->Insert(3, "d");
  ASSERT_EQ(params->Count(), 4);
  EXPECT_EQ(params->Item(0), "a");
  EXPECT_EQ(params->Item(1), "b");
  EXPECT_EQ(params->Item(2), "");
  EXPECT_EQ(params->Item(3), "d");
  params->Delete(1);
  EXPECT_EQ(params->Item(1), "");
  EXPECT_THROW(params->Item(3), EListError);
  params->Clear();
  EXPECT_EQ(event->Param()->Count(), 0);
}

TEST(ServiceMessage, ElementsKeepTheirDocumentAlive) {
  std::shared_ptr<IXMLEvent> event;
  std::shared_ptr<IXMLString_List> params;
  {
    auto message = NewServiceMessage(msDataClient, kToken);
    event = message->Event()->Add();
    params = event->Param();
  }
  event->SetTitle("still here");
  params->Add("p");
  EXPECT_EQ(event->Title(), "still here");
  EXPECT_EQ(params->Item(0), "p");
}

}  // namespace
}  // namespace z5
