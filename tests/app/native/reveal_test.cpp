// Reveal against a stand-in FileManager1 on the private session bus of
// dbus-run-session (owned by a thread of this program), and the folder
// fallback without it: the desktop's default program for folders, a fake
// that records its argv.
#include "app/native/reveal.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "tests/app/native/native_home.h"

namespace quenzo {
namespace {

using testing::native_home;

// Declares ShowItems alone. GDBus checks incoming calls against this description, so the handler
// can unpack its parameters as a string array and a string without testing their type first.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// The stand-in file manager: owns the name on its own thread and loop.
class FakeFileManager {
 public:
  FakeFileManager() {
    // The constructor blocks on this promise until the thread knows whether it owns the bus name.
    // A test that finds ready() true can therefore call reveal at once, and the thread's writes to
    // context_ and loop_ are visible to the destructor.
    std::promise<bool> owned;
    auto got = owned.get_future();
    thread_ = std::thread([this, &owned] { run(owned); });
    ready_ = got.get();
  }
  ~FakeFileManager() {
    if (loop_) {
      // The quit is queued on the loop's own context instead of being called directly. The promise
      // is fulfilled just before the loop starts, and a direct quit in that gap would be lost when
      // g_main_loop_run begins; a queued source waits until the loop runs.
      g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
    }
    // Waits until the thread has released the bus name and stopped using this object's members,
    // which are destroyed next.
    thread_.join();
  }
  bool ready() const { return ready_; }
  std::vector<std::vector<std::string>> calls() {
    // Returns a copy made under the lock, because the handler appends from the other thread.
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }

 private:
  void run(std::promise<bool>& owned) {
    context_ = g_main_context_new();
    // GDBus delivers method calls to the context that was the thread's default at registration, so
    // this has to come before the object is registered; otherwise the loop below would never see
    // them.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
      owned.set_value(false);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          if (g_strcmp0(method, "ShowItems") == 0) {
            GVariantIter* uris = nullptr;
            const char* startup = nullptr;
            // The array comes back as an iterator that must be freed, while "&s" borrows strings
            // owned by params; emplace_back copies each address before the call's parameters go
            // away.
            g_variant_get(params, "(as&s)", &uris, &startup);
            std::vector<std::string> call;
            const char* uri;
            while (g_variant_iter_next(uris, "&s", &uri)) call.emplace_back(uri);
            g_variant_iter_free(uris);
            auto* fm = static_cast<FakeFileManager*>(self);
            std::lock_guard<std::mutex> hold(fm->lock_);
            // The call is stored before the reply is sent, so a caller that waits for the reply
            // and then reads calls() is sure to find it.
            fm->calls_.push_back(call);
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client can't see the name owned
    // while there's nothing behind it. The this argument comes back to the handler as self.
    guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                     &vtable, this, nullptr, nullptr);
    // Flag 4 asks the bus not to queue the request when the name is taken. Reply code 1 means this
    // connection is now the primary owner; any other code leaves ready() false.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    bool ok = reply != nullptr;
    if (reply) {
      guint32 code = 0;
      g_variant_get(reply, "(u)", &code);
      ok = code == 1;
      g_variant_unref(reply);
    }
    owned.set_value(ok);
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(bus, object);
    // g_bus_get_sync hands out a connection shared by the whole process, so dropping the reference
    // doesn't give the name up. It's released explicitly, and the following test can then rely on
    // there being no file manager.
    GVariant* released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", "org.freedesktop.FileManager1"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    if (released) g_variant_unref(released);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Started in the constructor's body, when the members declared below are already initialised, so
  // the thread never meets an unset pointer or list.
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool ready_ = false;
  std::mutex lock_;
  std::vector<std::vector<std::string>> calls_;  // guarded by lock_
};

// Programs that would run what they were handed, the default for the types
// of the paths below: whatever reveal starts besides the folder program
// shows up in the runner's records.
constexpr const char* kRunnerTypes[] = {"application/x-executable", "application/x-desktop",
                                        "application/x-ms-dos-executable"};

// Written before GIO first reads the desktop entries (it keeps what it read).
const bool kFakesWritten = [] {
  // This initialiser runs before main, and so before any test can make GIO read the entries. Both
  // fakes take %U, a list of files or addresses, so all that they're handed shows up in the
  // record.
  testing::write_desktop_entry("fake-runner", testing::write_recording_program("runner"), "%U",
                               "application/x-executable;application/x-desktop;application/x-ms-dos-executable;");
  testing::write_desktop_entry("fake-files", testing::write_recording_program("files"), "%U", "inode/directory;");
  return true;
}();

// Takes the whole entry id without its ".desktop" ending. The default stays in force for later
// tests in this process.
void make_default(const std::string& id, const char* type) {
  GDesktopAppInfo* app = g_desktop_app_info_new((id + ".desktop").c_str());
  ASSERT_NE(app, nullptr) << id;
  ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(app), type, nullptr)) << id << " " << type;
  g_object_unref(app);
}

// Lets GIO do the escaping, which works on bytes: a name that isn't UTF-8 still gets a valid
// address, with byte E9 written as %E9.
std::string uri_of(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri;
  g_free(uri);
  g_object_unref(file);
  return out;
}

// Polls for up to 200 x 50 ms, about 10 s, and returns the first batch that isn't empty. An empty
// result means that the program never started.
std::vector<std::vector<std::string>> records_of(const std::string& name) {
  std::vector<std::vector<std::string>> records;
  for (int i = 0; i < 200 && records.empty(); ++i) {
    records = testing::take_records(name);
    if (records.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return records;
}

TEST(Reveal, AsksTheFileManagerToShowTheFile) {
  std::string folder = native_home().root + "/reveal";
  std::filesystem::create_directories(folder);
  // The name holds a space, a "#", a "%" and a byte that isn't UTF-8, each of which would change
  // the address or make it invalid if left unescaped.
  std::string path = folder + "/a b#c%d \xe9.txt";
  std::ofstream(path) << "x";
  FakeFileManager fm;
  ASSERT_TRUE(fm.ready());
  ASSERT_TRUE(reveal_in_file_manager(path).ok());
  // A path that no longer exists is not handed on.
  Status gone = reveal_in_file_manager(folder + "/gone.txt");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().text(), "the file isn't there any more");
  auto calls = fm.calls();
  // Exactly one call for two reveals: the missing path was refused before the bus was asked.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::vector<std::string>{uri_of(path)});
  // The address is spelled out here too, so the check doesn't rest on uri_of and the code under
  // test escaping alike.
  EXPECT_EQ(calls[0][0], "file://" + folder + "/a%20b%23c%25d%20%E9.txt");
}

// Needs the bus name to be free, so no FakeFileManager may be alive here. The folder's name
// contains a space to show that it still arrives as one argument.
TEST(Reveal, WithoutAFileManagerOpensTheFolder) {
  std::string folder = native_home().root + "/fallback folder";
  std::filesystem::create_directories(folder);
  std::string path = folder + "/note.txt";
  std::ofstream(path) << "x";
  testing::write_desktop_entry("fake-files", testing::write_recording_program("files"), "%U", "inode/directory;");
  GDesktopAppInfo* app = g_desktop_app_info_new("fake-files.desktop");
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(app), "inode/directory", nullptr));
  g_object_unref(app);
  ASSERT_TRUE(reveal_in_file_manager(path, 2000).ok());
  std::vector<std::vector<std::string>> records;
  for (int i = 0; i < 200 && records.empty(); ++i) {
    records = testing::take_records("files");
    if (records.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One start, with the folder as its single argument: the file itself isn't passed on.
  ASSERT_EQ(records.size(), 1u);
  // GIO hands a local folder to the program as its path.
  EXPECT_EQ(records[0], std::vector<std::string>{folder});
}

// The refused paths treat a program, a launcher and a Windows executable as if they were folders.
// Code that took the parent and opened it without looking would start that very file, which is why
// the runner is made the default for such types and must stay unrecorded.
TEST(Reveal, OnlyWhatIsThereIsShownAndOnlyAFolderIsOpened) {
  std::string folder = native_home().root + "/hostile";
  std::filesystem::create_directories(folder + "/sub");
  std::ofstream(folder + "/evil.desktop") << "[Desktop Entry]\nType=Application\nName=evil\nExec=touch pwned\n";
  std::ofstream(folder + "/evil.exe", std::ios::binary) << std::string("MZ\x90\0\x03\0\0\0", 8);
  std::ofstream(folder + "/note.txt") << "x";
  ASSERT_TRUE(kFakesWritten);
  // With these defaults in place, a wrong open leaves evidence instead of failing quietly for want
  // of a handler.
  for (const char* type : kRunnerTypes) make_default("fake-runner", type);
  make_default("fake-files", "inode/directory");
  const std::string missing = "the file isn't there any more";
  // The cases run twice, first without and then with a file manager. For the sub folder the
  // expected folder is its parent: revealing a folder shows it where it lies and doesn't enter it.
  struct Case {
    std::string path;
    std::string error;   // "" when it is shown
    std::string opened;  // the folder the folder program gets without a file manager
  } cases[] = {
      {"/usr/bin/id/x", missing, ""},
      {folder + "/evil.desktop/child", missing, ""},
      {folder + "/evil.exe/x", missing, ""},
      {folder + "/note.txt", "", folder},
      {folder + "/sub", "", folder},
  };
  // No file manager: the folder program, for the folder alone.
  for (const auto& c : cases) {
    Status shown = reveal_in_file_manager(c.path, 2000);
    if (!c.error.empty()) {
      EXPECT_FALSE(shown.ok()) << c.path;
      // EXPECT_ doesn't stop the test, so this guard keeps error() from being read on a reveal
      // that unexpectedly succeeded.
      if (!shown.ok()) {
        EXPECT_EQ(shown.error().text(), c.error) << c.path;
      }
      continue;
    }
    ASSERT_TRUE(shown.ok()) << c.path;
    EXPECT_EQ(records_of("files"), std::vector<std::vector<std::string>>{{c.opened}}) << c.path;
  }
  // The refused ones came first: had they started anything, it would have
  // recorded by the time the folders were opened.
  EXPECT_TRUE(testing::take_records("runner").empty());
  EXPECT_TRUE(testing::take_records("files").empty());

  // A file manager is asked about the ones that are there, and only them.
  FakeFileManager fm;
  // Started after the first pass on purpose: once the name is owned, reveal asks the file manager
  // and the folder program is no longer used.
  ASSERT_TRUE(fm.ready());
  for (const auto& c : cases) {
    Status shown = reveal_in_file_manager(c.path);
    ASSERT_EQ(shown.ok(), c.error.empty()) << c.path;
    if (!shown.ok()) {
      EXPECT_EQ(shown.error().text(), c.error) << c.path;
    }
  }
  // The two existing paths, one call each and in case order. The folder is sent as its own address
  // here, since the file manager does the selecting, whereas the fallback could just open its
  // parent.
  EXPECT_EQ(fm.calls(), (std::vector<std::vector<std::string>>{{uri_of(folder + "/note.txt")},
                                                               {uri_of(folder + "/sub")}}));
  EXPECT_TRUE(testing::take_records("runner").empty());
  EXPECT_TRUE(testing::take_records("files").empty());
}

}  // namespace
}  // namespace quenzo
