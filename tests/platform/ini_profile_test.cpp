/*
 * Tests IniFile on real files in a fresh temp folder for each test. Reading follows profile rules:
 * names without regard to case, the first match wins, one pair of quotes is stripped, and integers
 * are decimal or hex. Edits must change only the lines they concern, and names or values that
 * could not read back are refused. The file's mode and links must survive. A rewrite is one temp
 * file renamed over the old one, seen through inotify. Concurrent processes and threads must lose
 * no key, and a writer killed at any moment must leave the old or the new file whole.
 */
#include "platform/ini_profile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace z5::platform {
namespace {

// Writes the bytes exactly, with no newline translation, replacing any earlier content.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each line tests one rule: blanks around a value, quotes, a lone opening quote, duplicate keys
// that differ only in case, hex, overflow, a line without '=', a commented key, an indented header
// with blanks inside its brackets, and a second section of the same name in lower case.
const char kSample[] =
    "; shipped defaults\n"
    "Top=before any section\n"
    "[General]\n"
    "Name = Alpha  \n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Half=\"open\n"
    "Empty=\n"
    "Dup=first\n"
    "dup=second\n"
    "Hex=0x1F\n"
    "HexUpper=0XfF\n"
    "Negative=-42\n"
    "Plus=+7\n"
    "TooBig=2147483648\n"
    "AllOnes=0xFFFFFFFF\n"
    "NineHexDigits=0x100000000\n"
    "Bad=12abc\n"
    "Zero=0\n"
    "Seven=7\n"
    "NoEquals\n"
    ";Commented=yes\n"
    "\t[ Spaced Section ]  \n"
    "Key=v\n"
    "[general]\n"
    "Name=Beta\n"
    "Late=later\n";

// Gives 0 when stat fails. A write that replaces the file by renaming a new one over it changes
// the inode.
ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Keeps only the permission bits, including setuid, setgid and sticky; 0 when stat fails.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class IniFileTest : public ::testing::Test {
 protected:
  // The default name is in upper case, so the file name's own case is kept as given.
  std::string Path(const std::string& name = "Test.INI") const { return folder_ / name; }
  z5::testing::TempFolder folder_;
};

TEST_F(IniFileTest, ReadsWithProfileSemantics) {
  WriteText(Path(), kSample);
  const IniFile ini(Path());
  struct Case {
    const char* section;
    const char* key;
    const char* expected;  // with the default "(default)"
  };
  // Section and key names ignore case and surrounding blanks. A value is trimmed and then loses
  // one pair of matching quotes, keeping the blanks inside them, but a lone opening quote stays.
  // Only the first section of a name is searched, so Late is not found. Neither a line without '='
  // nor a ';' line is a key.
  const Case cases[] = {
      {"General", "Name", "Alpha"},
      {"GENERAL", "name", "Alpha"},
      {" General ", " Name ", "Alpha"},
      {"General", "Quoted", "  spaced  "},
      {"General", "Single", "x"},
      {"General", "Half", "\"open"},
      {"General", "Empty", ""},
      {"General", "DUP", "first"},
      {"General", "Late", "(default)"},  // only the first section of a name counts
      {"General", "NoEquals", "(default)"},
      {"General", ";Commented", "(default)"},
      {"General", "Missing", "(default)"},
      {"Spaced Section", "key", "v"},
      {"Missing", "Name", "(default)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "(default)"), c.expected)
        << c.section << '/' << c.key;
  }

  // 0x and 0X mean hex, and a sign is accepted. 2147483648 does not fit an int and gives the
  // default. 0xFFFFFFFF fits 32 bits and reads as -1, but nine hex digits do not. Trailing
  // letters, empty text or words give the default.
  const std::pair<const char*, int> integers[] = {
      {"Hex", 31},          {"HexUpper", 255}, {"Negative", -42},     {"Plus", 7},
      {"TooBig", -5},       {"AllOnes", -1},   {"NineHexDigits", -5}, {"Bad", -5},
      {"Empty", -5},        {"Name", -5},      {"Missing", -5},       {"Zero", 0},
  };
  for (const auto& [key, expected] : integers) {
    EXPECT_EQ(ini.ReadInteger("General", key, -5), expected) << key;
  }
  // A readable integer is true unless it is zero. Bad text and a missing key give the default: Bad
  // reads true with default true, and false with default false.
  const std::pair<const char*, bool> booleans[] = {
      {"Zero", false}, {"Seven", true}, {"Hex", true}, {"Bad", true}, {"Missing", true}};
  for (const auto& [key, expected] : booleans) {
    EXPECT_EQ(ini.ReadBool("General", key, true), expected) << key;
  }
  EXPECT_FALSE(ini.ReadBool("General", "Bad", false));
}

TEST_F(IniFileTest, ListsSectionsAndKeysInFileOrder) {
  WriteText(Path(), kSample);
  const IniFile ini(Path());
  // Each section name is listed once, in its first spelling and trimmed, in file order; Late is a
  // key, not a section.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "Spaced Section"}));
  const std::vector<std::string> keys = ini.ReadSection("general");
  // More keys follow the first seven, hence only a lower bound.
  ASSERT_GE(keys.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7),
            (std::vector<std::string>{"Name", "Quoted", "Single", "Half", "Empty", "Dup", "dup"}));
  const IniValues values = ini.ReadSectionValues("General");
  ASSERT_EQ(values.size(), keys.size());
  EXPECT_EQ(values[1], (std::pair<std::string, std::string>{"Quoted", "  spaced  "}));
  // The entry keeps the key's own spelling "dup", but its value is the one of the first key
  // matching without regard to case.
  EXPECT_EQ(values[6], (std::pair<std::string, std::string>{"dup", "first"}));  // first match
  EXPECT_TRUE(ini.SectionExists("SPACED SECTION"));
  EXPECT_FALSE(ini.SectionExists("Late"));
  EXPECT_TRUE(ini.ValueExists("General", "empty"));
  EXPECT_FALSE(ini.ValueExists("General", "Late"));
  EXPECT_TRUE(ini.ReadSection("Missing").empty());
}

TEST_F(IniFileTest, EditsTouchOnlyWhatTheyConcern) {
  struct Case {
    const char* name;
    const char* before;
    std::function<void(IniFile&)> edit;
    const char* after;
  };
  // A changed line keeps its key's spelling and its \r\n ending but loses the blanks around '='. A
  // new key goes after the section's last line, before a blank line. An unterminated file gains a
  // newline and a blank line before a new section. A bool is stored as 1. DeleteKey drops only the
  // first match, while EraseSection drops every same-named section with its blank line.
  // WriteSection replaces comments too, drops later sections of the name, and may leave an empty
  // header. WriteSections matches names without regard to case and keeps each section's place.
  const Case cases[] = {
      {"change a key, keeping its spelling and the line ends",
       "[S]\r\n; note\r\nkEY = old\r\nOther=1\r\n",
       [](IniFile& ini) { ini.WriteString("s", "Key", "new"); },
       "[S]\r\n; note\r\nkEY=new\r\nOther=1\r\n"},
      {"new key after the section's last line, before the blank line",
       "[A]\nx=1\n\n[B]\ny=2\n", [](IniFile& ini) { ini.WriteInteger("A", "z", 3); },
       "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
      {"new section at the end", "[A]\nx=1", [](IniFile& ini) { ini.WriteBool("B", "y", true); },
       "[A]\nx=1\n\n[B]\ny=1\n"},
      {"new file", "", [](IniFile& ini) { ini.WriteString(" A ", " k ", "  v  "); }, "[A]\nk=v\n"},
      {"quotes are stored as given", "",
       [](IniFile& ini) { ini.WriteString("A", "k", "\"q\""); }, "[A]\nk=\"q\"\n"},
      {"delete the first match only", "[A]\nx=1\nX=2\n",
       [](IniFile& ini) { ini.DeleteKey("a", "x"); }, "[A]\nX=2\n"},
      {"erase every section of the name", "; top\n[A]\nx=1\n\n[B]\ny=2\n[a]\nz=3\n",
       [](IniFile& ini) { ini.EraseSection("A"); }, "; top\n[B]\ny=2\n"},
      {"rewrite a section in place, dropping later ones of its name",
       "[A]\n; note\nx=1\n\n[B]\ny=2\n[a]\nz=3\n",
       [](IniFile& ini) { ini.WriteSection("a", {{"p", "1"}, {" q ", " 2 "}}); },
       "[A]\np=1\nq=2\n\n[B]\ny=2\n"},
      {"rewrite a missing section", "[B]\ny=2\n",
       [](IniFile& ini) { ini.WriteSection("C", {{"k", "v"}}); }, "[B]\ny=2\n\n[C]\nk=v\n"},
      {"rewrite a section to nothing", "[A]\nx=1\n[B]\ny=2\n",
       [](IniFile& ini) { ini.WriteSection("A", {}); }, "[A]\n[B]\ny=2\n"},
      {"rewrite two sections together", "[A]\nx=1\n[K]\nk=1\n[B]\ny=2\n",
       [](IniFile& ini) { ini.WriteSections({{"b", {{"q", "2"}}}, {"A", {{"p", "1"}}}}); },
       "[A]\np=1\n[K]\nk=1\n[B]\nq=2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty "before" means no file at all, so the edit has to create it.
    if (*c.before != '\0') {
      WriteText(Path(), c.before);
    } else {
      std::filesystem::remove(Path());
    }
    IniFile ini(Path());
    c.edit(ini);
    EXPECT_EQ(ReadText(Path()), c.after);
  }
}

TEST_F(IniFileTest, WritesThatChangeNothingLeaveTheFileAlone) {
  WriteText(Path(), "[A]\nx=1\n");
  // Any write that did rewrite the file would put a new inode under the path.
  const ino_t inode = InodeOf(Path());
  IniFile ini(Path());
  // " 1 " trims to the stored 1, and X matches x without regard to case, so nothing differs.
  ini.WriteString("a", "X", " 1 ");
  ini.DeleteKey("A", "missing");
  ini.DeleteKey("Missing", "x");
  ini.EraseSection("Missing");
  ini.WriteSection("A", {{"x", "1"}});
  EXPECT_EQ(InodeOf(Path()), inode);

  // Deleting from an absent file must not create it.
  IniFile absent(Path("Absent.INI"));
  absent.DeleteKey("A", "x");
  absent.EraseSection("A");
  EXPECT_EQ(absent.ReadString("A", "x", "d"), "d");
  EXPECT_FALSE(std::filesystem::exists(Path("Absent.INI")));
}

TEST_F(IniFileTest, RefusesWritesThatWouldNotReadBack) {
  const char before[] = "[A]\nk=v\n";
  WriteText(Path(), before);
  IniFile ini(Path());
  // Refused names: an empty section, a blank key, a section holding ']' or a newline, and a key
  // holding '=', brackets or a leading ';'. Values with CR or LF are refused too. A batch with one
  // bad entry is refused whole, so its good keys are not written either.
  const std::function<void()> writes[] = {
      [&] { ini.WriteString("", "k", "v"); },
      [&] { ini.WriteString("A", " ", "v"); },
      [&] { ini.WriteString("A]", "k", "v"); },
      [&] { ini.WriteString("A\nB", "k", "v"); },
      [&] { ini.WriteString("A", "k=1", "v"); },
      [&] { ini.WriteString("A", "[k]", "v"); },
      [&] { ini.WriteString("A", ";k", "v"); },
      [&] { ini.WriteString("A", "k", "line\nbreak"); },
      [&] { ini.WriteString("A", "k", "carriage\rreturn"); },
      [&] { ini.WriteSection("A", {{"good", "1"}, {"bad=", "2"}}); },
      [&] { ini.WriteSections({{"A", {{"good", "1"}}}, {"B]", {{"k", "2"}}}}); },
  };
  for (std::size_t i = 0; i < std::size(writes); ++i) {
    try {
      writes[i]();
      ADD_FAILURE() << "write " << i << " was not refused";
    } catch (const EIniFileException& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + Path()) << i;
    }
  }
  // Byte for byte as before, so no refused write touched the file.
  EXPECT_EQ(ReadText(Path()), before);
}

TEST_F(IniFileTest, AWriteCreatesTheFileButNotItsFolder) {
  const std::string path = Path("NoSuchFolder/Client.INI");
  IniFile ini(path);
  try {
    ini.WriteString("A", "k", "v");
    FAIL() << "no exception";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(DescribeException(e), "EIniFileException: Unable to write to " + path);
  }
  // The missing folder is not created, and a read afterwards gives the default.
  EXPECT_FALSE(std::filesystem::exists(Path("NoSuchFolder")));
  EXPECT_EQ(ini.ReadString("A", "k", "d"), "d");
}

TEST_F(IniFileTest, ANameWithoutAFullPathIsInTheWindowsFolder) {
  // A bare name is placed in the folder named by the windir environment variable, while FileName
  // still returns the name as given.
  setenv("windir", folder_.path().c_str(), 1);
  IniFile bare("QKHosts.INI");
  bare.WriteString("Hosts", "Count", "1");
  EXPECT_EQ(ReadText(Path("QKHosts.INI")), "[Hosts]\nCount=1\n");
  EXPECT_EQ(bare.FileName(), "QKHosts.INI");

  // When windir names a missing folder, the message holds the fully resolved path.
  setenv("windir", Path("Missing").c_str(), 1);
  try {
    IniFile("QKHosts.INI").WriteString("Hosts", "Count", "2");
    ADD_FAILURE() << "no exception";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + Path("Missing/QKHosts.INI"));
  }
  // Unset so that later tests do not resolve bare names here.
  unsetenv("windir");
}

// Runs `check` as a user without rights to the test's files (the tests may run as root, whom
// permission bits do not stop), and expects it to return true.
void ExpectAsUnprivilegedUser(const std::function<bool()>& check) {
  // Only root ignores permission bits, so anyone else runs the check directly.
  if (geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  // Forked so that dropping the identity cannot affect the test process. The child leaves with
  // _exit and a status of 0 for success, running no exit handlers of the parent's state.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is dropped first, because once the user id is given up the process may no longer
    // change its group; 65534 is used for both.
    const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
    _exit(dropped && check() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// True only if the write throws EIniFileException with exactly this message; a write that succeeds
// gives false.
bool RefusedWithMessage(const std::string& path) {
  try {
    IniFile(path).WriteString("A", "k", "new");
  } catch (const EIniFileException& e) {
    return std::string(e.what()) == "Unable to write to " + path;
  }
  return false;
}

TEST_F(IniFileTest, UnwritableFolderOrFileGivesTheMessage) {
  namespace fs = std::filesystem;
  // A folder others may enter but not write, holding an existing file.
  fs::create_directory(Path("Locked"));
  WriteText(Path("Locked/Client.INI"), "[A]\nk=old\n");
  // The test folder must be searchable, or the unprivileged user could not reach Locked at all.
  fs::permissions(folder_.path(), fs::perms(0755));
  // The folder can be entered and read, but no temp file can be created in it and nothing renamed.
  fs::permissions(Path("Locked"), fs::perms(0555));
  // A folder anyone may write, holding a read-only file.
  fs::create_directory(Path("Open"));
  fs::permissions(Path("Open"), fs::perms(0777));
  WriteText(Path("Open/Client.INI"), "[A]\nk=old\n");
  // The folder would allow a temp file and a rename, yet the write must still be refused because
  // the file itself is read-only; reading it still works.
  fs::permissions(Path("Open/Client.INI"), fs::perms(0444));

  ExpectAsUnprivilegedUser([&] {
    return RefusedWithMessage(Path("Locked/Client.INI")) &&
           RefusedWithMessage(Path("Locked/New.INI")) &&
           RefusedWithMessage(Path("Open/Client.INI")) &&
           IniFile(Path("Open/Client.INI")).ReadString("A", "k", "") == "old";
  });
  // Neither refused write changed the existing files.
  EXPECT_EQ(ReadText(Path("Locked/Client.INI")), "[A]\nk=old\n");
  EXPECT_EQ(ReadText(Path("Open/Client.INI")), "[A]\nk=old\n");
  fs::permissions(Path("Locked"), fs::perms(0755));
}

TEST_F(IniFileTest, KeepsPermissionBitsAndLinks) {
  // The mode applies only when the write creates the file.
  IniFile ownerOnly(Path("New.INI"), 0600);
  ownerOnly.WriteString("A", "k", "v");
  EXPECT_EQ(ModeOf(Path("New.INI")), 0600u);

  WriteText(Path("Shared.INI"), "[A]\nk=v\n");
  chmod(Path("Shared.INI").c_str(), 0640);
  // An existing file keeps its 0640 even though this IniFile was given 0600.
  IniFile(Path("Shared.INI"), 0600).WriteString("A", "k", "w");
  EXPECT_EQ(ModeOf(Path("Shared.INI")), 0640u);

  // The link is relative. A write through it must update Shared.INI and leave Link.INI a link
  // rather than a regular file put in its place.
  std::filesystem::create_symlink("Shared.INI", Path("Link.INI"));
  IniFile(Path("Link.INI")).WriteString("A", "k", "through the link");
  EXPECT_TRUE(std::filesystem::is_symlink(Path("Link.INI")));
  EXPECT_EQ(IniFile(Path("Shared.INI")).ReadString("A", "k", ""), "through the link");
}

TEST_F(IniFileTest, LongValuesAndKeyListsRoundTripWhole) {
  IniFile ini(Path());
  std::string longValue;
  // Appends numbered chunks until the value reaches 1,000,000 bytes, so no part repeats another
  // and a truncated read would differ.
  for (int i = 0; longValue.size() < 1'000'000; ++i) longValue += "chunk " + std::to_string(i) + ";";
  ini.WriteString("Big", "Value", longValue);
  EXPECT_EQ(ini.ReadString("Big", "Value", ""), longValue);

  IniValues values;
  for (int i = 0; i < 5000; ++i) values.emplace_back("SomeRatherLongKeyName" + std::to_string(i), std::to_string(i));
  ini.WriteSection("Many", values);
  EXPECT_EQ(ini.ReadSectionValues("Many"), values);
  EXPECT_EQ(ini.ReadSection("Many").size(), 5000u);
}

TEST_F(IniFileTest, ASectionRewriteIsOneFileWrite) {
  WriteText(Path(), "[Keep]\na=1\n[Many]\nold=1\n");
  // Non-blocking, so the read loop below ends once the queued events are drained.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // IN_MOVED_TO counts renames onto Test.INI, and IN_CLOSE_WRITE on a .tmp name counts file
  // writes.
  ASSERT_GE(inotify_add_watch(watch, folder_.path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);

  IniValues values;
  for (int i = 0; i < 10'000; ++i) values.emplace_back("Key" + std::to_string(i), "value");
  IniFile(Path()).WriteSection("Many", values);

  int renames = 0;
  int fileWrites = 0;
  // Aligned so that the buffer can be read as inotify_event records.
  alignas(inotify_event) char buffer[65536];
  ssize_t got = 0;
  while ((got = read(watch, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      const std::string name = event->len > 0 ? event->name : "";
      if ((event->mask & IN_MOVED_TO) != 0 && name == "Test.INI") ++renames;
      if ((event->mask & IN_CLOSE_WRITE) != 0 && name.find(".tmp") != std::string::npos) ++fileWrites;
      // Each record is a header followed by len bytes of name.
      p += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  // Even with 10,000 keys, the section goes out as one temp file and one rename.
  EXPECT_EQ(renames, 1);
  EXPECT_EQ(fileWrites, 1);
  EXPECT_EQ(IniFile(Path()).ReadString("Keep", "a", ""), "1");
}

TEST_F(IniFileTest, ConcurrentProcessesLoseNoKey) {
  constexpr int kWriters = 2;
  constexpr int kKeysEach = 100;
  WriteText(Path(), "; shared by two writers\n[Other]\nx=1\n");
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Each child writes its 100 keys with one call per key. Each call rereads the file, so a key
    // is lost if another writer's rewrite lands between one call's read and its rename.
    if (child == 0) {
      IniFile ini(Path());
      for (int i = 0; i < kKeysEach; ++i) {
        ini.WriteInteger("Shared", "P" + std::to_string(w) + "_" + std::to_string(i), i);
      }
      // _exit keeps the child out of the test framework's teardown.
      _exit(0);
    }
    children.push_back(child);
  }
  // Threads of this process write a section of their own meanwhile.
  std::vector<std::thread> threads;
  // Meanwhile two threads in this process write a section of their own through separate IniFile
  // objects.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      IniFile ini(Path());
      for (int i = 0; i < 40; ++i) ini.WriteInteger("Threads", "T" + std::to_string(t) + "_" + std::to_string(i), i);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const IniFile ini(Path());
  // All 200 child keys and 80 thread keys must be present, each with its value.
  EXPECT_EQ(ini.ReadSection("Shared").size(), static_cast<std::size_t>(kWriters * kKeysEach));
  EXPECT_EQ(ini.ReadSection("Threads").size(), 80u);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kKeysEach; ++i) {
      ASSERT_EQ(ini.ReadInteger("Shared", "P" + std::to_string(w) + "_" + std::to_string(i), -1), i);
    }
  }
  EXPECT_EQ(ini.ReadString("Other", "x", ""), "1");
  // The leading comment must survive every rewrite: rfind at position 0 tests for a prefix.
  EXPECT_EQ(ReadText(Path()).rfind("; shared by two writers\n", 0), 0u);
}

TEST_F(IniFileTest, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  constexpr int kKeys = 2000;
  constexpr int kRounds = 40;
  // Every key gets the same value, so a file torn mid-write would show mixed values or a short
  // section.
  auto section = [](const std::string& value) {
    IniValues values;
    for (int i = 0; i < kKeys; ++i) values.emplace_back("Key" + std::to_string(i), value);
    return values;
  };
  IniFile(Path()).WriteSection("Big", section("initial"));
  IniFile(Path()).WriteString("Keep", "k", "kept");

  // A fixed seed makes the kill timings repeat from run to run.
  std::mt19937 random(12345);
  std::string last = "initial";
  for (int round = 0; round < kRounds; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      IniFile ini(Path());
      // The child rewrites the section forever with a new value each time; only the kill stops it.
      for (int i = 0;; ++i) ini.WriteSection("Big", section(std::to_string(round) + "." + std::to_string(i)));
    }
    // Waiting a random 0-20 ms lets the kill land at any step of a write.
    usleep(std::uniform_int_distribution<useconds_t>(0, 20'000)(random));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    const IniFile ini(Path());
    const IniValues values = ini.ReadSectionValues("Big");
    ASSERT_EQ(values.size(), static_cast<std::size_t>(kKeys)) << "round " << round;
    const std::string value = values.front().second;
    for (const auto& [key, v] : values) ASSERT_EQ(v, value) << "round " << round << " " << key;
    // The value is either the last one seen or one written in this round, whose values start with
    // the round number and a dot.
    ASSERT_TRUE(value == last || value.rfind(std::to_string(round) + ".", 0) == 0)
        << "round " << round << ": " << value << " after " << last;
    ASSERT_EQ(ini.ReadString("Keep", "k", ""), "kept");
    last = value;
  }
  // The next write clears away the temp files of killed writers.
  IniFile(Path()).WriteString("Keep", "k", "still kept");
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace z5::platform
