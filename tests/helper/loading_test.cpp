// What the worker loads for the work it does, read from the maps of the
// process: the one-shot commands run here in this process (which links the
// worker and nothing of the readers or the face runtime) and the real
// `quenzo-helper serve` as a child. The readers module and the faces module
// are opened by the first command or op that needs them; a worker beside
// which a module is missing or damaged says so for that op or run, and the
// rest goes on working.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper/common/args.h"
#include "helper/run_main.h"
#include "platform/process/process.h"
#include "tests/support/output_lines.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_models.h"

namespace quenzo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Names (parts of file names) of the libraries a search never needs: the
// readers', the face runtime's, what they bring along, and the two modules.
const char* const kReadersLibraries[] = {"libquenzo-readers.so", "libpoppler", "libnss3", "libheif",
                                         "libexiv2", "libtiff", "libwebp", "libgif", "libzip",
                                         "libjpeg", "libpng", "libtesseract", "liblept"};
const char* const kFacesLibraries[] = {"libquenzo-faces.so", "libopencv", "libonnx", "libprotobuf",
                                       "liblapack", "libblas", "libgfortran"};
// The engine's picture and sound encoders, opened with the first engine that has them.
constexpr const char* kEncoderLibrary = "libmtmd.so";

// The shared objects mapped into a process, by file name.
std::set<std::string> mapped(const std::string& maps_path) {
  std::set<std::string> names;
  std::ifstream maps(maps_path);
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
      names.insert(fs::path(line.substr(slash)).filename().string());
  }
  return names;
}

// The mapped names holding any of `parts`, joined by spaces.
template <std::size_t N>
std::string among(const std::set<std::string>& names, const char* const (&parts)[N]) {
  std::string found;
  for (const auto& n : names)
    for (const char* p : parts)
      if (n.find(p) != std::string::npos) {
        found += (found.empty() ? "" : " ") + n;
        break;
      }
  return found;
}

bool has(const std::set<std::string>& names, const std::string& part) {
  for (const auto& n : names)
    if (n.find(part) != std::string::npos) return true;
  return false;
}

