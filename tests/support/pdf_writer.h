// A tiny PDF writer for the PDF tests: pages of Helvetica text lines (Latin-1
// characters of UTF-8 input are kept, others become "?"), a page whose tree
// entry is broken so the reader fails on it, and the standard 40-bit RC4
// encryption with a user and an owner password (an empty user password
// gives a file that opens without asking). Returns the file's bytes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quenzo::testing {

struct PdfPage {
  PdfPage(std::vector<std::string> l = {}, bool b = false) : lines(std::move(l)), broken(b) {}
  std::vector<std::string> lines;  // drawn top to bottom, 12 pt
  bool broken = false;             // the page tree points at a non-page
};

struct PdfEncryption {
  PdfEncryption(std::string user, std::string owner)
      : user_password(std::move(user)), owner_password(std::move(owner)) {}
  std::string user_password;   // empty: opens without a password
  std::string owner_password;  // must not be empty
};

std::string make_pdf(const std::vector<PdfPage>& pages,
                     const PdfEncryption* encryption = nullptr);

}  // namespace quenzo::testing
