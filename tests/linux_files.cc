// The Linux machine's files where a plain run cannot show what they do: the
// flags of each open, the order of the calls, a name that appears between
// the check and the rename, a folder swapped while a job runs. The calls go
// through linux_files, which the checks wrap in-process, on a scratch
// folder of their own.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

namespace {

// The calls the wrappers saw, one text each, and the flags of the last open.
std::vector<std::string> calls;
int last_open_flags = 0;
std::string last_open_name;
const linux_file_calls REAL_CALLS = linux_files;

// Records an open and makes it.
int recording_open(int folder, const char *name, int flags, mode_t mode) {
  calls.emplace_back(std::string("open ") + name);
  last_open_flags = flags;
  last_open_name = name;
  return REAL_CALLS.open_at(folder, name, flags, mode);
}

// Records a write and makes it.
ssize_t recording_write(int fd, const void *bytes, size_t length) {
  calls.emplace_back("write");
  return REAL_CALLS.write(fd, bytes, length);
}

// Records a flush, naming a folder's apart from a file's, and makes it.
int recording_fsync(int fd) {
  struct stat info = {};
  fstat(fd, &info);
  calls.emplace_back(S_ISDIR(info.st_mode) ? "fsync folder" : "fsync file");
  return REAL_CALLS.fsync(fd);
}

// Records a close and makes it.
int recording_close(int fd) {
  calls.emplace_back("close");
  return REAL_CALLS.close(fd);
}

// Records a rename and makes it.
int recording_rename(int folder, const char *from, int to_folder, const char *to, unsigned flags) {
  calls.emplace_back(std::string("rename ") + from + " " + to);
  return REAL_CALLS.rename_at(folder, from, to_folder, to, flags);
}

// Puts a file with other bytes under the target name, as another program
// might between the check and the rename, and then renames.
int rename_after_another(int folder, const char *from, int to_folder, const char *to,
                         unsigned flags) {
  const int fd = openat(to_folder, to, O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, "other", 5), 5);
  close(fd);
  return REAL_CALLS.rename_at(folder, from, to_folder, to, flags);
}

// A file system that cannot rename without replacing: the rename answers
// EINVAL, and the link that stands in for it is made.
int rename_unsupported(int, const char *, int, const char *, unsigned) {
  errno = EINVAL;
  return -1;
}

// Fails a flush of a folder, as a folder that may be written but not read
// does; a file's flush is made.
int folder_fsync_refused(int fd) {
  struct stat info = {};
  fstat(fd, &info);
  if (S_ISDIR(info.st_mode)) {
    errno = EACCES;
    return -1;
  }
  return REAL_CALLS.fsync(fd);
}

// Fails the removal of the partial name, as a folder whose entries may be
// added but not removed (the sticky bit, another owner) does; any other
// removal is made.
int unlink_partial_refused(int folder, const char *name, int flags) {
  if (std::string(name).find(".partial") != std::string::npos) {
    errno = EPERM;
    return -1;
  }
  return REAL_CALLS.unlink_at(folder, name, flags);
}

// Answers a lookup with EACCES, as a folder that may not be searched does.
int stat_refused(int, const char *, struct stat *, int) {
  errno = EACCES;
  return -1;
}

class LinuxFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder_template[] = "/tmp/wipefold-files-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    scratch = folder_template;
    linux_files = REAL_CALLS;
    linux_files.open_at = recording_open;
    linux_files.write = recording_write;
    linux_files.fsync = recording_fsync;
    linux_files.close = recording_close;
    linux_files.rename_at = recording_rename;
    calls.clear();
  }

  void TearDown() override {
    linux_files = REAL_CALLS;
    EXPECT_EQ(system(("rm -rf " + scratch).c_str()), 0);
  }

  // Gives the whole path of a name in the scratch folder.
  std::string at(const std::string &name) const { return scratch + "/" + name; }

  // Writes a file with the bytes.
  void put_file(const std::string &name, const std::string &bytes) const {
    FILE *file = fopen(at(name).c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
      fputs(bytes.c_str(), file);
      fclose(file);
    }
  }

  // Gives the bytes of a file, or "(none)" when it cannot be read.
  std::string bytes_of(const std::string &name) const {
    FILE *file = fopen(at(name).c_str(), "rb");
    if (file == nullptr) {
      return "(none)";
    }
    std::string bytes;
    for (int c = fgetc(file); c != EOF; c = fgetc(file)) {
      bytes += static_cast<char>(c);
    }
    fclose(file);
    return bytes;
  }

  // Opens the scratch folder, as a job opens its own.
  platform_folder open_scratch() {
    platform_folder folder = {};
    EXPECT_TRUE(platform_folder_open(&folder, scratch.c_str()));
    calls.clear();
    return folder;
  }

  std::string scratch;
};

