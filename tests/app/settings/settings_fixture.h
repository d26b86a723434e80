// Test help for saving and applying settings: an App with the fake worker
// serving, the autostart folder and HOME inside the test's own folder, and a
// root folder to watch.
#pragma once

#include <sys/stat.h>

#include "app/core/save_config.h"
#include "tests/app/app_fixture.h"
#include "tests/support/raw_client.h"

namespace quenzo::testing {

// Prepares an app whose settings side effects land in a temporary folder and gives tests ways to
// observe them. SetUp redirects the environment and scripts both fake workers; a test then applies
// settings and checks the autostart entry, the services, the hotkey or the door's HTTP reply.
class SettingsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    env_.set("XDG_CONFIG_HOME", config_home.path());
    env_.set("HOME", config_home.path());
    script("serve", "serve\n");
    // The index worker copies the lines it is sent into the "control" file, so tests can read
    // "pause" or "resume" there; "stop" ends its run.
    script("index", "control " + workers.file("control") + "\nout {\"event\":\"finished\"}\n");
    root = config_home.path() + "/Pictures";
    ::mkdir(root.c_str(), 0700);
  }
  AppOptions options() override {
    AppOptions o = AppTest::options();
    o.config_reload_limit = std::chrono::milliseconds(3000);
    return o;
  }
  std::string entry() const {
    return config_home.path() + "/autostart/app.quenzo.search.desktop";
  }
  bool entry_exists() const {
    struct stat st;
    return ::stat(entry().c_str(), &st) == 0;
  }
  // The lock covers only reading the pointer, so the result does not keep the service alive; null
  // means none is held.
  BackgroundService* watcher() {
    std::lock_guard<std::mutex> hold(app().watcher_lock);
    return app().watcher.get();
  }
  BackgroundService* door() {
    std::lock_guard<std::mutex> hold(app().door_stop_lock);
    return app().door_stop.get();
  }
  std::string active_hotkey() {
    std::lock_guard<std::mutex> hold(app().active_hotkey_lock);
    return app().active_hotkey;
  }
  RawReply door_get(std::uint16_t port, const std::string& token) {
    return raw_request(port, "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nAuthorization: Bearer " + token + "\r\n\r\n");
  }

  TempDir config_home;
  std::string root;

 private:
  ScopedEnv env_{"XDG_CONFIG_HOME", "HOME"};
};

}  // namespace quenzo::testing
