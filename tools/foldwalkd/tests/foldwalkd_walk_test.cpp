// The move pass on a private media tree: what moves and what stays, and that
// no user data is lost or replaced whatever the tree holds.
#include "child_process.h"
#include "file_calls.h"
#include "foldwalkd.h"
#include "klog_sink.h"
#include "media_tree.h"
#include "polling.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uid_t kNobody = 65534;

class Walk : public ::testing::Test {
protected:
    ~Walk() override { file_calls() = real_file_calls(); }

    int travel()
    {
        return travel_path(tree.media().c_str(), tree.storage().c_str(), &stats, 0);
    }
    std::string in_media(const std::string& path) const { return tree.media() + path; }
    std::string in_storage(const std::string& path) const { return tree.storage() + path; }
    bool logged_error(const std::string& text) const
    {
        return log.contains(KLOG_ERROR_LEVEL, "<3>foldwalkd: " + text + "\n");
    }
    // No temporary copy is ever left behind in user storage.
    void expect_no_temporary_left() const
    {
        for (const std::string& path : MediaTree::list(tree.storage())) {
            EXPECT_EQ(path.find(".foldwalkd-"), std::string::npos) << path;
        }
    }

    MediaTree tree;
    KlogCapture log;
    travel_stats stats{};
};

// What a walk in a child process reports back.
struct ChildWalk {
    int exit_status = -1;
    int result = -1;
    travel_stats stats{};
    std::vector<std::string> log;
    std::vector<std::string> storage;  // what storage held when the walk ended
    std::map<std::string, std::string> stored;  // and the text of its files (all of it under 64 KB)
    std::map<std::string, time_t> modified;     // and their modification times
    std::vector<std::string> media;             // what the media folder held
};

