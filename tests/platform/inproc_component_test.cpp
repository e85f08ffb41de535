// The in-process component layer against a real component library, registered in the registry file
// and loaded with dlopen.
#include "platform/inproc_component.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/com_object.h"
#include "platform/registry_file.h"
#include "tests/platform/sample_component/sample_component.h"

namespace z5::platform {
namespace {

using sample::ISampleCounter;

// Canonical form resolves symlinks and relative parts, so the path is the one the first test
// expects back from InprocServerPath and names the same file for the dlopen probe.
const std::string kLibrary = std::filesystem::canonical(Z5_SAMPLE_COMPONENT).string();

// RTLD_NOLOAD returns a handle only if the library is already in the process and never loads it.
// The dlclose gives back the reference that a successful probe adds, so probing does not itself
// keep the library mapped.
bool Loaded() {
  void* handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

class InprocComponentTest : public ::testing::Test {
 protected:
  // Each test gets its own empty folder named by windir, which is where the registry file is kept.
  // The library is registered there so every test starts with the sample class known.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "z5inproc-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's writable buffer; a
    // null result stops the test.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The trailing slash matters because the registry file name is built as this folder plus
    // "registry.ini".
    folder_ = pattern + "/";
    ::setenv("windir", folder_.c_str(), 1);
    RegisterServerLibrary(kLibrary);
  }
  // windir is cleared before the folder goes, so nothing later resolves the registry into a
  // removed folder.
  void TearDown() override {
    ::unsetenv("windir");
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
};

TEST_F(InprocComponentTest, CreatesByProgrammaticIdentifierAndCountsInTheComponentsOwnModule) {
  EXPECT_EQ(ProgIDToClassID(sample::kSampleProgID), sample::CLASS_SampleCounter);
  EXPECT_EQ(InprocServerPath(sample::CLASS_SampleCounter), kLibrary);
  {
    // One object is made through the programmatic identifier and one through the class identifier,
    // to exercise both lookups.
    auto counter = CreateComObject<ISampleCounter>(std::string(sample::kSampleProgID));
    auto second = CreateComObject<ISampleCounter>(sample::CLASS_SampleCounter);
    int32_t total = 0;
    OleCheck(counter->Add(2, &total), counter.Get());
    OleCheck(counter->Add(3, &total), counter.Get());
    EXPECT_EQ(total, 5);
    OleCheck(second->Add(1, &total), second.Get());
    EXPECT_EQ(total, 1);  // multi-instance: a new object per creation

    int32_t objects = 0;
    counter->ModuleObjects(&objects);
    // The component's module counts this live object, so it reports 1.
    EXPECT_EQ(objects, 1);
    // The component's objects are not this program's: its copy of the layer is its own.
    EXPECT_TRUE(TComModule::Instance().CanUnload());
  }
  // Both objects are released at the end of the block, but the library stays mapped until
  // CoFreeUnusedLibraries asks its module whether it can unload.
  EXPECT_TRUE(Loaded());
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded());
}

TEST_F(InprocComponentTest, FailedCallsBecomeExceptionsWithTheirText) {
  auto counter = CreateComObject<ISampleCounter>(std::string(sample::kSampleProgID));
  // The component's SafeCall turns the thrown runtime_error into E_FAIL with the message as its
  // description. OleCheck given the object then rebuilds the exception from that description.
  const HRESULT hr = counter->Fail("Query 17 not found");
  EXPECT_EQ(hr, E_FAIL);
  try {
    OleCheck(hr, counter.Get());
    ADD_FAILURE();
  } catch (const EOleException& e) {
    EXPECT_STREQ(e.what(), "Query 17 not found");
    EXPECT_STREQ(e.ClassName(), "EOleException");
    EXPECT_EQ(e.ErrorCode(), E_FAIL);
  }
  // An exception that carries a status keeps it.
  EXPECT_EQ(counter->Add(1, nullptr), E_POINTER);
  try {
    OleCheck(counter->Add(1, nullptr), counter.Get());
    ADD_FAILURE();
  } catch (const EOleException& e) {
    EXPECT_STREQ(e.what(), "No place for the total");
  }
  // Without a description, the status's own text.
  try {
    // With no object to ask, OleCheck throws EOleSysError carrying the system text for the code.
    OleCheck(REGDB_E_CLASSNOTREG);
    ADD_FAILURE();
  } catch (const EOleSysError& e) {
    EXPECT_STREQ(e.what(), "Class not registered");
  }
}

TEST_F(InprocComponentTest, UnregisteredAndUnloadableClasses) {
  // change edits the registry after setup has registered the class. progId is what creation is
  // asked for.
  struct Case {
    const char* what;
    void (*change)(TRegistryFile&);
    std::string progId;
    std::string message;  // prefix
  };
  const Case cases[] = {
      {"unknown identifier", [](TRegistryFile&) {}, "No.Such.Class", "Invalid class string"},
      {"class key gone",
       [](TRegistryFile& r) { r.DeleteKey("HKEY_CLASSES_ROOT\\CLSID\\" + sample::CLASS_SampleCounter.ToString()); },
       sample::kSampleProgID, "Class not registered"},
      {"library gone",
       [](TRegistryFile& r) {
         // The key is left in place, but its default value now points at a file that does not
         // exist, so the lookup succeeds and the load fails.
         r.WriteString("HKEY_CLASSES_ROOT\\CLSID\\" + sample::CLASS_SampleCounter.ToString() + "\\InprocServer32", "",
                       "/nonexistent/libgone.so");
       },
       sample::kSampleProgID, "DLL for class not found: /nonexistent/libgone.so"},
      {"braced identifier of an unregistered class", [](TRegistryFile&) {},
       "{00000000-0000-0000-0000-000000000001}", "Class not registered"},
  };
  for (const auto& c : cases) {
    // A registry object is made on each pass, after the previous pass has restored the
    // registration.
    TRegistryFile registry;
    c.change(registry);
    try {
      CreateComObject<ISampleCounter>(c.progId);
      ADD_FAILURE() << c.what;
    } catch (const EOleSysError& e) {
      // rfind with position 0 only tries a match at the start, so this is a prefix test. For
      // example, "DLL for class not found: /nonexistent/libgone.so" followed by any further detail
      // still passes.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.what << ": " << e.what();
    }
    // Registers again so the next case starts from the full registration and not from this case's
    // change.
    RegisterServerLibrary(kLibrary);
  }
}

TEST_F(InprocComponentTest, UnregistrationRemovesWhatRegistrationWrote) {
  UnregisterServerLibrary(kLibrary);
  TRegistryFile registry;
  // Unregistering leaves HKEY_CLASSES_ROOT with no sub-keys at all: the class, programmatic
  // identifier and type library entries all go.
  EXPECT_TRUE(registry.SubKeys("HKEY_CLASSES_ROOT").empty());
  EXPECT_THROW(RegisterServerLibrary("/nonexistent/lib.so"), EOleSysError);
}

}  // namespace
}  // namespace z5::platform
