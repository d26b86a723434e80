// Opening results with fake viewers: small scripts that record their argv,
// each with a desktop entry in the test's own XDG_DATA_HOME and made the
// default for the file's type through mimeapps.list in XDG_CONFIG_HOME.
#include "app/native/open_files.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/native/site.h"
#include "app/native/thumbnails.h"
#include "app/native/viewers.h"
#include "app/table/command_table.h"
#include "base/utf8.h"
#include "core/text/path_json.h"
#include "tests/app/native/native_home.h"

namespace quenzo {
namespace {

using Args = std::vector<std::string>;
using testing::native_home;
using testing::take_records;

constexpr const char* kPdf = "application/pdf";
constexpr const char* kMp4 = "video/mp4";

// Every fake program, written before GIO first looks at the entries.
void install_fakes() {
  // A function-local static is initialised once, so the fakes are written by the first test's
  // SetUp and later calls cost nothing. The names come from the same two lists the tests loop
  // over, so a viewer added to either list gets its fake without a change here.
  static bool done = [] {
    std::vector<std::string> names = page_viewer_names();
    for (const auto& n : time_viewer_names()) names.push_back(n);
    names.push_back("plainview");
    // Each viewer fake claims both PDF and MP4, so make_default can put any of them in charge of
    // either type; plainview, for instance, is the default for both in PlainOpenCases.
    for (const auto& n : names)
      testing::write_desktop_entry("fake-" + n, testing::write_recording_program(n), "%f",
                                   std::string(kPdf) + ";" + kMp4 + ";");
    // The field code decides what the program receives: %f is a local path, which is what the
    // folder checks compare with, while the browser entry uses %u because it must receive a whole
    // address.
    testing::write_desktop_entry("fake-folders", testing::write_recording_program("folders"), "%f",
                                 "inode/directory;");
    testing::write_desktop_entry("fake-browser", testing::write_recording_program("browser"), "%u",
                                 "x-scheme-handler/https;");
    return true;
  }();
  (void)done;
}

// Takes the bare program name, so "evince" looks up fake-evince.desktop. The choice outlives the
// test that made it, which is why each test sets the default it needs before opening anything.
// ASSERT_ leaves just this helper on failure; the calling test runs on.
void make_default(const std::string& name, const char* type) {
  GDesktopAppInfo* app = g_desktop_app_info_new(("fake-" + name + ".desktop").c_str());
  ASSERT_NE(app, nullptr) << name;
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(app), type, &error)) << name;
  g_object_unref(app);
}

