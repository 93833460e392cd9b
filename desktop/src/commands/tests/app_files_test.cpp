// Files and downloads apps hand over: names, limits, the dialog's answers and the staging folders.
#include "commands/app_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/app_downloads.h"
#include "commands/tests/commands_fixture.h"

namespace brevora::testing {
namespace {

// Checks how content an app hands over reaches the disk: names and sizes through plain functions,
// saves through the command dispatcher, and downloads through a staging folder. A download goes
// from a requested event, which gives it a folder, to a finished event, which leads to a save
// dialog and then a move. Both events must reach the same AppDownloads, where they are matched by
// address. Answers to dialogs are queued before the call or event that opens them, unless dialogs
// are held. Saving may end after the event returns, so its results are polled for.
TEST(AppFileName, HeaderValuesProposeNames) {
  struct Case {
    std::optional<std::string> header;
    const char* proposed;
  };
  // Decoding comes before the last path part is taken: "..%2F..%2Fx.txt" becomes "../../x.txt" and
  // then "x.txt", so an encoded separator counts as a separator. Backslashes separate too, and a
  // trailing separator is dropped, which leaves "dir". Where no usable name remains, as with
  // "a/..", "%2F" or no header at all, the name is "download".
  const Case cases[] = {
      {"report%20final.pdf", "report final.pdf"},
      {"a+b.txt", "a b.txt"},
      {"..%2F..%2Fx.txt", "x.txt"},
      {"..\\..\\y.txt", "y.txt"},
      {"dir/", "dir"},
      {"..", "download"},
      {"a/..", "download"},
      {"", "download"},
      {"%2F", "download"},
      {std::nullopt, "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(proposed_file_name(c.header), c.proposed) << c.header.value_or("<none>");

  // A header with a byte outside tab and visible ASCII counts as absent.
  EXPECT_EQ(file_name_header({{"x-brevora-file-name", "caf\xc3\xa9.txt"}}), std::nullopt);
  // The hex escape ends at the dot, which is no hex digit, so the value is "a", the byte 1 and
  // ".txt".
  EXPECT_EQ(file_name_header({{"x-brevora-file-name", "a\x01.txt"}}), std::nullopt);
  EXPECT_EQ(file_name_header({{"x-brevora-file-name", "a\tb.txt"}}), "a\tb.txt");
  EXPECT_EQ(file_name_header({{"x-other", "a.txt"}}), std::nullopt);
}

TEST(AppFileName, PayloadsUpToSixtyFourMebibytesAreTaken) {
  EXPECT_EQ(check_app_file(std::nullopt, std::nullopt).error(), "a file an app saves arrives as raw bytes");
  // The limit is inclusive: exactly kAppFileLimitBytes passes with its bytes intact, and one byte
  // more is refused below.
  auto at_limit = check_app_file(std::string("a.bin"), std::string(kAppFileLimitBytes, 'x'));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit.value().bytes.size(), kAppFileLimitBytes);
  EXPECT_EQ(check_app_file(std::string("a.bin"), std::string(kAppFileLimitBytes + 1, 'x')).error(),
            "a file an app saves may be at most 64 MB");
}

class AppFilesTest : public CommandsFixture {
 protected:
  // Sends the bytes as the call's raw body and the name, still percent-encoded, as a header. It
  // blocks until the command settles, so a dialog that nobody answers would hold the test here.
  shell::CommandResult save(std::string bytes, std::optional<std::string> name) {
    shell::CommandCall made;
    made.command = "save_app_file";
    made.body = std::move(bytes);
    if (name) made.headers.emplace_back("x-brevora-file-name", *name);
    return call(std::move(made));
  }
  TempDir out;
};

TEST_F(AppFilesTest, SaveAppFileWritesWhereTheUserChose) {
  const fs::path target = out.path() / "chosen.txt";
  shell.answer_file_dialog(target.string());
  auto saved = save("hello", "report%20final.pdf");
  ASSERT_TRUE(saved.ok) << failure_text(saved);
  // The command resolves with the path the user chose; the app's name only fills in the dialog's
  // proposal, here decoded from the header.
  EXPECT_EQ(saved.value, target.string());
  EXPECT_EQ(read_file(target), "hello");
  EXPECT_EQ(shell.file_dialogs().back().default_path, "report final.pdf");
  EXPECT_TRUE(logged("saved a file from an app to " + target.string()));

  // Cancelled: null, nothing written, nothing logged.
  const std::string before = shell_log();
  // The one queued answer was used up by the first save, and the recording shell reports a dialog
  // without an answer as cancelled.
  auto cancelled = save("other", "x.txt");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
  EXPECT_EQ(shell_log(), before);
  EXPECT_EQ(read_file(target), "hello");

  // A dialog that goes away unanswered, a place that is no file path, a place that cannot be written.
  shell.drop_next_file_dialog();
  // A dialog that vanishes differs from a cancelled one: it is a failure the page receives, and it
  // is logged.
  EXPECT_EQ(failure_text(save("x", "x.txt")), "the save dialog closed unexpectedly");
  EXPECT_TRUE(logged("could not save a file from an app: the save dialog closed unexpectedly"));
  shell.answer_file_dialog(std::string("relative.txt"));
  EXPECT_EQ(failure_text(save("x", "x.txt")), "that location cannot be written to: relative.txt is not a file path");
  const fs::path missing = out.path() / "no-such-folder" / "x.txt";
  shell.answer_file_dialog(missing.string());
  // The missing parent folder is not created for the user; the system's error is passed on behind
  // the full path.
  EXPECT_EQ(failure_text(save("x", "x.txt")), missing.string() + ": No such file or directory (os error 2)");
  EXPECT_TRUE(
      logged("could not save a file from an app: " + missing.string() + ": No such file or directory (os error 2)"));

  // Keyed arguments are no file; a file over the limit is refused before any dialog.
  const size_t dialogs = shell.file_dialogs().size();
  EXPECT_EQ(failure_text(call("save_app_file", {{"bytes", "x"}})), "a file an app saves arrives as raw bytes");
  EXPECT_EQ(failure_text(save(std::string(kAppFileLimitBytes + 1, 'x'), "big.bin")),
            "a file an app saves may be at most 64 MB");
  EXPECT_TRUE(logged("a file an app saves may be at most 64 MB"));
  // Both refusals above left the count as it was, so the body is checked before the user is asked
  // for a place.
  EXPECT_EQ(shell.file_dialogs().size(), dialogs);
}

TEST(SaveDialogs, OneIsOpenAtATimeAndTheWaitingOpenInTurn) {
  SaveDialogs dialogs;
  std::vector<std::string> opened;
  // Each callback only records its name, so `opened` lists the dialogs in the order they really
  // opened.
  auto opening = [&](std::string name) { return [&opened, name] { opened.push_back(name); }; };
  EXPECT_TRUE(dialogs.OpenNow(opening("file 1")));
  // A refused OpenNow does not queue its callback: "file 2" appears in none of the lists below.
  EXPECT_FALSE(dialogs.OpenNow(opening("file 2")));
  dialogs.OpenInTurn(opening("download 1"));
  dialogs.OpenInTurn(opening("download 2"));
  EXPECT_EQ(opened, std::vector<std::string>{"file 1"});
  // Closing hands the slot straight to the first in the queue, so "download 1" opens within this
  // call and the OpenNow for "file 3" still finds the slot taken.
  dialogs.Closed();
  EXPECT_EQ(opened, (std::vector<std::string>{"file 1", "download 1"}));
  EXPECT_FALSE(dialogs.OpenNow(opening("file 3")));
  dialogs.Closed();
  // The first Closed ends "download 1" and opens "download 2"; this second one ends "download 2"
  // with nobody waiting, which frees the slot for "file 4".
  dialogs.Closed();
  EXPECT_EQ(opened, (std::vector<std::string>{"file 1", "download 1", "download 2"}));
  EXPECT_TRUE(dialogs.OpenNow(opening("file 4")));
}

TEST_F(AppFilesTest, ABurstOfFilesGetsOneDialogAndDownloadsWaitTheirTurn) {
  // The person has not answered the first dialog yet: the other files of the burst are refused.
  shell.hold_file_dialogs();
  std::vector<std::future<shell::CommandResult>> burst;
  for (int i = 0; i < 3; ++i) {
    // Each save blocks until it settles, so each needs a thread of its own; otherwise the first
    // one, stuck at the held dialog, would keep the others from starting.
    burst.push_back(std::async(std::launch::async, [this, i] { return save("n" + std::to_string(i), "x.txt"); }));
  }
  auto ready = [](std::future<shell::CommandResult>& answer) {
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  // Two refusals settle at once while the third save waits at the held dialog, so the count has to
  // stop at two.
  ASSERT_TRUE(eventually([&] { return std::count_if(burst.begin(), burst.end(), ready) == 2; }));
  for (auto& answer : burst) {
    // Taking the result leaves this future invalid, and the later loop relies on that to find the
    // one save that is still open.
    if (ready(answer)) EXPECT_EQ(failure_text(answer.get()), kSaveDialogBusy);
  }
  EXPECT_TRUE(logged(std::string("could not save a file from an app: ") + kSaveDialogBusy));

  // A finished download waits for its turn, its bytes staged.
  AppDownloads downloads{out.path() / "staging"};
  auto staged = downloads.stage("blob:app/2", "d.txt");
  ASSERT_TRUE(staged);
  // The temporary stream is closed at the end of this statement, so the staged bytes are on disk
  // before the finished event is sent.
  std::ofstream(staged.value()) << "downloaded";
  stage_app_download(app, downloads, state, {shell::DownloadEvent::Kind::finished, "blob:app/2", "", true});
  // Still one dialog: the download neither opens a second nor is refused as the files were.
  EXPECT_EQ(shell.held_file_dialogs(), 1u);
  shell.answer_held_file_dialog((out.path() / "first.txt").string());
  for (auto& answer : burst) {
    if (answer.valid()) EXPECT_TRUE(answer.get().ok);
  }
  // Which of the three saves got the dialog depends on thread timing, so only the "n" they share
  // is compared.
  EXPECT_EQ(read_file(out.path() / "first.txt").substr(0, 1), "n");
  ASSERT_TRUE(eventually([&] { return shell.held_file_dialogs() == 1; }));
  EXPECT_EQ(shell.file_dialogs().back().default_path, "d.txt");
  shell.answer_held_file_dialog((out.path() / "d.txt").string());
  EXPECT_TRUE(eventually([&] { return read_file(out.path() / "d.txt") == "downloaded"; }));
  // One dialog for the burst and one for the download; the two refused files never opened theirs.
  EXPECT_EQ(shell.file_dialogs().size(), 2u);
}

class AppDownloadsTest : public CommandsFixture {
 protected:
  // Every event of a test goes to the same `downloads`, so a finished event finds what a requested
  // one staged. The destination matters for a request, `succeeded` for a finish.
  shell::DownloadVerdict event(shell::DownloadEvent::Kind kind, const std::string& url, std::string destination = "",
                               bool succeeded = true) {
    return stage_app_download(app, downloads, state,
                              shell::DownloadEvent{kind, url, std::move(destination), succeeded});
  }
  TempDir temp;
  TempDir out;
  // Must stay below `temp`, whose path it reads during initialization. The folder itself is not
  // created here, so tests can check whether an event made it or put something else in its place.
  AppDownloads downloads{temp.path() / "brevora-app-downloads"};
};

TEST_F(AppDownloadsTest, OnlyPageContentIsStagedInAFolderOfItsOwn) {
  using Kind = shell::DownloadEvent::Kind;
  auto refused = event(Kind::requested, "https://example.com/x.zip", "/home/u/Downloads/x.zip");
  EXPECT_FALSE(refused.allow);
  EXPECT_TRUE(logged("refused a https download of \"x.zip\" from an app: only content the page holds can be saved"));
  // The refusal comes before any staging: not even the root folder exists yet.
  EXPECT_FALSE(fs::exists(downloads.staging_root()));

  auto first = event(Kind::requested, "blob:app/1", "/home/u/Downloads/report.csv");
  auto second = event(Kind::requested, "blob:app/1", "..");
  ASSERT_TRUE(first.allow && second.allow);
  const std::string pid = std::to_string(::getpid());
  // Folders are named by process id and a running number, so two requests for the same address
  // stay apart. The second one's proposed name "..", which would point out of its folder, becomes
  // "download".
  EXPECT_EQ(fs::path(first.destination), downloads.staging_root() / (pid + "-0") / "report.csv");
  EXPECT_EQ(fs::path(second.destination), downloads.staging_root() / (pid + "-1") / "download");
  struct stat info {};
  ASSERT_EQ(::stat(downloads.staging_root().c_str(), &info), 0);
  // Root and download folder are both open to their owner alone, since staged content waits there
  // until the user has chosen a place.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(fs::path(first.destination).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The web view writes both; they finish in order and are saved in the order requested.
  std::ofstream(first.destination) << "one";
  std::ofstream(second.destination) << "two";
  shell.answer_file_dialog((out.path() / "a.csv").string());
  // The second dialog is cancelled, which still has to clear that download's folder.
  shell.answer_file_dialog(std::nullopt);
  // Only the address is given. With two downloads staged under it, the first finish takes the
  // older one, so "one" lands in a.csv.
  event(Kind::finished, "blob:app/1");
  EXPECT_TRUE(eventually([&] { return logged("saved an app's download to " + (out.path() / "a.csv").string()); }));
  EXPECT_EQ(read_file(out.path() / "a.csv"), "one");
  event(Kind::finished, "blob:app/1");
  EXPECT_TRUE(eventually([&] { return !fs::exists(fs::path(second.destination).parent_path()); }));
  EXPECT_FALSE(fs::exists(fs::path(first.destination).parent_path()));
  EXPECT_EQ(shell.file_dialogs().at(0).default_path, "report.csv");

  // A failed download is dropped with its folder.
  auto failed = event(Kind::requested, "data:text/plain,x", "x.txt");
  ASSERT_TRUE(failed.allow);
  // A failed finish opens no dialog, and its folder is gone by the time the event returns, so the
  // check below need not poll.
  event(Kind::finished, "data:text/plain,x", "", false);
  EXPECT_FALSE(fs::exists(fs::path(failed.destination).parent_path()));
  EXPECT_TRUE(logged("an app's download of \"x.txt\" failed before it could be saved"));
  EXPECT_FALSE(downloads.take("data:text/plain,x"));
}

// Every download waits for its dialog in turn, up to a bound: past it an app's downloads are
// refused in app.log before anything is written, and a place is free again once one is saved.
TEST_F(AppDownloadsTest, DownloadsWaitingToBeSavedAreBounded) {
  using Kind = shell::DownloadEvent::Kind;
  std::vector<std::string> staged;
  for (size_t i = 0; i < kAppDownloadsWaitingAtMost; ++i) {
    auto verdict = event(Kind::requested, "blob:app/" + std::to_string(i), "f" + std::to_string(i) + ".csv");
    ASSERT_TRUE(verdict.allow) << i;
    staged.push_back(verdict.destination);
  }
  auto refused = event(Kind::requested, "blob:app/late", "late.csv");
  EXPECT_FALSE(refused.allow);
  EXPECT_TRUE(logged("refused an app's download of \"late.csv\": " + std::to_string(kAppDownloadsWaitingAtMost) +
                     " of its downloads already wait to be saved; answer their save dialogs first"));
  // One folder for each accepted download and none for "late.csv".
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads.staging_root()), fs::directory_iterator()),
            static_cast<long>(kAppDownloadsWaitingAtMost));

