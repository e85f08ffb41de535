// The Event element form of TServiceEvent.
#include "client/service/service_event.h"
#include "client/service/service_message.h"

namespace z5 {

// Values that do not convert (a missing or malformed EventTime, ID, Category or Mode) throw
// EConvertError from the element; the fields read before it stay set.
void TServiceEvent::LoadFromXML(IXMLEvent& element) {
  Clear();
  EventTime = element.EventTime();
  ID = element.ID();
  SetCategory(element.Category());
  Mode = element.Mode();
  Title = element.Title();
  Data = element.Data();
  SetGUIDText(element.GUID());
  const auto params = element.Param();
  for (int i = 0; i < params->Count(); ++i) Param.push_back(params->Item(i));
}

// In this order, which is also the order of the children in a new element; the Param children are
// replaced by the event's parameters.
void TServiceEvent::SaveToXML(IXMLEvent& element) const {
  element.SetEventTime(EventTime);
  element.SetID(ID);
  element.SetCategory(static_cast<int>(Category));
  element.SetMode(Mode);
  element.SetTitle(Title);
  element.SetData(Data);
  element.SetGUID(GUIDText());
  const auto params = element.Param();
  params->Clear();
  for (const std::string& p : Param) params->Add(p);
}

}  // namespace z5