TEST_F(LinuxFiles, APartialFileIsMadeNewAndNeverThroughALink) {
  platform_folder folder = open_scratch();
  platform_file file = {};
  const std::string path = at("b.bak.partial");
  ASSERT_TRUE(platform_file_create(&file, &folder, "b.bak.partial", path.c_str(), true));
  platform_file_close(&file);
  EXPECT_EQ(last_open_flags & (O_CREAT | O_EXCL | O_NOFOLLOW), O_CREAT | O_EXCL | O_NOFOLLOW);
  EXPECT_EQ(last_open_flags & O_TRUNC, 0);
  struct stat info = {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  platform_folder_close(&folder);
}

// Each row: what lies at the name before the create, which must then fail
// and leave it as it was.
struct taken_name {
  const char *what;
  bool link;  // a symbolic link to a name that does not exist, or a file
};

class LinuxTakenName : public LinuxFiles, public ::testing::WithParamInterface<taken_name> {};

TEST_P(LinuxTakenName, IsNeitherOpenedNorFollowed) {
  if (GetParam().link) {
    ASSERT_EQ(symlink(at("elsewhere").c_str(), at("slot00.bmp.partial").c_str()), 0);
  } else {
    put_file("slot00.bmp.partial", "older");
  }
  platform_folder folder = open_scratch();
  EXPECT_EQ(platform_name_lookup(&folder, "slot00.bmp.partial"), NAME_TAKEN);
  platform_file file = {};
  testing::internal::CaptureStderr();
  const std::string path = at("slot00.bmp.partial");
  EXPECT_FALSE(platform_file_create(&file, &folder, "slot00.bmp.partial", path.c_str(), false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "wipefold: refused: " + path + ": " + strerror(EEXIST) + "\n");
  EXPECT_EQ(bytes_of("elsewhere"), "(none)");
  EXPECT_EQ(bytes_of("slot00.bmp.partial"), GetParam().link ? "(none)" : "older");
  platform_folder_close(&folder);
}

const taken_name TAKEN_NAMES[] = {{"a file", false}, {"a dangling symbolic link", true}};

INSTANTIATE_TEST_SUITE_P(Rows, LinuxTakenName, ::testing::ValuesIn(TAKEN_NAMES),
                         [](const ::testing::TestParamInfo<taken_name> &row) {
                           return row.param.link ? std::string("DanglingLink")
                                                 : std::string("File");
                         });

TEST_F(LinuxFiles, ANameThatCannotBeLookedUpIsNotTakenForFree) {
  platform_folder folder = open_scratch();
  linux_files.stat_at = stat_refused;
  testing::internal::CaptureStderr();
  EXPECT_EQ(platform_name_lookup(&folder, "b.bak"), NAME_UNKNOWN);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "wipefold: refused: cannot look up " + at("b.bak") + ": " + strerror(EACCES) + "\n");
  platform_folder_close(&folder);
}

TEST_F(LinuxFiles, AFileIsWrittenFlushedClosedPlacedAndItsFolderFlushed) {
  platform_folder folder = open_scratch();
  platform_file file = {};
  const std::string path = at("b.bak.partial");
  ASSERT_TRUE(platform_file_create(&file, &folder, "b.bak.partial", path.c_str(), true));
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_TRUE(platform_file_write(&file, bytes, sizeof bytes));
  ASSERT_TRUE(platform_file_flush(&file));
  platform_file_close(&file);
  ASSERT_TRUE(platform_file_place(&folder, "b.bak.partial", "b.bak"));
  const std::vector<std::string> order = {
      "open b.bak.partial",         "write",       "fsync file", "close",
      "rename b.bak.partial b.bak", "fsync folder"};
  EXPECT_EQ(calls, order);
  EXPECT_EQ(bytes_of("b.bak"), "\x01\x02\x03");
  platform_folder_close(&folder);
}

// Each row: how the rename is made when a file appears under the target
// name after the check.
struct late_name {
  const char *name;
  bool renames;  // the file system renames without replacing; else it links
};

class LinuxLateName : public LinuxFiles, public ::testing::WithParamInterface<late_name> {};

TEST_P(LinuxLateName, IsNeverReplaced) {
  put_file("b.bak.partial", "saved");
  platform_folder folder = open_scratch();
  if (GetParam().renames) {
    linux_files.rename_at = rename_after_another;
  } else {
    linux_files.rename_at = rename_unsupported;
    put_file("b.bak", "other");
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(platform_file_place(&folder, "b.bak.partial", "b.bak"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "wipefold: failed: " + at("b.bak") + ": " + strerror(EEXIST) + "\n");
  EXPECT_EQ(bytes_of("b.bak"), "other");
  EXPECT_EQ(bytes_of("b.bak.partial"), "saved");
  platform_folder_close(&folder);
}

const late_name LATE_NAMES[] = {{"Rename", true}, {"Link", false}};

INSTANTIATE_TEST_SUITE_P(Rows, LinuxLateName, ::testing::ValuesIn(LATE_NAMES),
                         [](const ::testing::TestParamInfo<late_name> &row) {
                           return std::string(row.param.name);
                         });

TEST_F(LinuxFiles, FilesAreMadeInTheFolderOpenedEvenWhenItsNameIsSwapped) {
  ASSERT_EQ(mkdir(at("pics").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(at("other").c_str(), 0700), 0);
  platform_folder folder = {};
  const std::string pics = at("pics");
  ASSERT_TRUE(platform_folder_open(&folder, pics.c_str()));
  ASSERT_EQ(rename(pics.c_str(), at("moved").c_str()), 0);
  ASSERT_EQ(symlink(at("other").c_str(), pics.c_str()), 0);
  platform_file file = {};
  const std::string path = pics + "/slot00.bmp.partial";
  ASSERT_TRUE(platform_file_create(&file, &folder, "slot00.bmp.partial", path.c_str(), false));
  platform_file_close(&file);
  ASSERT_TRUE(platform_file_place(&folder, "slot00.bmp.partial", "slot00.bmp"));
  EXPECT_EQ(bytes_of("moved/slot00.bmp"), "");
  EXPECT_EQ(bytes_of("other/slot00.bmp"), "(none)");
  platform_folder_close(&folder);
}

TEST_F(LinuxFiles, AFileIsNoFolderToExtractInto) {
  put_file("pics", "a file");
  platform_folder folder = {};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(platform_folder_open(&folder, at("pics").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "wipefold: refused: " + at("pics") + ": not a directory\n");
}

// The root directory as --extract's directory: it exists, so nothing is
// made, and it is opened as itself, so that every picture is made in "/"
// and not in a folder of an empty name.
TEST_F(LinuxFiles, TheRootDirectoryIsExtractedIntoAsItself) {
  bool made = true;
  EXPECT_TRUE(platform_folder_make("/", &made));
  EXPECT_FALSE(made);
  platform_folder folder = {};
  ASSERT_TRUE(platform_folder_open(&folder, "/"));
  EXPECT_EQ(last_open_name, "/");
  EXPECT_EQ(last_open_flags & O_DIRECTORY, O_DIRECTORY);
  EXPECT_EQ(platform_name_lookup(&folder, "wipefold-no-such-name"), NAME_FREE);
  EXPECT_EQ(platform_name_lookup(&folder, "proc"), NAME_TAKEN);
  platform_folder_close(&folder);
}

// Each row: a backup's name, and the folder opened for it and the name in
// that folder, or "" where the name is refused before anything is opened.
struct folder_of_row {
  const char *path;
  const char *folder;
  const char *name;
};

class LinuxFolderOf : public LinuxFiles, public ::testing::WithParamInterface<folder_of_row> {};

TEST_P(LinuxFolderOf, OpensTheFolderThatHoldsTheName) {
  platform_folder folder = {};
  const char *name = nullptr;
  testing::internal::CaptureStderr();
  const bool opened = platform_folder_of(&folder, GetParam().path, &name);
  const std::string said = testing::internal::GetCapturedStderr();
  if (GetParam().folder[0] == '\0') {
    EXPECT_FALSE(opened);
    EXPECT_EQ(said, std::string("wipefold: refused: ") + GetParam().path +
                        ": names a directory, not a file\n");
    EXPECT_TRUE(calls.empty());
    return;
  }
  ASSERT_TRUE(opened) << said;
  EXPECT_EQ(last_open_name, GetParam().folder);
  EXPECT_EQ(last_open_flags & O_DIRECTORY, O_DIRECTORY);
  EXPECT_STREQ(name, GetParam().name);
  platform_folder_close(&folder);
}

const folder_of_row FOLDER_OF_ROWS[] = {
    {"b.bak", ".", "b.bak"},
    {"/b.bak", "/", "b.bak"},
    {"/tmp/b.bak", "/tmp", "b.bak"},
    {"/tmp/", "", ""},
    {"/", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, LinuxFolderOf, ::testing::ValuesIn(FOLDER_OF_ROWS),
                         [](const ::testing::TestParamInfo<folder_of_row> &row) {
                           return "Row" + std::to_string(row.index);
                         });

}  // namespace

// A name given whose folder cannot be put onto the medium is not sure to
// last: the placing fails as a whole and the file keeps its partial name,
// so that the caller removes it rather than leave a backup it did not count.
TEST_F(LinuxFiles, APlacingWhoseFolderCannotBeFlushedGivesTheNameBack) {
  platform_folder folder = open_scratch();
  put_file("b.bak.partial", "saved");
  linux_files.fsync = folder_fsync_refused;
  EXPECT_FALSE(platform_file_place(&folder, "b.bak.partial", "b.bak"));
  EXPECT_EQ(bytes_of("b.bak"), "(none)");
  EXPECT_EQ(bytes_of("b.bak.partial"), "saved");
  platform_folder_close(&folder);
}

// Where the rename cannot refuse to replace, the link stands in for it;
// when the partial name then cannot be removed, the placing fails and takes
// the link back, so that no second name of the file is left and no success
// is claimed.
TEST_F(LinuxFiles, APlacingByLinkWhosePartialNameStaysFailsAndLeavesOneName) {
  platform_folder folder = open_scratch();
  put_file("b.bak.partial", "saved");
  linux_files.rename_at = rename_unsupported;
  linux_files.unlink_at = unlink_partial_refused;
  EXPECT_FALSE(platform_file_place(&folder, "b.bak.partial", "b.bak"));
  EXPECT_EQ(bytes_of("b.bak"), "(none)");
  EXPECT_EQ(bytes_of("b.bak.partial"), "saved");
  platform_folder_close(&folder);
}

// A file made and neither placed nor removed is removed when the program
// ends; a placed one stays.
TEST_F(LinuxFiles, AFileMadeAndNotPlacedIsRemovedAtTheEnd) {
  platform_folder folder = open_scratch();
  platform_file file = {};
  const std::string path = at("b.bak.partial");
  ASSERT_TRUE(platform_file_create(&file, &folder, "b.bak.partial", path.c_str(), true));
  platform_file_close(&file);
  hosted_remove_unplaced_file();
  EXPECT_EQ(bytes_of("b.bak.partial"), "(none)");
  ASSERT_TRUE(platform_file_create(&file, &folder, "b.bak.partial", path.c_str(), true));
  platform_file_close(&file);
  ASSERT_TRUE(platform_file_place(&folder, "b.bak.partial", "b.bak"));
  hosted_remove_unplaced_file();
  EXPECT_EQ(bytes_of("b.bak"), "");
  platform_folder_close(&folder);
}