// Walks tree in a child after prepare() returned true there, and then runs
// finish() there; the child's log lines and storage listing come back
// through a pipe.
ChildWalk walk_in_child(const MediaTree& tree, const std::function<bool()>& prepare,
                        const std::function<void()>& finish = [] {})
{
    int channel[2];
    if (pipe(channel) != 0) {
        return {};
    }
    ChildWalk walk;
    walk.exit_status = run_in_child([&] {
        close(channel[0]);
        if (!prepare()) {
            return kNamespaceUnavailable;
        }
        KlogCapture log;
        travel_stats stats{};
        int result = travel_path(tree.media().c_str(), tree.storage().c_str(), &stats, 0);
        std::string report = std::to_string(result) + " " + std::to_string(stats.files) + " " +
                             std::to_string(stats.folders) + " " + std::to_string(stats.kbytes) + '\0';
        for (const KlogLine& line : log.lines()) {
            report += "L" + line.text + '\0';
        }
        for (const std::string& path : MediaTree::list(tree.storage())) {
            report += "S" + path + '\0';
            if (std::optional<std::string> text = MediaTree::read(tree.storage() + path)) {
                report += "F" + path + '\n' + *text + '\0';
            }
            struct stat st;
            if (lstat((tree.storage() + path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                report += "T" + path + '\n' + std::to_string(st.st_mtime) + '\0';
            }
        }
        for (const std::string& path : MediaTree::list(tree.media())) {
            report += "M" + path + '\0';
        }
        bool sent = write(channel[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        finish();
        return sent ? 0 : 1;
    });
    close(channel[1]);
    std::string report = read_until_closed(channel[0]);
    close(channel[0]);
    std::vector<std::string> fields;
    for (size_t start = 0, end; (end = report.find('\0', start)) != std::string::npos; start = end + 1) {
        fields.push_back(report.substr(start, end - start));
    }
    if (fields.empty()) {
        return walk;
    }
    long long files = 0, folders = 0, kbytes = 0;
    sscanf(fields[0].c_str(), "%d %lld %lld %lld", &walk.result, &files, &folders, &kbytes);
    walk.stats = {static_cast<int32_t>(files), static_cast<int32_t>(folders), kbytes};
    for (size_t i = 1; i < fields.size(); ++i) {
        size_t end_of_path = fields[i].find('\n');
        std::string path = fields[i].substr(1, end_of_path - 1);
        switch (fields[i][0]) {
        case 'F':
            walk.stored[path] = fields[i].substr(end_of_path + 1);
            break;
        case 'T':
            walk.modified[path] = std::stoll(fields[i].substr(end_of_path + 1));
            break;
        case 'L':
            walk.log.push_back(fields[i].substr(1));
            break;
        case 'S':
            walk.storage.push_back(fields[i].substr(1));
            break;
        case 'M':
            walk.media.push_back(fields[i].substr(1));
            break;
        }
    }
    return walk;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Destination storage as a file system without hard links sees it (FAT, and
// the emulated storage over FUSE): no unnamed files, no links, no rename
// that refuses to replace.
void refuse_hard_links()
{
    FileCalls& calls = file_calls();
    calls.openat = [openat = calls.openat](int folder_fd, const char* name, int flags, mode_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return openat(folder_fd, name, flags, mode);
    };
    calls.linkat = [](int, const char*, int, const char*, int) {
        errno = EPERM;
        return -1;
    };
    calls.renameat2 = [renameat2 = calls.renameat2](int from_fd, const char* from, int to_fd, const char* to,
                                                    unsigned flags) {
        if (flags != 0) {
            errno = EINVAL;
            return -1;
        }
        return renameat2(from_fd, from, to_fd, to, flags);
    };
}

enum class Storage { kHardLinks, kNoHardLinks };

std::string name_of(Storage storage) { return storage == Storage::kHardLinks ? "HardLinks" : "NoHardLinks"; }
void PrintTo(Storage storage, std::ostream* out) { *out << name_of(storage); }

// The same walk on storage with and without hard links.
class WalkOnStorage : public Walk, public ::testing::WithParamInterface<Storage> {
protected:
    void SetUp() override
    {
        if (GetParam() == Storage::kNoHardLinks) {
            refuse_hard_links();
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Storage, WalkOnStorage, ::testing::Values(Storage::kHardLinks, Storage::kNoHardLinks),
                         [](const auto& info) { return name_of(info.param); });

TEST_P(WalkOnStorage, MovesEverythingButTheUserAndExpansionFolders)
{
    struct Row {
        const char* path;
        bool moved;
    };
    const Row rows[] = {
        {"top.txt", true},
        {"0/own.txt", false},           // the primary user's folder
        {"obb/game.obb", false},        // expansion files
        {"10/other-user.txt", false},   // another user's folder
        {"Music/song.mp3", true},
        {"Music/0/deeper.txt", false},  // "0" and "obb" stay at every depth
        {"Music/obb/deeper.obb", false},
        {"Music/10/album.mp3", true},   // digits only matter at the top
        {"Music/deep/a/b.txt", true},
    };
    for (const Row& row : rows) {
        MediaTree::put(tree.media(), row.path, std::string("content of ") + row.path);
    }
    MediaTree::put(tree.media(), "Movies/clip.bin", std::string(10 * 1024 + 5, 'c'));
    // Another owner can be given only by root; the mode is checked either way.
    // Nothing is ever created under a final name: a walk killed there would
    // leave a partial file that later runs keep as the user's.
    std::vector<std::string> created;
    file_calls().openat = [&created, openat = file_calls().openat](int folder_fd, const char* name, int flags,
                                                                   mode_t mode) {
        if ((flags & O_CREAT) != 0) {
            created.push_back(name);
        }
        return openat(folder_fd, name, flags, mode);
    };
    const bool as_root = geteuid() == 0;
    const uid_t owner = as_root ? 1234 : geteuid();
    const gid_t group = as_root ? 5678 : getegid();
    ASSERT_EQ(chown(in_media("Music/song.mp3").c_str(), owner, group), 0);
    ASSERT_EQ(chmod(in_media("Music/song.mp3").c_str(), 04640), 0);
    ASSERT_EQ(chown(in_media("Music").c_str(), owner, group), 0);

    EXPECT_EQ(travel(), 0);

    for (const Row& row : rows) {
        std::string content = std::string("content of ") + row.path;
        EXPECT_EQ(MediaTree::read(in_storage(row.path)), row.moved ? std::optional(content) : std::nullopt) << row.path;
        EXPECT_EQ(MediaTree::read(in_media(row.path)), row.moved ? std::nullopt : std::optional(content)) << row.path;
    }
    EXPECT_EQ(MediaTree::read(in_storage("Movies/clip.bin")), std::string(10 * 1024 + 5, 'c'));
    EXPECT_FALSE(MediaTree::exists(in_media("Movies")));
    EXPECT_FALSE(MediaTree::exists(in_media("Music/deep")));
    EXPECT_TRUE(MediaTree::exists(in_media("Music/0")));
    EXPECT_FALSE(MediaTree::exists(in_storage("0")));
    EXPECT_FALSE(MediaTree::exists(in_storage("10")));

    struct stat song;
    ASSERT_EQ(stat(in_storage("Music/song.mp3").c_str(), &song), 0);
    EXPECT_EQ(song.st_uid, owner);
    EXPECT_EQ(song.st_gid, group);
    EXPECT_EQ(song.st_mode & 07777, 04640u);
    struct stat music;
    ASSERT_EQ(stat(in_storage("Music").c_str(), &music), 0);
    EXPECT_EQ(music.st_uid, owner);
    EXPECT_EQ(music.st_gid, group);

    EXPECT_EQ(stats.files, 5);
    // Music (kept: it still holds 0 and obb), Music/10, Music/deep, Music/deep/a, Movies.
    EXPECT_EQ(stats.folders, 5);
    EXPECT_EQ(stats.kbytes, 10);
    expect_no_temporary_left();
    for (const std::string& name : created) {
        EXPECT_EQ(name.find(".foldwalkd-"), 0u) << name;
    }
    EXPECT_EQ(log.lines().size(), 0u);
}

TEST_P(WalkOnStorage, ExistingDestinationIsNeverReplaced)
{
    struct Row {
        const char* name;
        const char* source;
        const char* destination;
        bool source_removed;
    };
    const Row rows[] = {
        {"same.txt", "identical", "identical", true},
        {"differs.txt", "new", "old", false},
        {"shorter.txt", "new", "older and longer", false},
        {"empty.txt", "", "something", false},
    };
    for (const Row& row : rows) {
        MediaTree::put(tree.media(), row.name, row.source);
        MediaTree::put(tree.storage(), row.name, row.destination);
    }

    EXPECT_EQ(travel(), 0);

    for (const Row& row : rows) {
        EXPECT_EQ(MediaTree::read(in_storage(row.name)), row.destination) << row.name;
        std::optional<std::string> source_left;
        if (!row.source_removed) {
            source_left = row.source;
        }
        EXPECT_EQ(MediaTree::read(in_media(row.name)), source_left) << row.name;
        EXPECT_EQ(logged_error(in_storage(row.name) + " already exists and differs, " + in_media(row.name) + " kept"),
                  !row.source_removed)
            << row.name;
    }
    EXPECT_EQ(stats.files, 1);
    expect_no_temporary_left();
}

// Storage already holds the source's bytes under its name, but not as the
// source's: another user's file, one another group or everyone may use, or
// one without the source's attributes. The source is the only file its
// owner has as it was, and stays.
TEST_P(WalkOnStorage, SameBytesStoredAsAnothersKeepTheSource)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files other owners";
    }
    constexpr uid_t kUser = 1000;
    constexpr uid_t kOtherUser = 1001;
    struct Row {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool source_removed;
    };
    const Row rows[] = {
        {"another-owner.jpg", kOtherUser, kOtherUser, 0600, false},
        {"another-group.jpg", kUser, kOtherUser, 0640, false},
        {"another-mode.jpg", kUser, kUser, 0666, false},
        {"without-its-attribute.jpg", kUser, kUser, 0640, false},
        {"the-same.jpg", kUser, kUser, 0640, true},
    };
    for (const Row& row : rows) {
        const std::string path = std::string("DCIM/") + row.name;
        MediaTree::put(tree.media(), path, "the same bytes");
        ASSERT_EQ(chown(in_media(path).c_str(), kUser, kUser), 0);
        ASSERT_EQ(chmod(in_media(path).c_str(), 0640), 0);
        MediaTree::put(tree.storage(), path, "the same bytes");
        ASSERT_EQ(chown(in_storage(path).c_str(), row.owner, row.group), 0);
        ASSERT_EQ(chmod(in_storage(path).c_str(), row.mode), 0);
    }
    ASSERT_EQ(setxattr(in_media("DCIM/without-its-attribute.jpg").c_str(), "user.comment", "c", 1, 0), 0);

    EXPECT_EQ(travel(), 0);

    for (const Row& row : rows) {
        const std::string path = std::string("DCIM/") + row.name;
        EXPECT_EQ(MediaTree::exists(in_media(path)), !row.source_removed) << row.name;
        struct stat stored;
        ASSERT_EQ(stat(in_storage(path).c_str(), &stored), 0);
        EXPECT_EQ(stored.st_uid, row.owner) << row.name;
        EXPECT_EQ(stored.st_mode & 07777, row.mode) << row.name;
        EXPECT_EQ(logged_error(in_storage(path) + " already exists and differs, " + in_media(path) + " kept"),
                  !row.source_removed)
            << row.name;
    }
    const auto removed =
        std::count_if(std::begin(rows), std::end(rows), [](const Row& row) { return row.source_removed; });
    EXPECT_EQ(log.lines().size(), std::size(rows) - static_cast<size_t>(removed));
    EXPECT_EQ(stats.files, removed);
    expect_no_temporary_left();
}

TEST_F(Walk, SymbolicLinksAreNeitherFollowedNorMoved)
{
    std::string outside = tree.root() + "/outside/";
    MediaTree::put(outside, "secret.txt", "not user media");
    MediaTree::put(outside, "sub/more.txt", "also not");
    ASSERT_EQ(symlink(outside.c_str(), in_media("linked-folder").c_str()), 0);
    ASSERT_EQ(symlink((outside + "secret.txt").c_str(), in_media("linked-file").c_str()), 0);
    // A link in storage must not lead the walk out either.
    MediaTree::put(tree.media(), "Music/song.mp3", "song");
    ASSERT_EQ(symlink(outside.c_str(), in_storage("Music").c_str()), 0);

    EXPECT_EQ(travel(), ENOTDIR);

    EXPECT_EQ(MediaTree::list(outside), (std::vector<std::string>{"secret.txt", "sub", "sub/more.txt"}));
    EXPECT_EQ(MediaTree::read(outside + "secret.txt"), "not user media");
    EXPECT_EQ(MediaTree::read(outside + "sub/more.txt"), "also not");
    EXPECT_EQ(MediaTree::read(in_media("Music/song.mp3")), "song");
    EXPECT_TRUE(MediaTree::exists(in_media("linked-folder")));
    EXPECT_TRUE(MediaTree::exists(in_media("linked-file")));
    EXPECT_FALSE(MediaTree::exists(in_storage("linked-folder")));
    EXPECT_FALSE(MediaTree::exists(in_storage("linked-file")));
    EXPECT_TRUE(logged_error("skipping symbolic link " + in_media("linked-folder")));
    EXPECT_TRUE(logged_error("skipping symbolic link " + in_media("linked-file")));
    EXPECT_TRUE(logged_error("failed to open " + in_storage("Music") + "/(" + std::to_string(ENOTDIR) + ")"));
    EXPECT_EQ(stats.files, 0);
}

TEST_F(Walk, SpecialFilesStayWhereTheyAre)
{
    ASSERT_EQ(mkfifo(in_media("pipe").c_str(), 0644), 0);
    MediaTree::put(tree.media(), "Docs/note.txt", "note");
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = in_media("Docs/socket");
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(listener);

    EXPECT_EQ(travel(), 0);

    for (const char* special : {"pipe", "Docs/socket"}) {
        EXPECT_TRUE(MediaTree::exists(in_media(special))) << special;
        EXPECT_FALSE(MediaTree::exists(in_storage(special))) << special;
        EXPECT_TRUE(logged_error("skipping special file " + in_media(special))) << special;
    }
    EXPECT_EQ(MediaTree::read(in_storage("Docs/note.txt")), "note");
    EXPECT_EQ(stats.folders, 1);
}

TEST_F(Walk, FirstFolderErrorIsKept)
{
    // Folders go in descending order: B fails (its destination is a file)
    // before A succeeds.
    MediaTree::put(tree.media(), "A/a.txt", "a");
    MediaTree::put(tree.media(), "B/b.txt", "b");
    MediaTree::put(tree.storage(), "B", "a file where the folder would go");

    EXPECT_EQ(travel(), ENOTDIR);

    EXPECT_EQ(MediaTree::read(in_storage("A/a.txt")), "a");
    EXPECT_EQ(MediaTree::read(in_media("B/b.txt")), "b");
    EXPECT_EQ(MediaTree::read(in_storage("B")), "a file where the folder would go");
    EXPECT_EQ(stats.folders, 1);
}

TEST_F(Walk, PathsUpTo510CharactersAreMovedLongerOnesSkipped)
{
    struct Row {
        bool folder;
        size_t destination_length;  // with the "/" a folder's path gets
        bool moved;
    };
    const Row rows[] = {
        {false, kMaxPathChars, true},
        {false, kMaxPathChars + 1, false},
        {true, kMaxPathChars, true},
        {true, kMaxPathChars + 1, false},
    };
    std::vector<std::string> paths;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        std::string path = "r" + std::to_string(i) + "/";
        size_t rest = row.destination_length - tree.storage().size() - path.size() - (row.folder ? 1 : 0);
        for (; rest > 200; rest -= 101) {
            path += std::string(100, 'd') + "/";
        }
        path += std::string(rest, row.folder ? 'f' : 'n');
        if (row.folder) {
            ASSERT_TRUE(std::filesystem::create_directories(in_media(path)));
        } else {
            MediaTree::put(tree.media(), path, "x");
        }
        ASSERT_EQ(in_storage(path).size() + (row.folder ? 1 : 0), row.destination_length);
        paths.push_back(path);
    }

    EXPECT_EQ(travel(), 0);

    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(MediaTree::exists(in_storage(paths[i])), rows[i].moved) << i;
        EXPECT_EQ(MediaTree::exists(in_media(paths[i])), !rows[i].moved) << i;
        EXPECT_EQ(logged_error("path too long, skipped " + in_media(paths[i])), !rows[i].moved) << i;
    }
}

TEST_F(Walk, FileThatCannotBeReadStaysAndItsFolderStillCounts)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the walk to an unprivileged user";
    }
    MediaTree::put(tree.media(), "Docs/secret.txt", "root's only");
    MediaTree::put(tree.media(), "Docs/notes.txt", "anyone's");
    ASSERT_EQ(chmod(in_media("Docs/secret.txt").c_str(), 0600), 0);
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
    for (const std::string& owned : {in_media(""), in_media("Docs"), in_media("Docs/notes.txt"), tree.storage()}) {
        ASSERT_EQ(chown(owned.c_str(), kNobody, kNobody), 0) << owned;
    }

    ChildWalk walk = walk_in_child(tree, [] { return become_user(kNobody); });

    ASSERT_EQ(walk.exit_status, 0);
    EXPECT_EQ(walk.result, 0);
    EXPECT_EQ(MediaTree::read(in_media("Docs/secret.txt")), "root's only");
    EXPECT_EQ(MediaTree::read(in_storage("Docs/notes.txt")), "anyone's");
    EXPECT_FALSE(MediaTree::exists(in_storage("Docs/secret.txt")));
    EXPECT_TRUE(contains(walk.log, "<3>foldwalkd: failed to open " + in_media("Docs/secret.txt") + "(" +
                                       std::to_string(EACCES) + ")\n"));
    EXPECT_EQ(walk.stats.files, 1);
    // Its walk returned 0, although the folder could not be removed.
    EXPECT_EQ(walk.stats.folders, 1);
}

TEST_F(Walk, CopyThatFailsKeepsTheSourceAndLeavesNothingBehind)
{
    const std::string big(256 * 1024, 'b');
    MediaTree::put(tree.media(), "Videos/big.mp4", big);
    MediaTree::put(tree.media(), "small.txt", "fits");

    // Storage is a tiny file system of its own, in a mount namespace that only
    // the child sees.
    ChildWalk walk = walk_in_child(tree, [&] {
        return enter_private_mount_namespace() &&
               mount("tmpfs", tree.storage().c_str(), "tmpfs", 0, "size=64k") == 0;
    });
    if (walk.exit_status == kNamespaceUnavailable) {
        GTEST_SKIP() << "private mount namespaces are not permitted here";
    }

    ASSERT_EQ(walk.exit_status, 0);
    EXPECT_EQ(MediaTree::read(in_media("Videos/big.mp4")), big);
    EXPECT_TRUE(contains(walk.log, "<3>foldwalkd: failed to copy " + in_media("Videos/big.mp4") + " (" +
                                       std::to_string(ENOSPC) + ")\n"));
    EXPECT_EQ(walk.storage, (std::vector<std::string>{"Videos", "small.txt"}));
    EXPECT_EQ(MediaTree::read(in_media("small.txt")), std::nullopt);
    EXPECT_EQ(walk.stats.files, 1);
}

// A new version saved the usual way, written beside and renamed over the old
// one, at each moment of the old version's move. Until the old version is
// set aside the walk is moving a file that was saved over: it takes its copy
// back out of storage and counts nothing, and the next walk moves the new
// version. Once set aside, the old version is gone from its name and moves;
// the new one is a new file there, which storage's differing copy keeps out.
TEST_P(WalkOnStorage, SourceSavedOverWhileItMovesIsKept)
{
    enum class Moment { kDuringTheCopy, kAfterThePublish, kAfterTheSourceIsSetAside };
    struct Row {
        Moment moment;
        const char* name;
        bool withdrawn;  // whether the walk can tell and withdraws its copy
    };
    const Row rows[] = {
        {Moment::kDuringTheCopy, "during the copy", true},
        {Moment::kAfterThePublish, "after the publish", true},
        {Moment::kAfterTheSourceIsSetAside, "after the source is set aside", false},
    };
    const std::string old_version(300 * 1024, 'o');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MediaTree tree;
        KlogCapture log;
        const FileCalls calls = file_calls();
        const std::string source = tree.media() + "DCIM/photo.jpg";
        const std::string copy = tree.storage() + "DCIM/photo.jpg";
        MediaTree::put(tree.media(), "DCIM/photo.jpg", old_version);
        bool replaced = false;
        auto replace = [&] {
            if (!replaced) {
                replaced = true;
                MediaTree::put(tree.media(), "DCIM/photo.jpg.new", "new version");
                ASSERT_EQ(rename((source + ".new").c_str(), source.c_str()), 0);
            }
        };
        file_calls().sendfile = [&](int out_fd, int in_fd, off_t* offset, size_t count) {
            if (row.moment == Moment::kDuringTheCopy) {
                replace();
            }
            return calls.sendfile(out_fd, in_fd, offset, count);
        };
        auto published = [&](const char* to) {
            return row.moment == Moment::kAfterThePublish && strcmp(to, "photo.jpg") == 0;
        };
        file_calls().linkat = [&](int from_fd, const char* from, int to_fd, const char* to, int flags) {
            int result = calls.linkat(from_fd, from, to_fd, to, flags);
            if (result == 0 && published(to)) {
                replace();
            }
            return result;
        };
        file_calls().renameat2 = [&](int from_fd, const char* from, int to_fd, const char* to, unsigned flags) {
            int result = calls.renameat2(from_fd, from, to_fd, to, flags);
            bool set_aside = row.moment == Moment::kAfterTheSourceIsSetAside && strcmp(from, "photo.jpg") == 0;
            if (result == 0 && (published(to) || set_aside)) {
                replace();
            }
            return result;
        };
        travel_stats stats{};

        EXPECT_EQ(travel_path(tree.media().c_str(), tree.storage().c_str(), &stats, 0), 0);
        file_calls() = calls;

        EXPECT_TRUE(replaced);
        EXPECT_EQ(MediaTree::read(source), "new version");
        EXPECT_EQ(MediaTree::list(tree.media()), (std::vector<std::string>{"DCIM", "DCIM/photo.jpg"}));
        const std::string replaced_line = "<3>foldwalkd: " + source + " was replaced while it was moved, kept\n";
        EXPECT_EQ(log.contains(KLOG_ERROR_LEVEL, replaced_line), row.withdrawn);
        if (row.withdrawn) {
            EXPECT_EQ(MediaTree::list(tree.storage()), std::vector<std::string>{"DCIM"});
            EXPECT_EQ(stats.files, 0);
        } else {
            EXPECT_TRUE(MediaTree::read(copy) == old_version);
            EXPECT_EQ(stats.files, 1);
        }

        travel_stats again{};
        EXPECT_EQ(travel_path(tree.media().c_str(), tree.storage().c_str(), &again, 0), 0);

        if (row.withdrawn) {
            EXPECT_TRUE(MediaTree::read(copy) == "new version");
            EXPECT_EQ(MediaTree::list(tree.media()), std::vector<std::string>{});
            EXPECT_EQ(again.files, 1);
            EXPECT_EQ(log.lines().size(), 1u);
        } else {
            EXPECT_TRUE(MediaTree::read(copy) == old_version);
            EXPECT_EQ(MediaTree::read(source), "new version");
        }
    }
}

// An app recording into a file from a child process: it opens the file for
// appending (which the kernel holds up while a walk keeps a lease on it),
// says so, and appends and closes when told.
class Recorder {
public:
    Recorder(const std::string& path, const std::string& more)
    {
        if (pipe2(opened_, O_CLOEXEC) != 0 || pipe2(go_, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = start_child([&] {
            // A walk's descriptors, inherited when it starts a recorder,
            // would keep its lease alive, and hold up the recorder's open.
            const auto [low, high] = std::minmax(opened_[1], go_[0]);
            close_range(3, low - 1, 0);
            close_range(low + 1, high - 1, 0);
            close_range(high + 1, ~0U, 0);
            int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            char go = 0;
            if (fd < 0 || write(opened_[1], "o", 1) != 1 || read(go_[0], &go, 1) != 1) {
                return 1;
            }
            bool written = write(fd, more.data(), more.size()) == static_cast<ssize_t>(more.size()) && fsync(fd) == 0;
            return close(fd) == 0 && written ? 0 : 1;
        });
        close(opened_[1]);
        close(go_[0]);
        fcntl(opened_[0], F_SETFL, O_NONBLOCK);
    }
    ~Recorder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait_child(pid_);
        }
        close(opened_[0]);
        close(go_[1]);
    }
    // Whether it has the file open.
    bool opened()
    {
        char said = 0;
        has_opened_ = has_opened_ || read(opened_[0], &said, 1) == 1;
        return has_opened_;
    }
    // Appends, syncs and closes; whether all of that succeeded.
    bool finish()
    {
        bool told = write(go_[1], "g", 1) == 1;
        int status = wait_child(pid_);
        pid_ = -1;
        return told && status == 0;
    }

private:
    pid_t pid_ = -1;
    int opened_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    bool has_opened_ = false;
};

// Whether a lease on the file with inode ino is being broken: a process
// waits to open it for writing.
bool lease_breaking(ino_t ino)
{
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(ino) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos &&
            line.find(inode) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A recorder that still holds its file open for writing, with part of it
// written: the file stays for a later walk, which moves it whole.
TEST_P(WalkOnStorage, FileStillOpenForWritingIsLeftForALaterWalk)
{
    const std::string first(40 * 1024, '1');
    const std::string second(24 * 1024, '2');
    MediaTree::put(tree.media(), "Movies/rec.mp4", first);
    MediaTree::put(tree.media(), "notes.txt", "notes");
    Recorder recorder(in_media("Movies/rec.mp4"), second);
    ASSERT_TRUE(eventually([&] { return recorder.opened(); }));

    EXPECT_EQ(travel(), 0);
    ASSERT_TRUE(recorder.finish());

    EXPECT_TRUE(MediaTree::read(in_media("Movies/rec.mp4")) == first + second);
    EXPECT_EQ(MediaTree::list(tree.storage()), (std::vector<std::string>{"Movies", "notes.txt"}));
    EXPECT_TRUE(logged_error(in_media("Movies/rec.mp4") + " is open for writing, left for a later walk"));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(stats.files, 1);

    EXPECT_EQ(travel(), 0);

    EXPECT_TRUE(MediaTree::read(in_storage("Movies/rec.mp4")) == first + second);
    EXPECT_EQ(MediaTree::list(tree.media()), std::vector<std::string>{});
    expect_no_temporary_left();
}

// A recorder that opens the file while it moves, and writes once the walk
// has gone on: the walk lets go of the file at the next look at its lease,
// giving up a copy or a compare it is in the middle of, so that the
// recorder's open waits no longer; the file stays whole, for a later walk.
TEST_P(WalkOnStorage, FileOpenedForWritingWhileItMovesStays)
{
    enum class Moment {
        kDuringTheCopy,
        kDuringTheFlush,
        kOnceTheCopyIsPublished,
        kDuringTheCompare,
        kDuringTheSetAsideCompare,
    };
    struct Row {
        Moment moment;
        const char* name;
        size_t size;
    };
    const Row rows[] = {
        {Moment::kDuringTheCopy, "during the copy", 300 * 1024},
        // Big enough for a flush that can take long.
        {Moment::kDuringTheFlush, "during the flush", 4 << 20},
        {Moment::kOnceTheCopyIsPublished, "once the copy is published", 300 * 1024},
        // Storage already holds a file of that name, compared with the source.
        {Moment::kDuringTheCompare, "during the compare with a file storage holds", 300 * 1024},
        // Setting the source aside dated it anew (FAT media), so it is
        // compared with its copy; the recorder reaches it under that name.
        {Moment::kDuringTheSetAsideCompare, "during the compare of the set-aside", 300 * 1024},
    };
    const std::string second(24 * 1024, '2');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string first(row.size, '1');
        MediaTree tree;
        KlogCapture log;
        const FileCalls calls = file_calls();
        const std::string source = tree.media() + "Movies/rec.mp4";
        MediaTree::put(tree.media(), "Movies/rec.mp4", first);
        if (row.moment == Moment::kDuringTheCompare) {
            MediaTree::put(tree.storage(), "Movies/rec.mp4", first);
        }
        struct stat st;
        ASSERT_EQ(stat(source.c_str(), &st), 0);
        std::string recorded = source;
        std::optional<Recorder> recorder;
        // The recorder's open has reached the file: done, or held up by the
        // walk's lease.
        auto start_recording = [&] {
            if (!recorder) {
                recorder.emplace(recorded, second);
                EXPECT_TRUE(eventually([&] { return recorder->opened() || lease_breaking(st.st_ino); }));
            }
        };
        // How far the copy and the compares went: a little at a time, so
        // that the walk can look at its lease in between.
        off_t copied = 0;
        off_t compared = 0;
        file_calls().sendfile = [&](int out_fd, int in_fd, off_t* offset, size_t count) {
            if (row.moment == Moment::kDuringTheCopy) {
                start_recording();
            }
            ssize_t sent = calls.sendfile(out_fd, in_fd, offset, std::min<size_t>(count, 32 * 1024));
            copied = std::max(copied, *offset);
            return sent;
        };
        // The flush waits until the recorder's open is through, which it
        // then is only if the walk let go of the file during the flush.
        bool opened_during_the_flush = false;
        file_calls().fsync = [&](int fd) {
            if (row.moment == Moment::kDuringTheFlush) {
                start_recording();
                opened_during_the_flush = eventually([&] { return recorder->opened(); });
            }
            return calls.fsync(fd);
        };
        file_calls().pread = [&](int fd, void* buffer, size_t count, off_t offset) {
            if (row.moment == Moment::kDuringTheCompare || row.moment == Moment::kDuringTheSetAsideCompare) {
                start_recording();
            }
            ssize_t read = calls.pread(fd, buffer, count, offset);
            compared = std::max(compared, offset + std::max<ssize_t>(read, 0));
            return read;
        };
        auto published = [&](const char* to) {
            return row.moment == Moment::kOnceTheCopyIsPublished && strcmp(to, "rec.mp4") == 0;
        };
        file_calls().linkat = [&](int from_fd, const char* from, int to_fd, const char* to, int flags) {
            int result = calls.linkat(from_fd, from, to_fd, to, flags);
            if (result == 0 && published(to)) {
                start_recording();
            }
            return result;
        };
        file_calls().renameat2 = [&](int from_fd, const char* from, int to_fd, const char* to, unsigned flags) {
            int result = calls.renameat2(from_fd, from, to_fd, to, flags);
            if (result == 0 && published(to)) {
                start_recording();
            }
            if (result == 0 && row.moment == Moment::kDuringTheSetAsideCompare && strcmp(from, "rec.mp4") == 0) {
                recorded = tree.media() + "Movies/" + to;
                const timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
                EXPECT_EQ(utimensat(to_fd, to, now, AT_SYMLINK_NOFOLLOW), 0);
            }
            return result;
        };
        travel_stats stats{};

        EXPECT_EQ(travel_path(tree.media().c_str(), tree.storage().c_str(), &stats, 0), 0);
        file_calls() = calls;
        ASSERT_TRUE(recorder);
        ASSERT_TRUE(recorder->finish());

        // Given up where the recorder came, not run to its end.
        if (row.moment == Moment::kDuringTheCopy) {
            EXPECT_LT(copied, st.st_size);
        } else if (row.moment == Moment::kDuringTheFlush) {
            EXPECT_TRUE(opened_during_the_flush);
        } else if (row.moment != Moment::kOnceTheCopyIsPublished) {
            EXPECT_LT(compared, st.st_size);
        }
        EXPECT_TRUE(MediaTree::read(source) == first + second);
        EXPECT_EQ(MediaTree::list(tree.media()), (std::vector<std::string>{"Movies", "Movies/rec.mp4"}));
        if (row.moment == Moment::kDuringTheCompare) {
            EXPECT_TRUE(MediaTree::read(tree.storage() + "Movies/rec.mp4") == first);
        } else {
            EXPECT_EQ(MediaTree::list(tree.storage()), std::vector<std::string>{"Movies"});
        }
        EXPECT_TRUE(log.contains(KLOG_ERROR_LEVEL,
                                 "<3>foldwalkd: " + source + " is open for writing, left for a later walk\n"));
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(stats.files, 0);
    }
}

// A moved file keeps its access and modification times, as `mv` does; also
// from media whose rename dates the file anew (FAT through FUSE), where
// setting the source aside is then no new save.
TEST_P(WalkOnStorage, MovedFileKeepsItsTimes)
{
    for (bool rename_dates : {false, true}) {
        SCOPED_TRACE(rename_dates ? "rename dates the file" : "rename keeps the date");
        MediaTree tree;
        KlogCapture log;
        const FileCalls calls = file_calls();
        if (rename_dates) {
            file_calls().renameat2 = [&](int from_fd, const char* from, int to_fd, const char* to, unsigned flags) {
                int result = calls.renameat2(from_fd, from, to_fd, to, flags);
                const timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
                if (result == 0 && utimensat(to_fd, to, now, AT_SYMLINK_NOFOLLOW) != 0) {
                    return -1;
                }
                return result;
            };
        }
        MediaTree::put(tree.media(), "DCIM/photo.jpg", "a picture of 2020");
        const timespec times[2] = {{1577923200, 250000000}, {1577836800, 500000000}};
        ASSERT_EQ(utimensat(AT_FDCWD, (tree.media() + "DCIM/photo.jpg").c_str(), times, 0), 0);
        travel_stats stats{};

        EXPECT_EQ(travel_path(tree.media().c_str(), tree.storage().c_str(), &stats, 0), 0);
        file_calls() = calls;

        struct stat st;
        ASSERT_EQ(stat((tree.storage() + "DCIM/photo.jpg").c_str(), &st), 0);
        EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
        EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec);
        EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
        EXPECT_EQ(MediaTree::list(tree.media()), std::vector<std::string>{});
        EXPECT_EQ(log.lines().size(), 0u);
    }
}

