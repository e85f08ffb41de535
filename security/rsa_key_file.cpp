/*
 * Reads and writes the key-file layout, a small subset of DER: a SEQUENCE header followed by two
 * INTEGERs whose contents are kept little-endian. TKeyReader walks the data with a position that
 * only moves forward, and it raises the key error on any read past the end. FormatKeyFileData
 * builds the same layout through AppendLength and AppendInteger. GenerateKeyFiles obtains a key
 * pair through OpenSSL's EVP interface and writes both files, retrying until every number will
 * read back unchanged.
 */
#include "security/rsa_key_file.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <memory>

#include "security/binary_file.h"
#include "security/security_errors.h"

namespace w6 {
namespace {

[[noreturn]] void InvalidKey() { throw EAsymmetricKeyError("Invalid Asymmetric Key"); }

class TKeyReader {
 public:
  explicit TKeyReader(std::string_view data) : data_(data) {}

  uint8_t Byte() {
    if (pos_ >= data_.size()) InvalidKey();
    return static_cast<uint8_t>(data_[pos_++]);
  }

  // The tag number: low five bits, or for 31 the following base-128 bytes.
  uint32_t TagNumber() {
    // The class and constructed bits are masked off, so 0x30 reads as 16 (SEQUENCE) and 0x02 reads
    // as 2 (INTEGER).
    uint32_t tag = Byte() & 0x1F;
    if (tag != 0x1F) return tag;
    tag = 0;
    uint8_t b = 0;
    do {
      b = Byte();
      tag = (tag << 7) | (b & 0x7F);
    } while ((b & 0x80) != 0);
    return tag;
  }

  size_t Length() {
    const uint8_t first = Byte();
    // Below 0x80 the byte is the length itself. Otherwise its low seven bits count the big-endian
    // length bytes that follow, so 0x82 0x01 0x2C gives 300.
    if (first < 0x80) return first;
    size_t length = 0;
    for (int k = first & 0x7F; k > 0; --k) {
      // Refuses a length that would overflow size_t on the next shift.
      if (length > (SIZE_MAX >> 8)) InvalidKey();
      length = (length << 8) | Byte();
    }
    return length;
  }

  std::vector<uint8_t> Integer() {
    if (TagNumber() != 2) InvalidKey();
    const size_t length = Length();
    // Compared against the bytes left; pos_ never exceeds the data size, so the subtraction cannot
    // wrap.
    if (length > data_.size() - pos_) InvalidKey();
    const auto* begin = reinterpret_cast<const uint8_t*>(data_.data() + pos_);
    pos_ += length;
    std::vector<uint8_t> number(begin, begin + length);
    // number[0] is the least significant byte, so this drops a low byte, not a sign pad.
    // GenerateKeyFiles avoids numbers that this would alter.
    if (number.size() >= 2 && number[0] == 0x00 && number[1] > 0x80) number.erase(number.begin());
    return number;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

void AppendLength(std::string& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<char>(length));
    return;
  }
  std::string bytes;
  for (; length > 0; length >>= 8) bytes.insert(bytes.begin(), static_cast<char>(length & 0xFF));
  // A length of 200 gives 0x81 followed by 0xC8.
  out.push_back(static_cast<char>(0x80 | bytes.size()));
  out += bytes;
}

void AppendInteger(std::string& out, const std::vector<uint8_t>& number) {
  out.push_back(0x02);
  AppendLength(out, number.size());
  out.append(reinterpret_cast<const char*>(number.data()), number.size());
}

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

std::vector<uint8_t> LittleEndian(const EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  // A missing parameter is reported as a generation failure, since this helper serves only
  // GenerateKeyFiles.
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) throw ERSAError("RSA key generation failed");
  std::unique_ptr<BIGNUM, BnFree> bn(raw);
  std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(bn.get())));
  BN_bn2lebinpad(bn.get(), bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

// The reader drops a leading 0x00 that is followed by a byte above 0x80; a number whose least
// significant bytes look like that would not survive the trip.
bool SurvivesReading(const std::vector<uint8_t>& number) {
  return !(number.size() >= 2 && number[0] == 0x00 && number[1] > 0x80);
}

void WriteFile(const std::string& fileName, const std::string& data, mode_t mode) {
  auto file = TBinaryFile::Create(fileName, mode);
  ::fchmod(file.Handle(), mode);
  file.Write(data);
  file.Close();
}

}  // namespace

TRSAKeyNumbers ParseKeyFileData(std::string_view data) {
  // The size limit is checked before any parsing, including for data passed in directly.
  if (data.size() > kMaxKeyFileSize) InvalidKey();
  TKeyReader reader(data);
  if (reader.TagNumber() != 16) throw EAsymmetricKeyError("Invalid RSA Key");
  reader.Length();  // the SEQUENCE length is not checked
  TRSAKeyNumbers numbers;
  numbers.modulus = reader.Integer();
  numbers.exponent = reader.Integer();
  return numbers;
}

TRSAKeyNumbers ReadKeyFile(const std::string& fileName) {
  auto file = TBinaryFile::OpenRead(fileName);
  // Never read more than one byte past the limit: a larger file is refused unread.
  std::string data(kMaxKeyFileSize + 1, '\0');
  data.resize(file.Read(std::span(reinterpret_cast<uint8_t*>(data.data()), data.size())));
  return ParseKeyFileData(data);
}

std::string FormatKeyFileData(const TRSAKeyNumbers& numbers) {
  std::string body;
  AppendInteger(body, numbers.modulus);
  AppendInteger(body, numbers.exponent);
  std::string out(1, '\x30');
  AppendLength(out, body.size());
  return out + body;
}

void GenerateKeyFiles(const std::string& publicFile, const std::string& privateFile, int bits) {
  for (;;) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
      throw ERSAError("RSA key generation failed");
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
    const auto n = LittleEndian(key.get(), OSSL_PKEY_PARAM_RSA_N);
    const auto e = LittleEndian(key.get(), OSSL_PKEY_PARAM_RSA_E);
    const auto d = LittleEndian(key.get(), OSSL_PKEY_PARAM_RSA_D);
    // Checking all three numbers covers both files, since n appears in each.
    if (!SurvivesReading(n) || !SurvivesReading(e) || !SurvivesReading(d)) continue;
    // The private file pairs n with d and is written first, with mode 0600.
    WriteFile(privateFile, FormatKeyFileData({n, d}), 0600);
    WriteFile(publicFile, FormatKeyFileData({n, e}), 0644);
    return;
  }
}

}  // namespace w6