// An 8 x 8 grey BMP.
std::string bmp_picture() {
  const int side = 8, row = side * 3;
  const int size = 54 + row * side;
  std::string b(static_cast<std::size_t>(size), '\0');
  auto put = [&](int at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[static_cast<std::size_t>(at + i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, static_cast<std::uint32_t>(size), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, side, 4);
  put(22, side, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, static_cast<std::uint32_t>(row * side), 4);
  for (int i = 54; i < size; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(0x80);
  return b;
}

struct Ran {
  int code = -1;
  std::string out;
};

// One index made by the real worker for the whole program: text notes, a
// PDF and a picture under one root, and the tiny models.
class WorkerLoading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    const std::string files = dir_->file("files");
    for (int i = 0; i < 6; ++i)
      dir_->write("files/note" + std::to_string(i) + ".txt",
                  "the harbour ledger of summer " + std::to_string(i) + "\n");
    dir_->write("files/pages.pdf", testing::make_pdf({testing::PdfPage({"a harbour on page one"})}));
    dir_->write("files/grey.bmp", bmp_picture());
    fs::create_directories(dir_->file("home"));
    ASSERT_TRUE(testing::make_tiny_models(dir_->file("models")).ok());
    dir_->write("config.json",
                json({{"roots", {{{"path", files}, {"exclude", json::array()}}}}}).dump());
    const Ran indexed = worker(QUENZO_HELPER_PATH, {"index", "--config", config(), "--db", db(), "--detached"});
    ASSERT_EQ(indexed.code, 0) << indexed.out;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string db() { return dir_->file("index.db"); }
  static std::string config() { return dir_->file("config.json"); }
  static std::string file(const std::string& name) { return dir_->file("files/" + name); }
  static std::vector<std::pair<std::string, std::string>> env() {
    return {{"QUENZO_HOME", dir_->file("home")}, {"QUENZO_MODELS", dir_->file("models")},
            {"QUENZO_THREADS", "1"}, {"GGML_NO_BACKTRACE", "1"}};
  }

  // A worker run to its end: its exit code and output.
  static Ran worker(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions o;
    o.env = env();
    auto child = ChildProcess::start(argv, o);
    if (!child) return {};
    Ran ran;
    auto out = child->read_all(deadline_after(120s));
    if (out) ran.out = std::move(*out);
    auto status = child->wait(deadline_after(120s));
    ran.code = status && status->exited ? status->code : -1;
    return ran;
  }

  // A worker folder of its own: the worker, the engine's libraries but the
  // encoders' and its back-ends, and the modules named (copied, or written
  // from `damaged` when given; the encoders' library is one of them here).
  static std::string worker_folder(const testing::TempDir& at, const std::vector<std::string>& modules,
                                   const std::string& damaged = "") {
    const fs::path bin = fs::path(QUENZO_HELPER_PATH).parent_path();
    const fs::path to(at.path());
    for (const auto& entry : fs::directory_iterator(bin)) {
      const std::string name = entry.path().filename().string();
      if (name == "quenzo-helper" || name.starts_with("libggml-cpu-") || name == "libllama.so.0" ||
          name == "libggml.so.0" || name == "libggml-base.so.0") {
        std::error_code ec;
        fs::create_hard_link(entry.path(), to / name, ec);
        if (ec) fs::copy_file(entry.path(), to / name);
      }
    }
    for (const std::string& m : modules) {
      if (!damaged.empty())
        at.write(m, damaged);
      else
        fs::copy_file(bin / m, to / m);
    }
    return (to / "quenzo-helper").string();
  }

  static testing::TempDir* dir_;
};

testing::TempDir* WorkerLoading::dir_ = nullptr;

// One request server; replies read a line at a time.
class Server {
 public:
  Server(const std::string& program, const std::vector<std::pair<std::string, std::string>>& env,
         const std::string& db, const std::string& config) {
    ChildOptions o;
    o.env = env;
    o.input_pipe = true;
    auto child = ChildProcess::start({program, "serve", "--db", db, "--config", config}, o);
    EXPECT_TRUE(child.ok());
    if (child) child_ = std::move(*child);
    EXPECT_EQ(line(), R"({"event":"ready"})");
  }
  ~Server() {
    child_.close_input();
    (void)child_.wait(deadline_after(60s));
  }
  json send_op(const json& request) {
    EXPECT_TRUE(child_.write_input(request.dump() + "\n").ok());
    const std::string text = line();
    return text.empty() ? json() : json::parse(text);
  }
  std::set<std::string> libraries() { return mapped("/proc/" + std::to_string(child_.pid()) + "/maps"); }

 private:
  std::string line() {
    auto text = lines_.next(child_, deadline_after(60s));
    return text ? *text : "";
  }
  ChildProcess child_;
  testing::OutputLines lines_;
};

json search(Server& server, int id) { return server.send_op({{"id", id}, {"op", "search"}, {"q", "harbour"}}); }

TEST_F(WorkerLoading, TheOneShotCommandsLoadNoReaderAndNoFaceLibrary) {
  testing::ScopedEnv scoped{"QUENZO_HOME", "QUENZO_MODELS", "QUENZO_THREADS"};
  for (const auto& [name, value] : env()) ::setenv(name.c_str(), value.c_str(), 1);
  const std::vector<std::vector<std::string>> commands = {
      {"help"},
      {"status", "--db", db()},
      {"estimate", "--config", config()},
      {"search", "harbour", "--db", db(), "--config", config()},
  };
  for (const auto& command : commands) {
    Status ran = run_command(parse_args(command));
    EXPECT_TRUE(ran.ok()) << command[0] << ": " << (ran.ok() ? "" : ran.error().text());
    const auto names = mapped("/proc/self/maps");
    EXPECT_EQ(among(names, kReadersLibraries), "") << "after " << command[0];
    EXPECT_EQ(among(names, kFacesLibraries), "") << "after " << command[0];
    EXPECT_FALSE(has(names, kEncoderLibrary)) << "after " << command[0];
    // The search side's own libraries are there after a search.
    if (command[0] == "search") EXPECT_TRUE(has(names, "libsqlite3") && has(names, "libllama"));
  }
}

TEST_F(WorkerLoading, TheFacesAndOcrCommandsOpenTheirModulesAtTheirStart) {
  testing::ScopedEnv scoped{"QUENZO_HOME", "QUENZO_MODELS", "QUENZO_THREADS"};
  for (const auto& [name, value] : env()) ::setenv(name.c_str(), value.c_str(), 1);
  auto names = mapped("/proc/self/maps");
  ASSERT_FALSE(has(names, "libquenzo-faces.so"));
  ASSERT_FALSE(has(names, "libquenzo-readers.so"));
  // The face models are loaded first: there are none to load.
  Status faces = run_command(parse_args({"faces", file("grey.bmp")}));
  ASSERT_FALSE(faces.ok());
  EXPECT_EQ(faces.error().text().rfind("can't read face_detection_yunet_2023mar.onnx", 0), 0u)
      << faces.error().text();
  names = mapped("/proc/self/maps");
  EXPECT_TRUE(has(names, "libquenzo-faces.so"));
  EXPECT_TRUE(has(names, "libopencv_dnn"));
  EXPECT_EQ(among(names, kReadersLibraries), "");

  Status ocr = run_command(parse_args({"ocr", file("grey.bmp")}));
  EXPECT_TRUE(ocr.ok()) << ocr.error().text();
  names = mapped("/proc/self/maps");
  EXPECT_TRUE(has(names, "libquenzo-readers.so"));
  EXPECT_TRUE(has(names, "libpoppler"));
}

TEST_F(WorkerLoading, ARequestServerOpensEachModuleAtTheFirstOpThatNeedsIt) {
  Server server(QUENZO_HELPER_PATH, env(), db(), config());
  json found = search(server, 1);
  ASSERT_EQ(found["ok"], true) << found.dump();
  EXPECT_FALSE(found["result"]["hits"].empty());
  auto names = server.libraries();
  EXPECT_EQ(among(names, kReadersLibraries), "");
  EXPECT_EQ(among(names, kFacesLibraries), "");
  EXPECT_FALSE(has(names, kEncoderLibrary));
  EXPECT_TRUE(has(names, "libsqlite3") && has(names, "libllama") && has(names, "libicuuc"));

  json page = server.send_op({{"id", 2}, {"op", "page"}, {"path", file("pages.pdf")}, {"page", 1}});
  ASSERT_EQ(page["ok"], true) << page.dump();
  names = server.libraries();
  EXPECT_TRUE(has(names, "libquenzo-readers.so"));
  EXPECT_TRUE(has(names, "libpoppler"));
  EXPECT_EQ(among(names, kFacesLibraries), "");

  // The picture is read; the face models are not there to load.
  json faces = server.send_op({{"id", 3}, {"op", "face_example"}, {"path", file("grey.bmp")}});
  ASSERT_EQ(faces["ok"], false) << faces.dump();
  EXPECT_EQ(faces["error"].get<std::string>().rfind("can't read face_detection_yunet_2023mar.onnx", 0), 0u)
      << faces.dump();
  names = server.libraries();
  EXPECT_TRUE(has(names, "libquenzo-faces.so"));
  EXPECT_TRUE(has(names, "libopencv_dnn"));
  EXPECT_FALSE(has(names, kEncoderLibrary));
  EXPECT_EQ(search(server, 4)["ok"], true);

  // A picture as the example: the engine with its encoders.
  json example = server.send_op({{"id", 5}, {"op", "example"}, {"path", file("grey.bmp")}});
  ASSERT_EQ(example["ok"], true) << example.dump();
  EXPECT_TRUE(has(server.libraries(), kEncoderLibrary));
}

TEST_F(WorkerLoading, AMissingReadersModuleFailsTheOpsThatReadAndNothingElse) {
  testing::TempDir at;
  const std::string program = worker_folder(at, {"libquenzo-faces.so", "libmtmd.so.0"});
  const std::string why = "can't open the readers module libquenzo-readers.so: ";
  Ran status = worker(program, {"status", "--db", db()});
  EXPECT_EQ(status.code, 0) << status.out;
  {
    Server server(program, env(), db(), config());
    EXPECT_EQ(search(server, 1)["ok"], true);
    json page = server.send_op({{"id", 2}, {"op", "page"}, {"path", file("pages.pdf")}, {"page", 1}});
    EXPECT_EQ(page["ok"], false);
    EXPECT_EQ(page["error"].get<std::string>().rfind(why, 0), 0u) << page.dump();
    EXPECT_NE(page["error"].get<std::string>().find("No such file or directory"), std::string::npos);
    json example = server.send_op({{"id", 3}, {"op", "example"}, {"path", file("grey.bmp")}});
    EXPECT_EQ(example["error"].get<std::string>().rfind(why, 0), 0u) << example.dump();
    EXPECT_EQ(search(server, 4)["ok"], true);
  }
  // An index run stops at its start with the module's error, the index as it was.
  Ran index = worker(program, {"index", "--config", config(), "--db", db(), "--detached"});
  EXPECT_EQ(index.code, 1);
  const json last = json::parse(index.out.substr(index.out.rfind('\n', index.out.size() - 2) + 1));
  EXPECT_EQ(last["event"], "error");
  EXPECT_EQ(last["error"].get<std::string>().rfind(why, 0), 0u) << index.out;
  Ran touch = worker(program, {"touch", file("note0.txt"), "--config", config(), "--db", db()});
  EXPECT_EQ(touch.code, 1);
  EXPECT_NE(touch.out.find(why), std::string::npos) << touch.out;
}

TEST_F(WorkerLoading, ADamagedModuleIsNamedWithTheLoadersReason) {
  testing::TempDir at;
  const std::string program =
      worker_folder(at, {"libquenzo-readers.so", "libquenzo-faces.so"}, "not a shared object at all");
  Server server(program, env(), db(), config());
  EXPECT_EQ(search(server, 1)["ok"], true);
  json page = server.send_op({{"id", 2}, {"op", "page"}, {"path", file("pages.pdf")}, {"page", 1}});
  const std::string error = page.value("error", "");
  EXPECT_EQ(error.rfind("can't open the readers module libquenzo-readers.so: ", 0), 0u) << page.dump();
  // The loader's own reason, which names the file it read.
  EXPECT_NE(error.find(at.file("libquenzo-readers.so")), std::string::npos) << error;
  EXPECT_EQ(search(server, 3)["ok"], true);
}

TEST_F(WorkerLoading, AMissingFacesModuleFailsOnlyTheFaceWork) {
  testing::TempDir at;
  const std::string program = worker_folder(at, {"libquenzo-readers.so", "libmtmd.so.0"});
  Server server(program, env(), db(), config());
  json page = server.send_op({{"id", 1}, {"op", "page"}, {"path", file("pages.pdf")}, {"page", 1}});
  EXPECT_EQ(page["ok"], true) << page.dump();
  json faces = server.send_op({{"id", 2}, {"op", "face_example"}, {"path", file("grey.bmp")}});
  EXPECT_EQ(faces["ok"], false);
  EXPECT_EQ(faces["error"].get<std::string>().rfind("can't open the faces module libquenzo-faces.so: ", 0), 0u)
      << faces.dump();
  EXPECT_EQ(search(server, 3)["ok"], true);
}

// The engine's picture and sound encoders' library, missing or damaged:
// what needs the encoders fails naming it, with the loader's reason, and
// the searches and the readers go on.
TEST_F(WorkerLoading, AMissingOrDamagedEncodersLibraryFailsOnlyThePictureAndSoundWork) {
  const std::string why = "can't open the picture and sound encoders' library libmtmd.so.0: ";
  struct Case {
    const char* what;
    std::vector<std::string> modules;
    std::string damaged;  // the modules' bytes, when not copied
    const char* reason;   // in the loader's text
  };
  const Case cases[] = {
      {"missing", {"libquenzo-readers.so", "libquenzo-faces.so"}, "", "No such file or directory"},
      {"damaged", {"libmtmd.so.0"}, "not a shared object at all", "libmtmd.so.0"},
  };
  for (const Case& c : cases) {
    testing::TempDir at;
    std::string program = worker_folder(at, c.modules, c.damaged);
    if (!c.damaged.empty())  // the readers whole beside the damaged library
      fs::copy_file(fs::path(QUENZO_HELPER_PATH).parent_path() / "libquenzo-readers.so",
                    fs::path(at.path()) / "libquenzo-readers.so");
    Server server(program, env(), db(), config());
    EXPECT_EQ(search(server, 1)["ok"], true) << c.what;
    json example = server.send_op({{"id", 2}, {"op", "example"}, {"path", file("grey.bmp")}});
    ASSERT_EQ(example["ok"], false) << c.what;
    const std::string error = example.value("error", "");
    EXPECT_EQ(error.rfind(why, 0), 0u) << c.what << ": " << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    json page = server.send_op({{"id", 3}, {"op", "page"}, {"path", file("pages.pdf")}, {"page", 1}});
    EXPECT_EQ(page["ok"], true) << c.what << ": " << page.dump();
    EXPECT_EQ(search(server, 4)["ok"], true) << c.what;
  }
}

}  // namespace
}  // namespace quenzo