// Sets or clears the immutable flag of the file at path; false where the
// file system or the caller cannot.
bool set_immutable(const std::string& path, bool immutable)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
               (flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL,
                ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) {
        close(fd);
    }
    return set;
}

// A source whose folder or flags refuse its removal stays where it is with a
// line, is not counted as moved, and its copy is taken back out of storage:
// a later walk finds it as this one did.
TEST_P(WalkOnStorage, SourceThatCannotBeRemovedStaysAndItsCopyIsWithdrawn)
{
    enum class Refusal { kRenameRefused, kImmutable };
    for (Refusal refusal : {Refusal::kRenameRefused, Refusal::kImmutable}) {
        SCOPED_TRACE(refusal == Refusal::kImmutable ? "immutable" : "rename refused");
        MediaTree tree;
        KlogCapture log;
        const FileCalls calls = file_calls();
        const std::string source = tree.media() + "DCIM/photo.jpg";
        MediaTree::put(tree.media(), "DCIM/photo.jpg", std::string(8 * 1024, 'p'));
        MediaTree::put(tree.media(), "notes.txt", "notes");
        if (refusal == Refusal::kImmutable && !set_immutable(source, true)) {
            continue;
        }
        if (refusal == Refusal::kRenameRefused) {
            file_calls().renameat2 = [&](int from_fd, const char* from, int to_fd, const char* to, unsigned flags) {
                if (strcmp(from, "photo.jpg") == 0) {
                    errno = EPERM;
                    return -1;
                }
                return calls.renameat2(from_fd, from, to_fd, to, flags);
            };
        }
        travel_stats stats{};

        EXPECT_EQ(travel_path(tree.media().c_str(), tree.storage().c_str(), &stats, 0), 0);
        file_calls() = calls;
        set_immutable(source, false);

        EXPECT_TRUE(MediaTree::read(source) == std::string(8 * 1024, 'p'));
        EXPECT_EQ(MediaTree::list(tree.media()), (std::vector<std::string>{"DCIM", "DCIM/photo.jpg"}));
        EXPECT_EQ(MediaTree::list(tree.storage()), (std::vector<std::string>{"DCIM", "notes.txt"}));
        EXPECT_TRUE(log.contains(KLOG_ERROR_LEVEL, "<3>foldwalkd: failed to remove " + source + " (" +
                                                       std::to_string(EPERM) + "), kept\n"));
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(stats.files, 1);
        EXPECT_EQ(stats.kbytes, 0);
    }
}

