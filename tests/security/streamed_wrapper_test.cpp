// Encrypt and Decrypt stream the archive through Triple DES and Base64 without temporary files;
// these tests hold the streamed archive to what the file-by-file path (the archive library) writes
// and check that Decrypt reads archives it did not write.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "independent_archive.h"
#include "log_capture.h"
#include "security/binary_file.h"
#include "security/rsa_key_file.h"
#include "security/security_settings.h"
#include "security/w6_security_impl.h"
#include "security/xml_wrapper.h"
#include "security/zip_archive.h"
#include "security/zip_stream_reader.h"
#include "test_folder.h"

namespace w6 {
namespace {

using testing::Quote;
using testing::RandomBytes;
using testing::ReadFile;
using testing::RunCommand;
using testing::TLogCapture;
using testing::TTestFolder;
using testing::TWindowsFolder;
using testing::WriteFile;

// The component's default archive password, so the stream reader, Python and unzip can open what
// Encrypt writes.
const std::string kPassword = TW6SecuritySettings::kDefaultArchivePassword;

// Collects file names only, so the checks can assert that no temporary file is left in the work
// folder.
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Python's view of an archive's only entry: method, then every field that must agree with the
// archive library's archive of the same file, then whether the content equals `plain`.
std::string Describe(const std::string& archive, const std::string& plain) {
  // The method is printed first, so callers split it off at the first space. The rest must match
  // between two archives of the same file and ends with True when the content matches.
  const std::string script =
      "import sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1]); [i]=z.infolist()\n"
      "print(i.compress_type, i.filename, i.flag_bits, i.external_attr, i.date_time, i.CRC, i.file_size,\n"
      "      i.create_system, i.create_version, i.extract_version, len(i.extra), z.comment,\n"
      "      z.read(i, pwd=sys.argv[2].encode()) == open(sys.argv[3], 'rb').read())\n";
  std::string out;
  EXPECT_EQ(RunCommand("python3 -c " + Quote(script) + " " + Quote(archive) + " " + Quote(kPassword) + " " +
                           Quote(plain) + " 2>&1",
                       &out),
            0)
      << out;
  return out;
}

// Feeds an archive to the stream reader in pieces of `piece` bytes; answers what it extracted, or
// "gave up".
std::string StreamRead(const std::string& archive, size_t piece, const std::string& password,
                       const std::string& out) {
  // The whole file is read up front and then fed in fixed slices, so entry headers and data
  // straddle Feed calls at arbitrary points.
  const std::string bytes = ReadFile(archive);
  auto file = TBinaryFile::Create(out);
  TZipStreamReader reader(password, file);
  for (size_t i = 0; i < bytes.size(); i += piece) {
    const size_t n = std::min(piece, bytes.size() - i);
    reader.Feed(std::span(reinterpret_cast<const uint8_t*>(bytes.data() + i), n));
  }
  file.Close();
  // An incomplete read answers "gave up" instead of a partial file. A complete read must have
  // written exactly the entry's recorded size.
  if (!reader.Complete()) return "gave up";
  EXPECT_EQ(reader.Entry().size, ReadFile(out).size());
  return ReadFile(out);
}

class StreamedWrapperTest : public ::testing::Test {
 protected:
  // One key pair for the whole suite, held by pointer from SetUpTestSuite to TearDownTestSuite.
  static void SetUpTestSuite() {
    keys_ = new TTestFolder;
    GenerateKeyFiles(*keys_ / "k.pub", *keys_ / "k.prv");
  }
  static void TearDownTestSuite() { delete keys_; }

  // A wrapper around an archive made elsewhere, as another party's Encrypt would send it.
  void WrapArchive(const std::string& archive, const std::string& wrapper) {
    // Builds the wrapper from the lower-level pieces instead of Encrypt, so the archive inside is
    // exactly the given file. A fresh session key encrypts it with Triple DES, and that key goes
    // into the wrapper RSA-encrypted. The temporary payload is then removed so listings of the
    // work folder stay exact.
    TRSA rsa;
    rsa.LoadPublicKey(*keys_ / "k.pub");
    const TTripleDES::Key session = NewSessionKey();
    TTripleDES(session).EncryptFile(archive, work_ / "payload.tmp");
    WriteXMLWrapperFile(work_ / "payload.tmp", wrapper, EncryptRandomKey(session, rsa), "k", "host");
    std::filesystem::remove(work_ / "payload.tmp");
  }

