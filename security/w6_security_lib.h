#pragma once

// The type library of W6SecurityLib: what outside programs bind to. Identifiers are fixed.

#include "platform/com_interfaces.h"

namespace w6 {

using z5::platform::HRESULT;
using z5::platform::TGUID;

inline constexpr TGUID LIBID_W6SecurityLib = TGUID::FromLiteral("{B39B62E0-B1F1-4BC5-9815-156EBB98AC70}");
inline constexpr TGUID CLASS_W6Security = TGUID::FromLiteral("{A662BE7F-D149-4761-971D-71C86C9A0A27}");
inline constexpr char kW6SecurityProgID[] = "W6SecurityLib.W6Security";

// Dispatch interface for W6Security Object. Names are UTF-8 file names; publicKey and privateKey name
// key files. Both methods answer S_OK also when the work fails for one of the known reasons: the
// failure goes to the log and shows only as a missing output file.
class IW6Security : public z5::platform::IDispatch {
 public:
  static constexpr TGUID IID = TGUID::FromLiteral("{CF28E871-B709-4B64-8F27-407C7B0FBD64}");
  using Parent = z5::platform::IDispatch;

  // DISPID 201
  virtual HRESULT Encrypt(const char* plainFileName, const char* cipherFileName, const char* publicKey) = 0;
  // DISPID 202
  virtual HRESULT Decrypt(const char* cipherFileName, const char* plainFileName, const char* privateKey) = 0;

 protected:
  ~IW6Security() = default;
};

}  // namespace w6