// A walk given to a user, in a shared folder that user owns (and so may
// remove any file from): the other users' files cannot be given their own
// owners in storage, so they stay where they are, each with a line, rather
// than arrive as the walker's.
TEST_F(Walk, FilesWhoseOwnerCannotBeKeptStay)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the walk to an unprivileged user";
    }
    constexpr uid_t kUser = 1000;
    struct Row {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool moved;
    };
    const Row rows[] = {
        {"root's.txt", 0, 0, 0644, false},
        {"user's.txt", kUser, kNobody, 0640, false},  // readable to the walker through its group
        {"own.txt", kNobody, kNobody, 0600, true},
    };
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
    for (const Row& row : rows) {
        const std::string path = in_media(std::string("Shared/") + row.name);
        MediaTree::put(tree.media(), std::string("Shared/") + row.name, row.name);
        ASSERT_EQ(chown(path.c_str(), row.owner, row.group), 0);
        ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
    }
    ASSERT_EQ(chmod(in_media("Shared").c_str(), 01777), 0);
    for (const std::string& owned : {in_media(""), in_media("Shared"), tree.storage()}) {
        ASSERT_EQ(chown(owned.c_str(), kNobody, kNobody), 0) << owned;
    }

    ChildWalk walk = walk_in_child(tree, [] { return become_user(kNobody); });

    ASSERT_EQ(walk.exit_status, 0);
    std::vector<std::string> log;
    for (const Row& row : rows) {
        const std::string path = std::string("Shared/") + row.name;
        const std::string left = row.moved ? in_storage(path) : in_media(path);
        EXPECT_EQ(MediaTree::read(left), std::string(row.name));
        EXPECT_EQ(MediaTree::exists(row.moved ? in_media(path) : in_storage(path)), false) << path;
        struct stat st;
        ASSERT_EQ(stat(left.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, row.owner) << path;
        EXPECT_EQ(st.st_gid, row.group) << path;
        EXPECT_EQ(st.st_mode & 07777, row.mode) << path;
        if (!row.moved) {
            log.push_back("<3>foldwalkd: failed to keep the owner and mode of " + in_media(path) + " (" +
                          std::to_string(EPERM) + "), kept\n");
        }
    }
    std::sort(walk.log.begin(), walk.log.end());
    EXPECT_EQ(walk.log, log);
    EXPECT_EQ(walk.stats.files, 1);
    // The user's file is still the user's to read.
    EXPECT_EQ(run_in_child([&] {
                  return become_user(kUser) && MediaTree::read(in_media("Shared/user's.txt")) == "user's.txt" ? 0 : 1;
              }),
              0);
}

// A walk given to a user meets folders it cannot give their owner, group and
// mode (another user's, its own with a group it is not in): each stays where
// it is, with a line, rather than arrive as the walker's; its own folders
// move.
TEST_F(Walk, FoldersWhoseOwnerCannotBeKeptStay)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the walk to an unprivileged user";
    }
    constexpr uid_t kUser = 1000;
    constexpr uid_t kOtherUser = 1001;
    struct Row {
        const char* folder;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool moved;
    };
    const Row rows[] = {
        {"Music", kOtherUser, kOtherUser, 0755, false},
        {"Shared", kUser, 1015, 02770, false},
        {"DCIM", kUser, kUser, 0750, true},
    };
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
    for (const Row& row : rows) {
        const std::string file = std::string(row.folder) + "/file";
        MediaTree::put(tree.media(), file, row.folder);
        ASSERT_EQ(chown(in_media(file).c_str(), row.owner, row.group), 0);
        ASSERT_EQ(chown(in_media(row.folder).c_str(), row.owner, row.group), 0);
        ASSERT_EQ(chmod(in_media(row.folder).c_str(), row.mode), 0);
    }
    for (const std::string& owned : {in_media(""), tree.storage()}) {
        ASSERT_EQ(chown(owned.c_str(), kUser, kUser), 0) << owned;
    }

    ChildWalk walk = walk_in_child(tree, [] { return become_user(kUser); });

    ASSERT_EQ(walk.exit_status, 0);
    EXPECT_EQ(walk.result, EPERM);
    std::vector<std::string> log;
    for (const Row& row : rows) {
        const std::string file = std::string(row.folder) + "/file";
        EXPECT_EQ(MediaTree::read(row.moved ? in_storage(file) : in_media(file)), std::string(row.folder));
        EXPECT_EQ(MediaTree::exists(row.moved ? in_media(row.folder) : in_storage(row.folder)), false) << row.folder;
        struct stat st;
        ASSERT_EQ(stat((row.moved ? in_storage(row.folder) : in_media(row.folder)).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, row.owner) << row.folder;
        EXPECT_EQ(st.st_gid, row.group) << row.folder;
        EXPECT_EQ(st.st_mode & 07777, row.mode) << row.folder;
        if (!row.moved) {
            log.push_back("<3>foldwalkd: failed to keep the owner and mode of " + in_media(row.folder) + " (" +
                          std::to_string(EPERM) + "), kept\n");
        }
    }
    std::sort(walk.log.begin(), walk.log.end());
    EXPECT_EQ(walk.log, log);
    EXPECT_EQ(walk.storage, (std::vector<std::string>{"DCIM", "DCIM/file"}));
    EXPECT_EQ(walk.stats.files, 1);
    EXPECT_EQ(walk.stats.folders, 1);
}

// The id of an access control list's entry that names nobody.
constexpr uint32_t kNoId = static_cast<uint32_t>(ACL_UNDEFINED_ID);

// An access control list as the kernel keeps it in an attribute.
std::string acl_attribute(const std::vector<posix_acl_xattr_entry>& entries)
{
    const posix_acl_xattr_header header{POSIX_ACL_XATTR_VERSION};
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    for (const posix_acl_xattr_entry& entry : entries) {
        bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    }
    return bytes;
}

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

// The attribute of the file at path; nothing when it has none.
std::optional<std::string> attribute_of(const std::string& path, const char* attribute)
{
    char value[1024];
    ssize_t size = lgetxattr(path.c_str(), attribute, value, sizeof value);
    return size < 0 ? std::nullopt : std::optional(std::string(value, static_cast<size_t>(size)));
}

bool set_attribute(const std::string& path, const char* attribute, const std::string& value)
{
    return lsetxattr(path.c_str(), attribute, value.data(), value.size(), 0) == 0;
}

// Whether the user uid, whose only group is gid, can read the file at path.
bool readable_as(const std::string& path, uid_t uid, gid_t gid)
{
    return run_in_child([&] {
               return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 &&
                              MediaTree::read(path).has_value()
                          ? 0
                          : 1;
           }) == 0;
}

// A moved file or folder keeps its source's extended attributes, its access
// control lists among them, and so who may use it: here a file of uid 1000
// that uid 1001 may read and its own group may not. A file without a list
// gets none, whatever storage's folders would hand down.
TEST_P(WalkOnStorage, MovedFilesKeepTheirAccessControlListsAndAttributes)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to read as other users";
    }
    constexpr uid_t kUser = 1000;
    constexpr uid_t kReader = 1001;
    constexpr uid_t kGroupMember = 1002;  // when in the owner's group
    const std::string readable_by_one = acl_attribute({{ACL_USER_OBJ, ACL_READ | ACL_WRITE, kNoId},
                                                       {ACL_USER, ACL_READ, kReader},
                                                       {ACL_GROUP_OBJ, 0, kNoId},
                                                       {ACL_MASK, ACL_READ, kNoId},
                                                       {ACL_OTHER, 0, kNoId}});
    const std::string open_to_one = acl_attribute({{ACL_USER_OBJ, ACL_READ | ACL_WRITE | ACL_EXECUTE, kNoId},
                                                   {ACL_USER, ACL_READ | ACL_EXECUTE, kReader},
                                                   {ACL_GROUP_OBJ, 0, kNoId},
                                                   {ACL_MASK, ACL_READ | ACL_EXECUTE, kNoId},
                                                   {ACL_OTHER, 0, kNoId}});
    const std::string handed_down = acl_attribute({{ACL_USER_OBJ, ACL_READ | ACL_WRITE | ACL_EXECUTE, kNoId},
                                                   {ACL_USER, ACL_READ | ACL_WRITE | ACL_EXECUTE, kGroupMember},
                                                   {ACL_GROUP_OBJ, ACL_READ | ACL_EXECUTE, kNoId},
                                                   {ACL_MASK, ACL_READ | ACL_WRITE | ACL_EXECUTE, kNoId},
                                                   {ACL_OTHER, ACL_READ | ACL_EXECUTE, kNoId}});
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
    const char* const files[] = {"Shared/photo.jpg", "plain.txt"};
    for (const char* file : files) {
        MediaTree::put(tree.media(), file, file);
        ASSERT_EQ(chown(in_media(file).c_str(), kUser, kUser), 0);
        ASSERT_EQ(chmod(in_media(file).c_str(), 0640), 0);
    }
    ASSERT_EQ(chown(in_media("Shared").c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod(in_media("Shared").c_str(), 0750), 0);
    if (!set_attribute(in_media("Shared/photo.jpg"), kAccessAcl, readable_by_one)) {
        GTEST_SKIP() << "the test folder's file system keeps no access control lists";
    }
    ASSERT_TRUE(set_attribute(in_media("Shared/photo.jpg"), "user.comment", "taken at the lake"));
    ASSERT_TRUE(set_attribute(in_media("Shared"), kAccessAcl, open_to_one));
    ASSERT_TRUE(set_attribute(in_media("Shared"), kDefaultAcl, readable_by_one));
    // What storage's own folders hand down to what is made in them.
    ASSERT_TRUE(set_attribute(tree.storage(), kDefaultAcl, handed_down));
    struct Row {
        const char* path;
        std::vector<const char*> attributes;
        mode_t mode;
        bool readable_by_the_reader;
    };
    const std::vector<Row> rows = {
        {"Shared", {kAccessAcl, kDefaultAcl}, 0750, true},
        {"Shared/photo.jpg", {kAccessAcl, "user.comment"}, 0640, true},
        {"plain.txt", {}, 0640, false},
    };
    std::map<std::string, std::optional<std::string>> before;
    for (const Row& row : rows) {
        for (const char* attribute : {kAccessAcl, kDefaultAcl, "user.comment"}) {
            before[std::string(row.path) + " " + attribute] = attribute_of(in_media(row.path), attribute);
        }
    }

    EXPECT_EQ(travel(), 0);

    EXPECT_EQ(MediaTree::list(tree.media()), std::vector<std::string>{});
    EXPECT_EQ(log.lines().size(), 0u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string path = in_storage(row.path);
        for (const char* attribute : {kAccessAcl, kDefaultAcl, "user.comment"}) {
            EXPECT_EQ(attribute_of(path, attribute), before[std::string(row.path) + " " + attribute]) << attribute;
        }
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        EXPECT_EQ(st.st_uid, kUser);
    }
    struct Reader {
        const char* file;
        uid_t uid;
        gid_t gid;
        bool reads;
    };
    const Reader readers[] = {
        {"Shared/photo.jpg", kReader, kReader, true},
        {"Shared/photo.jpg", kGroupMember, kUser, false},
        {"plain.txt", kGroupMember, kGroupMember, false},
        {"plain.txt", kGroupMember, kUser, true},
    };
    for (const Reader& reader : readers) {
        EXPECT_EQ(readable_as(in_storage(reader.file), reader.uid, reader.gid), reader.reads)
            << reader.file << " as " << reader.uid << ":" << reader.gid;
    }
}

