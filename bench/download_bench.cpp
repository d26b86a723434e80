// A 200 MB kit-file download from the scripted server on 127.0.0.1 against
// `curl -o /dev/null` of the same address in the same run. Our side writes
// the partial file like a real download (into /dev/shm when there is one,
// so the disk's write-back does not blur the figure); it is measured for the
// transfer alone and for the whole download_file (transfer, SHA-256 from
// disk, rename); `curl -o` into the same folder and our HTTP client with the
// body dropped show where the time goes. Each side runs once to warm up,
// then 5 times alternately; the medians are compared. Prints MB/s and the
// ratios to `curl -o /dev/null` (goal for the transfer: at most 1.2). Then
// the cost of asking the hub for a file's digest before a 50 MB transfer
// (goal: under 2% of the transfer, one request per file).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench/support/timing.h"
#include "helper/kits/download.h"
#include "platform/http/http.h"
#include "platform/http/hub_digest.h"
#include "tests/support/http_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSize = 200u * 1000 * 1000;
constexpr std::size_t kHubSize = 50u * 1000 * 1000;
constexpr int kRuns = 5;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using quenzo::bench::median;

double run_curl(const std::string& url, const std::string& out = "/dev/null") {
  std::vector<std::string> args = {"curl", "-s", "-f", "-o", out, "-H", "Range: bytes=0-", url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("curl");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double t = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return t;
}

// The HTTP client alone, the body dropped: what the client costs before a
// byte reaches the file.
double run_client(const std::string& url) {
  quenzo::HttpRequest request;
  request.url = url;
  request.headers = {{"Range", "bytes=0-"}};
  std::uint64_t received = 0;
  quenzo::HttpHandlers handlers;
  handlers.on_body = [&](std::span<const std::uint8_t> piece) -> quenzo::Status {
    received += piece.size();
    return {};
  };
  const auto start = Clock::now();
  const quenzo::HttpOutcome outcome = quenzo::http_stream(request, handlers);
  const double t = seconds_since(start);
  if (!outcome.ok() || received != kSize) {
    std::fprintf(stderr, "client failed\n");
    std::exit(1);
  }
  return t;
}

double run_transfer(const std::string& url, const std::string& folder) {
  const std::string partial = folder + "/transfer.part";
  fs::remove(partial);
  std::optional<quenzo::PartialFile> file;
  const auto start = Clock::now();
  const quenzo::RangedFetch got = quenzo::fetch_ranged(url, partial, "big.bin", file, 0, kSize, {});
  const double t = seconds_since(start);
  if (!got.request || !got.body || got.received != kSize) {
    std::fprintf(stderr, "transfer failed\n");
    std::exit(1);
  }
  return t;
}

double run_download(const quenzo::KitFile& kit_file, const std::string& folder) {
  const std::string destination = folder + "/big.bin";
  fs::remove(destination);
  const auto start = Clock::now();
  quenzo::Status s = quenzo::download_file(kit_file, destination, 0, "media");
  const double t = seconds_since(start);
  if (!s) {
    std::fprintf(stderr, "download failed: %s\n", s.error().text().c_str());
    std::exit(1);
  }
  return t;
}

}  // namespace

