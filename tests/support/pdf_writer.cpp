/*
 * Writes a whole PDF into a string: one page of Helvetica text for each PdfPage, and encryption
 * with a 40-bit key if asked for. make_pdf first collects the objects' bodies in a fixed order,
 * then joins them while noting where each begins, and ends with the table of those offsets and the
 * trailer. An object's number is its place in that list plus one, and the references, the offset
 * table and the encryption keys all rely on it. The ciphers are written out here and serve only to
 * make these fixtures.
 */
#include "tests/support/pdf_writer.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/utf8.h"

namespace quenzo::testing {

namespace {

// ---- MD5 (RFC 1321) and RC4, as the standard security handler needs ----

using Digest = std::array<std::uint8_t, 16>;

// Pads a copy of the message to whole 64-byte blocks, then mixes each block into the four words of
// h, which become the digest low byte first.
Digest md5(const std::string& message) {
  static const std::uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  std::string m = message;
  // Taken from the message before padding, as the length must not count the padding.
  const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
  // The 0x80 byte is always added, so a 3-byte message fills one block, while one of 56 bytes no
  // longer leaves room for the length and takes two.
  m.push_back(static_cast<char>(0x80));
  while (m.size() % 64 != 56) m.push_back('\0');
  for (int i = 0; i < 8; ++i) m.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (std::size_t block = 0; block < m.size(); block += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      for (int b = 0; b < 4; ++b) {
        // The cast to unsigned char keeps a byte above 127 from spreading its sign over the higher
        // bits of the word.
        w[i] |= static_cast<std::uint32_t>(static_cast<unsigned char>(m[block + 4 * i + b]))
                << (8 * b);
      }
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      const std::uint32_t t = d;
      d = c;
      c = b;
      const std::uint32_t x = a + f + k[i] + w[g];
      // A rotation to the left; the amounts in r lie between 4 and 23, so neither shift reaches
      // the full 32 bits, which would be undefined.
      b = b + ((x << r[i]) | (x >> (32 - r[i])));
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  Digest out;
  for (int i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>((h[i / 4] >> (8 * (i % 4))) & 0xFF);
  return out;
}

// The same call encrypts and decrypts, and the result is as long as data. The key must not be
// empty, since its size is the divisor in key[i % key.size()].
std::string rc4(const std::string& key, const std::string& data) {
  std::uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
    std::swap(s[i], s[j]);
  }
  std::string out = data;
  for (std::size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    out[n] = static_cast<char>(out[n] ^ s[(s[i] + s[j]) & 0xFF]);
  }
  return out;
}

// The length is given because the bytes include zeros, at the first of which a plain C string
// would end.
const std::string kPadding(
    "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
    "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
    32);

std::string padded(const std::string& password) {
  // Always 32 bytes: a 3-byte password is followed by the first 29 bytes of padding, and a longer
  // one than 32 is cut.
  return (password + kPadding).substr(0, 32);
}

// The first n bytes of the digest; n must not be over 16.
std::string as_bytes(const Digest& d, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(d.data()), n);
}

// Binary values are written as hex strings in the file, so no byte of them needs escaping.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Revision 2 of the standard security handler: 40-bit keys.
struct Security {
  std::string o, u, id, key;
  static constexpr std::int32_t permissions = -4;