// Storage that keeps owners but no access control lists: a file or folder
// with a list stays where it is, with a line, rather than arrive open to
// more users; the rest moves.
TEST_P(WalkOnStorage, FilesWhoseAccessControlListIsRefusedStay)
{
    const std::string owner_only = acl_attribute({{ACL_USER_OBJ, ACL_READ | ACL_WRITE | ACL_EXECUTE, kNoId},
                                                  {ACL_USER, ACL_READ, 65534},
                                                  {ACL_GROUP_OBJ, 0, kNoId},
                                                  {ACL_MASK, 0, kNoId},
                                                  {ACL_OTHER, 0, kNoId}});
    MediaTree::put(tree.media(), "Private/photo.jpg", "private");
    MediaTree::put(tree.media(), "Listed/photo.jpg", "listed");
    MediaTree::put(tree.media(), "plain.txt", "plain");
    if (!set_attribute(in_media("Listed/photo.jpg"), kAccessAcl, owner_only)) {
        GTEST_SKIP() << "the test folder's file system keeps no access control lists";
    }
    ASSERT_TRUE(set_attribute(in_media("Private"), kDefaultAcl, owner_only));
    auto refuses_lists = [](const char* attribute) {
        errno = EOPNOTSUPP;
        return strncmp(attribute, "system.posix_acl_", 17) == 0;
    };
    file_calls().fsetxattr = [=, calls = file_calls()](int fd, const char* attribute, const void* value, size_t size,
                                                       int flags) {
        return refuses_lists(attribute) ? -1 : calls.fsetxattr(fd, attribute, value, size, flags);
    };
    file_calls().fremovexattr = [=, calls = file_calls()](int fd, const char* attribute) {
        return refuses_lists(attribute) ? -1 : calls.fremovexattr(fd, attribute);
    };

    EXPECT_EQ(travel(), EOPNOTSUPP);

    EXPECT_EQ(MediaTree::list(tree.storage()), (std::vector<std::string>{"Listed", "plain.txt"}));
    EXPECT_EQ(MediaTree::list(tree.media()),
              (std::vector<std::string>{"Listed", "Listed/photo.jpg", "Private", "Private/photo.jpg"}));
    for (const char* path : {"Listed/photo.jpg", "Private"}) {
        EXPECT_TRUE(logged_error("failed to keep the extended attributes of " + in_media(path) + " (" +
                                 std::to_string(EOPNOTSUPP) + "), kept"))
            << path;
    }
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(stats.files, 1);
    expect_no_temporary_left();
}

// Storage that keeps no owners (FAT and exFAT, as the kernel mounts them)
// gives every file the mount's owner and refuses any other with EPERM, even
// to root: a copy there takes what storage gives, as through FUSE. The same
// refusal from any other file system, or from one the walk cannot tell, still
// gives the copy up.
TEST_F(Walk, OnlyStorageThatKeepsNoOwnersMayRefuseThem)
{
    constexpr __fsword_t kUnknownFileSystem = 0;  // fstatfs fails
    enum class Refused { kOwner, kMode };
    struct Row {
        const char* name;
        Refused refused;
        int error;
        __fsword_t file_system;
        bool moved;
    };
    const Row rows[] = {
        {"fat-owner.jpg", Refused::kOwner, EPERM, MSDOS_SUPER_MAGIC, true},
        {"fat-mode.jpg", Refused::kMode, EPERM, MSDOS_SUPER_MAGIC, true},
        {"exfat-owner.jpg", Refused::kOwner, EPERM, EXFAT_SUPER_MAGIC, true},
        {"fat-denied.jpg", Refused::kOwner, EACCES, MSDOS_SUPER_MAGIC, false},
        {"ext4-owner.jpg", Refused::kOwner, EPERM, EXT4_SUPER_MAGIC, false},
        {"tmpfs-mode.jpg", Refused::kMode, EPERM, TMPFS_MAGIC, false},
        {"fuse-owner.jpg", Refused::kOwner, EPERM, FUSE_SUPER_MAGIC, false},
        {"unknown-owner.jpg", Refused::kOwner, EPERM, kUnknownFileSystem, false},
    };
    for (const Row& row : rows) {
        auto refuse = [error = row.error](auto&&...) {
            errno = error;
            return -1;
        };
        if (row.refused == Refused::kOwner) {
            file_calls().fchown = refuse;
        } else {
            file_calls().fchmod = refuse;
        }
        file_calls().fstatfs = [type = row.file_system](int, struct statfs* file_system) {
            if (type == kUnknownFileSystem) {
                errno = EIO;
                return -1;
            }
            *file_system = {};
            file_system->f_type = type;
            return 0;
        };
        const std::string path = std::string("DCIM/") + row.name;
        MediaTree::put(tree.media(), path, row.name);
        const size_t lines_before = log.lines().size();

        EXPECT_EQ(travel(), 0) << row.name;

        EXPECT_EQ(MediaTree::read(row.moved ? in_storage(path) : in_media(path)), std::string(row.name)) << row.name;
        EXPECT_FALSE(MediaTree::exists(row.moved ? in_media(path) : in_storage(path))) << row.name;
        std::vector<std::string> lines;
        for (size_t i = lines_before; i < log.lines().size(); ++i) {
            lines.push_back(log.lines()[i].text);
        }
        std::vector<std::string> expected;
        if (!row.moved) {
            expected.push_back("<3>foldwalkd: failed to keep the owner and mode of " + in_media(path) + " (" +
                               std::to_string(row.error) + "), kept\n");
        }
        EXPECT_EQ(lines, expected) << row.name;
        expect_no_temporary_left();
        // A source that stayed would be tried again by the next row's walk.
        unlink(in_media(path).c_str());
        unlink(in_storage(path).c_str());
        file_calls() = real_file_calls();
    }
}

// FAT as the kernel mounts it keeps no attributes, yet takes the owner and
// mode it gives every file: a file with attributes moves there, and one it
// already holds with the same bytes stands for it.
TEST_F(Walk, AttributesAreNoPartOfWhatFatStorageKeeps)
{
    file_calls().fstatfs = [](int, struct statfs* file_system) {
        *file_system = {};
        file_system->f_type = MSDOS_SUPER_MAGIC;
        return 0;
    };
    file_calls().fsetxattr = [calls = file_calls()](int fd, const char* attribute, const void* value, size_t size,
                                                    int flags) {
        if (strncmp(attribute, "user.foldwalkd.", 15) == 0) {
            return calls.fsetxattr(fd, attribute, value, size, flags);
        }
        errno = EOPNOTSUPP;
        return -1;
    };
    for (const char* name : {"new.jpg", "stored.jpg"}) {
        MediaTree::put(tree.media(), name, name);
        ASSERT_EQ(setxattr(in_media(name).c_str(), "user.comment", "c", 1, 0), 0) << name;
    }
    MediaTree::put(tree.storage(), "stored.jpg", "stored.jpg");

    EXPECT_EQ(travel(), 0);

    EXPECT_EQ(MediaTree::list(tree.storage()), (std::vector<std::string>{"new.jpg", "stored.jpg"}));
    EXPECT_EQ(MediaTree::list(tree.media()), std::vector<std::string>{});
    EXPECT_EQ(log.lines().size(), 0u);
    EXPECT_EQ(stats.files, 2);
}

// A root walk reuses a folder storage already holds as it is: it may be
// another user's, private, and the walk hands it to nobody else. A folder
// the walk makes takes the owner and mode of the folder it comes from.
TEST_F(Walk, StorageFoldersKeepTheirOwnersAndModes)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give folders other owners";
    }
    constexpr uid_t kUser = 1000;
    MediaTree::put(tree.storage(), "DCIM/private.jpg", "the user's own");
    ASSERT_EQ(chown(in_storage("DCIM").c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod(in_storage("DCIM").c_str(), 0700), 0);
    MediaTree::put(tree.media(), "DCIM/photo.jpg", "photo");
    MediaTree::put(tree.media(), "Music/song.mp3", "song");
    for (const char* folder : {"DCIM", "Music"}) {
        ASSERT_EQ(chown(in_media(folder).c_str(), kNobody, kNobody), 0) << folder;
    }
    ASSERT_EQ(chmod(in_media("DCIM").c_str(), 0777), 0);
    // Modes a folder is not made with, whatever the umask.
    ASSERT_EQ(chmod(in_media("Music").c_str(), 02770), 0);

    EXPECT_EQ(travel(), 0);

    struct Row {
        const char* folder;
        uid_t owner;
        mode_t mode;
    };
    const Row rows[] = {{"DCIM", kUser, 0700}, {"Music", kNobody, 02770}};
    for (const Row& row : rows) {
        struct stat st;
        ASSERT_EQ(stat(in_storage(row.folder).c_str(), &st), 0) << row.folder;
        EXPECT_EQ(st.st_uid, row.owner) << row.folder;
        EXPECT_EQ(st.st_gid, row.owner) << row.folder;
        EXPECT_EQ(st.st_mode & 07777, row.mode) << row.folder;
    }
    EXPECT_EQ(MediaTree::read(in_storage("DCIM/photo.jpg")), "photo");
    EXPECT_EQ(MediaTree::read(in_storage("DCIM/private.jpg")), "the user's own");
    EXPECT_EQ(MediaTree::read(in_storage("Music/song.mp3")), "song");
    EXPECT_EQ(stats.files, 2);
}

// Where no lease can be taken (a file of another owner, a file system
// without leases) the walk cannot tell a writer is there, and moves the file
// as before.
TEST_P(WalkOnStorage, WithoutLeasesFilesStillMove)
{
    for (int refusal : {EACCES, EINVAL}) {
        file_calls().fcntl_lease = [refusal](int, int, int) {
            errno = refusal;
            return -1;
        };
        MediaTree::put(tree.media(), "DCIM/photo.jpg", "picture");

        EXPECT_EQ(travel(), 0);

        EXPECT_EQ(MediaTree::read(in_storage("DCIM/photo.jpg")), "picture") << refusal;
        EXPECT_EQ(MediaTree::list(tree.media()), std::vector<std::string>{}) << refusal;
        ASSERT_EQ(unlink(in_storage("DCIM/photo.jpg").c_str()), 0);
    }
    EXPECT_EQ(log.lines().size(), 0u);
}

