/*
 * Tests AtomicFile and AtomicFileStream against a real temporary folder: commits that replace or
 * refuse, cleanup after uncommitted writers, hidden temporary names, file modes, the errno and
 * message of each failure, copying from a descriptor, stream buffering, and removal of files left
 * by dead writers. A file size limit forces write failures, and a forked child that exits without
 * running destructors stands in for a killed writer. Most tests end by listing the folder, so a
 * temporary file left behind shows up as an extra name.
 */
#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "crypto_test_util.hpp"

namespace zun {
namespace {

using zun::testing::read_file;
using zun::testing::TempDir;
using zun::testing::write_file;
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t current_umask() {
  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// What is in the folder when the writer is about to commit, besides the files put there first.
struct Existing {
  enum Kind { None, File, DanglingLink, Folder } kind;
};

TEST(AtomicFile, CommitReplacesOrRefusesToReplace) {
  struct Case {
    const char* what;
    Existing::Kind existing;
    Replace replace;
    int error_code;  // 0: committed
  };
  // A folder with Replace::Yes fails with EISDIR from rename; with Replace::No every existing
  // entry gives EEXIST, a dangling link included, because the link itself holds the name.
  const Case cases[] = {
      {"new name, replace", Existing::None, Replace::Yes, 0},
      {"new name, no replace", Existing::None, Replace::No, 0},
      {"file, replace", Existing::File, Replace::Yes, 0},
      {"file, no replace", Existing::File, Replace::No, EEXIST},
      {"dangling link, no replace", Existing::DanglingLink, Replace::No, EEXIST},
      {"folder, replace", Existing::Folder, Replace::Yes, EISDIR},
      {"folder, no replace", Existing::Folder, Replace::No, EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path target = dir / "pkg.zip";
    if (c.existing == Existing::File) write_file(target, "old");
    if (c.existing == Existing::DanglingLink) fs::create_symlink(dir / "nowhere", target);
    if (c.existing == Existing::Folder) fs::create_directory(target);
    {
      // Scoped, so the destructor has run, removing any uncommitted temporary, before the folder
      // is listed below.
      AtomicFile file(target);
      file.write("new");
      if (c.error_code == 0) {
        file.commit(c.replace);
        EXPECT_TRUE(file.committed());
      } else {
        try {
          file.commit(c.replace);
          ADD_FAILURE() << "committed";
        } catch (const FileError& e) {
          EXPECT_EQ(e.code(), c.error_code) << e.what();
          EXPECT_EQ(e.path(), target);
        }
        // A refused commit leaves the file uncommitted, so its destructor still removes the
        // temporary.
        EXPECT_FALSE(file.committed());
      }
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pkg.zip"}) << "no temporary file left";
    if (c.error_code == 0) {
      EXPECT_EQ(read_file(target), "new");
    } else if (c.existing == Existing::File) {
      EXPECT_EQ(read_file(target), "old");
    } else if (c.existing == Existing::DanglingLink) {
      EXPECT_TRUE(fs::is_symlink(target)) << "the link is left alone";
    } else {
      EXPECT_TRUE(fs::is_directory(target));
    }
  }
}

// A writer that finds its name taken picks another and commits there, as a delivery into a
// shared folder does.
TEST(AtomicFile, RefusedCommitCanTakeAnotherName) {
  TempDir dir;
  write_file(dir / "pkg.zip", "theirs");
  AtomicFile file(dir / "pkg.zip");
  file.write(std::string(200'000, 'x'));
  EXPECT_THROW(file.commit(Replace::No), FileError);
  // The content written before the refusal is kept; only the final name changes.
  file.commit_as(dir / "pkg1.zip", Replace::No);
  EXPECT_EQ(read_file(dir / "pkg.zip"), "theirs");
  EXPECT_EQ(read_file(dir / "pkg1.zip"), std::string(200'000, 'x'));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"pkg.zip", "pkg1.zip"}));
  // A file that is already committed refuses any further commit, whatever the name.
  EXPECT_THROW(file.commit_as(dir / "pkg2.zip", Replace::No), FileError) << "a file is committed once";
}

TEST(AtomicFile, UncommittedWriterLeavesNothingBehind) {
  TempDir dir;
  write_file(dir / "keep.txt", "old");
  { AtomicFile abandoned(dir / "new.txt"); }
  try {
    AtomicFile file(dir / "keep.txt");
    file.write("half of the new");
    throw std::runtime_error("the producer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(read_file(dir / "keep.txt"), "old");
}

TEST(AtomicFile, TemporaryIsHiddenUntilCommit) {
  TempDir dir;
  write_file(dir / "doc.xml", "old");
  AtomicFile file(dir / "doc.xml");
  file.write("new");
  EXPECT_EQ(read_file(dir / "doc.xml"), "old") << "readers see the old file while the new one grows";
  const auto names = names_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  // Exactly two names, the old document and the temporary, in whichever order they sort.
  const std::string temp = names[0] == "doc.xml" ? names[1] : names[0];
  EXPECT_EQ(temp, file.temp_path().filename().string());
  EXPECT_EQ(temp.front(), '.') << temp;
  EXPECT_EQ(temp.find("doc"), std::string::npos) << "nothing of the final name a reader could match";
  file.commit();
  EXPECT_EQ(read_file(dir / "doc.xml"), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.xml"});
}

// Two writers of the same final name never write into each other's file: the last commit wins
// whole.
TEST(AtomicFile, WritersOfTheSameNameDoNotMix) {
  TempDir dir;
  AtomicFile first(dir / "doc.xml");
  AtomicFile second(dir / "doc.xml");
  EXPECT_NE(first.temp_path(), second.temp_path());
  first.write(std::string(100'000, '1'));
  second.write("2");
  first.write("1");
  // Each writer has its own temporary, so interleaved writes do not mix; first commits last and
  // replaces second's single byte with its 100,001 ones.
  second.commit();
  first.commit();
  EXPECT_EQ(read_file(dir / "doc.xml"), std::string(100'001, '1'));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.xml"});
}

TEST(AtomicFile, ModeIsHonoured) {
  TempDir dir;
  const mode_t mask = current_umask();
  for (const mode_t mode : {0600u, 0640u, 0666u}) {
    const fs::path target = dir / ("m" + std::to_string(mode));
    AtomicFile file(target, mode);
    struct stat st {};
    ASSERT_EQ(::stat(file.temp_path().c_str(), &st), 0);
    // The mode applies from creation; with umask 022, 0666 gives 0644 and 0640 stays 0640.
    EXPECT_EQ(st.st_mode & 0777, mode & ~mask) << "from the first byte on, not only once committed";
    file.write("key");
    file.commit();
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode & ~mask) << std::oct << mode;
  }
}

// Makes writes past `bytes` fail with EFBIG instead of killing the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of the signal ending
    // the process; the destructor restores both the limit and the handler.
    m_old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_old;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    ::signal(SIGXFSZ, m_old_handler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_old{};
  sighandler_t m_old_handler;
};

TEST(AtomicFile, ErrorsNameTheFileAndTheCause) {
  TempDir dir;
  write_file(dir / "file", "not a folder");
  struct Case {
    const char* what;
    fs::path target;
    int code;
    std::string message;
  };
  // Both fail in the constructor, when open cannot create the temporary in that folder.
  const Case create_cases[] = {
      {"missing folder", dir / "nowhere/x.zip", ENOENT,
       "Cannot create file \"" + (dir / "nowhere/x.zip").string() + "\". No such file or directory"},
      {"folder is a file", dir / "file/x.zip", ENOTDIR,
       "Cannot create file \"" + (dir / "file/x.zip").string() + "\". Not a directory"},
  };
  for (const auto& c : create_cases) {
    SCOPED_TRACE(c.what);
    try {
      AtomicFile file(c.target);
      ADD_FAILURE() << "created";
    } catch (const FileError& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.path(), c.target);
    }
  }

  fs::create_directory(dir / "taken");
  {
    // Renaming a file over a folder fails with EISDIR, and the message names the final name, not
    // the temporary.
    AtomicFile onto_folder(dir / "taken");
    try {
      onto_folder.commit();
      ADD_FAILURE() << "replaced a folder";
    } catch (const FileError& e) {
      EXPECT_EQ(e.what(), "Cannot create file \"" + (dir / "taken").string() + "\". Is a directory");
    }
  }

  {
    AtomicFile too_big(dir / "big.zip");
    // The limit is set after the temporary exists; 1000 bytes reach it exactly, so the very next
    // byte fails.
    FileSizeLimit limit(1000);
    too_big.write(std::string(1000, 'x'));
    try {
      too_big.write("y");
      ADD_FAILURE() << "wrote past the limit";
    } catch (const FileError& e) {
      EXPECT_EQ(e.what(), "Cannot write file \"" + (dir / "big.zip").string() + "\". File too large");
      EXPECT_EQ(e.code(), EFBIG);
    }
  }
  // Neither failing writer left a temporary behind, and big.zip was never committed.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "taken"}));
}

TEST(AtomicFile, CopiesFromADescriptor) {
  TempDir dir;
  std::string content;
  // Over 300,000 bytes, more than the 64 KiB copy buffer, so copy_from needs several reads.
  for (int i = 0; content.size() < 300'000; ++i) content += std::to_string(i) + ",";
  write_file(dir / "source", content);
  UniqueFd source(::open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(source);
  AtomicFile file(dir / "copy");
  file.write("head:");
  file.copy_from(source.get(), dir / "source");
  file.commit();
  EXPECT_EQ(read_file(dir / "copy"), "head:" + content);

  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  AtomicFile unreadable(dir / "copy2");
  try {
    // read on a folder's descriptor fails with EISDIR, reported under the source name given.
    unreadable.copy_from(folder.get(), dir.path());
    ADD_FAILURE() << "read a folder";
  } catch (const FileError& e) {
    EXPECT_EQ(e.what(), "Cannot read file \"" + dir.path().string() + "\". Is a directory");
    EXPECT_EQ(e.path(), dir.path());
  }
}

TEST(AtomicFileStream, SmallAndLargeWritesKeepTheirOrder) {
  TempDir dir;
  std::string expected;
  {
    AtomicFile file(dir / "out.dat");
    AtomicFileStream out(file, 16);
    // With a 16-byte buffer, 3 and 10 bytes and their separators fit, while 40, 16 and 100,000
    // each exceed the room left, so the buffered bytes are drained before the piece is written
    // directly; the order must survive both paths.
    for (const std::size_t n : {3u, 10u, 40u, 1u, 16u, 100'000u, 5u}) {
      const std::string piece(n, static_cast<char>('a' + n % 26));
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      out.put('|');
      expected += piece + "|";
    }
    // Nothing appears under the final name before commit, even though parts have been written out.
    EXPECT_FALSE(fs::exists(dir / "out.dat"));
    out.finish();
    file.commit();
  }
  EXPECT_EQ(read_file(dir / "out.dat"), expected);
}

TEST(AtomicFileStream, WriteFailureSurfacesAtFinishWithItsCause) {
  TempDir dir;
  AtomicFile file(dir / "out.dat");
  AtomicFileStream out(file, 16);
  FileSizeLimit limit(100);
  const std::string data(500, 'x');
  // 500 bytes exceed the 16-byte buffer, so they go straight to the file and fail at the 100-byte
  // limit, setting badbit at once.
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  EXPECT_TRUE(out.bad());
  try {
    out.finish();
    ADD_FAILURE() << "finished";
  } catch (const FileError& e) {
    // finish rethrows the stored FileError, so the cause is EFBIG rather than a generic EIO.
    EXPECT_EQ(e.code(), EFBIG);
    EXPECT_EQ(e.path(), dir / "out.dat");
  }
}

}  // namespace
}  // namespace zun

namespace zun {
namespace {

// A writer that died before it committed leaves its temporary file; it is removed, while a
// live writer's file and everything not of the temporary files' own form stay.
TEST(AtomicFile, AbandonedTemporaryFilesAreRemovedAndOnlyThose) {
  TempDir dir;
  const pid_t child = ::fork();
  // The child's lock is released when it exits, so its temporary looks abandoned to the parent.
  if (child == 0) {
    // Ends as a killed process does: no destructor runs.
    AtomicFile dying(dir / "dying.xml");
    dying.write("half a document");
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::vector<std::string> abandoned;
  for (const auto& name : names_in(dir.path())) abandoned.push_back(name);
  // The child's temporary is the only entry so far.
  ASSERT_EQ(abandoned.size(), 1u);

  AtomicFile live(dir / "live.xml");
  live.write("still being written");
  // Decoys: a name of the wrong length, a name without the prefix, then a link and a folder with
  // valid names; none may be removed.
  write_file(dir / ".zun-short.tmp", "another form");
  write_file(dir / "notes.tmp", "the operator's");
  write_file(dir / "outside.txt", "kept");
  fs::create_symlink(dir / "outside.txt", dir / ".zun-aaaaaaaaaaaa.tmp");
  fs::create_directory(dir / ".zun-bbbbbbbbbbbb.tmp");

  // The live writer's file stays because its lock, held through another open of the file, makes
  // the non-blocking flock fail.
  const auto removed = remove_abandoned_temp_files(dir.path());
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].path, dir / abandoned[0]);
  // The size reported is the 15 bytes the child wrote.
  EXPECT_EQ(removed[0].size, std::string("half a document").size());
  EXPECT_FALSE(fs::exists(dir / abandoned[0]));
  EXPECT_TRUE(fs::exists(live.temp_path()));
  EXPECT_EQ(read_file(dir / "outside.txt"), "kept");
  EXPECT_TRUE(fs::is_symlink(dir / ".zun-aaaaaaaaaaaa.tmp"));
  EXPECT_TRUE(fs::is_directory(dir / ".zun-bbbbbbbbbbbb.tmp"));
  EXPECT_TRUE(fs::exists(dir / ".zun-short.tmp"));
  EXPECT_TRUE(fs::exists(dir / "notes.tmp"));
  live.commit();
  EXPECT_EQ(read_file(dir / "live.xml"), "still being written");
  // A folder that cannot be opened yields an empty list, not an error.
  EXPECT_TRUE(remove_abandoned_temp_files(dir / "missing").empty());
}

}  // namespace
}  // namespace zun