  std::ofstream(staged[0]) << "zero";
  shell.answer_file_dialog((out.path() / "zero.csv").string());
  event(Kind::finished, "blob:app/0");
  // The save runs on after the event returns, so wait until the staged folder is gone before
  // counting on the freed place.
  ASSERT_TRUE(eventually([&] { return !fs::exists(fs::path(staged[0]).parent_path()); }));
  EXPECT_EQ(read_file(out.path() / "zero.csv"), "zero");
  EXPECT_TRUE(event(Kind::requested, "blob:app/late", "late.csv").allow);
}

// Folders an earlier run left under this process's id (a crash, a reused process id) are not this
// run's downloads: they count toward no bound and their names are passed over.
TEST_F(AppDownloadsTest, LeftoversOfAnEarlierRunNeitherCountNorCollide) {
  using Kind = shell::DownloadEvent::Kind;
  const std::string pid = std::to_string(::getpid());
  std::set<fs::path> leftovers;
  // Numbers 0 to 2 and 5 to 11 are taken, with a gap at 3 and 4, so a count that starts at 0 runs
  // into used names, finds free ones and may run into used names again.
  for (int n : {0, 1, 2, 5, 6, 7, 8, 9, 10, 11}) {
    const fs::path leftover = downloads.staging_root() / (pid + "-" + std::to_string(n));
    fs::create_directories(leftover);
    write_file(leftover / "old.csv", "an earlier run's");
    leftovers.insert(leftover);
  }
  std::set<fs::path> folders;
  for (size_t i = 0; i < kAppDownloadsWaitingAtMost; ++i) {
    auto verdict = event(Kind::requested, "blob:app/" + std::to_string(i), "new.csv");
    ASSERT_TRUE(verdict.allow) << i << ": " << shell_log();
    folders.insert(fs::path(verdict.destination).parent_path());
  }
  // A set drops duplicates, so equal sizes mean that no two downloads share a folder although all
  // are called new.csv.
  EXPECT_EQ(folders.size(), kAppDownloadsWaitingAtMost);
  for (const auto& folder : folders) EXPECT_EQ(leftovers.count(folder), 0u) << folder;
  // The bound is reached by this run's downloads alone; had the ten leftovers counted, one of the
  // requests above would have been refused too early.
  EXPECT_FALSE(event(Kind::requested, "blob:app/late", "late.csv").allow);
  EXPECT_TRUE(logged("refused an app's download of \"late.csv\": " + std::to_string(kAppDownloadsWaitingAtMost) +
                     " of its downloads already wait to be saved; answer their save dialogs first"));
  for (const auto& leftover : leftovers) EXPECT_EQ(read_file(leftover / "old.csv"), "an earlier run's");
}

// A download the web view dropped before it began is told by its address, a long one cut short.
TEST_F(AppDownloadsTest, ALostDownloadIsToldByItsAddress) {
  using Kind = shell::DownloadEvent::Kind;
  const std::string said = " was lost: the web view dropped it before it began (another download of its frame came first)";
  EXPECT_FALSE(event(Kind::lost, "blob:http://127.0.0.1:1/abc").allow);
  EXPECT_TRUE(logged("an app's download from blob:http://127.0.0.1:1/abc" + said));
  event(Kind::lost, "data:text/plain," + std::string(100000, 'x'));
  // The address is cut to 96 characters before the dots: "data:text/plain," takes 16 of them,
  // which leaves 80 of the 100000 x's.
  EXPECT_TRUE(logged("an app's download from data:text/plain," + std::string(96 - 16, 'x') + "..." + said));
  EXPECT_FALSE(fs::exists(downloads.staging_root()));
}

TEST_F(AppDownloadsTest, AStagingRootThatIsALinkIsRefused) {
  TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), downloads.staging_root());
  auto refused = downloads.stage("blob:app/1", "x.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "could not stage an app's download of \"x.txt\": " + downloads.staging_root().string() + " is a symbolic link");
  // Nothing was written through the link into the folder it points to.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  // Removes the link itself and not its target, which clears the path for the next case, a plain
  // file in the root's place.
  fs::remove(downloads.staging_root());
  std::ofstream(downloads.staging_root()) << "a file";
  EXPECT_EQ(downloads.stage("blob:app/1", "x.txt").error(),
            "could not stage an app's download of \"x.txt\": " + downloads.staging_root().string() + " is not a folder");
}