// The name the walk gives a named temporary copy of the source with inode
// ino, and the one it gave its temporaries before.
std::string temporary_name_for(ino_t ino)
{
    char name[64];
    snprintf(name, sizeof name, ".foldwalkd-%llx-0", static_cast<unsigned long long>(ino));
    return name;
}
std::string earlier_temporary_name() { return ".foldwalkd-" + std::to_string(getpid()) + "-0"; }

TEST_P(WalkOnStorage, SourcesNamedLikeTemporariesAreMovedWhole)
{
    // The first file the walk meets.
    MediaTree::put(tree.media(), "Notes/" + earlier_temporary_name(), "named like an earlier temporary");
    MediaTree::put(tree.media(), "Docs/own", "named like its own temporary");
    struct stat own;
    ASSERT_EQ(stat(in_media("Docs/own").c_str(), &own), 0);
    const std::string own_name = temporary_name_for(own.st_ino);
    ASSERT_EQ(rename(in_media("Docs/own").c_str(), in_media("Docs/" + own_name).c_str()), 0);
    // Storage already holds a file of the name this walk would give a
    // temporary copy of the next source; it is no part of it, so it stays.
    MediaTree::put(tree.media(), "Docs/next", "the next source");
    struct stat next;
    ASSERT_EQ(stat(in_media("Docs/next").c_str(), &next), 0);
    const std::string next_name = temporary_name_for(next.st_ino);
    MediaTree::put(tree.storage(), "Docs/" + next_name, "a user's file");

    EXPECT_EQ(travel(), 0);

    EXPECT_EQ(MediaTree::list(in_storage("Notes")), std::vector<std::string>{earlier_temporary_name()});
    EXPECT_EQ(MediaTree::read(in_storage("Notes/" + earlier_temporary_name())), "named like an earlier temporary");
    EXPECT_EQ(MediaTree::read(in_storage("Docs/" + own_name)), "named like its own temporary");
    EXPECT_EQ(MediaTree::read(in_storage("Docs/next")), "the next source");
    EXPECT_EQ(MediaTree::read(in_storage("Docs/" + next_name)), "a user's file");
    std::vector<std::string> docs{own_name, next_name, "next"};
    std::sort(docs.begin(), docs.end());
    EXPECT_EQ(MediaTree::list(in_storage("Docs")), docs);
    EXPECT_EQ(MediaTree::list(tree.media()), (std::vector<std::string>{}));
    EXPECT_EQ(stats.files, 3);
}

