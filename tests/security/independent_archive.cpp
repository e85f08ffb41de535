/*
 * Runs one embedded Python script that reads the modulus and private exponent from the key file
 * and RSA-decrypts the wrapper's Key element as a little-endian number. It takes the session key
 * from the Base64 text before that block's first zero byte, then decrypts the File element with
 * openssl Triple DES in ECB mode and writes the result.
 */
#include "independent_archive.h"

#include "test_folder.h"

namespace w6::testing {

std::string ExtractArchiveIndependently(const std::string& wrapper, const std::string& privateKey,
                                        const std::string& archive) {
  // The last decrypted byte tells how many bytes of the final eight-byte block to keep.
  const std::string script = R"PY(
import sys, base64, subprocess, xml.etree.ElementTree as ET
wrapper, keyfile, archive = sys.argv[1:4]
def der(data, pos):
    pos += 1
    n = data[pos]; pos += 1
    if n & 0x80:
        k = n & 0x7f; n = int.from_bytes(data[pos:pos+k], 'big'); pos += k
    return n, pos
key = open(keyfile, 'rb').read()
_, pos = der(key, 0)
n_len, pos = der(key, pos); n = int.from_bytes(key[pos:pos+n_len], 'little'); pos += n_len
d_len, pos = der(key, pos); d = int.from_bytes(key[pos:pos+d_len], 'little')
ns = '{' + ET.parse(wrapper).getroot().tag[1:].split('}')[0] + '}'
root = ET.parse(wrapper).getroot()
block = pow(int.from_bytes(base64.b64decode(root.find(ns + 'Key').text), 'little'), d, n).to_bytes(128, 'little')
assert block[127] == 0 and block[126] == 2
session = base64.b64decode(block[:block.index(0)])[:16]
payload = base64.b64decode(''.join(root.find(ns + 'Files').find(ns + 'File').text.split()))
plain = subprocess.run(['openssl', 'enc', '-d', '-des-ede-ecb', '-nopad', '-K', session.hex()],
                       input=payload, check=True, capture_output=True).stdout
open(archive, 'wb').write(plain[:-8] + plain[-8:][:plain[-1]])
)PY";
  std::string out;
  if (RunCommand("python3 -c " + Quote(script) + " " + Quote(wrapper) + " " + Quote(privateKey) + " " +
                     Quote(archive) + " 2>&1",
                 &out) != 0) {
    // A failure with no output still answers a non-empty text, because the empty text means
    // success.
    return out.empty() ? "failed" : out;
  }
  return "";
}

}  // namespace w6::testing
