/*
 * Tests TRegistryFile, which keeps a registry as an INI file named registry.ini in the folder
 * windir names. Each key path is a section, and the default value is stored under "@". Key paths
 * and value names match regardless of case. A key also exists when only its sub-keys have
 * sections, and DeleteKey removes a key with everything beneath it. RegistryPath joins key parts
 * with single separators.
 */
#include "platform/registry_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace z5::platform {
namespace {

class RegistryFileTest : public ::testing::Test {
 protected:
  // windir is pointed at a fresh folder so the registry file this fixture's tests make is their
  // own.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "z5registry-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
    ::setenv("windir", folder_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("windir");
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
};

TEST_F(RegistryFileTest, KeysAreSectionsAndTheDefaultValueIsAt) {
  TRegistryFile registry;
  EXPECT_EQ(registry.FileName(), folder_ + "registry.ini");
  // The trailing backslash is dropped: the section header is written without it and the next write
  // lands in the same section.
  registry.WriteString("HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32\\", "", "/lib/x.so");
  registry.WriteString("HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32", "ThreadingModel", "Apartment");

  std::ifstream in(registry.FileName());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32]"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("@=/lib/x.so"), std::string::npos) << text.str();

  // Key paths and value names are case-insensitive; "@" and "" both name the default value.
  EXPECT_EQ(registry.ReadString("hkey_classes_root\\clsid\\{x}\\inprocserver32", "@"), "/lib/x.so");
  EXPECT_EQ(registry.ReadString("HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32", "threadingmodel"), "Apartment");
  // For a missing key the third argument comes back.
  EXPECT_EQ(registry.ReadString("HKEY_CLASSES_ROOT\\CLSID\\{Y}", "", "none"), "none");
  EXPECT_TRUE(registry.ValueExists("HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32", ""));
}

TEST_F(RegistryFileTest, KeysWithSubKeysExistAndAreDeletedAsATree) {
  TRegistryFile registry;
  registry.WriteString("HKEY_CLASSES_ROOT\\CLSID\\{A}", "", "a");
  registry.WriteString("HKEY_CLASSES_ROOT\\CLSID\\{A}\\InprocServer32", "", "/a.so");
  registry.WriteString("HKEY_CLASSES_ROOT\\CLSID\\{A}\\ProgID", "", "Lib.A");
  registry.WriteString("HKEY_CLASSES_ROOT\\CLSID\\{AB}\\InprocServer32", "", "/ab.so");
  registry.WriteString("HKEY_CLASSES_ROOT\\Other", "", "o");

  EXPECT_TRUE(registry.KeyExists("HKEY_CLASSES_ROOT\\CLSID"));  // only through its sub-keys
  // "CLS" is a prefix of the CLSID key's name but not a key, so matching goes by whole path
  // components.
  EXPECT_FALSE(registry.KeyExists("HKEY_CLASSES_ROOT\\CLS"));
  // Only direct children are listed: {A}'s own sub-keys are absent, and {AB} is not taken for
  // something under {A}.
  EXPECT_EQ(registry.SubKeys("HKEY_CLASSES_ROOT\\CLSID"), (std::vector<std::string>{"{A}", "{AB}"}));
  // The lookup is lowercase, but the names come back as they were written.
  EXPECT_EQ(registry.SubKeys("hkey_classes_root\\clsid\\{a}"), (std::vector<std::string>{"InprocServer32", "ProgID"}));

  // Deleting {a} removes {A} and its two sub-keys but leaves {AB}, which only shares its leading
  // characters.
  registry.DeleteKey("HKEY_CLASSES_ROOT\\CLSID\\{a}");
  EXPECT_FALSE(registry.KeyExists("HKEY_CLASSES_ROOT\\CLSID\\{A}"));
  EXPECT_EQ(registry.ReadString("HKEY_CLASSES_ROOT\\CLSID\\{AB}\\InprocServer32", ""), "/ab.so");
  EXPECT_EQ(registry.ReadString("HKEY_CLASSES_ROOT\\Other", ""), "o");

  registry.DeleteValue("HKEY_CLASSES_ROOT\\Other", "@");
  // The value deleted as "@" is reported gone when asked for as "", since both name the default.
  EXPECT_FALSE(registry.ValueExists("HKEY_CLASSES_ROOT\\Other", ""));
}

TEST(RegistryPath, JoinsWithoutDoubledSeparators) {
  // Separators at each joint are trimmed to one, and the empty part adds nothing.
  EXPECT_EQ(RegistryPath({"HKEY_CLASSES_ROOT\\", "\\CLSID", "{X}\\", "", "InprocServer32"}),
            "HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32");
}

}  // namespace
}  // namespace z5::platform