// A user's files named like the walk's set-asides: one beside the file it is
// named after (and holding the same bytes), one whose namesake storage
// already holds. The walk made neither, so both are moved, each with a line.
TEST_P(WalkOnStorage, FilesNamedLikeSetAsidesAreMovedAsTheUsers)
{
    MediaTree::put(tree.media(), "b.txt", "same bytes");
    MediaTree::put(tree.media(), ".foldwalkd-removing-b.txt", "same bytes");
    MediaTree::put(tree.media(), ".foldwalkd-removing-c.txt", "c's bytes");
    MediaTree::put(tree.storage(), "c.txt", "c's bytes");

    EXPECT_EQ(travel(), 0);

    EXPECT_EQ(MediaTree::list(tree.storage()),
              (std::vector<std::string>{".foldwalkd-removing-b.txt", ".foldwalkd-removing-c.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(MediaTree::read(in_storage(".foldwalkd-removing-b.txt")), "same bytes");
    EXPECT_EQ(MediaTree::read(in_storage(".foldwalkd-removing-c.txt")), "c's bytes");
    EXPECT_EQ(MediaTree::read(in_storage("b.txt")), "same bytes");
    EXPECT_EQ(MediaTree::list(tree.media()), (std::vector<std::string>{}));
    for (const char* name : {".foldwalkd-removing-b.txt", ".foldwalkd-removing-c.txt"}) {
        EXPECT_TRUE(logged_error(in_media(name) + " is named like the walk's own files but is not one, moved")) << name;
    }
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(stats.files, 3);
}

// A storage file under the name a named temporary copy of the source would
// take, holding the source's first bytes as a copy cut short would, but made
// by no walk: kept. Where copies are unnamed the walk never looks at it.
TEST_P(WalkOnStorage, FilesNamedLikeTemporariesAreKeptInStorage)
{
    const std::string photo(64 * 1024, 'p');
    MediaTree::put(tree.media(), "DCIM/photo.jpg", photo);
    struct stat source;
    ASSERT_EQ(stat(in_media("DCIM/photo.jpg").c_str(), &source), 0);
    const std::string users = "DCIM/" + temporary_name_for(source.st_ino);
    MediaTree::put(tree.storage(), users, photo.substr(0, 1000));

    EXPECT_EQ(travel(), 0);

    EXPECT_EQ(MediaTree::read(in_storage(users)), photo.substr(0, 1000));
    EXPECT_EQ(MediaTree::read(in_storage("DCIM/photo.jpg")), photo);
    EXPECT_EQ(MediaTree::list(tree.storage()), (std::vector<std::string>{"DCIM", users, "DCIM/photo.jpg"}));
    EXPECT_EQ(MediaTree::list(tree.media()), (std::vector<std::string>{}));
    EXPECT_EQ(logged_error(in_storage(users) + " is named like the walk's own files but is not one, kept"),
              GetParam() == Storage::kNoHardLinks);
}

// The moments of one file's move at which a walk is killed, in order.
enum class KillPoint { kTemporaryRecorded, kMidCopy, kPublished, kSourceMarked, kSourceSetAside };
constexpr KillPoint kKillPoints[] = {KillPoint::kTemporaryRecorded, KillPoint::kMidCopy, KillPoint::kPublished,
                                     KillPoint::kSourceMarked, KillPoint::kSourceSetAside};

std::string name_of(KillPoint point)
{
    switch (point) {
    case KillPoint::kTemporaryRecorded:
        return "temporary recorded";
    case KillPoint::kMidCopy:
        return "mid-copy";
    case KillPoint::kPublished:
        return "published";
    case KillPoint::kSourceMarked:
        return "source marked";
    case KillPoint::kSourceSetAside:
        return "source set aside";
    }
    return "";
}

// Whether the call is on a folder.
bool is_folder(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets this (child) process's calls so that the walk calls stop at point of
// the move of the file name, which it copies half at a time (size bytes).
void stop_at(KillPoint point, const std::string& name, size_t size, const std::function<void()>& stop)
{
    const FileCalls calls = file_calls();
    file_calls().fsetxattr = [=](int fd, const char* attribute, const void* value, size_t value_size, int flags) {
        int result = calls.fsetxattr(fd, attribute, value, value_size, flags);
        // The mark a source gets before it is set aside holds its name; the
        // record of its temporary copy holds the copy's. Its folder's record
        // of a temporary folder is no step of the file's.
        bool marks_source = std::string(static_cast<const char*>(value), value_size) == name;
        if (result == 0 && !is_folder(fd) &&
            point == (marks_source ? KillPoint::kSourceMarked : KillPoint::kTemporaryRecorded)) {
            stop();
        }
        return result;
    };
    file_calls().sendfile = [=](int out_fd, int in_fd, off_t* offset, size_t count) {
        ssize_t sent = calls.sendfile(out_fd, in_fd, offset, std::min(count, size / 2));
        if (point == KillPoint::kMidCopy) {
            stop();
        }
        return sent;
    };
    file_calls().linkat = [=](int from_fd, const char* from, int to_fd, const char* to, int flags) {
        int result = calls.linkat(from_fd, from, to_fd, to, flags);
        if (result == 0 && point == KillPoint::kPublished && to == name) {
            stop();
        }
        return result;
    };
    file_calls().renameat2 = [=](int from_fd, const char* from, int to_fd, const char* to, unsigned flags) {
        int result = calls.renameat2(from_fd, from, to_fd, to, flags);
        bool published = point == KillPoint::kPublished && to == name;
        bool set_aside = point == KillPoint::kSourceSetAside && from == name;
        if (result == 0 && (published || set_aside)) {
            stop();
        }
        return result;
    };
}

// Walks tree in a child whose calls arm() sets to call stop at a chosen
// moment, and kills it there. False when the walk ended without stopping.
bool walk_killed(const MediaTree& tree, const std::function<void(const std::function<void()>& stop)>& arm)
{
    int stopped[2];
    if (pipe(stopped) != 0) {
        return false;
    }
    // The child says where it stopped, and waits to be killed.
    pid_t walker = start_child([&] {
        close(stopped[0]);
        arm([&] {
            if (write(stopped[1], "s", 1) == 1) {
                pause();
            }
        });
        travel_stats stats{};
        travel_path(tree.media().c_str(), tree.storage().c_str(), &stats, 0);
        return 1;
    });
    close(stopped[1]);
    char said = 0;
    bool reached = walker > 0 && read(stopped[0], &said, 1) == 1;
    close(stopped[0]);
    if (walker > 0) {
        kill(walker, SIGKILL);
        wait_child(walker);
    }
    return reached;
}

// Walks tree in a child that stop_at stops at point, and kills it there.
// False when the walk ended without reaching point.
bool walk_killed_at(const MediaTree& tree, KillPoint point, const std::string& name, size_t size)
{
    return walk_killed(tree, [&](const std::function<void()>& stop) { stop_at(point, name, size, stop); });
}

// Too long to be set aside under its own name after the walk's prefix.
const std::string kLongName = std::string(240, 'l') + ".mp4";

// A walk killed at each moment of a file's move, then run again. A long name
// is set aside under the fallback name, which does not carry it.
TEST_P(WalkOnStorage, WalkKilledMidMoveLeavesNothingBehindOnceRunAgain)
{
    const std::string video(1024 * 1024, 'v');
    struct Row {
        KillPoint point;
        std::string name;
    };
    std::vector<Row> rows;
    for (KillPoint point : kKillPoints) {
        // Unnamed copies need no record.
        if (point != KillPoint::kTemporaryRecorded || GetParam() == Storage::kNoHardLinks) {
            rows.push_back({point, "clip.mp4"});
        }
    }
    rows.push_back({KillPoint::kSourceMarked, kLongName});
    rows.push_back({KillPoint::kSourceSetAside, kLongName});
    for (const Row& row : rows) {
        SCOPED_TRACE(name_of(row.point) + (row.name == kLongName ? ", long name" : ""));
        MediaTree tree;
        MediaTree::put(tree.media(), "Movies/" + row.name, video);
        struct stat clip;
        ASSERT_EQ(stat((tree.media() + "Movies/" + row.name).c_str(), &clip), 0);

        ASSERT_TRUE(walk_killed_at(tree, row.point, row.name, video.size()));

        // Nothing under the final name but the whole copy; a named partial
        // copy only where no unnamed one could be made.
        std::vector<std::string> left{"Movies"};
        if (row.point >= KillPoint::kPublished) {
            left.push_back("Movies/" + row.name);
            EXPECT_EQ(MediaTree::read(tree.storage() + "Movies/" + row.name), video);
        } else if (row.point == KillPoint::kMidCopy && GetParam() == Storage::kNoHardLinks) {
            left.push_back("Movies/" + temporary_name_for(clip.st_ino));
        }
        EXPECT_EQ(MediaTree::list(tree.storage()), left);
        if (row.point == KillPoint::kSourceSetAside) {
            std::vector<std::string> media = MediaTree::list(tree.media());
            ASSERT_EQ(media.size(), 2u);
            EXPECT_EQ(media[1].rfind("Movies/.foldwalkd-removing-", 0), 0u) << media[1];
            if (row.name == "clip.mp4") {
                EXPECT_EQ(media[1], "Movies/.foldwalkd-removing-clip.mp4");
            }
        }
        travel_stats stats{};

        EXPECT_EQ(travel_path(tree.media().c_str(), tree.storage().c_str(), &stats, 0), 0);

        EXPECT_EQ(MediaTree::read(tree.storage() + "Movies/" + row.name), video);
        EXPECT_EQ(MediaTree::list(tree.storage()), (std::vector<std::string>{"Movies", "Movies/" + row.name}));
        EXPECT_EQ(MediaTree::list(tree.media()), (std::vector<std::string>{}));
    }
}

// A walk killed at each step of making a storage folder, then run again:
// the folder that later walks find under its name has its source's owner,
// group and mode, and nothing of the killed walk is left.
TEST_P(WalkOnStorage, WalkKilledWhileMakingAFolderLeavesItRightOnceRunAgain)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give folders other owners";
    }
    constexpr uid_t kUser = 1000;
    constexpr gid_t kShared = 1015;
    enum class Step { kRecorded, kMade, kOwnerGiven, kAttributeGiven, kModeGiven, kPublished };
    struct Row {
        Step step;
        const char* name;
    };
    const Row rows[] = {
        {Step::kRecorded, "recorded on its source"},
        {Step::kMade, "made"},
        {Step::kOwnerGiven, "owner given"},
        {Step::kAttributeGiven, "attribute given"},
        {Step::kModeGiven, "mode given"},
        {Step::kPublished, "published"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MediaTree tree;
        ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
        MediaTree::put(tree.media(), "DCIM/a.jpg", "the user's photo");
        ASSERT_EQ(chown((tree.media() + "DCIM/a.jpg").c_str(), kUser, kUser), 0);
        ASSERT_EQ(chown((tree.media() + "DCIM").c_str(), kUser, kShared), 0);
        ASSERT_EQ(chmod((tree.media() + "DCIM").c_str(), 02770), 0);
        ASSERT_EQ(setxattr((tree.media() + "DCIM").c_str(), "user.comment", "c", 1, 0), 0);

        ASSERT_TRUE(walk_killed(tree, [&](const std::function<void()>& stop) {
            const FileCalls calls = file_calls();
            // The folder's steps only, not its file's.
            auto stop_after = [=](int result, Step step, bool of_the_folder) {
                if (result == 0 && step == row.step && of_the_folder) {
                    stop();
                }
                return result;
            };
            file_calls().mkdirat = [=](int folder_fd, const char* name, mode_t mode) {
                return stop_after(calls.mkdirat(folder_fd, name, mode), Step::kMade, true);
            };
            file_calls().fchown = [=](int fd, uid_t owner, gid_t group) {
                return stop_after(calls.fchown(fd, owner, group), Step::kOwnerGiven, is_folder(fd));
            };
            file_calls().fchmod = [=](int fd, mode_t mode) {
                return stop_after(calls.fchmod(fd, mode), Step::kModeGiven, is_folder(fd));
            };
            file_calls().fsetxattr = [=](int fd, const char* attribute, const void* value, size_t size, int flags) {
                const bool recorded = strncmp(attribute, "user.foldwalkd.", 15) == 0;
                return stop_after(calls.fsetxattr(fd, attribute, value, size, flags),
                                  recorded ? Step::kRecorded : Step::kAttributeGiven, is_folder(fd));
            };
            file_calls().renameat2 = [=](int from_fd, const char* from, int to_fd, const char* to, unsigned flags) {
                return stop_after(calls.renameat2(from_fd, from, to_fd, to, flags), Step::kPublished,
                                  strcmp(to, "DCIM") == 0);
            };
        }));
        KlogCapture log;
        travel_stats stats{};

        EXPECT_EQ(travel_path(tree.media().c_str(), tree.storage().c_str(), &stats, 0), 0);

        struct stat folder;
        ASSERT_EQ(stat((tree.storage() + "DCIM").c_str(), &folder), 0);
        EXPECT_EQ(folder.st_uid, kUser);
        EXPECT_EQ(folder.st_gid, kShared);
        EXPECT_EQ(folder.st_mode & 07777, 02770u);
        EXPECT_EQ(attribute_of(tree.storage() + "DCIM", "user.comment"), "c");
        EXPECT_EQ(MediaTree::list(tree.storage()), (std::vector<std::string>{"DCIM", "DCIM/a.jpg"}));
        EXPECT_EQ(MediaTree::list(tree.media()), std::vector<std::string>{});
        EXPECT_EQ(run_in_child([&] {
                      return become_user(kUser) && MediaTree::read(tree.storage() + "DCIM/a.jpg") == "the user's photo"
                                 ? 0
                                 : 1;
                  }),
                  0);
        EXPECT_EQ(log.lines().size(), 0u);
    }
}

// Another walk makes a folder under the name this one is making it for:
// this one's is removed again and the other's used as it is, as a folder
// that was there before.
TEST_P(WalkOnStorage, FolderMadeMeanwhileUnderItsNameIsUsedAsItIs)
{
    MediaTree::put(tree.media(), "DCIM/photo.jpg", "photo");
    ASSERT_EQ(chmod(in_media("DCIM").c_str(), 0755), 0);
    file_calls().mkdirat = [&, calls = file_calls()](int folder_fd, const char* name, mode_t mode) {
        int result = calls.mkdirat(folder_fd, name, mode);
        if (result == 0 && !MediaTree::exists(in_storage("DCIM"))) {
            EXPECT_EQ(mkdir(in_storage("DCIM").c_str(), 0750), 0);
        }
        return result;
    };

    EXPECT_EQ(travel(), 0);

    struct stat folder;
    ASSERT_EQ(stat(in_storage("DCIM").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0750u);
    EXPECT_EQ(MediaTree::read(in_storage("DCIM/photo.jpg")), "photo");
    EXPECT_EQ(MediaTree::list(tree.storage()), (std::vector<std::string>{"DCIM", "DCIM/photo.jpg"}));
    EXPECT_EQ(MediaTree::list(tree.media()), std::vector<std::string>{});
    EXPECT_EQ(log.lines().size(), 0u);
}

// A walk killed once it set a source aside, after which the copy in storage
// was removed or changed: the set-aside goes back under its own name and is
// moved from there like any other file.
TEST_P(WalkOnStorage, SetAsideOfAKilledWalkGoesBackUnderItsName)
{
    const std::string video(64 * 1024, 'v');
    struct Row {
        std::string name;
        bool copy_removed;  // else changed
    };
    const Row rows[] = {{"clip.mp4", true}, {"clip.mp4", false}, {kLongName, true}, {kLongName, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name == kLongName ? "long name" : row.name) +
                     (row.copy_removed ? ", copy removed" : ", copy changed"));
        MediaTree tree;
        KlogCapture log;
        const std::string source = tree.media() + "Movies/" + row.name;
        const std::string copy = tree.storage() + "Movies/" + row.name;
        MediaTree::put(tree.media(), "Movies/" + row.name, video);
        ASSERT_TRUE(walk_killed_at(tree, KillPoint::kSourceSetAside, row.name, video.size()));
        if (row.copy_removed) {
            ASSERT_EQ(unlink(copy.c_str()), 0);
        } else {
            MediaTree::put(tree.storage(), "Movies/" + row.name, "the user's edit");
        }
        travel_stats stats{};

        EXPECT_EQ(travel_path(tree.media().c_str(), tree.storage().c_str(), &stats, 0), 0);

        EXPECT_EQ(MediaTree::list(tree.storage()), (std::vector<std::string>{"Movies", "Movies/" + row.name}));
        if (row.copy_removed) {
            EXPECT_EQ(MediaTree::read(copy), video);
            EXPECT_EQ(MediaTree::list(tree.media()), (std::vector<std::string>{}));
            EXPECT_EQ(log.lines().size(), 0u);
        } else {
            EXPECT_EQ(MediaTree::read(copy), "the user's edit");
            EXPECT_EQ(MediaTree::read(source), video);
            EXPECT_EQ(MediaTree::list(tree.media()), (std::vector<std::string>{"Movies", "Movies/" + row.name}));
            EXPECT_TRUE(log.contains(KLOG_ERROR_LEVEL,
                                     "<3>foldwalkd: " + copy + " already exists and differs, " + source + " kept\n"));
        }
    }
}

// A walk killed once it set a source aside, after which an app opened the
// set-aside for writing: the next walk does not remove it, but puts it back
// under its name and leaves it for a later walk, with all that was written.
TEST_P(WalkOnStorage, SetAsideOfAKilledWalkBeingWrittenStays)
{
    const std::string video(64 * 1024, 'v');
    const std::string more(8 * 1024, 'm');
    MediaTree::put(tree.media(), "Movies/clip.mp4", video);
    ASSERT_TRUE(walk_killed_at(tree, KillPoint::kSourceSetAside, "clip.mp4", video.size()));
    Recorder recorder(in_media("Movies/.foldwalkd-removing-clip.mp4"), more);
    ASSERT_TRUE(eventually([&] { return recorder.opened(); }));

    EXPECT_EQ(travel(), 0);
    ASSERT_TRUE(recorder.finish());

    EXPECT_TRUE(MediaTree::read(in_media("Movies/clip.mp4")) == video + more);
    EXPECT_EQ(MediaTree::list(tree.media()), (std::vector<std::string>{"Movies", "Movies/clip.mp4"}));
    EXPECT_TRUE(logged_error(in_media("Movies/clip.mp4") + " is open for writing, left for a later walk"));
    EXPECT_EQ(log.lines().size(), 1u);
}

// Where the source's file system keeps no attributes, nothing proves a file
// the walk's: files still move, and the set-aside a killed walk left is the
// user's as far as the next walk can tell, moved with a line, never removed.
TEST_P(WalkOnStorage, WithoutAttributesASetAsideIsMovedAsTheUsers)
{
    file_calls().fsetxattr = [](int, const char*, const void*, size_t, int) {
        errno = EOPNOTSUPP;
        return -1;
    };
    const std::string video(64 * 1024, 'v');
    MediaTree::put(tree.media(), "Movies/clip.mp4", video);
    MediaTree::put(tree.media(), "notes.txt", "notes");
    ASSERT_TRUE(walk_killed_at(tree, KillPoint::kSourceSetAside, "clip.mp4", video.size()));

    EXPECT_EQ(travel(), 0);

    const std::vector<std::string> stored{"Movies", "Movies/.foldwalkd-removing-clip.mp4", "Movies/clip.mp4",
                                          "notes.txt"};
    EXPECT_EQ(MediaTree::list(tree.storage()), stored);
    EXPECT_EQ(MediaTree::read(in_storage("Movies/.foldwalkd-removing-clip.mp4")), video);
    EXPECT_EQ(MediaTree::read(in_storage("Movies/clip.mp4")), video);
    EXPECT_EQ(MediaTree::read(in_storage("notes.txt")), "notes");
    EXPECT_EQ(MediaTree::list(tree.media()), (std::vector<std::string>{}));
    EXPECT_TRUE(logged_error(in_media("Movies/.foldwalkd-removing-clip.mp4") +
                             " is named like the walk's own files but is not one, moved"));
    EXPECT_EQ(log.lines().size(), 1u);
}

// Runs a program to its end with its output dropped; whether it succeeded.
bool run_quietly(const std::vector<const char*>& argv)
{
    pid_t pid = start_child([&] {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<const char*> args = argv;
        args.push_back(nullptr);
        execvp(args[0], const_cast<char* const*>(args.data()));
        return 127;
    });
    return wait_child(pid) == 0;
}

// In a child inside its own mount namespace: a fresh FAT image mounted over
// folder through FUSE, served by a process that dies with the child. The
// server's process id, or -1.
pid_t mount_fat_over(const std::string& folder, const std::string& image)
{
    int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool sized = fd >= 0 && ftruncate(fd, 16 << 20) == 0;
    if (fd >= 0) {
        close(fd);
    }
    if (!sized || !run_quietly({"mkfs.vfat", image.c_str()})) {
        return -1;
    }
    pid_t walker = getpid();
    pid_t server = start_child([&] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != walker) {
            return 1;
        }
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("fusefat", "fusefat", "-f", "-o", "rw+", image.c_str(), folder.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    constexpr long kFuseMagic = 0x65735546;
    for (int wait = 0; server > 0 && wait < 100; ++wait) {
        struct statfs fs;
        if (statfs(folder.c_str(), &fs) == 0 && fs.f_type == kFuseMagic) {
            return server;
        }
        if (waitpid(server, nullptr, WNOHANG) != 0) {
            return -1;
        }
        usleep(50 * 1000);
    }
    if (server > 0) {
        kill(server, SIGKILL);
        wait_child(server);
    }
    return -1;
}

// Walks tree in a child where folder (its storage or its media folder) is a
// fresh FAT image mounted through FUSE, after prepare() returned true there
// with the image mounted.
ChildWalk walk_with_fat_at(const MediaTree& tree, const std::string& folder, const std::function<bool()>& prepare)
{
    const std::string image = tree.root() + "/fat.img";
    pid_t server = -1;
    auto unmount = [&] {
        umount2(folder.c_str(), MNT_DETACH);
        kill(server, SIGKILL);
        wait_child(server);
    };
    return walk_in_child(tree, [&] {
        return enter_private_mount_namespace() && (server = mount_fat_over(folder, image)) > 0 && prepare();
    }, unmount);
}

// Walks tree in a child whose storage is FAT.
ChildWalk walk_onto_fat(const MediaTree& tree, const std::function<bool()>& prepare)
{
    return walk_with_fat_at(tree, tree.storage(), prepare);
}

constexpr char kNoFatHere[] = "needs a private mount namespace, mkfs.vfat (dosfstools) and fusefat with /dev/fuse";

TEST_F(Walk, MovesOntoFatStorageThroughFuse)
{
    const std::string photo(40 * 1024, 'j');
    MediaTree::put(tree.media(), "DCIM/Camera/IMG_0001.jpg", photo);
    MediaTree::put(tree.media(), "DCIM/Camera/IMG_0002.jpg", "second");
    // FAT keeps modification times to two seconds.
    const timespec new_year_2020[2] = {{1577836800, 0}, {1577836800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, in_media("DCIM/Camera/IMG_0002.jpg").c_str(), new_year_2020, 0), 0);
    MediaTree::put(tree.media(), "Music/same.mp3", "same");
    MediaTree::put(tree.media(), "Music/song.mp3", "the new song");
    MediaTree::put(tree.media(), "notes.txt", "notes");
    // FAT keeps no attributes and no access control lists, as it keeps no
    // owners: a file with them moves all the same.
    ASSERT_EQ(setxattr(in_media("notes.txt").c_str(), "user.comment", "c", 1, 0), 0);
    const std::string others_too = acl_attribute({{ACL_USER_OBJ, ACL_READ | ACL_WRITE, kNoId},
                                                  {ACL_USER, ACL_READ, kNobody},
                                                  {ACL_GROUP_OBJ, ACL_READ, kNoId},
                                                  {ACL_MASK, ACL_READ, kNoId},
                                                  {ACL_OTHER, 0, kNoId}});
    ASSERT_TRUE(set_attribute(in_media("notes.txt"), kAccessAcl, others_too));
    ASSERT_EQ(setxattr(in_media("DCIM/Camera").c_str(), "user.comment", "c", 1, 0), 0);
    // FAT takes this name for the one of the file's own temporary copy.
    MediaTree::put(tree.media(), "Notes/own", "named like its own temporary");
    struct stat own;
    ASSERT_EQ(stat(in_media("Notes/own").c_str(), &own), 0);
    std::string own_name = temporary_name_for(own.st_ino);
    std::transform(own_name.begin(), own_name.end(), own_name.begin(), ::toupper);
    ASSERT_EQ(rename(in_media("Notes/own").c_str(), in_media("Notes/" + own_name).c_str()), 0);

    ChildWalk walk = walk_onto_fat(tree, [&] {
        // FAT compares names ignoring case: "SONG.MP3" is where "song.mp3"
        // would go.
        MediaTree::put(tree.storage(), "Music/same.mp3", "same");
        MediaTree::put(tree.storage(), "Music/SONG.MP3", "the user's song");
        return true;
    });
    if (walk.exit_status == kNamespaceUnavailable) {
        GTEST_SKIP() << kNoFatHere;
    }

    ASSERT_EQ(walk.exit_status, 0);
    EXPECT_EQ(walk.result, 0);
    EXPECT_TRUE(walk.stored["DCIM/Camera/IMG_0001.jpg"] == photo);
    walk.stored.erase("DCIM/Camera/IMG_0001.jpg");
    EXPECT_EQ(walk.stored, (std::map<std::string, std::string>{
                               {"DCIM/Camera/IMG_0002.jpg", "second"},
                               {"Music/SONG.MP3", "the user's song"},
                               {"Music/same.mp3", "same"},
                               {"Notes/" + own_name, "named like its own temporary"},
                               {"notes.txt", "notes"},
                           }));
    EXPECT_EQ(walk.storage, (std::vector<std::string>{"DCIM", "DCIM/Camera", "DCIM/Camera/IMG_0001.jpg",
                                                      "DCIM/Camera/IMG_0002.jpg", "Music", "Music/SONG.MP3",
                                                      "Music/same.mp3", "Notes", "Notes/" + own_name, "notes.txt"}));
    EXPECT_EQ(MediaTree::list(tree.media()), (std::vector<std::string>{"Music", "Music/song.mp3"}));
    EXPECT_TRUE(contains(walk.log, "<3>foldwalkd: " + in_storage("Music/song.mp3") + " already exists and differs, " +
                                       in_media("Music/song.mp3") + " kept\n"));
    EXPECT_EQ(walk.log.size(), 1u);
    EXPECT_EQ(walk.stats.files, 5);
    EXPECT_EQ(walk.modified["DCIM/Camera/IMG_0002.jpg"], new_year_2020[1].tv_sec);
}

// FAT media, whose rename gives a file the time of the rename: setting a
// source aside is no new save, and every file moves once, with its date.
TEST_F(Walk, MovesFromFatMediaThroughFuse)
{
    const std::string photo(40 * 1024, 'j');
    const time_t new_year_2020 = 1577836800;
    const char* const files[] = {"DCIM/Camera/IMG_0001.jpg", "DCIM/Camera/IMG_0002.jpg", "notes.txt"};
    ChildWalk walk = walk_with_fat_at(tree, tree.media(), [&] {
        MediaTree::put(tree.media(), "DCIM/Camera/IMG_0001.jpg", photo);
        MediaTree::put(tree.media(), "DCIM/Camera/IMG_0002.jpg", "second");
        MediaTree::put(tree.media(), "notes.txt", "notes");
        const timespec times[2] = {{new_year_2020, 0}, {new_year_2020, 0}};
        for (const char* path : files) {
            if (utimensat(AT_FDCWD, (tree.media() + path).c_str(), times, 0) != 0) {
                return false;
            }
        }
        return true;
    });
    if (walk.exit_status == kNamespaceUnavailable) {
        GTEST_SKIP() << kNoFatHere;
    }

    ASSERT_EQ(walk.exit_status, 0);
    EXPECT_EQ(walk.result, 0);
    EXPECT_EQ(walk.log, std::vector<std::string>{});
    // The emptied folders may stay for a later walk: FUSE keeps a removed
    // file that is still open under a hidden name until it is closed, and a
    // source is closed only once it is removed.
    for (const char* path : files) {
        EXPECT_FALSE(contains(walk.media, path)) << path;
    }
    EXPECT_EQ(walk.storage, (std::vector<std::string>{"DCIM", "DCIM/Camera", "DCIM/Camera/IMG_0001.jpg",
                                                      "DCIM/Camera/IMG_0002.jpg", "notes.txt"}));
    EXPECT_TRUE(walk.stored["DCIM/Camera/IMG_0001.jpg"] == photo);
    EXPECT_EQ(walk.stored["DCIM/Camera/IMG_0002.jpg"], "second");
    EXPECT_EQ(walk.stored["notes.txt"], "notes");
    for (const auto& [path, modified] : walk.modified) {
        EXPECT_EQ(modified, new_year_2020) << path;
    }
    EXPECT_EQ(walk.stats.files, 3);
}

// FAT keeps no attributes, so nothing in storage can carry a mark of the
// walk's: files named like the walk's there are the user's and stay, and so
// do the user's files named like set-asides that go there.
TEST_F(Walk, FilesNamedLikeTheWalksAreKeptOnFatStorage)
{
    const std::string photo(20 * 1024, 'p');
    MediaTree::put(tree.media(), "DCIM/photo.jpg", photo);
    struct stat source;
    ASSERT_EQ(stat(in_media("DCIM/photo.jpg").c_str(), &source), 0);
    const std::string users = "DCIM/" + temporary_name_for(source.st_ino);
    MediaTree::put(tree.media(), "b.txt", "same bytes");
    MediaTree::put(tree.media(), ".foldwalkd-removing-b.txt", "same bytes");
    MediaTree::put(tree.media(), ".foldwalkd-removing-c.txt", "c's bytes");

    ChildWalk walk = walk_onto_fat(tree, [&] {
        MediaTree::put(tree.storage(), users, photo.substr(0, 1000));
        MediaTree::put(tree.storage(), "c.txt", "c's bytes");
        return true;
    });
    if (walk.exit_status == kNamespaceUnavailable) {
        GTEST_SKIP() << kNoFatHere;
    }

    ASSERT_EQ(walk.exit_status, 0);
    EXPECT_EQ(walk.result, 0);
    EXPECT_TRUE(walk.stored["DCIM/photo.jpg"] == photo);
    walk.stored.erase("DCIM/photo.jpg");
    EXPECT_EQ(walk.stored, (std::map<std::string, std::string>{
                               {".foldwalkd-removing-b.txt", "same bytes"},
                               {".foldwalkd-removing-c.txt", "c's bytes"},
                               {"b.txt", "same bytes"},
                               {"c.txt", "c's bytes"},
                               {users, photo.substr(0, 1000)},
                           }));
    EXPECT_EQ(MediaTree::list(tree.media()), (std::vector<std::string>{}));
    EXPECT_TRUE(contains(walk.log, "<3>foldwalkd: " + in_storage(users) +
                                       " is named like the walk's own files but is not one, kept\n"));
    for (const char* name : {".foldwalkd-removing-b.txt", ".foldwalkd-removing-c.txt"}) {
        EXPECT_TRUE(contains(walk.log, "<3>foldwalkd: " + in_media(name) +
                                           " is named like the walk's own files but is not one, moved\n"))
            << name;
    }
    EXPECT_EQ(walk.log.size(), 3u);
}

// A walk onto FAT storage killed at each moment of a file's move, then run
// again. The record of a named temporary copy lives on the source, since FAT
// keeps no attributes; so does the mark of a set-aside.
TEST_F(Walk, WalkKilledOnFatStorageLeavesNothingBehindOnceRunAgain)
{
    const std::string video(16 * 1024, 'v');
    struct Row {
        KillPoint point;
        std::string name;
    };
    std::vector<Row> rows;
    for (KillPoint point : kKillPoints) {
        rows.push_back({point, "clip.mp4"});
    }
    rows.push_back({KillPoint::kSourceSetAside, kLongName});
    for (const Row& row : rows) {
        SCOPED_TRACE(name_of(row.point) + (row.name == kLongName ? ", long name" : ""));
        MediaTree tree;
        MediaTree::put(tree.media(), "Movies/" + row.name, video);
        // The walk that is killed runs in the child that sees the FAT image,
        // and says there that it got to its point.
        const std::string reached = tree.root() + "/reached";

        ChildWalk walk = walk_onto_fat(tree, [&] {
            if (walk_killed_at(tree, row.point, row.name, video.size())) {
                MediaTree::put(tree.root(), "reached", "");
            }
            return true;
        });
        if (walk.exit_status == kNamespaceUnavailable) {
            GTEST_SKIP() << kNoFatHere;
        }

        ASSERT_EQ(walk.exit_status, 0);
        EXPECT_TRUE(MediaTree::exists(reached));
        EXPECT_EQ(walk.result, 0);
        EXPECT_EQ(walk.storage, (std::vector<std::string>{"Movies", "Movies/" + row.name}));
        EXPECT_TRUE(walk.stored["Movies/" + row.name] == video);
        EXPECT_EQ(MediaTree::list(tree.media()), (std::vector<std::string>{}));
        EXPECT_EQ(walk.log.size(), 0u);
    }
}

}  // namespace
