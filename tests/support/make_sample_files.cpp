// make-sample-files FOLDER: writes the sample run's files of every kind the
// index reads beside text: a photo, a screenshot, a PDF with text, a Word
// document and a short recording (ffmpeg makes it). Prints nothing; exits 1
// with a message when a file cannot be made.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "tests/support/image_maker.h"
#include "tests/support/media_maker.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/zip_maker.h"

namespace {

using namespace quenzo;
using namespace quenzo::testing;

// A PNG of an RGB picture.
void write_png_picture(const std::string& path, const Picture& picture) {
  TestImage image;
  image.width = picture.width;
  image.height = picture.height;
  image.samples.assign(picture.rgb.begin(), picture.rgb.end());
  write_png(path, image);
}

std::string word_document(const std::string& text) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
         "<w:p><w:r><w:t>" +
         text + "</w:t></w:r></w:p></w:body></w:document>";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-sample-files FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  try {
    std::filesystem::create_directories(folder + "/pictures");
    write_jpeg(folder + "/pictures/harbour.jpg", photo_like(1024, 768), 90);
    write_png_picture(folder + "/pictures/Screenshot 2026-03-01 at 10.15.png",
                      text_picture({"Tide table", "High water 06:42", "Low water 12:58"}, 36, 1280));
    write_bytes(folder + "/harbour-guide.pdf",
                make_pdf({PdfPage({"Harbour guide", "The harbour master's office opens at eight.",
                                   "Moorings are booked a week ahead in summer."})}));
    make_zip(folder + "/packing-list.docx",
             {ZipEntry("word/document.xml",
                       word_document("Packing list: rain coat, charts, a flask of tea for the boat"))});
    make_tone(folder + "/gulls.wav", 3.0, 660);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-sample-files: %s\n", e.what());
    return 1;
  }
  return 0;
}
