// The copy of a kept start into the unit's working folder (--start-from, the
// window's Record and Play): only folders and files, each placed by its name
// below the start folder; the first error ends it with its reason.
#include "host/core/unit_workdir.h"

#include <filesystem>
#include <string>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

#include "support/unit_fixture.h"

namespace {

namespace fs = std::filesystem;
using norvane::copy_unit_state;
using norvane::testing::read_file;
using norvane::testing::TempDir;
using norvane::testing::write_file;

void make_file(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    write_file(path, bytes);
}

// A start folder with a link, a FIFO or a linked rootfs is refused before
// anything is removed, naming the entry; nothing outside is written.
TEST(UnitWorkdir, AStartFolderWithALinkOrASpecialFileIsRefusedUntouched)
{
    struct Case {
        const char* name;
        const char* entry;  // below the start folder
        void (*make)(const fs::path& entry, const fs::path& outside);
        const char* said;
    };
    const Case cases[] = {
        {"link to a file outside", "rootfs/app/bin/x",
         [](const fs::path& e, const fs::path& out) { fs::create_symlink(out / "notes.txt", e); }, "a symbolic link"},
        {"relative link out", "rootfs/app/bin/x",
         [](const fs::path& e, const fs::path&) { fs::create_symlink("../../../../outside/notes.txt", e); },
         "a symbolic link"},
        {"link to a folder outside", "rootfs/app/linked",
         [](const fs::path& e, const fs::path& out) { fs::create_directory_symlink(out, e); }, "a symbolic link"},
        {"link that stays inside", "rootfs/app/bin/y",
         [](const fs::path& e, const fs::path&) { fs::create_symlink("../data/kept.txt", e); }, "a symbolic link"},
        {"rootfs a link", "rootfs",
         [](const fs::path& e, const fs::path& out) {
             fs::remove_all(e);
             fs::create_directory_symlink(out, e);
         },
         "a symbolic link"},
        {"a FIFO", "rootfs/app/bin/fifo",
         [](const fs::path& e, const fs::path&) { ASSERT_EQ(mkfifo(e.c_str(), 0600), 0); },
         "not a folder or a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_file(dir / "outside/notes.txt", "mine");
        make_file(dir / "start/rootfs/app/data/kept.txt", "kept");
        fs::create_directories(dir / "start/rootfs/app/bin");
        make_file(dir / "work/rootfs/app/data/mine.txt", "the working unit's");
        c.make(dir / "start" / c.entry, dir / "outside");
        std::string why;
        EXPECT_FALSE(copy_unit_state((dir / "start").string(), (dir / "work").string(), why));
        EXPECT_EQ(why, "'" + (dir / "start" / c.entry).string() + "' is " + c.said +
                           "; a start folder holds only folders and files");
        EXPECT_EQ(read_file(dir / "outside/notes.txt"), "mine");
        EXPECT_FALSE(fs::exists(dir / "outside/kept.txt"));
        EXPECT_EQ(read_file(dir / "work/rootfs/app/data/mine.txt"), "the working unit's");
    }
}

// One rootfs inside the other would copy into itself without end (or empty
// the source first); the copy of nested folders by name is whole.
TEST(UnitWorkdir, NestedFoldersCopyByNameAndNeverIntoThemselves)
{
    TempDir dir;
    make_file(dir / "start/rootfs/a/b/c/deep.txt", "deep");
    make_file(dir / "start/rootfs/top.txt", "top");
    std::string why;
    for (const char* to : {"start/rootfs/app", "start/rootfs"}) {
        EXPECT_FALSE(copy_unit_state((dir / "start").string(), (dir / to).string(), why)) << to;
        EXPECT_NE(why.find("lie one inside the other"), std::string::npos) << why;
    }
    EXPECT_FALSE(copy_unit_state((dir / "start/rootfs/app").string(), (dir / "start").string(), why));
    EXPECT_EQ(read_file(dir / "start/rootfs/a/b/c/deep.txt"), "deep");
    EXPECT_FALSE(fs::exists(dir / "start/rootfs/app"));

    ASSERT_TRUE(copy_unit_state((dir / "start").string(), (dir / "work").string(), why)) << why;
    EXPECT_EQ(read_file(dir / "work/rootfs/a/b/c/deep.txt"), "deep");
    EXPECT_EQ(read_file(dir / "work/rootfs/top.txt"), "top");
}

// A working folder on a full disk: the copy stops at the first file it
// cannot write, says which and why, and leaves no half copy to boot from.
// A 64 KiB file system where the test may mount one; otherwise a limit on
// the size of the files this process writes fails the same writes.
class FullDisk {
public:
    explicit FullDisk(const fs::path& where) : where_(where)
    {
        fs::create_directories(where);
        mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted_) {
            getrlimit(RLIMIT_FSIZE, &old_);
            struct rlimit small = old_;
            small.rlim_cur = 64 * 1024;
            setrlimit(RLIMIT_FSIZE, &small);
            old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        }
    }
    ~FullDisk()
    {
        if (mounted_) {
            umount2(where_.c_str(), MNT_DETACH);
        } else {
            setrlimit(RLIMIT_FSIZE, &old_);
            std::signal(SIGXFSZ, old_handler_);
        }
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    bool mounted_ = false;
    struct rlimit old_ {};
    void (*old_handler_)(int) = SIG_DFL;
};

TEST(UnitWorkdir, AFullDiskEndsTheCopyWithTheFileAndTheReason)
{
    TempDir dir;
    make_file(dir / "start/rootfs/app/data/config/eeprom.dat", std::string(32768, 'E'));
    make_file(dir / "start/rootfs/app/event/log.bin", std::string(80 * 1024, 'L'));
    make_file(dir / "start/rootfs/app/zz/after.txt", "after");
    std::string why;
    bool copied = true;
    {
        FullDisk full(dir / "work");
        copied = copy_unit_state((dir / "start").string(), (dir / "work").string(), why);
        EXPECT_FALSE(copied);
        EXPECT_EQ(why.rfind("cannot copy '" + (dir / "start/rootfs/app/").string(), 0), 0u) << why;
        EXPECT_NE(why.find(full.mounted() ? "No space left on device" : "File too large"), std::string::npos)
            << why;
        EXPECT_FALSE(fs::exists(dir / "work/rootfs")) << "no half copy is left";
    }
    EXPECT_EQ(read_file(dir / "start/rootfs/app/data/config/eeprom.dat").size(), 32768u);
}

}  // namespace
