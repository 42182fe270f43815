/*
 * Checks openOwnFile, which opens a file only when it is new or is this user's own plain file. New
 * files come out 0600 under umask 022 or 077, and an existing own file is truncated or appended
 * to. Symlinks fail with ELOOP, hard links with EEXIST, FIFOs with ENXIO, and, under root, a file
 * owned by another user with EEXIST. Each test gets a fresh mkdtemp directory, which TearDown
 * deletes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/kit.h"
#include "util/paths.h"

namespace pelorin {
namespace {

class OwnFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pelorin_own_XXXXXX";
    // mkdtemp overwrites the XXXXXX in tmpl, so tmpl holds the created directory's name
    // afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string at(const char* name) const { return dir_ + "/" + name; }
  static void put(const std::string& path, const char* text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
    ::close(fd);
  }
  /// Opens, writes "new" and closes; the errno of a refused open, else 0.
  static int openAndWrite(const std::string& path, OnExisting how) {
    int fd = openOwnFile(path, O_WRONLY, how, kPrivateFilePerm);
    // errno is read straight after the failed open, before any other call can change it.
    if (fd < 0) return errno;
    EXPECT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    return 0;
  }
  std::string dir_;
};

TEST_F(OwnFile, NewFileIsPrivateAndOwnFileIsReplacedOrAppended) {
  mode_t old = umask(022);
  // Under umask 022 the file must still be 0600, so its mode is set by kPrivateFilePerm rather
  // than the umask's leftover 0644.
  EXPECT_EQ(openAndWrite(at("a"), OnExisting::Truncate), 0);
  umask(077);
  EXPECT_EQ(openAndWrite(at("strict"), OnExisting::Truncate), 0);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(at("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(at("strict").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // a stricter umask still applies: 0600 & ~077
  put(at("b"), "old text");
  EXPECT_EQ(openAndWrite(at("b"), OnExisting::Truncate), 0);
  EXPECT_EQ(testing::readFile(at("b")), "new");
  EXPECT_EQ(openAndWrite(at("b"), OnExisting::Append), 0);
  EXPECT_EQ(testing::readFile(at("b")), "newnew");
}

TEST_F(OwnFile, RefusesWhatWasPlantedUnderTheName) {
  put(at("victim"), "keep");
  ASSERT_EQ(symlink(at("victim").c_str(), at("link").c_str()), 0);
  ASSERT_EQ(symlink(at("missing").c_str(), at("dangling").c_str()), 0);
  // The hard link gives victim a second name and a link count of 2.
  ASSERT_EQ(link(at("victim").c_str(), at("hard").c_str()), 0);
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    int err;
  } cases[] = {{"link", ELOOP},
               {"dangling", ELOOP},
               {"hard", EEXIST},
               {"fifo", ENXIO}};  // opened without blocking: no reader, so refused at once
  for (const auto& c : cases) {
    for (OnExisting how : {OnExisting::Truncate, OnExisting::Append})
      EXPECT_EQ(openAndWrite(at(c.name), how), c.err) << c.name;
  }
  // Every case was refused, so victim still reads "keep".
  EXPECT_EQ(testing::readFile(at("victim")), "keep");
  EXPECT_EQ(access(at("missing").c_str(), F_OK), -1);  // the dangling link made nothing
  // Only root can give a file to another owner with chown, so this case runs only then.
  if (geteuid() == 0) {
    put(at("theirs"), "theirs");
    ASSERT_EQ(chown(at("theirs").c_str(), 65534, 65534), 0);
    EXPECT_EQ(openAndWrite(at("theirs"), OnExisting::Append), EEXIST);
    EXPECT_EQ(testing::readFile(at("theirs")), "theirs");
  }
}

}  // namespace
}  // namespace pelorin
