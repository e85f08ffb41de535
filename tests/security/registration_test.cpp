// The built W6SecurityLib library, registered in the registry file and loaded with dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "log_capture.h"
#include "platform/inproc_component.h"
#include "platform/registry_file.h"
#include "security/rsa_key_file.h"
#include "security/w6_security_lib.h"
#include "test_folder.h"

namespace w6 {
namespace {

using namespace z5::platform;
using testing::ReadFile;
using testing::TTestFolder;
using testing::TWindowsFolder;
using testing::WriteFile;

// The canonical path is both what gets registered and what the entries are compared with, so a
// relative or linked form cannot cause a mismatch.
const std::string kLibrary = std::filesystem::canonical(W6_SECURITY_LIBRARY).string();
const std::string kClassKey = "HKEY_CLASSES_ROOT\\CLSID\\{A662BE7F-D149-4761-971D-71C86C9A0A27}";

// Asks the library whether it may be unloaded. RTLD_NOLOAD only finds a copy that is already
// loaded, so a library that is not in the process counts as unloadable. The handle is closed again
// to undo the reference that dlopen added.
HRESULT CanUnloadNow() {
  void* handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return S_OK;  // not loaded at all
  const auto proc = reinterpret_cast<DllCanUnloadNowProc>(dlsym(handle, "DllCanUnloadNow"));
  const HRESULT hr = proc();
  dlclose(handle);
  return hr;
}

TEST(W6SecurityLibRegistration, WritesAndRemovesTheClassTypeLibraryAndInterface) {
  TWindowsFolder windows;
  RegisterServerLibrary(kLibrary);
  TRegistryFile registry;
  // Each entry is a key, a value name (empty for the default value) and the expected string. A
  // missing value reads as "(missing)" and so fails the comparison.
  const std::pair<std::pair<std::string, std::string>, std::string> entries[] = {
      {{kClassKey, ""}, "W6Security Object"},
      {{kClassKey + "\\InprocServer32", ""}, kLibrary},
      {{kClassKey + "\\InprocServer32", "ThreadingModel"}, "Apartment"},
      {{kClassKey + "\\ProgID", ""}, "W6SecurityLib.W6Security"},
      {{kClassKey + "\\TypeLib", ""}, "{B39B62E0-B1F1-4BC5-9815-156EBB98AC70}"},
      {{kClassKey + "\\Version", ""}, "1.0"},
      {{"HKEY_CLASSES_ROOT\\W6SecurityLib.W6Security", ""}, "W6Security Object"},
      {{"HKEY_CLASSES_ROOT\\W6SecurityLib.W6Security\\Clsid", ""}, "{A662BE7F-D149-4761-971D-71C86C9A0A27}"},
      {{"HKEY_CLASSES_ROOT\\TypeLib\\{B39B62E0-B1F1-4BC5-9815-156EBB98AC70}\\1.0", ""}, "W6SecurityLib Library"},
      {{"HKEY_CLASSES_ROOT\\TypeLib\\{B39B62E0-B1F1-4BC5-9815-156EBB98AC70}\\1.0\\0\\win32", ""}, kLibrary},
      {{"HKEY_CLASSES_ROOT\\Interface\\{CF28E871-B709-4B64-8F27-407C7B0FBD64}", ""}, "IW6Security"},
      {{"HKEY_CLASSES_ROOT\\Interface\\{CF28E871-B709-4B64-8F27-407C7B0FBD64}\\TypeLib", ""},
       "{B39B62E0-B1F1-4BC5-9815-156EBB98AC70}"},
  };
  for (const auto& [where, value] : entries) {
    EXPECT_EQ(registry.ReadString(where.first, where.second, "(missing)"), value) << where.first;
  }

  // Unregistering must remove each of the four root keys, not just clear their values.
  UnregisterServerLibrary(kLibrary);
  for (const char* key : {"HKEY_CLASSES_ROOT\\CLSID\\{A662BE7F-D149-4761-971D-71C86C9A0A27}",
                          "HKEY_CLASSES_ROOT\\W6SecurityLib.W6Security",
                          "HKEY_CLASSES_ROOT\\TypeLib\\{B39B62E0-B1F1-4BC5-9815-156EBB98AC70}",
                          "HKEY_CLASSES_ROOT\\Interface\\{CF28E871-B709-4B64-8F27-407C7B0FBD64}"}) {
    EXPECT_FALSE(registry.KeyExists(key)) << key;
  }
}

TEST(W6SecurityLibRegistration, CreatedByProgrammaticIdentifierItEncryptsAndDecrypts) {
  TWindowsFolder windows;
  TTestFolder work;
  GenerateKeyFiles(work / "k.pub", work / "k.prv");
  WriteFile(work / "plain.txt", "through the component");
  RegisterServerLibrary(kLibrary);
  {
    // Created by ProgID, which goes through the entries written by RegisterServerLibrary, so this
    // also checks registration end to end.
    const auto object = CreateComObject<IW6Security>(std::string(kW6SecurityProgID));
    // While an object is alive, the library must refuse to unload.
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    EXPECT_EQ(object->Encrypt((work / "plain.txt").c_str(), (work / "w.xml").c_str(), (work / "k.pub").c_str()), S_OK);
    EXPECT_EQ(object->Decrypt((work / "w.xml").c_str(), (work / "back.txt").c_str(), (work / "k.prv").c_str()), S_OK);
    EXPECT_EQ(ReadFile(work / "back.txt"), "through the component");
    // A known failure is still S_OK: the caller sees the missing output.
    EXPECT_EQ(object->Decrypt((work / "w.xml").c_str(), (work / "no.txt").c_str(), (work / "k.pub").c_str()), S_OK);
    EXPECT_FALSE(testing::Exists(work / "no.txt"));

    // Its other faces: the dual interface's dispatch slots keep their places and the error source.
    EXPECT_TRUE(object.As<IDispatch>());
    EXPECT_TRUE(object.As<IUnknown>());
    EXPECT_TRUE(object.As<ILastErrorInfo>());
    uint32_t count = 7;
    EXPECT_EQ(object->GetTypeInfoCount(&count), E_NOTIMPL);
    try {
      // Asking for an interface the object lacks surfaces as EOleSysError carrying E_NOINTERFACE.
      object.As<IClassFactory>();
      ADD_FAILURE();
    } catch (const EOleSysError& e) {
      EXPECT_EQ(e.ErrorCode(), E_NOINTERFACE);
      EXPECT_STREQ(e.what(), "No such interface supported");
    }
  }
  // Leaving the block released the last reference, so unloading is now allowed and
  // CoFreeUnusedLibraries may drop the library before it is unregistered.
  EXPECT_EQ(CanUnloadNow(), S_OK);
  CoFreeUnusedLibraries();

  UnregisterServerLibrary(kLibrary);
  // After unregistering, creation fails in two distinct ways: the ProgID no longer resolves to a
  // class, and the class identifier has no server.
  try {
    CreateComObject<IW6Security>(std::string(kW6SecurityProgID));
    ADD_FAILURE();
  } catch (const EOleSysError& e) {
    EXPECT_STREQ(e.what(), "Invalid class string");
  }
  try {
    CreateComObject<IW6Security>(CLASS_W6Security);
    ADD_FAILURE();
  } catch (const EOleSysError& e) {
    EXPECT_STREQ(e.what(), "Class not registered");
  }
}

}  // namespace
}  // namespace w6
