// Files that stop being what the walk saw before the index run reads them:
// the real walk and sync over a folder of every kind, then each victim is
// swapped for a pipe, a link to a device, a longer file or a folder, then the
// real index run reads the lot with the real readers, tools and tiny engine.
#include "core/index/index_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>

#include "base/checked_file.h"
#include "core/index/run.h"
#include "core/index/walk.h"
#include "embed/embedder.h"
#include "tests/core/store/store_fixture.h"
#include "tests/embed/tiny_engine.h"
#include "tests/support/image_maker.h"
#include "tests/support/media_maker.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_maker.h"

namespace quenzo {
namespace {

using testing::tiny_embedder;

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kWords = "The harbour was quiet that morning and the boats rocked gently.\n";

// One file of every kind that reaches a reader, made once; the folder gets
// copies of them.
std::map<std::string, std::string> make_sources(const TempDir& dir) {
  std::map<std::string, std::string> by_extension;
  by_extension["txt"] = dir.write("src/a.txt", kWords + kWords);
  by_extension["docx"] = dir.file("src/a.docx");
  testing::make_zip(by_extension["docx"],
                    {testing::ZipEntry("word/document.xml",
                                       "<w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                                       "wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>" +
                                           kWords + "</w:t></w:r></w:p></w:body></w:document>")});
  const std::string line = "The harbour was quiet that morning and the boats rocked gently";
  by_extension["pdf"] =
      dir.write("src/a.pdf", testing::make_pdf({testing::PdfPage({line, line, line, line})}));
  std::uint32_t seed = 7;
  by_extension["jpg"] = dir.file("src/a.jpg");
  testing::write_jpeg(by_extension["jpg"],
                      testing::make_picture(96, 96, [&](std::size_t, std::size_t) {
                        seed = seed * 1664525u + 1013904223u;
                        return std::array<std::uint8_t, 3>{std::uint8_t(seed >> 24),
                                                           std::uint8_t(seed >> 16),
                                                           std::uint8_t(seed >> 8)};
                      }),
                      95);
  by_extension["wav"] = testing::make_tone(dir.file("src/a.wav"), 2.0);
  by_extension["mp4"] = testing::make_video(dir.file("src/a.mp4"), 2.0, 160, 120);
  return by_extension;
}

// The swaps made after the walk, each in place of a file the walk recorded.
struct Swap {
  const char* name;
  std::function<void(const std::string& path)> apply;
};

const Swap kSwaps[] = {
    {"pipe",
     [](const std::string& p) {
       fs::remove(p);
       ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);  // no writer: an open that waits, waits for good
     }},
    {"zero",
     [](const std::string& p) {
       fs::remove(p);
       ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0);  // read without end
     }},
    {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << std::string(5000, 'x'); }},
    {"folder",
     [](const std::string& p) {
       fs::remove(p);
       fs::create_directory(p);
       std::ofstream(p + "/inside.txt") << kWords;
     }},
};

std::string error_of(Store& store, const std::string& path) {
  auto st = store.prepare("SELECT state || ' ' || coalesce(error, '') FROM files WHERE path = ?");
  EXPECT_TRUE(st && st->bind_all(path).ok());
  auto row = st->step();
  if (!row || !*row) return "no row";
  return st->column_text(0).value();
}

// Every victim fails with the change text and every kept file is read; the
// run ends whatever stands in a victim's place.
TEST(WalkedFileChanges, EachSwappedFileFailsAndTheRunGoesOn) {
  TempDir dir;
  const auto sources = make_sources(dir);
  const std::string root = dir.file("root");
  std::vector<std::string> kept, victims;
  std::map<std::string, const Swap*> swap_of;
  for (const auto& [ext, source] : sources) {
    fs::create_directories(root);
    kept.push_back(root + "/kept." + ext);
    fs::copy_file(source, kept.back());
    for (const Swap& swap : kSwaps) {
      victims.push_back(root + "/" + swap.name + "." + ext);
      fs::copy_file(source, victims.back());
      swap_of[victims.back()] = &swap;
    }
  }
  ASSERT_GE(fs::file_size(sources.at("jpg")), 4096u);  // the walk's least picture size

  Store store = testing::must_open(dir.file("index.db"));
  std::atomic<bool> no_stop(false);
  Scan scan = walk_roots({Root{root, {}}}, Custom{}, no_stop);
  ASSERT_EQ(scan.files.size(), kept.size() + victims.size());
  ASSERT_TRUE(sync_scan(store, unreachable_roots({root}), scan.files).ok());
  for (const std::string& v : victims) swap_of[v]->apply(v);

  IndexJob job;
  job.store = &store;
  job.embedder = &tiny_embedder();
  ::testing::internal::CaptureStdout();
  // A generous deadline for the harness only: should a reader wait on the
  // pipe, the program ends here instead of hanging the suite.
  auto run = std::async(std::launch::async, [&] { return run_index_pass(job, index_file); });
  if (run.wait_for(std::chrono::minutes(10)) != std::future_status::ready) {
    std::fprintf(stderr, "the index run did not end\n");
    std::abort();
  }
  auto counters = run.get();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(counters) << counters.error().text();
  EXPECT_EQ(counters->indexed, kept.size());
  EXPECT_EQ(counters->failed, victims.size());
  for (const std::string& v : victims)
    EXPECT_EQ(error_of(store, v), std::string("failed ") + kFileChangedText) << v;
  for (const std::string& k : kept) EXPECT_EQ(error_of(store, k), "done ") << k;
}

// Written to while a tool reads it: what was read is not the file's content,
// so the file fails with the change text, and the next walk sees it anew.
TEST(WalkedFileChanges, AFileWrittenToWhileItIsReadFails) {
  TempDir dir;
  testing::ScopedEnv env{"QUENZO_FFPROBE"};
  const std::string tone = testing::make_tone(dir.file("tone.wav"), 2.0);
  // Adds a byte to the file it is given, then tells of 2 seconds of sound.
  const std::string probe = dir.write(
      "ffprobe",
      "#!/bin/sh\nfor a; do last=$a; done\nprintf x >> \"${last#file:}\"\n"
      "echo '{\"format\":{\"duration\":\"2\"},\"streams\":[{\"codec_type\":\"audio\"}]}'\n");
  ASSERT_EQ(::chmod(probe.c_str(), 0755), 0);
  ::setenv("QUENZO_FFPROBE", probe.c_str(), 1);

  FileRow row;
  row.id = 1;
  row.path = tone;
  row.kind = FileKind::audio;
  row.size = static_cast<std::int64_t>(fs::file_size(tone));
  IndexJob job;
  job.embedder = &tiny_embedder();
  auto changed = index_file(job, row, Pass::first);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(), kFileChangedText);

  // Left alone, the file as it now is reads.
  ::unsetenv("QUENZO_FFPROBE");
  row.size = static_cast<std::int64_t>(fs::file_size(tone));
  auto read = index_file(job, row, Pass::first);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_GE(read->segments.size(), 2u);  // the name, then the sound
}

}  // namespace
}  // namespace quenzo
