#pragma once

#include "platform/com_object.h"
#include "platform/guid.h"

namespace z5 {

// The identifiers of the data client's automation object, shared by the program that serves it and
// the programs that create it.
inline constexpr platform::TGUID kZ5DataClientLibId =
    platform::TGUID::FromLiteral("{9B4CE2C8-A16D-42CE-A66E-D5E4F3C668FB}");
inline constexpr platform::TGUID IID_IZ5DataClientAuto =
    platform::TGUID::FromLiteral("{DC9239D2-2698-4313-B033-BBF743EC22A3}");
inline constexpr platform::TGUID CLASS_Z5DataClientAuto =
    platform::TGUID::FromLiteral("{2197199B-E54F-43A5-830D-068A913C283B}");

inline constexpr char kZ5DataClientProgId[] = "Z5DataClient.Z5DataClientAuto";
inline constexpr char kZ5DataClientBusName[] = "com.corvidsoft.Z5DataClient";
inline constexpr char kZ5DataClientObjectPath[] = "/Z5DataClientAuto";
inline constexpr char kZ5DataClientInterface[] = "com.corvidsoft.Z5DataClient.IZ5DataClientAuto";
// The command-line control (z5ctl) on the same object, an interface of its own, and the errors it
// answers with.
inline constexpr char kZ5DataClientControlInterface[] = "com.corvidsoft.Z5DataClient.IZ5DataClientControl";
inline constexpr char kZ5ErrorBusy[] = "com.corvidsoft.Z5DataClient.Error.Busy";
inline constexpr char kZ5ErrorRefused[] = "com.corvidsoft.Z5DataClient.Error.Refused";
inline constexpr char kZ5ErrorTimeClash[] = "com.corvidsoft.Z5DataClient.Error.TimeClash";
inline constexpr char kZ5ErrorInvalidPeriods[] = "com.corvidsoft.Z5DataClient.Error.InvalidPeriods";

// The type library: its name, help string and the one interface it describes.
inline platform::TTypeLibInfo Z5DataClientTypeLib() {
  return {kZ5DataClientLibId, "1.0", "Z5DataClient Library", {{IID_IZ5DataClientAuto, "IZ5DataClientAuto"}}};
}

}  // namespace z5
