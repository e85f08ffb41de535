// The channel envelope as it arrives from the network. Mutated envelopes rarely survive the cipher,
// so the first byte chooses what the rest is: the envelope itself, or the stream inside one, which
// is then enciphered here under the shared key so that the unpadding and inflating behind the cipher
// see arbitrary bytes too. Whatever opens must seal and open again to the same message.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "client/service/channel_envelope.h"

namespace {

const z5::TChannelKey kKey = z5::ParseChannelKey("00112233445566778899AABBCCDDEEFF");
// Small enough that an inflating bomb costs the fuzzer little time.
constexpr std::size_t kMaxInflated = 1u << 20;

// Blowfish-CBC with PKCS#7 padding under kKey, as the peer enciphers.
std::string Encipher(std::string_view plain, const unsigned char* iv) {
  static OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(context, "legacy");
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(context, "BF-CBC", nullptr);
  if (!legacy || !cipher) std::abort();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(plain.size() + 16, '\0');
  int written = 0, last = 0;
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(kKey.size())) != 1 ||
      EVP_EncryptInit_ex2(ctx, nullptr, kKey.data(), iv, nullptr) != 1 ||
      EVP_EncryptUpdate(ctx, dest, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx, dest + written, &last) != 1) {
    std::abort();
  }
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string envelope;
  if (data[0] & 1) {
    // Header: magic, version 1, flags (compressed when the mode byte has bit 1), IV.
    static const unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    envelope = std::string("Z5BF\x01", 5);
    envelope.push_back((data[0] & 2) ? '\x01' : '\x00');
    envelope.append(reinterpret_cast<const char*>(iv), sizeof iv);
    envelope += Encipher(rest, iv);
  } else {
    envelope = rest;
  }
  std::string message;
  try {
    message = z5::OpenEnvelope(envelope, kKey, kMaxInflated);
  } catch (const std::exception&) {
    return 0;
  }
  if (message.size() > kMaxInflated) std::abort();
  if (z5::OpenEnvelope(z5::SealEnvelope(message, kKey), kKey, kMaxInflated) != message) std::abort();
  return 0;
}