// The argv the program recorded, waiting up to 10 s for it to start.
Args recorded(const std::string& name) {
  for (int i = 0; i < 200; ++i) {
    // take_records is expected to remove what it returns: tests call this several times for one
    // program and each time want the record of the latest start alone.
    auto records = take_records(name);
    if (!records.empty()) {
      // More than one record means that a single open started the viewer twice. EXPECT_ is used
      // because ASSERT_ can't be used in a function that returns a value.
      EXPECT_EQ(records.size(), 1u) << name;
      return records.back();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << name << " was not started";
  return {};
}

// Fixture for opening real files on disk with the fake viewers. The files go into one folder under
// native_home's root, which isn't emptied between tests, so a test that needs a missing file has
// to use a name that no other test writes.
class OpenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must stay ahead of anything that asks GIO for a program, since the entries have to be on
    // disk by its first look.
    install_fakes();
    folder = native_home().root + "/files";
    std::filesystem::create_directories(folder);
  }
  // A header, the customary line of high bytes and one empty object: enough for type detection,
  // with no pages, because the fake viewers never read the file.
  std::string pdf(const std::string& name) { return write(name, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n"); }
  // The explicit length of 24 keeps the NUL bytes, at which a plain C string would end; it equals
  // the box size 0x18 in the first four bytes. The literal is split after \x18 because the f of
  // ftyp would otherwise be read as another hex digit.
  std::string mp4(const std::string& name) { return write(name, std::string("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24)); }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = folder + "/" + name;
    // The stream is a temporary, so it's flushed and closed at the end of this statement and the
    // bytes are on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string folder;
};

// Groundwork for the other tests: if the small samples weren't recognised as PDF and MP4, the
// defaults set for those types would never be consulted and later failures would point at the
// wrong place.
TEST_F(OpenFiles, TheTypesAreWhatTheTestsNeed) {
  make_default("evince", kPdf);
  auto program = default_program_for(pdf("type.pdf"));
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(program->name, "evince");
  // The entry's program comes back as a full path in the test's own bin folder, which shows that
  // the fake is found and not a viewer installed on the machine.
  EXPECT_EQ(program->executable, native_home().bin + "/evince");
  make_default("vlc", kMp4);
  EXPECT_EQ(default_program_for(mp4("type.mp4"))->name, "vlc");
}

// The loop takes its expected arguments from page_viewer_args itself, so it proves that the chosen
// row reaches the program unchanged, not that the row is right. The literal checks after it pin
// down the rows for two viewers.
TEST_F(OpenFiles, EveryPageViewerStartsAtThePage) {
  std::string path = pdf("Annual Report.pdf");
  for (const auto& name : page_viewer_names()) {
    make_default(name, kPdf);
    ASSERT_TRUE(open_at_position(path, 7u, std::nullopt).ok()) << name;
    EXPECT_EQ(recorded(name), *page_viewer_args(name, path, 7)) << name;
  }
  // Spot checks of the rows' shapes.
  make_default("evince", kPdf);
  // With both a page and a second given, a document viewer follows the page; the 40 leaves no
  // trace in its arguments.
  ASSERT_TRUE(open_at_position(path, 2u, 40.0).ok());
  EXPECT_EQ(recorded("evince"), (Args{"--page-index=2", "--", path}));
  make_default("chromium", kPdf);
  ASSERT_TRUE(open_at_position(path, 3u, std::nullopt).ok());
  // This viewer takes an address instead of a path: the space becomes %20 and the page goes into
  // the fragment. No "--" is needed, as the argument starts with a scheme and can't be mistaken
  // for an option.
  EXPECT_EQ(recorded("chromium"), (Args{"file://" + folder + "/Annual%20Report.pdf#page=3"}));
}

TEST_F(OpenFiles, EveryPlayerStartsAtTheSecond) {
  std::string path = mp4("holiday clip.mp4");
  for (const auto& name : time_viewer_names()) {
    make_default(name, kMp4);
    // Fractions are cut off, not rounded: 12.9 must arrive as second 12.
    ASSERT_TRUE(open_at_position(path, std::nullopt, 12.9).ok()) << name;
    EXPECT_EQ(recorded(name), *time_viewer_args(name, path, 12)) << name;
  }
  // Page 4 and second 30 for a player: no page row, the time row.
  make_default("vlc", kMp4);
  ASSERT_TRUE(open_at_position(path, 4u, 30.0).ok());
  EXPECT_EQ(recorded("vlc"), (Args{"--start-time=30", "--", path}));
}

TEST_F(OpenFiles, PlainOpenCases) {
  std::string doc = pdf("plain.pdf");
  std::string film = mp4("plain.mp4");
  // Positions that must end in a plain open: page 0 or 1, a second below 1 (0.99 cuts to 0), a
  // position of the wrong kind for the viewer, or a viewer in neither table. The row with page 1
  // and second 0.99 shows that two such positions together still give a plain open.
  struct Row {
    const char* program;
    const char* type;
    std::string path;
    std::optional<std::uint32_t> page;
    std::optional<double> second;
  } rows[] = {
      {"evince", kPdf, doc, 0u, std::nullopt},
      {"evince", kPdf, doc, 1u, std::nullopt},
      {"evince", kPdf, doc, std::nullopt, std::nullopt},
      {"evince", kPdf, doc, std::nullopt, 30.0},  // a second for a document viewer
      {"vlc", kMp4, film, std::nullopt, 0.5},
      {"vlc", kMp4, film, 1u, 0.99},
      {"plainview", kPdf, doc, 5u, std::nullopt},  // in neither table
      {"plainview", kMp4, film, std::nullopt, 60.0},
  };
  for (const auto& r : rows) {
    make_default(r.program, r.type);
    ASSERT_TRUE(open_at_position(r.path, r.page, r.second).ok()) << r.program;
    // The desktop entry's own start: the path alone.
    EXPECT_EQ(recorded(r.program), (Args{r.path})) << r.program;
  }
}

// Each name is opened by both routes, with a position through the viewer's own arguments and
// without one through the desktop entry. The names would break under shell splitting or quoting,
// under percent-decoding, or if "#page=9" were taken for a fragment. The expected argument is
// always the exact bytes of the path.
TEST_F(OpenFiles, AwkwardNamesReachTheViewerAsOneArgument) {
  const char* names[] = {"two  spaces.pdf", "quote\"and'apostrophe.pdf", "hash#page=9.pdf",
                         "per%20cent%.pdf", "new\nline.pdf", "latin1 \xe9t\xe9.pdf", "-starts-with-dash.pdf",
                         "$(touch pwned).pdf"};
  for (const char* name : names) {
    std::string path = pdf(name);
    make_default("evince", kPdf);
    ASSERT_TRUE(open_at_position(path, 2u, std::nullopt).ok()) << name;
    EXPECT_EQ(recorded("evince"), (Args{"--page-index=2", "--", path})) << name;
    ASSERT_TRUE(open_at_position(path, std::nullopt, std::nullopt).ok()) << name;
    EXPECT_EQ(recorded("evince"), (Args{path})) << name;
  }
  // Had a shell expanded the last name, touch would have left this file in the working directory
  // of the process that ran it, so both likely places are checked.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/pwned"));
}

TEST_F(OpenFiles, RefusesWhatCouldRunAndWhatIsNotThere) {
  make_default("evince", kPdf);
  // By name and content this is an ordinary PDF; the owner's execute bit set on the next line is
  // what makes it count as a program.
  std::string program = pdf("runs.pdf");
  ::chmod(program.c_str(), 0744);
  // Neither this file nor the script and binary below get an execute bit, so they must be refused
  // for their type alone.
  std::string launcher = write("viewer.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c 'touch /tmp/x'\n");
  std::string script = write("script.sh", "#!/bin/sh\ntouch pwned\n");
  // The length of 20 keeps the NULs in the header, and the literal is split after \x7f because the
  // E of ELF is a hex digit.
  std::string elf = write("tool", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0", 20));
  // Windows shortcuts and batch files: a program that opens them would run
  // what they name. Some have no type of their own, so the program for
  // plain text or any bytes is the default that must not be reached.
  const std::string url_text = "[InternetShortcut]\r\nURL=file:///usr/bin/xterm\r\n";
  std::string url = write("site.url", url_text);
  // The same text without an extension, so it has to be recognised by its content. The upper-case
  // twins further down check that extensions match in either case.
  std::string url_by_content = write("site", url_text);
  std::string bat = write("run.bat", "@echo off\r\nstart calc\r\n");
  std::string bat_upper = write("RUN.BAT", "@echo off\r\nstart calc\r\n");
  const std::string lnk_bytes("L\0\0\0\x01\x14\x02\0\0\0\0\0\xc0\0\0\0\0\0\0F", 20);
  std::string lnk = write("app.lnk", lnk_bytes);
  std::string lnk_upper = write("APP.LNK", lnk_bytes);
  for (const char* type : {"text/plain", "application/octet-stream", "application/x-mswinurl"})
    make_default("plainview", type);
  std::string gone = pdf("gone.pdf");
  // Created and then removed, so the path was valid a moment ago, as with a result whose file has
  // since been deleted.
  std::filesystem::remove(gone);
  std::string real = pdf("real.pdf");
  std::string link = folder + "/link.pdf";
  std::filesystem::create_symlink(real, link);
  std::string link_to_program = folder + "/program-link.pdf";
  // A link is judged by its target: this one carries a .pdf name but leads to the executable file
  // and is refused, while link.pdf leads to a plain document and is opened at the end of the test.
  std::filesystem::create_symlink(program, link_to_program);
  const std::string launcher_text = "that file is a program or a launcher, so it isn't opened from here";
  // Three refusals with their own texts: a program or launcher, a missing file, and something that
  // isn't a regular file (a folder, a device). In the row with a NUL, C calls would stop at
  // run.bat while the whole string ends in .pdf; such a path counts as not there.
  struct Row {
    std::string path;
    std::string error;
  } rows[] = {
      {program, launcher_text},
      {link_to_program, launcher_text},
      {launcher, launcher_text},
      {script, launcher_text},
      {elf, launcher_text},
      {url, launcher_text},
      {url_by_content, launcher_text},
      {bat, launcher_text},
      {bat_upper, launcher_text},
      {lnk, launcher_text},
      {lnk_upper, launcher_text},
      {bat + std::string(1, '\0') + ".pdf", "the file isn't there any more"},
      {gone, "the file isn't there any more"},
      {folder + "/never-there.pdf", "the file isn't there any more"},
      {"", "the file isn't there any more"},
      {folder, "that isn't a file that can be opened"},
      {"/dev/null", "that isn't a file that can be opened"},
  };
  for (const auto& r : rows) {
    Status opened = open_at_position(r.path, 2u, std::nullopt);
    ASSERT_FALSE(opened.ok()) << r.path;
    EXPECT_EQ(opened.error().text(), r.error) << r.path;
  }
  ASSERT_TRUE(open_at_position(link, 2u, std::nullopt).ok());
  // The viewer receives the link's own path, not the target it resolves to.
  EXPECT_EQ(recorded("evince"), (Args{"--page-index=2", "--", link}));
  // A start is asynchronous, so a wrongly opened file might not have recorded yet. After the
  // pause, any further evince record, or any plainview record at all, would mean that a refused
  // row had started something.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(take_records("evince").empty());
  EXPECT_TRUE(take_records("plainview").empty());
}

TEST_F(OpenFiles, AViewerThatCannotStartFailsWithoutAPlainOpen) {
  std::string path = pdf("fails.pdf");
  make_default("okular", kPdf);
  // Still there and executable (GIO offers no entry whose program is
  // missing), but its interpreter is: the start itself fails.
  std::ofstream(native_home().bin + "/okular", std::ios::trunc) << "#!/nonexistent/interpreter\n";
  // Confirms that okular is still the program chosen after its script was overwritten, so the
  // error below comes from starting it and not from a missing default.
  ASSERT_EQ(default_program_for(path)->name, "okular");
  Status opened = open_at_position(path, 3u, std::nullopt);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text(), "the desktop couldn't open it");
  // Puts the recording script back, since the bin folder is shared and other tests start every
  // viewer in the list.
  testing::write_recording_program("okular");
}

}  // namespace
}  // namespace quenzo

namespace quenzo {
namespace {

// A sink for tests that don't look at events: whatever the application emits is dropped.
class NoEvents : public EventSink {
 public:
  void emit(const std::string&, const std::string&) override {}
};

// Counts hide_panel calls and ignores the other window commands, so a test can tell from hides
// whether a command treated its action as done.
class CountingWindows : public WindowCommands {
 public:
  void hide_panel() override { ++hides; }
  void show_main_window(std::optional<std::string>, std::optional<std::string>) override {}
  void quit_application() override {}
  int hides = 0;
};

// The commands hide the panel only when the file was handed over.
TEST_F(OpenFiles, TheCommandsHideThePanelOnlyOnSuccess) {
  // events and desktop are declared before app so that they're destroyed after it.
  NoEvents events;
  NoDesktop desktop;
  App app(events, desktop);
  CountingWindows windows;
  CommandContext context{app, windows};
  // Flattens the outcome into one string for comparison: "ok:" with the result as JSON, so a
  // command without a value gives "ok:null", or "error:" with the message. The lookup is
  // dereferenced unchecked, so name must be a registered command.
  auto call = [&](const char* name, const nlohmann::json& args) {
    auto r = run_command(context, *find_command(name), args);
    return r.ok() ? "ok:" + r->dump() : "error:" + r.error().text();
  };
  std::string path = pdf("table.pdf");
  make_default("evince", kPdf);
  // A null second is accepted and means no second; the failing call below leaves out both position
  // keys altogether.
  EXPECT_EQ(call("open_result", {{"path", path}, {"page", 3}, {"second", nullptr}}), "ok:null");
  EXPECT_EQ(recorded("evince"), (Args{"--page-index=3", "--", path}));
  EXPECT_EQ(windows.hides, 1);
  EXPECT_EQ(call("open_result", {{"path", folder + "/missing.pdf"}}), "error:the file isn't there any more");
  EXPECT_EQ(windows.hides, 1);
  // No session bus (so no file manager of a desktop this runs on): the
  // folder opens instead.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + native_home().root + "/no-bus").c_str(), 1);
  make_default("folders", "inode/directory");
  EXPECT_EQ(call("reveal", {{"path", path}}), "ok:null");
  EXPECT_EQ(recorded("folders"), (Args{folder}));
  // Revealing hides the panel as opening does: one for the successful open and one for this, with
  // nothing added by the missing file.
  EXPECT_EQ(windows.hides, 2);
}

// Stands in for the desktop clipboard and keeps just the paths of the latest copy, which the test
// compares byte for byte.
class RecordingClipboard : public FileClipboard {
 public:
  Status copy_files(const std::vector<std::string>& paths) override {
    copied = paths;
    return {};
  }
  std::vector<std::string> copied;
};

// A name that isn't UTF-8 comes from the page as its shown text (U+FFFD)
// with its exact bytes in base64 beside it: each command acts on the file
// those bytes name, and the shown text alone names no file.
TEST_F(OpenFiles, NamesThatAreNotUtf8ReachTheirFileThroughEveryCommand) {
  NoEvents events;
  NoDesktop desktop;
  App app(events, desktop);
  CountingWindows windows;
  RecordingClipboard clipboard;
  CommandContext context{app, windows, nullptr, &clipboard};
  auto call = [&](const char* name, const nlohmann::json& args) {
    auto r = run_command(context, *find_command(name), args);
    return r.ok() ? "ok:" + r->dump() : "error:" + r.error().text();
  };
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + native_home().root + "/no-bus").c_str(), 1);
  make_default("folders", "inode/directory");
  // Two kinds of invalid UTF-8: a lone Latin-1 byte at the end of a word, and bytes that can't
  // occur anywhere in UTF-8.
  for (const std::string name : {"caf\xe9", "bad\xff\xfe"}) {
    const std::string path = pdf(name + ".pdf");
    const std::string shown = utf8_lossy(path);
    // path_bytes covers the whole path, folder included, not just the odd file name.
    const nlohmann::json sent{{"path", shown}, {"path_bytes", base64_text(path)}};

    nlohmann::json at_page = sent;
    at_page["page"] = 3;
    make_default("evince", kPdf);
    EXPECT_EQ(call("open_result", at_page), "ok:null") << shown;
    EXPECT_EQ(recorded("evince"), (Args{"--page-index=3", "--", path})) << shown;
    make_default("plainview", kPdf);
    EXPECT_EQ(call("open_result", sent), "ok:null") << shown;
    EXPECT_EQ(recorded("plainview"), (Args{path})) << shown;
    // Without the bytes, the replacement characters are taken literally, and no file has that
    // name. The refusal must also leave the panel up, which the count at the end relies on.
    EXPECT_EQ(call("open_result", {{"path", shown}}), "error:the file isn't there any more");

    EXPECT_EQ(call("reveal", sent), "ok:null") << shown;
    EXPECT_EQ(recorded("folders"), (Args{folder}));
    EXPECT_EQ(call("reveal", {{"path", shown}}), "error:the file isn't there any more");

    const std::string text = write(name + ".txt", "words\n");
    const nlohmann::json text_sent{{"path", utf8_lossy(text)}, {"path_bytes", base64_text(text)}, {"side", 64}};
    std::string thumb = call("thumbnail", text_sent);
    // The result is a JSON string, hence the quote after "ok:". The checks that follow recompute
    // the cache name from the file's size, time and side, and look for it inside the result.
    ASSERT_EQ(thumb.rfind("ok:\"", 0), 0u) << thumb;
    struct stat st{};
    ASSERT_EQ(::stat(text.c_str(), &st), 0);
    // The cache key is made of the file's own bytes.
    EXPECT_NE(thumb.find(thumbnail_file_name(text, static_cast<std::uint64_t>(st.st_size), st.st_mtime, 64)),
              std::string::npos)
        << thumb;

    // The two arrays run in parallel: entry i of paths_bytes belongs to entry i of paths, and null
    // means that the shown text is already exact.
    EXPECT_EQ(call("copy_files", {{"paths", {shown, folder + "/plain.pdf"}},
                                  {"paths_bytes", {base64_text(path), nullptr}}}),
              "ok:null");
    EXPECT_EQ(clipboard.copied, (std::vector<std::string>{path, folder + "/plain.pdf"}));
  }
  // Two plain or positioned opens and one reveal succeed for each of the two names, so 2 x 3 = 6.
  // The refused calls, the thumbnail and the copy add nothing.
  EXPECT_EQ(windows.hides, 6);
  // Bytes that aren't base64, or that hold a NUL, are refused before any body runs.
  EXPECT_EQ(call("reveal", {{"path", "/x"}, {"path_bytes", "%%"}}).rfind("error:invalid argument `path_bytes`", 0), 0u);
  // The explicit length of 4 carries the NUL into the encoded bytes. Without the refusal, a C call
  // would act on the shorter path in front of the NUL.
  EXPECT_EQ(call("open_result", {{"path", "/x"}, {"path_bytes", base64_text(std::string("/x\0y", 4))}}),
            "error:invalid argument `path_bytes` of command open_result: a path can't hold a NUL byte");
  // One path with an empty paths_bytes array: the lists can't be paired up, so the command is
  // refused.
  EXPECT_EQ(call("copy_files", {{"paths", {"/x"}}, {"paths_bytes", nlohmann::json::array()}})
                .rfind("error:invalid argument `paths_bytes` of command copy_files", 0),
            0u);
  EXPECT_EQ(windows.hides, 6);
}

// The text after the site's fixed prefix is filtered, never trusted to be well formed: leading
// slashes go, then characters outside the address set. In the "@" row the "@" and ":" disappear,
// so what looked like a host and port ends up as part of the path.
TEST(SiteAddress, KeepsOnlyAddressCharactersAndNoLeadingSlash) {
  struct Row {
    std::string rest, address;
  } rows[] = {
      {"#install", "https://quenzo.app/#install"},
      {"//#install", "https://quenzo.app/#install"},
      {"?v=0.3.0#feedback", "https://quenzo.app/?v=0.3.0#feedback"},
      {"a b\"c'\xc3\xa9" "d", "https://quenzo.app/abcd"},  // spaces, quotes, non-ASCII dropped
      {"@evil.example:80/x", "https://quenzo.app/evil.example80/x"},  // no other host can follow
      {"", "https://quenzo.app/"},
  };
  for (const auto& r : rows) EXPECT_EQ(site_page_address(r.rest), r.address) << r.rest;
  EXPECT_EQ(keep_url_chars(std::string(200, 'a'), 120), std::string(120, 'a'));
  // The limit of 120 applies to the appended text, not the finished address, so 200 letters give
  // the whole prefix followed by 120 of them.
  EXPECT_EQ(site_page_address(std::string(200, 'a')), "https://quenzo.app/" + std::string(120, 'a'));
}

// The browser is found as the default handler of the https scheme, in the same way as a file's
// program is found by type. The address must arrive whole, fragment included, as one argument.
TEST_F(OpenFiles, TheSiteOpensInTheDefaultBrowser) {
  make_default("browser", "x-scheme-handler/https");
  ASSERT_TRUE(open_site_page("//#install").ok());
  EXPECT_EQ(recorded("browser"), (Args{"https://quenzo.app/#install"}));
}

}  // namespace
}  // namespace quenzo
