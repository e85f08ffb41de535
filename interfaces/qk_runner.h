#pragma once

#include "platform/com_interfaces.h"
#include "platform/guid.h"
#include "platform/variant.h"

// The query suite runner: the component that logs into a practice's query suite, runs audit queries
// and keeps the suite's query repository. The data client creates it by class identifier through the
// registry file and binds early through this table; the slot order is the contract, and the unused
// slots keep their places (they answer E_NOTIMPL unless an implementation overrides them).
//
// Strings: `const char*` arguments are UTF-8 and stay the caller's; every `BSTR*` out-argument is set
// (possibly to null, which reads as empty text) and then belongs to the caller, who frees it with
// SysFreeString. Booleans are automation booleans (0 false, anything else true).
//
//   TComPtr<IQKRunner> runner = CreateComObject<IQKRunner>(CLSID_QKRunner);
//   OleCheck(runner->Login(alias, password, &errorText, &errorCode, &loggedIn), runner.Get());
//   OleCheck(runner->RunQuery(guid, params.Get(), &ran), runner.Get());

namespace z5::interfaces {

using z5::platform::BSTR;
using z5::platform::HRESULT;
using z5::platform::TGUID;
using z5::platform::VARIANT;
using z5::platform::VARIANT_BOOL;

inline constexpr TGUID CLSID_QKRunner = TGUID::FromLiteral("{77D90475-4FE4-4150-B081-BBF3CA542D0B}");

class IQKRunner : public z5::platform::IDispatch {
 public:
  static constexpr TGUID IID = TGUID::FromLiteral("{07283DC2-E72C-45B2-A290-109A7DAC6A8E}");
  using Parent = z5::platform::IDispatch;

  // 1. Logs in as `alias`; false with a reason in `errorText` and `errorCode` when refused.
  virtual HRESULT Login(const char* alias, const char* password, BSTR* errorText, int32_t* errorCode,
                        VARIANT_BOOL* loggedIn) = 0;
  // 2. Not used.
  virtual HRESULT Reserved2() { return z5::platform::E_NOTIMPL; }
  // 3. Runs the query `queryGuid` ("{...}") with `parameters`: the null variant, or a string array
  // with bounds 0 .. n-1 whose elements are nine "~"-separated fields (name, type, value, -, display,
  // operator, -, -, -). The variant stays the caller's.
  virtual HRESULT RunQuery(const char* queryGuid, const VARIANT& parameters, VARIANT_BOOL* ran) = 0;
  // 4. Full path of the output file of the query last run, empty when there is none.
  virtual HRESULT GetOutputFile(const char* queryGuid, BSTR* path) = 0;
  // 5. Not used.
  virtual HRESULT Reserved5() { return z5::platform::E_NOTIMPL; }
  // 6. Ends the login.
  virtual HRESULT Logout() = 0;
  // 7. Brings the query repository `name` up to date from `repository` (a path or an http(s) URL).
  virtual HRESULT UpdateRepository(const char* name, const char* repository, BSTR* errorText,
                                   int32_t* errorCode, VARIANT_BOOL* upToDate) = 0;
  // 8. Not used.
  virtual HRESULT Reserved8() { return z5::platform::E_NOTIMPL; }
  // 9. How much the runner itself logs: 1 (errors) to 4 (everything).
  virtual HRESULT SetLogLevel(int32_t level) = 0;
  // 10. Not used.
  virtual HRESULT Reserved10() { return z5::platform::E_NOTIMPL; }
  // 11. What is installed of the repository `name`: a description in `first`, or one in `second`
  // when `first` is empty.
  virtual HRESULT GetRepositoryInfo(const char* name, BSTR* first, BSTR* second) = 0;

 protected:
  ~IQKRunner() = default;
};

}  // namespace z5::interfaces