  // The order is fixed by what each value needs: o comes from the passwords alone, the key takes
  // in o, the permissions and id, and u needs the key. A reader repeats this from the values in
  // the file, so what is hashed here must be what make_pdf writes.
  explicit Security(const PdfEncryption& e) : id("quenzo-fixture-1") {
    o = rc4(as_bytes(md5(padded(e.owner_password)), 5), padded(e.user_password));
    std::string p;
    for (int i = 0; i < 4; ++i) {
      // Low byte first: -4 is 0xFFFFFFFC, so the bytes are FC FF FF FF.
      p.push_back(static_cast<char>((static_cast<std::uint32_t>(permissions) >> (8 * i)) & 0xFF));
    }
    // Five bytes of the digest make the 40-bit key.
    key = as_bytes(md5(padded(e.user_password) + o + p + id), 5);
    u = rc4(key, kPadding);
  }
  // Each object has a key of its own, made from the file key and the object's number, so data
  // encrypted under one number can't be read under another.
  std::string encrypt(int object, const std::string& data) const {
    std::string k = key;
    k.push_back(static_cast<char>(object & 0xFF));
    k.push_back(static_cast<char>((object >> 8) & 0xFF));
    k.push_back(static_cast<char>((object >> 16) & 0xFF));
    // Two bytes for the generation, which is 0 for each object make_pdf writes.
    k.push_back('\0');
    k.push_back('\0');
    // Ten bytes are used: the five of the file key plus the five just added.
    return rc4(as_bytes(md5(k), 10), data);
  }
};

// A PDF string literal of WinAnsi bytes: Latin-1 characters kept, the rest
// as "?".
std::string pdf_string(const std::string& utf8) {
  std::string out = "(";
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // next_code_point moves pos past the character it reads, which is what brings the loop to its
    // end.
    const char32_t c = next_code_point(utf8, pos);
    if (c == '(' || c == ')' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 0xA0 && c <= 0xFF) {
      char buf[8];
      // Written as three octal digits, so the file's text stays ASCII: U+00E9 becomes \351. Three
      // digits are needed so that a digit following in the text isn't taken into the escape.
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.push_back('?');
    }
  }
  return out + ")";
}

std::string content_stream(const PdfPage& page) {
  // The first line stands at height 760 and each T* goes down 14, so the 55th is at 4 and later
  // ones fall below the page. Long lines are not wrapped.
  std::string s = "BT /F1 12 Tf 14 TL 40 760 Td\n";
  for (const auto& line : page.lines) s += pdf_string(line) + " Tj T*\n";
  return s + "ET\n";
}

}  // namespace

// A null encryption gives a plain file. The result holds binary bytes and must be saved without
// any newline conversion, or the offsets in it no longer fit.
std::string make_pdf(const std::vector<PdfPage>& pages, const PdfEncryption* encryption) {
  std::optional<Security> security;
  if (encryption != nullptr) security.emplace(*encryption);

  // Objects: 1 catalog, 2 page tree, 3 font, 4 the encryption dictionary
  // (or null), then for page i: 5 + 2i the page, 6 + 2i its content.
  std::vector<std::string> objects;
  // The page with index 1 is object 7 and its content object 8. A broken page still gets both
  // objects, so the numbers of later pages don't move.
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // A broken entry is a plain number, not a reference to a page: the
    // reader fails on that page and every later one.
    kids += pages[i].broken ? "0 " : std::to_string(5 + 2 * i) + " 0 R ";
  }
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                    std::to_string(pages.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                    "/Encoding /WinAnsiEncoding >>");
  if (security) {
    objects.push_back("<< /Filter /Standard /V 1 /R 2 /O <" + hex(security->o) + "> /U <" +
                      hex(security->u) + "> /P " + std::to_string(Security::permissions) + " >>");
  } else {
    // Holds place 4 in a plain file, so pages start at object 5 either way.
    objects.push_back("null");
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const int content_object = static_cast<int>(6 + 2 * i);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                      "/Resources << /Font << /F1 3 0 R >> >> /Contents " +
                      std::to_string(content_object) + " 0 R >>");
    std::string data = content_stream(pages[i]);
    // Must be the number the stream gets in the file, as the key depends on it. Encrypting comes
    // before /Length is written, so that the length is that of the bytes stored.
    if (security) data = security->encrypt(content_object, data);
    objects.push_back("<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                      "\nendstream");
  }

  // The four bytes above 127 in the comment line tell programs that move files to treat this one
  // as binary.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Noted before the object is added, so it is the position of the object's first digit counted
    // from the start of the file.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // One more than the objects, because entry 0 is the head of the list of free entries.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char buf[32];
    // Each entry must be exactly 20 bytes, the space before the newline included, because readers
    // find entry n by multiplying.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    out += buf;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
  if (security) {
    // The id has to be the one hashed into the key, or a reader would work out a different key.
    out += " /Encrypt 4 0 R /ID [<" + hex(security->id) + "> <" + hex(security->id) + ">]";
  }
  // Readers start from the end of the file: this number leads them to the table, and the table to
  // the objects.
  out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace quenzo::testing
