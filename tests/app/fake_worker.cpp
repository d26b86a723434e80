// A stand-in for quenzo-helper, scripted per test. Started as
// <folder>/quenzo-helper <command> ..., it runs the script
// <folder>/script-<command>.<n>.txt, where n counts the starts of that
// command from 1 (so a second serve worker can behave unlike the first), or
// else <folder>/script-<command>.txt; without a script it prints nothing.
//
// One directive a line; in TEXT, \n \r \t \\ and \xHH are decoded:
//   out TEXT          TEXT and "\n"          write TEXT      TEXT as it is
//   big N             a progress line padded to N bytes, then "\n"
//   sleep MS          exit CODE              crash (SIGKILL itself)
//   args FILE         its arguments, each followed by a NUL byte, into FILE
//   pidfile FILE      its process id into FILE
//   control FILE      standard input lines appended to FILE up to "stop" or the end
//   close_stdin       child FILE PROG ARG...  a grandchild (own group, death signal) whose pid goes to FILE
//   serve_delay MS    serve             answer requests until the input ends
//   answer_one        read one request, close standard input, then answer it
//   print_config MS   read the file after "--config", wait MS, then print
//                     {"config": its settings, "path": its path}
// A serve request may carry: "reply" (the raw reply line, "$ID" replaced by
// its id), "end" (the line ending, default "\n"), "delay_ms", "crash",
// "big" (bytes of padding in the result), "hold" (answered after the next
// request; the file "held" marks it), "pre" (raw lines written first). Otherwise the reply echoes the
// request as its result.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process/process.h"

namespace {

using nlohmann::json;

std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < s.size() + 0) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

void put(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string script_for(const std::string& dir, const std::string& command) {
  int n = 1;
  for (;; ++n) {
    std::string mark = dir + "/ran-" + command + "." + std::to_string(n);
    int fd = ::open(mark.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
  }
  std::string numbered = dir + "/script-" + command + "." + std::to_string(n) + ".txt";
  if (exists(numbered)) return numbered;
  return dir + "/script-" + command + ".txt";
}

std::string reply_for(const json& request) {
  std::string id = request.contains("id") ? request["id"].dump() : "null";
  std::string end = request.value("end", "\n");
  if (request.contains("reply")) {
    std::string line = request["reply"].get<std::string>();
    for (auto at = line.find("$ID"); at != std::string::npos; at = line.find("$ID"))
      line.replace(at, 3, id);
    return line + end;
  }
  json result = request;
  if (request.contains("big")) result["pad"] = std::string(request["big"].get<std::size_t>(), 'x');
  return json{{"id", request.contains("id") ? request["id"] : json()}, {"ok", true},
              {"result", result}}.dump() + end;
}

int serve(const std::string& dir, long delay) {
  put("{\"event\":\"ready\"}\n");
  std::string held;
  for (std::string line; std::getline(std::cin, line);) {
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded()) {
      put("{\"ok\":false,\"error\":\"not json\"}\n");
      continue;
    }
    if (request.contains("pre"))
      for (const auto& raw : request["pre"]) put(raw.get<std::string>() + "\n");
    sleep_ms(request.value("delay_ms", delay));
    if (request.value("crash", false)) ::raise(SIGKILL);
    if (request.value("hold", false)) {
      held = reply_for(request);
      std::ofstream(dir + "/held") << "1";  // the test may send the next one now
      continue;
    }
    put(reply_for(request));
    if (!held.empty()) put(std::exchange(held, ""));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = folder_of(argv[0]);
  std::string command = argc > 1 ? argv[1] : "";
  std::ifstream script(script_for(dir, command));
  std::vector<quenzo::ChildProcess> children;
  long delay = 0;
  for (std::string line; std::getline(script, line);) {
    auto space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : decode(line.substr(space + 1));
    if (verb == "out") put(rest + "\n");
    else if (verb == "write") put(rest);
    else if (verb == "big") {
      std::string head = "{\"event\":\"progress\",\"pad\":\"";
      std::size_t n = std::stoul(rest);
      put(head + std::string(n > head.size() + 2 ? n - head.size() - 2 : 0, 'x') + "\"}\n");
    } else if (verb == "sleep") sleep_ms(std::stol(rest));
    else if (verb == "exit") return std::stoi(rest);
    else if (verb == "crash") ::raise(SIGKILL);
    else if (verb == "args") {
      std::ofstream out(rest, std::ios::binary);
      for (int i = 1; i < argc; ++i) out << argv[i] << '\0';
    } else if (verb == "pidfile") {
      std::ofstream(rest) << ::getpid();
    } else if (verb == "control") {
      std::ofstream out(rest, std::ios::app);
      for (std::string in; std::getline(std::cin, in);) {
        out << in << "\n" << std::flush;
        if (in == "stop") break;
      }
    } else if (verb == "close_stdin") {
      ::close(0);
    } else if (verb == "child") {
      std::istringstream words(rest);
      std::string file, word;
      words >> file;
      std::vector<std::string> child_argv;
      while (words >> word) child_argv.push_back(word);
      quenzo::ChildOptions o;
      o.output_pipe = false;
      auto c = quenzo::ChildProcess::start(child_argv, o);
      if (!c) return 9;
      std::ofstream(file) << c->pid();
      children.push_back(std::move(*c));
    } else if (verb == "answer_one") {
      std::string in;
      std::getline(std::cin, in);
      ::close(0);
      put(reply_for(json::parse(in)));
    } else if (verb == "print_config") {
      std::string path = argc > 3 ? argv[3] : "";
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      json settings = json::parse(text.str(), nullptr, false);
      sleep_ms(std::stol(rest));
      put(json{{"config", settings}, {"path", path}}.dump() + "\n");
    } else if (verb == "serve_delay") delay = std::stol(rest);
    else if (verb == "serve") return serve(dir, delay);
  }
  return 0;
}
