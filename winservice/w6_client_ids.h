#pragma once

#include "platform/guid.h"

namespace z5 {

// The sibling client's automation object IW6ClientAuto as the guardian drives it: created by class
// identifier (a local server on the session bus, found through the registry file), then called on
// this D-Bus interface. Start, Pause and Continue answer nothing; Stop(Immediate) answers whether the
// client has stopped. A failure comes back as a D-Bus error, the counterpart of a failure HRESULT.
inline constexpr platform::TGUID CLASS_W6ClientAuto =
    platform::TGUID::FromLiteral("{2A114A99-354B-444F-BF49-49C68CCC87AF}");
inline constexpr platform::TGUID IID_IW6ClientAuto =
    platform::TGUID::FromLiteral("{161ADDD3-C5CE-4801-A02A-DFF54734F39F}");

inline constexpr char kW6ClientInterface[] = "com.corvidsoft.W6Client.IW6ClientAuto";

}  // namespace z5
