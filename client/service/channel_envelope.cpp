#include "client/service/channel_envelope.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <zlib.h>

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

// Blowfish lives in OpenSSL's legacy provider. It is loaded into a library context of our own so
// that the process-wide default context (and whatever else uses it) stays exactly as configured.
class BlowfishCbc {
 public:
  static const BlowfishCbc& Instance() {
    static const BlowfishCbc instance;
    return instance;
  }

  BlowfishCbc(const BlowfishCbc&) = delete;
  BlowfishCbc& operator=(const BlowfishCbc&) = delete;

  ~BlowfishCbc() {
    EVP_CIPHER_free(cipher_);
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    if (base_) OSSL_PROVIDER_unload(base_);
    OSSL_LIB_CTX_free(context_);
  }

  EVP_CIPHER* Cipher() const {
    if (!cipher_) {
      throw EZ5TransportError(
          "Blowfish is not available: OpenSSL's legacy provider could not be loaded");
    }
    return cipher_;
  }

 private:
  BlowfishCbc() {
    context_ = OSSL_LIB_CTX_new();
    if (!context_) return;
    legacy_ = OSSL_PROVIDER_load(context_, "legacy");
    base_ = OSSL_PROVIDER_load(context_, "default");
    if (legacy_) cipher_ = EVP_CIPHER_fetch(context_, "BF-CBC", nullptr);
  }

  OSSL_LIB_CTX* context_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  OSSL_PROVIDER* base_ = nullptr;
  EVP_CIPHER* cipher_ = nullptr;
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Blowfish's key schedule costs more than enciphering a whole block of a transfer (it runs the
// cipher 521 times), so each thread keeps one context per direction set up for the last key it
// used; a message then only sets its IV.
class KeyedCipher {
 public:
  explicit KeyedCipher(bool encrypt) : encrypt_(encrypt) {}

  // Runs Blowfish-CBC with PKCS#7 padding over `in` into `out`, which has room for `inLength` + 8
  // bytes and may be `in` itself; answers the length written, or -1 when decryption finds bad
  // padding.
  int Run(const TChannelKey& key, const unsigned char* iv, const unsigned char* in,
          std::size_t inLength, unsigned char* out) {
    if (!keyed_ || key != key_) SetKey(key);
    if (EVP_CipherInit_ex2(ctx_.get(), nullptr, nullptr, iv, encrypt_, nullptr) != 1) {
      throw EZ5TransportError("Blowfish could not be set up");
    }
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(ctx_.get(), out, &written, in, static_cast<int>(inLength)) != 1 ||
        EVP_CipherFinal_ex(ctx_.get(), out + written, &last) != 1) {
      return -1;
    }
    return written + last;
  }

 private:
  void SetKey(const TChannelKey& key) {
    keyed_ = false;
    ctx_.reset(EVP_CIPHER_CTX_new());
    if (!ctx_) throw std::bad_alloc();
    // The key length is set before the key: Blowfish takes variable keys and we pin it to 16 bytes.
    if (EVP_CipherInit_ex2(ctx_.get(), BlowfishCbc::Instance().Cipher(), nullptr, nullptr,
                           encrypt_, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx_.get(), static_cast<int>(key.size())) != 1 ||
        EVP_CipherInit_ex2(ctx_.get(), nullptr, key.data(), nullptr, encrypt_, nullptr) != 1) {
      throw EZ5TransportError("Blowfish could not be set up");
    }
    key_ = key;
    keyed_ = true;
  }

  const int encrypt_;
  CipherContext ctx_{nullptr, EVP_CIPHER_CTX_free};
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

// Setting up a deflate stream costs far more than compressing one message (its quarter megabyte of
// state is allocated and cleared), so each thread keeps one and resets it per message.
class Deflater {
 public:
  Deflater() {
    if (deflateInit(&stream_, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::bad_alloc();
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Appends the compressed `data` to `out`, leaving `slack` spare bytes after it; returns the
  // compressed length.
  std::size_t CompressInto(std::string_view data, std::string& out, std::size_t slack) {
    if (deflateReset(&stream_) != Z_OK) {
      throw EZ5TransportError("The message could not be compressed");
    }
    const std::size_t start = out.size();
    const std::size_t bound = deflateBound(&stream_, static_cast<uLong>(data.size()));
    out.resize(start + bound + slack);
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data() + start);
    stream_.avail_out = static_cast<uInt>(bound);
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) {
      throw EZ5TransportError("The message could not be compressed");
    }
    return bound - stream_.avail_out;
  }

 private:
  z_stream stream_{};
};

// zlib's output for a given message is fixed, and the same small messages go out again and again
// (the service answers every block of a transfer with the same few hundred bytes, whose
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

// Like the deflater, one inflate stream per thread, reset for every message.
class Inflater {
 public:
  Inflater() {
    if (inflateInit(&stream_) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates one complete zlib stream that must take up all of `data`, never producing more than
  // `limit` bytes.
  std::string Inflate(std::string_view data, std::size_t limit) {
    if (inflateReset(&stream_) != Z_OK) ThrowDamaged();
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());

    std::string out;
    // SOAP text compresses well; start from a generous guess and grow from there.
    std::size_t chunk = std::max<std::size_t>(16 * 1024, data.size() * 4);
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      if (out.size() >= limit + 1) ThrowDamaged();
      const std::size_t used = out.size();
      const std::size_t room = std::min(chunk, limit + 1 - used);
      out.resize(used + room);
      stream_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      stream_.avail_out = static_cast<uInt>(room);
      status = inflate(&stream_, Z_NO_FLUSH);
      out.resize(used + (room - stream_.avail_out));
      if (status == Z_BUF_ERROR && stream_.avail_in == 0) ThrowDamaged();  // truncated stream
      if (status != Z_OK && status != Z_STREAM_END) ThrowDamaged();
      chunk = std::min<std::size_t>(chunk * 2, 16u << 20);
    }
    if (stream_.avail_in != 0 || out.size() > limit) ThrowDamaged();
    return out;
  }

 private:
  z_stream stream_{};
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