  // Declared before impl_, so it is constructed first and destroyed last.
  TWindowsFolder windows_;
  TTestFolder work_;
  TTestFolder scratch_;
  TW6SecurityImpl impl_;
  static TTestFolder* keys_;
};

TTestFolder* StreamedWrapperTest::keys_ = nullptr;

TEST_F(StreamedWrapperTest, DeflatedUnlessDeflateGrowsTheDataAsTheArchiveLibraryDecides) {
  std::string text;
  // About 3 MiB of repetitive text that Deflate shrinks, and 1.5 MiB of zeros for the mixed cases.
  for (int i = 0; text.size() < (3u << 20); ++i) text += std::to_string(i) + ",PATIENT" + std::to_string(i % 977) + ",HbA1c\r\n";
  const std::string zeros(3u << 19, '\0');
  struct Case {
    const char* what;
    std::string content;
    int method;  // 8 deflated, 0 stored
  };
  // 9 << 19 is 4.5 MiB of random data. 4 << 20 | 1 << 19 is also 4.5 MiB, followed by the zeros.
  // The last case is 1 MiB of zeros, then 1 MiB random. The case names say at which point the
  // method is settled.
  const Case cases[] = {
      {"empty", "", 0},
      {"one byte", "x", 0},
      {"small random, decided at the end", RandomBytes(100000), 0},
      {"text, decided in the first piece", text, 8},
      {"random beyond the first pieces: stored while Deflate confirms", RandomBytes(9u << 19, 2), 0},
      {"random, then zeros: Deflate wins late and the stored work is dropped",
       RandomBytes(4u << 20 | 1u << 19, 3) + zeros, 8},
      {"zeros, then random: decided early, and it holds", zeros.substr(0, 1u << 20) + RandomBytes(1u << 20, 4), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(work_ / "report.csv", c.content);
    impl_.Encrypt(work_ / "report.csv", work_ / "data.xml", *keys_ / "k.pub");
    // Only the source and the wrapper may be present, so Encrypt left no temporary files behind.
    ASSERT_EQ(Listing(work_.Path()), (std::set<std::string>{"report.csv", "data.xml"}));

    // The wrapper is opened without the component's own code. The archive library then zips the
    // same file as the reference.
    ASSERT_EQ(testing::ExtractArchiveIndependently(work_ / "data.xml", *keys_ / "k.prv", scratch_ / "ours.zip"), "");
    ASSERT_TRUE(ZipFile(work_ / "report.csv", scratch_ / "library.zip", kPassword));
    const std::string ours = Describe(scratch_ / "ours.zip", work_ / "report.csv");
    // The method of our archive is compared with the case's expectation. Every other field is
    // compared with the library's archive, and the line ends with the content check.
    EXPECT_EQ(ours.substr(0, ours.find(' ')), std::to_string(c.method));
    EXPECT_EQ(ours.substr(ours.find(' ')), [&] {
      const std::string library = Describe(scratch_ / "library.zip", work_ / "report.csv");
      return library.substr(library.find(' '));
    }());
    EXPECT_EQ(ours.substr(ours.size() - 5), "True\n");
    std::string out;
    EXPECT_EQ(RunCommand("unzip -tqq -P " + Quote(kPassword) + " " + Quote(scratch_ / "ours.zip") + " 2>&1", &out), 0)
        << out;
    // The odd piece size makes pieces end at uneven points inside headers and data.
    EXPECT_EQ(StreamRead(scratch_ / "ours.zip", 4093, kPassword, scratch_ / "streamed"), c.content);

    impl_.Decrypt(work_ / "data.xml", work_ / "back.csv", *keys_ / "k.prv");
    EXPECT_TRUE(ReadFile(work_ / "back.csv") == c.content);
    EXPECT_EQ(Listing(work_.Path()), (std::set<std::string>{"report.csv", "data.xml", "back.csv"}));
    std::filesystem::remove(work_ / "back.csv");
  }
}

TEST_F(StreamedWrapperTest, DecryptReadsArchivesOfOtherMakes) {
  WriteFile(scratch_ / "first.txt", "first entry, " + std::string(5000, 'a'));
  WriteFile(scratch_ / "second.txt", "second entry");
  // Python builds two shapes the component does not write. One is a stored entry written to a pipe
  // that cannot seek. The other is a two-entry archive whose two central directory records are
  // swapped.
  const std::string python = "python3 -c " + Quote(
      "import sys,zipfile,io\n"
      "kind,out=sys.argv[1:3]\n"
      "if kind=='streamed':\n"  // written to a pipe: sizes only in data descriptors
      "  class Pipe(io.RawIOBase):\n"
      "    def __init__(s,f): s.f=f\n"
      "    def writable(s): return True\n"
      "    def write(s,b): return s.f.write(b)\n"
      "  f=open(out,'wb'); z=zipfile.ZipFile(Pipe(f),'w',zipfile.ZIP_STORED)\n"
      "  with z.open('first.txt','w') as e: e.write(open('first.txt','rb').read())\n"
      "  z.close(); f.close()\n"
      "else:\n"  // the directory lists the second local entry first
      "  b=io.BytesIO(); z=zipfile.ZipFile(b,'w',zipfile.ZIP_DEFLATED)\n"
      "  z.write('second.txt'); z.write('first.txt'); z.close(); d=b.getvalue()\n"
      "  c=d.index(b'PK\\x01\\x02'); e=d.index(b'PK\\x05\\x06'); m=d.index(b'PK\\x01\\x02',c+4)\n"
      "  open(out,'wb').write(d[:c]+d[m:e]+d[c:m]+d[e:])\n");
  struct Case {
    const char* what;
    std::string make;
    const char* stream;  // what the stream reader makes of it: the entry it read, or "gave up"
  };
  // The stream reader takes the first local entry it meets. It gives up when a stored entry's
  // length is known only after its data.
  const Case cases[] = {
      {"zip -P, two entries", "zip -q -P " + Quote(kPassword) + " made.zip first.txt second.txt", "first.txt"},
      {"stored entry of unknown length", python + " streamed made.zip", "gave up"},
      {"directory in another order", python + " reordered made.zip", "second.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs in scratch_, so the archives hold bare names. rm -f clears the previous case's archive,
    // because zip would otherwise add to it.
    ASSERT_EQ(RunCommand("cd " + Quote(scratch_.Path()) + " && rm -f made.zip && " + c.make), 0);
    EXPECT_EQ(StreamRead(scratch_ / "made.zip", 1, kPassword, scratch_ / "streamed"),
              std::string(c.stream) == "gave up" ? c.stream : ReadFile(scratch_ / c.stream));
    // Whatever the stream makes of it, Decrypt gives the directory's first entry.
    WrapArchive(scratch_ / "made.zip", work_ / "made.xml");
    impl_.Decrypt(work_ / "made.xml", work_ / "back.txt", *keys_ / "k.prv");
    EXPECT_EQ(ReadFile(work_ / "back.txt"), ReadFile(scratch_ / "first.txt"));
    EXPECT_EQ(Listing(work_.Path()), (std::set<std::string>{"made.xml", "back.txt"}));
    std::filesystem::remove(work_ / "back.txt");
  }
}

TEST_F(StreamedWrapperTest, DamagedOrWronglyLockedArchivesFailAndLeaveNothing) {
  WriteFile(scratch_ / "plain.txt", RandomBytes(70000));
  // The same content under the right password and a wrong one. Byte 30000 of an archive holding
  // 70000 random bytes lies in the entry's data, so the flipped bit damages content rather than
  // headers.
  ASSERT_TRUE(ZipFile(scratch_ / "plain.txt", scratch_ / "good.zip", kPassword));
  ASSERT_TRUE(ZipFile(scratch_ / "plain.txt", scratch_ / "locked.zip", "another password"));
  std::string damaged = ReadFile(scratch_ / "good.zip");
  damaged[30000] = static_cast<char>(damaged[30000] ^ 0x40);
  WriteFile(scratch_ / "damaged.zip", damaged);

  EXPECT_EQ(StreamRead(scratch_ / "good.zip", 1000, kPassword, scratch_ / "streamed"), ReadFile(scratch_ / "plain.txt"));
  for (const char* name : {"damaged.zip", "locked.zip"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(StreamRead(scratch_ / name, 1000, kPassword, scratch_ / "streamed"), "gave up");
    WrapArchive(scratch_ / name, work_ / "w.xml");
    TLogCapture capture;
    impl_.Decrypt(work_ / "w.xml", work_ / "back.txt", *keys_ / "k.prv");
    // Each bad archive yields one error through the log, from the zip layer, and leaves no partial
    // output file.
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].rfind("Error: [EZipError] ", 0), 0u) << capture.lines[0];
    EXPECT_EQ(Listing(work_.Path()), (std::set<std::string>{"w.xml"}));
  }
}

}  // namespace
}  // namespace w6