int main() {
  quenzo::allow_loopback_http_for_tests(true);
  auto body = std::make_shared<std::string>(kSize, '\0');
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i + 8 <= kSize; i += 8) {
    const auto v = rng();
    std::memcpy(body->data() + i, &v, 8);
  }
  // In memory when the system has a memory file system: the figure is the
  // client's, not the disk's write-back.
  const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const std::string folder = base / ("quenzo-download-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  {
    std::FILE* f = std::fopen((folder + "/digest.tmp").c_str(), "wb");
    std::fwrite(body->data(), 1, body->size(), f);
    std::fclose(f);
  }
  const std::string sha = *quenzo::sha256_file(folder + "/digest.tmp");
  fs::remove(folder + "/digest.tmp");

  quenzo::testing::HttpServer server;
  quenzo::testing::ScriptedAnswer answer;
  answer.shared_body = body;
  answer.honour_range = true;
  server.answer("/big.bin", answer);
  const std::string url = server.url("/big.bin");
  const quenzo::KitFile kit_file{"big.bin", url, sha, kSize, false};

  run_curl(url);
  run_transfer(url, folder);
  std::vector<double> curl, curl_file, client, transfer, whole;
  for (int i = 0; i < kRuns; ++i) {
    curl.push_back(run_curl(url));
    fs::remove(folder + "/curl.bin");
    curl_file.push_back(run_curl(url, folder + "/curl.bin"));
    fs::remove(folder + "/curl.bin");
    client.push_back(run_client(url));
    transfer.push_back(run_transfer(url, folder));
    whole.push_back(run_download(kit_file, folder));
  }

  // The hub's way: a 50 MB file behind a resolve address that publishes its
  // digest. The whole download with the digest request (one HEAD before the
  // transfer) against the same download with the digest built in, and the
  // HEAD alone; each once to warm up, then alternately.
  const std::string hub_body(body->data(), kHubSize);
  {
    std::FILE* f = std::fopen((folder + "/hub.tmp").c_str(), "wb");
    std::fwrite(hub_body.data(), 1, hub_body.size(), f);
    std::fclose(f);
  }
  const std::string hub_sha = *quenzo::sha256_file(folder + "/hub.tmp");
  fs::remove(folder + "/hub.tmp");
  quenzo::testing::ScriptedAnswer stored;
  stored.shared_body = std::make_shared<std::string>(hub_body);
  stored.honour_range = true;
  const std::string resolve = "/owner/repo/resolve/main/hub.bin";
  server.answer(resolve, quenzo::testing::hub_redirect(server.url("/stored/hub.bin"), hub_sha, kHubSize, "0"));
  server.answer("/stored/hub.bin", stored);
  setenv("QUENZO_HUB", server.url("").c_str(), 1);
  const quenzo::KitFile published{"hub.bin", resolve, "", kHubSize, false};
  const quenzo::KitFile built_in{"hub.bin", resolve, hub_sha, kHubSize, false};
  const quenzo::HubFile hub_file{server.url(resolve), "hub.bin", kHubSize, ""};
  const auto run_digest = [&] {
    const auto start = Clock::now();
    auto d = quenzo::hub_file_digest(hub_file);
    const double t = seconds_since(start);
    if (!d || *d != hub_sha) {
      std::fprintf(stderr, "digest request failed\n");
      std::exit(1);
    }
    return t;
  };
  run_download(published, folder);
  std::vector<double> with_request, with_digest, digest_alone;
  for (int i = 0; i < kRuns; ++i) {
    with_request.push_back(run_download(published, folder));
    with_digest.push_back(run_download(built_in, folder));
    digest_alone.push_back(run_digest());
  }
  fs::remove_all(folder);

  const double c = median(curl), cf = median(curl_file), h = median(client), t = median(transfer), w = median(whole);
  const double mb = static_cast<double>(kSize) / 1e6;
  std::printf("curl -o /dev/null:          %.3f s  %.0f MB/s\n", c, mb / c);
  std::printf("curl -o a file beside ours:  %.3f s  %.0f MB/s  ratio %.2f\n", cf, mb / cf, cf / c);
  std::printf("HTTP client, body dropped:  %.3f s  %.0f MB/s  ratio %.2f\n", h, mb / h, h / c);
  std::printf("transfer to the part file:  %.3f s  %.0f MB/s  ratio %.2f (goal <= 1.2)\n", t, mb / t, t / c);
  std::printf("download_file (with check): %.3f s  %.0f MB/s  ratio %.2f\n", w, mb / w, w / c);
  const double p = median(with_request), b = median(with_digest), d = median(digest_alone);
  std::printf("50 MB from the hub, digest built in:   %.3f s\n", b);
  std::printf("50 MB from the hub, published digest:  %.3f s  ratio %.3f\n", p, p / b);
  std::printf("the digest request alone:              %.2f ms  %.2f%% of the transfer (goal < 2%%)\n", d * 1e3,
              100.0 * d / b);
  return 0;
}
