#include "client/service/channel_envelope.h"

#include <gcrypt.h>
#include <libdeflate.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "client/service/channel_errors.h"

namespace z5 {
namespace {

constexpr char kMagic[4] = {'Z', '5', 'B', 'F'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kFlagCompressed = 0x01;
constexpr std::size_t kIvSize = 8;
constexpr std::size_t kHeaderSize = 4 + 1 + 1 + kIvSize;
constexpr std::size_t kBlockSize = 8;

[[noreturn]] void ThrowDamaged() {
  throw EZ5TransportError("The message is damaged or undecipherable");
}

// Blowfish-CBC comes from libgcrypt, which deciphers CBC four blocks at a time (the cipher's
// rounds run one after another within a block, so this is what makes deciphering fast) and needs
// nothing loaded. Padding is PKCS#7, done here.
void InitializeGcrypt() {
  [[maybe_unused]] static const bool ready = [] {
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
  }();
}

// Blowfish's key schedule costs more than enciphering a whole block of a transfer (it runs the
// cipher 521 times), so each thread keeps one cipher per direction set up for the last key it
// used; a message then only sets its IV.
class KeyedCipher {
 public:
  explicit KeyedCipher(bool encrypt) : encrypt_(encrypt) {}
  ~KeyedCipher() { gcry_cipher_close(handle_); }
  KeyedCipher(const KeyedCipher&) = delete;
  KeyedCipher& operator=(const KeyedCipher&) = delete;

  // Runs Blowfish-CBC with PKCS#7 padding over `in` into `out`, which has room for `inLength` + 8
  // bytes and may be `in` itself; answers the length written, or -1 when deciphering finds a length
  // that is not whole blocks or bad padding.
  int Run(const TChannelKey& key, const unsigned char* iv, const unsigned char* in,
          std::size_t inLength, unsigned char* out) {
    if (!keyed_ || key != key_) SetKey(key);
    if (gcry_cipher_setiv(handle_, iv, kBlockSize) != 0) {
      throw EZ5TransportError("Blowfish could not be set up");
    }
    if (encrypt_) {
      const std::size_t pad = kBlockSize - inLength % kBlockSize;
      if (out != in) std::memmove(out, in, inLength);
      std::memset(out + inLength, static_cast<int>(pad), pad);
      const std::size_t length = inLength + pad;
      if (gcry_cipher_encrypt(handle_, out, length, nullptr, 0) != 0) return -1;
      return static_cast<int>(length);
    }
    if (inLength == 0 || inLength % kBlockSize != 0) return -1;
    if (gcry_cipher_decrypt(handle_, out, inLength, in, inLength) != 0) return -1;
    const std::size_t pad = out[inLength - 1];
    if (pad == 0 || pad > kBlockSize) return -1;
    unsigned char differ = 0;
    for (std::size_t i = inLength - pad; i < inLength; ++i) differ |= out[i] ^ pad;
    return differ == 0 ? static_cast<int>(inLength - pad) : -1;
  }

 private:
  void SetKey(const TChannelKey& key) {
    InitializeGcrypt();
    keyed_ = false;
    if (!handle_) {
      if (gcry_cipher_open(&handle_, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CBC, 0) != 0) {
        handle_ = nullptr;
        throw EZ5TransportError("Blowfish is not available");
      }
      // A key whose S-boxes happen to repeat an entry is "weak" to libgcrypt; the peer uses it all
      // the same, so we must too.
      gcry_cipher_ctl(handle_, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    }
    const gcry_error_t error = gcry_cipher_setkey(handle_, key.data(), key.size());
    if (error != 0 && gcry_err_code(error) != GPG_ERR_WEAK_KEY) {
      throw EZ5TransportError("Blowfish could not be set up");
    }
    key_ = key;
    keyed_ = true;
  }

  const bool encrypt_;
  gcry_cipher_hd_t handle_ = nullptr;
  TChannelKey key_{};
  bool keyed_ = false;
};

KeyedCipher& Encipherer() {
  thread_local KeyedCipher cipher(true);
  return cipher;
}

KeyedCipher& Decipherer() {
  thread_local KeyedCipher cipher(false);
  return cipher;
}

// The message goes out as a zlib stream at the default level. libdeflate writes the same format
// in a single call at about twice zlib's speed; a compressor keeps some hundred kilobytes of state,
// so each thread allocates one and keeps it.
class Deflater {
 public:
  Deflater() : compressor_(libdeflate_alloc_compressor(kDefaultLevel)) {
    if (!compressor_) throw std::bad_alloc();
  }
  ~Deflater() { libdeflate_free_compressor(compressor_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Appends the compressed `data` to `out`, leaving `slack` spare bytes after it; returns the
  // compressed length.
  std::size_t CompressInto(std::string_view data, std::string& out, std::size_t slack) {
    const std::size_t start = out.size();
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor_, data.size());
    out.resize(start + bound + slack);
    const std::size_t length =
        libdeflate_zlib_compress(compressor_, data.data(), data.size(), out.data() + start, bound);
    if (length == 0) throw EZ5TransportError("The message could not be compressed");
    return length;
  }

 private:
  static constexpr int kDefaultLevel = 6;  // zlib's Z_DEFAULT_COMPRESSION
  libdeflate_compressor* compressor_;
};

// The compressed form of a given message is fixed, and the same small messages go out again and
// again (the service answers every block of a transfer with the same few hundred bytes, whose
// compression costs more in set-up than in work). Each thread keeps the last small message it
// compressed, and the last small stream it inflated, with their results.
constexpr std::size_t kRememberedSize = 2048;

class LastResult {
 public:
  // The result kept for `input`, or null. The comparison takes the same time wherever the texts
  // differ, so it tells nothing about the message kept.
  const std::string* Find(std::string_view input) const {
    if (!valid_ || input.size() != input_.size() ||
        CRYPTO_memcmp(input.data(), input_.data(), input.size()) != 0) {
      return nullptr;
    }
    return &result_;
  }

  void Keep(std::string_view input, std::string_view result) {
    if (input.size() > kRememberedSize) return;
    input_.assign(input);
    result_.assign(result);
    valid_ = true;
  }

 private:
  std::string input_;
  std::string result_;
  bool valid_ = false;
};

std::size_t CompressInto(std::string_view data, std::string& out, std::size_t slack) {
  thread_local Deflater deflater;
  thread_local LastResult last;
  const std::size_t start = out.size();
  if (const std::string* compressed = last.Find(data)) {
    out.append(*compressed);
    out.resize(out.size() + slack);
    return compressed->size();
  }
  const std::size_t length = deflater.CompressInto(data, out, slack);
  last.Keep(data, std::string_view(out).substr(start, length));
  return length;
}

// Like the deflater, one decompressor per thread. libdeflate inflates a whole stream in one call
// into a buffer of known size, so the buffer starts from a generous guess and doubles up to the
// limit; a message needing more than the limit is damaged.
class Inflater {
 public:
  Inflater() : decompressor_(libdeflate_alloc_decompressor()) {
    if (!decompressor_) throw std::bad_alloc();
  }
  ~Inflater() { libdeflate_free_decompressor(decompressor_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates one complete zlib stream that must take up all of `data`, never producing more than
  // `limit` bytes.
  std::string Inflate(std::string_view data, std::size_t limit) {
    std::string out;
    // SOAP text compresses well; most messages fit the first guess.
    std::size_t room = std::min(limit, std::max<std::size_t>(16 * 1024, data.size() * 8));
    for (;;) {
      out.resize(room);
      std::size_t read = 0;
      std::size_t written = 0;
      const libdeflate_result result = libdeflate_zlib_decompress_ex(
          decompressor_, data.data(), data.size(), out.data(), room, &read, &written);
      if (result == LIBDEFLATE_SUCCESS) {
        if (read != data.size()) ThrowDamaged();
        out.resize(written);
        return out;
      }
      if (result != LIBDEFLATE_INSUFFICIENT_SPACE || room >= limit) ThrowDamaged();
      room = room > limit / 2 ? limit : room * 2;
    }
  }

 private:
  libdeflate_decompressor* decompressor_;
};

std::string Inflate(std::string_view data, std::size_t limit) {
  thread_local Inflater inflater;
  thread_local LastResult last;
  if (const std::string* message = last.Find(data)) {
    if (message->size() > limit) ThrowDamaged();
    return *message;
  }
  std::string message = inflater.Inflate(data, limit);
  last.Keep(data, message);
  return message;
}

// A fork's child gets a copy of every batch of IVs; this count tells it to draw its own.
std::atomic<unsigned> forks{0};

// OpenSSL's generator costs as much for 8 bytes as for a few hundred, so each thread draws IVs in
// batches.
class IvSource {
 public:
  void Next(unsigned char* iv) {
    static std::once_flag watch;
    std::call_once(watch, [] { pthread_atfork(nullptr, nullptr, [] { ++forks; }); });
    const unsigned generation = forks.load(std::memory_order_relaxed);
    if (used_ == sizeof batch_ || generation != generation_) {
      if (RAND_bytes(batch_, sizeof batch_) != 1) {
        throw EZ5TransportError("No random bytes for the IV");
      }
      used_ = 0;
      generation_ = generation;
    }
    std::memcpy(iv, batch_ + used_, kIvSize);
    used_ += kIvSize;
  }

 private:
  unsigned char batch_[32 * kIvSize];
  std::size_t used_ = sizeof batch_;
  unsigned generation_ = 0;
};

void NewIv(unsigned char* iv) {
  thread_local IvSource source;
  source.Next(iv);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

TChannelKey ParseChannelKey(std::string_view hex) {
  TChannelKey key{};
  if (hex.size() != key.size() * 2) {
    throw EZ5TransportError("The channel key must be 32 hexadecimal digits");
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      throw EZ5TransportError("The channel key must be 32 hexadecimal digits");
    }
    key[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

std::string SealEnvelope(std::string_view message, const TChannelKey& key) {
  std::string envelope(kHeaderSize, '\0');
  std::memcpy(envelope.data(), kMagic, sizeof kMagic);
  envelope[4] = static_cast<char>(kVersion);
  envelope[5] = static_cast<char>(kFlagCompressed);
  NewIv(reinterpret_cast<unsigned char*>(envelope.data() + 6));
  // Compressed straight behind the header and enciphered where it lies, with room for the padding.
  const std::size_t compressed = CompressInto(message, envelope, kBlockSize);
  auto* bytes = reinterpret_cast<unsigned char*>(envelope.data());
  const int enciphered = Encipherer().Run(key, bytes + 6, bytes + kHeaderSize, compressed,
                                          bytes + kHeaderSize);
  if (enciphered < 0) throw EZ5TransportError("The message could not be enciphered");
  envelope.resize(kHeaderSize + static_cast<std::size_t>(enciphered));
  return envelope;
}

std::string OpenEnvelope(std::string_view envelope, const TChannelKey& key,
                         std::size_t maxInflated) {
  if (envelope.size() < kHeaderSize + kBlockSize) ThrowDamaged();
  if (std::memcmp(envelope.data(), kMagic, sizeof kMagic) != 0) ThrowDamaged();
  if (static_cast<std::uint8_t>(envelope[4]) != kVersion) ThrowDamaged();
  const auto flags = static_cast<std::uint8_t>(envelope[5]);
  if ((flags & ~kFlagCompressed) != 0) ThrowDamaged();
  const std::size_t cipherLength = envelope.size() - kHeaderSize;
  if (cipherLength % kBlockSize != 0) ThrowDamaged();

  const auto* bytes = reinterpret_cast<const unsigned char*>(envelope.data());
  std::string plain(cipherLength + kBlockSize, '\0');
  const int deciphered = Decipherer().Run(key, bytes + 6, bytes + kHeaderSize, cipherLength,
                                          reinterpret_cast<unsigned char*>(plain.data()));
  if (deciphered < 0) ThrowDamaged();
  plain.resize(static_cast<std::size_t>(deciphered));
  if ((flags & kFlagCompressed) == 0) {
    if (plain.size() > maxInflated) ThrowDamaged();
    return plain;
  }
  return Inflate(plain, maxInflated);
}

}  // namespace z5