TEST_F(AppDownloadsTest, AStagingRootOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  fs::create_directory(downloads.staging_root());
  // The test runs as root here and could write to the folder anyway, so the refusal has to come
  // from comparing owners and not from a failed write.
  ASSERT_EQ(::chown(downloads.staging_root().c_str(), 12345, 12345), 0);
  EXPECT_EQ(downloads.stage("blob:app/1", "x.txt").error(),
            "could not stage an app's download of \"x.txt\": " + downloads.staging_root().string() + " belongs to another user");
  EXPECT_TRUE(fs::is_empty(downloads.staging_root()));
}

TEST(FinishStagedDownload, MovesAcrossFileSystemsByCopying) {
  struct stat shm {
  }, tmp{};
  // Different device numbers mean different file systems, where a rename fails and only copying
  // can move the file. On a machine where both are the same, the test would not reach that path.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  TempDir temp;
  fs::create_directory(temp.path() / "1");
  std::ofstream(temp.path() / "1" / "f.txt") << "data";
  const fs::path destination = fs::path("/dev/shm") / ("brevora-test-" + std::to_string(::getpid()) + ".txt");
  auto finished = finish_staged_download(temp.path() / "1" / "f.txt", destination);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(read_file(destination), "data");
  EXPECT_FALSE(fs::exists(temp.path() / "1"));
  // The destination lies outside the TempDir, so it has to be removed by hand.
  fs::remove(destination);
}

TEST(FinishStagedDownload, MovesOrCopiesThenDeletesTheFolder) {
  TempDir temp;
  // The second round, `across`, makes the move fail with a folder as the destination; it does not
  // cross file systems.
  for (bool across : {false, true}) {
    fs::path folder = temp.path() / (across ? "b" : "a");
    fs::create_directory(folder);
    std::ofstream(folder / "f.txt") << "data";
    // A destination that is a folder cannot be renamed onto, nor copied onto: both steps fail.
    fs::path destination = across ? temp.path() / "taken" : temp.path() / "moved.txt";
    if (across) fs::create_directory(destination);
    auto finished = finish_staged_download(folder / "f.txt", destination);
    if (across) {
      ASSERT_FALSE(finished);
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // error begins with the destination's path.
      EXPECT_EQ(finished.error().rfind(destination.string() + ": ", 0), 0u);
    } else {
      ASSERT_TRUE(finished);
      EXPECT_EQ(read_file(destination), "data");
    }
    // The staged folder goes in both rounds: after a failed move its bytes are not kept for
    // another attempt.
    EXPECT_FALSE(fs::exists(folder));
  }
}

}  // namespace
}  // namespace brevora::testing
