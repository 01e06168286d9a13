// Where the program's pictures and params files land: what stood at the
// name before (files, links, pipes, devices, standard output), what is left
// after a failure, and what the messages say.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "image/output_file.h"
#include "program_runner.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Names under /dev are never used where a fault would replace them: device
// nodes of the scratch directory stand in for them as root.
const Args kPicture{"render", "--size", "40x30", "--iterations", "60", "-q"};

// Looks at the effective user ID, the one the kernel uses for permission checks. Root can make
// device nodes and change owners but also passes over permission bits, so the table's cases depend
// on the answer.
bool is_root() { return geteuid() == 0; }

// Takes `args` by value, so a constant such as kPicture stays as it is. `more` lands behind the
// base flags.
Args with(Args args, const Args& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// "@/" at the start of a word stands for the scratch directory.
std::string at(const ScratchDir& dir, const std::string& text) {
    // Every "@/" in the text is replaced, also one behind a quote inside a message: with a scratch
    // path of /tmp/d, "cannot write '@/x.png'" becomes "cannot write '/tmp/d/x.png'".
    std::string out = text;
    // One character is replaced, the '@', so the slash of the text stays as the separator. The
    // search goes on behind the inserted path, so an "@/" within that path is not expanded again.
    for (size_t p = out.find("@/"); p != std::string::npos; p = out.find("@/", p + dir.path().size()))
        out.replace(p, 1, dir.path());
    return out;
}

// The bytes every case writes, rendered once into a plain new file.
const std::string& picture() {
    // A function-local static: the program runs at the first call and later calls return the
    // stored bytes. The scratch directory is gone by then, as its file has been read into the
    // string.
    static const std::string bytes = [] {
        ScratchDir dir;
        run_tavrin(with(kPicture, {"-o", dir.file("x.png")}));
        return read_file(dir.file("x.png"));
    }();
    return bytes;
}

// The expected params text for kPicture's settings. It comes from a run in another scratch
// directory than the case that compares it, so the comparisons hold only while the text does not
// depend on the output's path.
const std::string& params() {
    static const std::string text = [] {
        ScratchDir dir;
        run_tavrin(with(kPicture, {"-o", dir.file("x.png"), "--save-params", dir.file("p.json")}));
        return read_file(dir.file("p.json"));
    }();
    return text;
}

// Leaves `path` with exactly `text` and exactly `mode`. The ASSERTs return from this helper alone;
// a caller that must not go on has to ask HasFatalFailure() itself, as WritesOrRefusesAsPromised
// does.
void write_text(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // Opened with 0600 and given its real mode at the end: the umask may take bits from a mode
    // passed to open, and O_CREAT's mode has no effect on a file that already exists.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // chmod is not filtered by the umask, and it sets the special bits too, as in the case with
    // mode 04644.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// lstat does not follow links, so a symlink reports itself and not its target. The struct starts
// zeroed and stays so if the call fails; a name that does not exist then has mode 0, which no
// S_IS... test accepts.
struct stat status_of(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits beside the nine permission
// bits and drops the file type.
mode_t mode_of(const std::string& path) { return status_of(path).st_mode & 07777; }

// The umask can be read only by setting it, hence the two calls. Between them the whole process
// has a umask of 0, so no other thread may create files at that moment.
mode_t umask_now() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Lists the direct entries of one directory, without descending. The iterator's order is
// unspecified, so the names are sorted, and the lists they are compared with must be written in
// sorted order too.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Whatever the case, no temporary file may stay behind.
void expect_no_temporary(const std::string& dir) {
    // Goes down into subdirectories, since a link's target may lie in one. rfind(prefix, 0) looks
    // at position 0 alone and returns 0 exactly when the name begins with the prefix.
    for (const auto& e : fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied))
        EXPECT_NE(e.path().filename().string().rfind(".tavrin-", 0), 0u) << e.path();
}

// Which user a case needs. Root and NotRoot cases come in pairs where a device is concerned: root
// works on a node made in the scratch directory, other users on the real one under /dev.
enum class Who { Anyone, Root, NotRoot };

// One row of the table: `before` prepares the scratch directory, the program runs with kPicture
// plus `args`, then `status` and `message` are compared and `after` looks at what is left. Either
// function may be null. "@/" is expanded in `args` and `message`, while the functions build their
// paths with dir.file().
struct FileCase {
    const char* name;
    std::function<void(const ScratchDir&)> before;
    Args args;  // after the picture's flags
    // In this table 0 is a written picture, 1 a file that cannot be written and 2 a command line
    // that is refused.
    int status;
    // An empty message is a demand of its own: stderr must then be empty.
    std::string message;  // part of stderr
    std::function<void(const ScratchDir&, const ProgramRun&)> after;
    Who who = Who::Anyone;
    // Runs the program, not the test, as the user nobody. The scratch directory has to be opened
    // to that user in `before`, as the cases that set this do.
    bool as_nobody = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class OutputName : public ::testing::TestWithParam<FileCase> {};

// Runs one row: the skips come first, then preparation, the program, the checks on its status and
// stderr, the row's own checks, and last the search for temporary files.
TEST_P(OutputName, WritesOrRefusesAsPromised) {
    const FileCase& c = GetParam();
    if (c.who == Who::Root && !is_root()) GTEST_SKIP() << "needs root";
    if (c.who == Who::NotRoot && is_root()) GTEST_SKIP() << "stands in for a root case";
    ScratchDir dir;
    if (c.before) c.before(dir);
    // An ASSERT that fails inside `before` leaves only that lambda. Without this test the program
    // would run on a directory that is half prepared.
    if (::testing::Test::HasFatalFailure()) return;
    Args args = kPicture;
    for (const std::string& a : c.args) args.push_back(at(dir, a));
    Launch launch;
    launch.as_nobody = c.as_nobody;
    const ProgramRun run = run_tavrin(args, launch);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Silence can be demanded because kPicture holds -q, which keeps the summary away.
    if (c.message.empty()) EXPECT_EQ(run.err, "");
    else EXPECT_NE(run.err.find(at(dir, c.message)), std::string::npos) << run.err;
    if (c.after) c.after(dir, run);
    // Comes after the row's own checks, so it also covers what a further run of the program inside
    // `after` leaves behind.
    expect_no_temporary(dir.path());
}

// Compares the complete listing, so an extra name fails as well as one that is gone. An empty list
// asks for an empty directory.
void only(const ScratchDir& dir, const std::vector<std::string>& names) { EXPECT_EQ(names_in(dir.path()), names); }

// The comparison sits inside EXPECT_TRUE, so a mismatch reports the path and does not print two
// PNG files.
void holds_picture(const std::string& path) { EXPECT_TRUE(read_file(path) == picture()) << path; }

// Returns the preparation instead of doing it: the directory exists only once the case runs. Name
// and mode are captured by value because the arguments are gone by then.
std::function<void(const ScratchDir&)> old_file(const std::string& name, mode_t mode) {
    return [=](const ScratchDir& dir) { write_text(dir.file(name), "old", mode); };
}

// A picture of tavrin's own at `name`, to be read with --from.
std::function<void(const ScratchDir&)> from_picture(const std::string& name) {
    // picture() is called inside the lambda, so the program is run when a test needs the bytes and
    // not while the table is being built.
    return [=](const ScratchDir& dir) { write_text(dir.file(name), picture()); };
}

// The length counts the extension: 255 gives 251 times 'n' and ".png". `bytes` must be at least 4,
// as the subtraction is unsigned and would wrap.
std::string name_of_length(size_t bytes) { return std::string(bytes - 4, 'n') + ".png"; }

// Builds the table before any test runs, so the rows hold functions and "@/" texts but no real
// paths. A row that leaves out the last two fields runs for any user and without a change of user.
std::vector<FileCase> file_cases() {
    std::vector<FileCase> cases{
        {"new_file_gets_the_usual_mode", nullptr, {"-o", "@/x.png"}, 0, "",
         [](const ScratchDir& d, const ProgramRun&) {
             holds_picture(d.file("x.png"));
             // A new file gets what an ordinary open would give it: with a umask of 022 that is
             // 0644, and not the private mode a temporary file may have had.
             EXPECT_EQ(mode_of(d.file("x.png")), 0666 & ~umask_now());
             only(d, {"x.png"});
         }},
        {"replaced_file_keeps_its_mode", old_file("x.png", 0640), {"-o", "@/x.png"}, 0, "",
         [](const ScratchDir& d, const ProgramRun&) {
             holds_picture(d.file("x.png"));
             // Under a umask of 022 a new file would have 0644, so 0640 shows that the mode was
             // taken over from the file replaced.
             EXPECT_EQ(mode_of(d.file("x.png")), 0640u);
             only(d, {"x.png"});
         }},
        {"replaced_file_keeps_its_owner_group_and_set_id_bits",
         [](const ScratchDir& d) {
             write_text(d.file("x.png"), "old", 0600);
             ASSERT_EQ(chown(d.file("x.png").c_str(), 1234, 5678), 0);
             // Comes after the chown, which may clear set-ID bits. 02604 is the set-group-ID bit
             // with read and write for the owner, nothing for the group and read for the others, a
             // combination no default would give by chance.
             ASSERT_EQ(chmod(d.file("x.png").c_str(), 02604), 0);
         },
         {"-o", "@/x.png"}, 0, "",
         [](const ScratchDir& d, const ProgramRun&) {
             holds_picture(d.file("x.png"));
             const struct stat st = status_of(d.file("x.png"));
             EXPECT_EQ(st.st_uid, 1234u);
             EXPECT_EQ(st.st_gid, 5678u);
             EXPECT_EQ(st.st_mode & 07777, 02604u);
         },
         Who::Root},
        {"read_only_file_is_refused", old_file("x.png", 0444), {"-o", "@/x.png"}, 1,
         "tavrin: cannot write '@/x.png': it is read-only; give --force to replace it",
         [](const ScratchDir& d, const ProgramRun&) {
             // The contents are compared as well as the listing, since a file emptied before the
             // refusal would still be there under its name.
             EXPECT_EQ(read_file(d.file("x.png")), "old");
             only(d, {"x.png"});
         }},
        {"read_only_file_is_replaced_with_force", old_file("x.png", 0444), {"-o", "@/x.png", "--force"}, 0, "",
         [](const ScratchDir& d, const ProgramRun&) {
             holds_picture(d.file("x.png"));
             // The mode is carried over to the new file even where it forbids writing, so the file
             // is read-only again after the forced replacement.
             EXPECT_EQ(mode_of(d.file("x.png")), 0444u);
         }},
        {"symlink_is_written_through_to_its_target",
         [](const ScratchDir& d) {
             fs::create_directory(d.file("other"));
             write_text(d.file("other/real.png"), "old", 0600);
             // The target is relative, which means relative to the link's directory and not to the
             // directory the program was started in.
             fs::create_symlink("other/real.png", d.file("link.png"));
         },
         {"-o", "@/link.png"}, 0, "",
         [](const ScratchDir& d, const ProgramRun&) {
             // The link still has its old text and the target has the new bytes. A rename onto the
             // link's own name would have left a regular file here and the old picture in other/.
             EXPECT_EQ(fs::read_symlink(d.file("link.png")), "other/real.png");
             holds_picture(d.file("other/real.png"));
             EXPECT_EQ(mode_of(d.file("other/real.png")), 0600u);
             only(d, {"link.png", "other"});
             EXPECT_EQ(names_in(d.file("other")), std::vector<std::string>{"real.png"});
         }},
        {"chain_of_absolute_and_relative_links",
         [](const ScratchDir& d) {
             fs::create_directory(d.file("other"));
             write_text(d.file("other/c.png"), "old");
             // This relative target counts from other/, where the link lies. Resolved from the
             // directory of a.png, where the chain starts, it would put the picture at c.png in
             // the scratch directory.
             fs::create_symlink("c.png", d.file("other/b.png"));
             fs::create_symlink(d.file("other/b.png"), d.file("a.png"));
         },
         {"-o", "@/a.png"}, 0, "",
         [](const ScratchDir& d, const ProgramRun&) {
             holds_picture(d.file("other/c.png"));
             EXPECT_TRUE(fs::is_symlink(d.file("a.png")));
             EXPECT_TRUE(fs::is_symlink(d.file("other/b.png")));
         }},
        {"dangling_symlink_creates_its_target",
         [](const ScratchDir& d) { fs::create_symlink("made.png", d.file("link.png")); }, {"-o", "@/link.png"}, 0,
         "",
         [](const ScratchDir& d, const ProgramRun&) {
             // The target did not exist; it is created under the name the link holds, and the link
             // stays a link.
             holds_picture(d.file("made.png"));
             EXPECT_TRUE(fs::is_symlink(d.file("link.png")));
         }},
        {"symlink_loop",
         [](const ScratchDir& d) { fs::create_symlink("loop.png", d.file("loop.png")); }, {"-o", "@/loop.png"}, 1,
         "cannot write '@/loop.png': Too many levels of symbolic links",
         [](const ScratchDir& d, const ProgramRun&) { only(d, {"loop.png"}); }},
        // The name gets a new file: the other names keep the old contents.
        {"hard_link_keeps_the_old_contents",
         [](const ScratchDir& d) {
             write_text(d.file("x.png"), "old");
             // Two names for one file. Writing into the file in place would change both, so y.png
             // tells whether x.png was given a new file.
             fs::create_hard_link(d.file("x.png"), d.file("y.png"));
         },
         {"-o", "@/x.png"}, 0, "",
         [](const ScratchDir& d, const ProgramRun&) {
             holds_picture(d.file("x.png"));
             EXPECT_EQ(read_file(d.file("y.png")), "old");
         }},
        {"character_device_is_written_not_replaced",
         [](const ScratchDir& d) { ASSERT_EQ(mknod(d.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
         {"-o", "@/null"}, 0, "",
         [](const ScratchDir& d, const ProgramRun&) {
             // status_of does not follow links and looks at the node itself: a picture renamed
             // onto the name would show as a regular file here.
             EXPECT_TRUE(S_ISCHR(status_of(d.file("null")).st_mode));
             only(d, {"null"});
         },
         Who::Root},
        {"dev_null", nullptr, {"-o", "/dev/null"}, 0, "",
         [](const ScratchDir&, const ProgramRun&) { EXPECT_TRUE(S_ISCHR(status_of("/dev/null").st_mode)); },
         Who::NotRoot},
        {"full_device_names_itself_and_the_reason",
         [](const ScratchDir& d) { ASSERT_EQ(mknod(d.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0); },
         {"-o", "@/full", "--format", "ppm"}, 1, "tavrin: cannot write '@/full': No space left on device",
         [](const ScratchDir& d, const ProgramRun&) {
             // The failed write must leave the node too: cleaning up after an error may not remove
             // a device that was there before.
             EXPECT_TRUE(S_ISCHR(status_of(d.file("full")).st_mode));
             only(d, {"full"});
         },
         Who::Root},
        {"dev_full", nullptr, {"-o", "/dev/full"}, 1, "tavrin: cannot write '/dev/full': No space left on device",
         nullptr, Who::NotRoot},
        // An unbound loop device: opening it would fail if it were tried.
        {"block_device_is_refused",
         [](const ScratchDir& d) { ASSERT_EQ(mknod(d.file("disk").c_str(), S_IFBLK | 0600, makedev(7, 250)), 0); },
         {"-o", "@/disk", "--format", "png"}, 1, "cannot write '@/disk': it is a block device",
         [](const ScratchDir& d, const ProgramRun&) { EXPECT_TRUE(S_ISBLK(status_of(d.file("disk")).st_mode)); },
         Who::Root},
        {"socket",
         [](const ScratchDir& d) {
             // Binding a Unix socket to a path creates a file of type socket there, which is what
             // the program is to find.
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = d.file("socket");
             // sun_path is a short fixed array. The strict comparison leaves room for the closing
             // NUL, which comes from the zeroed struct, as copy() adds none.
             ASSERT_LT(path.size(), sizeof address.sun_path);
             path.copy(address.sun_path, path.size());
             ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             // Closing the descriptor does not remove the name, so the socket file stays for the
             // program, with nobody listening.
             close(fd);
         },
         {"-o", "@/socket", "--format", "png"}, 1, "cannot write '@/socket': it is a socket",
         [](const ScratchDir& d, const ProgramRun&) { EXPECT_TRUE(S_ISSOCK(status_of(d.file("socket")).st_mode)); }},
        {"directory", [](const ScratchDir& d) { fs::create_directory(d.file("x.png")); }, {"-o", "@/x.png"}, 1,
         "cannot write '@/x.png': Is a directory",
         [](const ScratchDir& d, const ProgramRun&) { EXPECT_TRUE(fs::is_empty(d.file("x.png"))); }},
        {"missing_directory", nullptr, {"-o", "@/missing/x.png"}, 1,
         "cannot write '@/missing/x.png': No such file or directory",
         [](const ScratchDir& d, const ProgramRun&) { only(d, {}); }},
        {"control_bytes_in_a_name_are_shown_escaped", nullptr, {"-o", "@/missing/a\nb\x1b\xff.png"}, 1,
         "cannot write '@/missing/a\\x0Ab\\x1B\\xFF.png': No such file or directory", nullptr},
        {"name_of_255_bytes", nullptr, {"-o", "@/" + name_of_length(255)}, 0, "",
         [](const ScratchDir& d, const ProgramRun&) { holds_picture(d.file(name_of_length(255))); }},
        {"name_of_256_bytes", nullptr, {"-o", "@/" + name_of_length(256)}, 1,
         "cannot write '@/" + name_of_length(256) + "': File name too long",
         [](const ScratchDir& d, const ProgramRun&) { only(d, {}); }},
        {"permission_denied_names_the_file_and_the_directory",
         [](const ScratchDir& d) {
             // The program runs as nobody here and must be able to pass through the scratch
             // directory. Otherwise the refusal would come from there and not from the locked
             // directory.
             ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
             fs::create_directory(d.file("locked"));
             // 0555 allows listing and entering but not creating a file, so the step that fails is
             // the creation the message speaks of.
             ASSERT_EQ(chmod(d.file("locked").c_str(), 0555), 0);
         },
         {"-o", "@/locked/x.png"}, 1,
         "cannot write '@/locked/x.png': Permission denied (the new contents go to a file created in '@/locked' first)",
         [](const ScratchDir& d, const ProgramRun&) { EXPECT_TRUE(fs::is_empty(d.file("locked"))); }, Who::Anyone,
         true},
        // Another user's file: refused, or with --force replaced by a file of
        // one's own, as the owner cannot be kept.
        {"file_of_another_user_is_read_only",
         [](const ScratchDir& d) {
             // Anybody may create and rename files in this directory, so the refusal can only come
             // from the file's own mode and owner.
             ASSERT_EQ(chmod(d.path().c_str(), 0777), 0);
             write_text(d.file("x.png"), "old", 0644);
         },
         {"-o", "@/x.png"}, 1, "cannot write '@/x.png': it is read-only; give --force",
         [](const ScratchDir& d, const ProgramRun&) { EXPECT_EQ(read_file(d.file("x.png")), "old"); }, Who::Root,
         true},
        {"file_of_another_user_with_force",
         [](const ScratchDir& d) {
             ASSERT_EQ(chmod(d.path().c_str(), 0777), 0);
             // The set-user-ID bit is there to see what becomes of it when the owner changes.
             write_text(d.file("x.png"), "old", 04644);
         },
         {"-o", "@/x.png", "--force"}, 0, "",
         [](const ScratchDir& d, const ProgramRun&) {
             holds_picture(d.file("x.png"));
             // 65534 is the user ID of nobody, the user the program ran as: the new file belongs
             // to the one who wrote it.
             EXPECT_EQ(status_of(d.file("x.png")).st_uid, 65534u);
             // From 04644 the permission bits are kept and the set-user-ID bit is dropped; kept,
             // it would lend the rights of the new owner instead of the old one.
             EXPECT_EQ(mode_of(d.file("x.png")), 0644u);
         },
         Who::Root, true},
        {"params_file_comes_with_the_picture", nullptr, {"-o", "@/x.png", "--save-params", "@/p.json"}, 0, "",
         [](const ScratchDir& d, const ProgramRun&) {
             holds_picture(d.file("x.png"));
             EXPECT_EQ(read_file(d.file("p.json")), params());
         }},
        {"params_file_stays_as_it_was_when_the_picture_fails", old_file("p.json", 0644),
         {"-o", "@/missing/x.png", "--save-params", "@/p.json"}, 1, "cannot write '@/missing/x.png'",
         [](const ScratchDir& d, const ProgramRun&) {
             // With the next case this covers both directions: whichever of the two files cannot
             // be written, the other one keeps its old contents.
             EXPECT_EQ(read_file(d.file("p.json")), "old");
             only(d, {"p.json"});
         }},
        {"picture_stays_as_it_was_when_the_params_file_fails", old_file("x.png", 0644),
         {"-o", "@/x.png", "--save-params", "@/missing/p.json"}, 1, "cannot write '@/missing/p.json'",
         [](const ScratchDir& d, const ProgramRun&) {
             EXPECT_EQ(read_file(d.file("x.png")), "old");
             only(d, {"x.png"});
         }},
        // Rendering the --from picture again onto itself: its settings are
        // read before anything is written, and the file is replaced only
        // once the new one is complete.
        {"from_picture_rendered_onto_itself",
         [](const ScratchDir& d) {
             // from_picture only returns the preparation, so the second pair of parentheses runs
             // it. The hard link then holds on to the original file after a.png has been given a
             // new one.
             from_picture("a.png")(d);
             fs::create_hard_link(d.file("a.png"), d.file("old.png"));
         },
         {"--from", "@/a.png", "-o", "@/a.png", "--zoom", "2"}, 0, "",
         [](const ScratchDir& d, const ProgramRun&) {
             // The reference is rendered with the settings written out: kPicture's flags and the
             // same zoom, but no --from. Equal bytes mean that the settings read from a.png are
             // the ones it was made with.
             ASSERT_EQ(run_tavrin(with(kPicture, {"--zoom", "2", "-o", d.file("direct.png")})).status, 0);
             EXPECT_TRUE(read_file(d.file("a.png")) == read_file(d.file("direct.png")));
             // Shows that the zoom changes the bytes at all; if it did not, the comparison above
             // would also pass with a file that was never replaced.
             EXPECT_FALSE(read_file(d.file("a.png")) == picture());
             holds_picture(d.file("old.png"));
         }},
        {"from_picture_stays_when_a_flag_after_it_is_refused", from_picture("a.png"),
         {"--from", "@/a.png", "-o", "@/a.png", "--frobnicate"}, 2, "--frobnicate",
         [](const ScratchDir& d, const ProgramRun&) {
             // --from and -o stand before the refused flag, so the program has already been told
             // of the file when it gives up.
             holds_picture(d.file("a.png"));
             only(d, {"a.png"});
         }},
        {"from_picture_stays_when_a_value_after_it_is_refused", from_picture("a.png"),
         {"--from", "@/a.png", "-o", "@/a.png", "--zoom", "0"}, 2, "--zoom: '0'",
         [](const ScratchDir& d, const ProgramRun&) {
             holds_picture(d.file("a.png"));
             only(d, {"a.png"});
         }},
        {"from_picture_stays_when_its_params_file_cannot_be_written", from_picture("a.png"),
         {"--from", "@/a.png", "-o", "@/a.png", "--save-params", "@/missing/p.json"}, 1,
         "cannot write '@/missing/p.json'",
         [](const ScratchDir& d, const ProgramRun&) {
             // The picture itself could have been written here. It still has its old bytes because
             // the second file of the run failed.
             holds_picture(d.file("a.png"));
             only(d, {"a.png"});
         }},
        {"read_only_params_file_is_refused_before_rendering", old_file("p.json", 0444),
         {"-o", "@/x.png", "--save-params", "@/p.json"}, 1, "cannot write '@/p.json': it is read-only",
         [](const ScratchDir& d, const ProgramRun&) { only(d, {"p.json"}); }},
    };
    // Every name the file system takes, where a person might type it.
    for (const char* name : {"line\nbreak.png", " spaced out .png", "-dash.png", "\xff\xfe.png",
                             "\xc3\xbcml\xc3\xa4ut.png", ".hidden.png", "two.dots..png"}) {
        // These rows share one name and are told apart by their index. The program receives the
        // scratch path in front, so "-dash.png" tests the name of a file and not the reading of
        // flags.
        cases.push_back({"odd_name", nullptr, {"-o", std::string("@/") + name}, 0, "",
                         [name](const ScratchDir& d, const ProgramRun&) {
                             // `name` points to a string literal, so the captured pointer is still
                             // good when the test runs, long after the loop that made the row.
                             holds_picture(d.file(name));
                             only(d, {name});
                         }});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, OutputName, ::testing::ValuesIn(file_cases()),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             // Test names must be unique, and the odd_name rows are not; the index
                             // makes them so.
                             return std::string(info.param.name) + "_" + std::to_string(info.index);
                         });

// Contradictions are usage errors, found before anything is written.
struct Refusal {
    // Becomes the test's name without an index, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::function<void(const ScratchDir&)> before;
    Args args;
    // Part of stderr, with "@/" expanded. The status is no field because these rows all expect 2.
    std::string message;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class ContradictoryOutput : public ::testing::TestWithParam<Refusal> {};

// Takes the names and contents before the run and compares both after it. That covers a file
// created, removed or changed, whatever the row prepared.
TEST_P(ContradictoryOutput, IsAUsageErrorAndWritesNothing) {
    const Refusal& r = GetParam();
    ScratchDir dir;
    if (r.before) r.before(dir);
    const std::vector<std::string> before = names_in(dir.path());
    std::vector<std::string> bytes_before;
    for (const std::string& name : before) bytes_before.push_back(read_file(dir.file(name)));
    Args args = kPicture;
    for (const std::string& a : r.args) args.push_back(at(dir, a));
    // Where the default output would go.
    Launch launch;
    // Some rows name relative files or no output at all. Run from the scratch directory, such a
    // file would turn up in the listing below.
    launch.cwd = dir.path();
    const ProgramRun run = run_tavrin(args, launch);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(at(dir, r.message)), std::string::npos) << run.err;
    // Matters most for the rows that send output to "-": not one byte may go out before the
    // contradiction is found.
    EXPECT_EQ(run.out, "");
    // An ASSERT, because the loop below reads the files by their old names and pairs them with the
    // old bytes by index.
    ASSERT_EQ(names_in(dir.path()), before);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(read_file(dir.file(before[i])) == bytes_before[i]) << before[i] << " changed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ContradictoryOutput,
    ::testing::Values(
        Refusal{"ppm_name_png_format", nullptr, {"-o", "@/x.ppm", "--format", "png"},
                "--format png: the output '@/x.ppm' is named as a .ppm file"},
        Refusal{"png_name_ppm_format", nullptr, {"-o", "@/x.PNG", "--format", "ppm"}, "is named as a .png file"},
        Refusal{"unknown_extension", nullptr, {"-o", "@/x.jpg"}, "cannot tell the format of '@/x.jpg'"},
        Refusal{"extension_of_a_directory_only", nullptr, {"-o", "@/v1.png/x"}, "cannot tell the format"},
        Refusal{"params_over_the_picture", nullptr, {"-o", "@/x.png", "--save-params", "@/x.png"},
                "--save-params: '@/x.png' is the picture's own file (-o)"},
        Refusal{"params_over_the_picture_by_another_path", nullptr,
                {"-o", "@/x.png", "--save-params", "@/./x.png"}, "is the picture's own file"},
        Refusal{"params_over_the_picture_through_a_link",
                [](const ScratchDir& d) { fs::create_symlink("x.png", d.file("link.json")); },
                {"-o", "@/x.png", "--save-params", "@/link.json"}, "is the picture's own file"},
        Refusal{"params_over_a_hard_link_of_the_picture",
                [](const ScratchDir& d) {
                    write_text(d.file("x.png"), "old");
                    // Neither path leads to the other here: both are plain names of one file, so
                    // comparing resolved paths would not tell that they are the same.
                    fs::create_hard_link(d.file("x.png"), d.file("y.json"));
                },
                {"-o", "@/x.png", "--save-params", "@/y.json"}, "is the picture's own file"},
        Refusal{"both_on_standard_output", nullptr, {"-o", "-", "--save-params", "-"}, "is the picture's own file"},
        Refusal{"both_on_standard_output_by_two_names", nullptr, {"-o", "-", "--save-params", "/dev/fd/1"},
                "is the picture's own file"},
        Refusal{"params_over_the_default_output", nullptr, {"--save-params", "mandelbrot.png"},
                "is the picture's own file (the default output)"},
        // The params file over the picture whose settings it reads would
        // leave a JSON file where the picture was.
        Refusal{"params_over_the_from_picture", from_picture("a.png"),
                {"--from", "@/a.png", "-o", "@/b.png", "--save-params", "@/a.png"},
                "tavrin: --save-params: '@/a.png' is the --from picture, whose settings this run reads; give the "
                "params file a name of its own\n"},
        Refusal{"params_over_the_from_picture_by_another_path", from_picture("a.png"),
                {"--from", "@/a.png", "-o", "@/b.png", "--save-params", "@/./a.png"}, "is the --from picture"},
        Refusal{"params_over_the_from_picture_through_a_link",
                [](const ScratchDir& d) {
                    from_picture("a.png")(d);
                    // --from gives the real name and --save-params the link; the next row has it
                    // the other way round.
                    fs::create_symlink("a.png", d.file("link.json"));
                },
                {"--from", "@/a.png", "-o", "@/b.png", "--save-params", "@/link.json"}, "is the --from picture"},
        Refusal{"params_over_the_target_of_a_linked_from_picture",
                [](const ScratchDir& d) {
                    from_picture("a.png")(d);
                    fs::create_symlink("a.png", d.file("link.png"));
                },
                {"--from", "@/link.png", "-o", "@/b.png", "--save-params", "@/a.png"}, "is the --from picture"},
        Refusal{"params_over_a_hard_link_of_the_from_picture",
                [](const ScratchDir& d) {
                    from_picture("a.png")(d);
                    // As with the picture's hard link above, the two names have nothing in common
                    // but the file itself.
                    fs::create_hard_link(d.file("a.png"), d.file("a.json"));
                },
                {"--from", "@/a.png", "-o", "@/b.png", "--save-params", "@/a.json"}, "is the --from picture"},
        Refusal{"params_over_the_from_picture_with_the_default_output", from_picture("a.png"),
                {"--from", "@/a.png", "--save-params", "@/a.png"}, "is the --from picture"},
        Refusal{"params_over_the_from_picture_that_is_also_the_output", from_picture("a.png"),
                {"--from", "@/a.png", "-o", "@/a.png", "--save-params", "@/a.png"}, "is the picture's own file (-o)"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Four runs: the picture on standard output without and with a summary, the params text there with
// the picture in a file, and a PPM through the descriptor's name. In each of them standard output
// holds the data and nothing else.
TEST(OutputStream, StandardOutputCarriesThePictureAndTheSummaryMovesToStderr) {
    const ProgramRun quiet = run_tavrin(with(kPicture, {"-o", "-"}));
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_TRUE(quiet.out == picture());

    // The same picture without -q, so that there is a summary. One byte of it on standard output
    // would break the comparison with picture().
    const ProgramRun told = run_tavrin({"render", "--size", "40x30", "--iterations", "60", "-o", "-"});
    EXPECT_EQ(told.status, 0) << told.err;
    EXPECT_TRUE(told.out == picture());
    // rfind with position 0 tests the beginning: the summary names the stream where it would
    // otherwise name the file.
    EXPECT_EQ(told.err.rfind("standard output: 40x30", 0), 0u) << told.err;

    ScratchDir dir;
    const ProgramRun settings = run_tavrin(
        {"render", "--size", "40x30", "--iterations", "60", "-o", dir.file("x.png"), "--save-params", "-"});
    EXPECT_EQ(settings.status, 0) << settings.err;
    // Standard output is taken by the params text this time, so the summary has to go to stderr
    // although the picture has a file of its own.
    EXPECT_EQ(settings.out, params());
    EXPECT_EQ(settings.err.rfind(dir.file("x.png") + ": 40x30", 0), 0u) << settings.err;
    holds_picture(dir.file("x.png"));

    // The name has no extension to tell the format from, so it is given by flag.
    const ProgramRun ppm = run_tavrin(with(kPicture, {"-o", "/dev/fd/1", "--format", "ppm"}));
    EXPECT_EQ(ppm.status, 0) << ppm.err;
    // The header has 3 + 6 + 4 = 13 bytes and the pixels 40 * 30 * 3 = 3600, which makes 3613. A
    // summary line mixed into the stream would show as extra bytes.
    EXPECT_EQ(ppm.out.size(), std::string("P6\n40 30\n255\n").size() + 40 * 30 * 3);
    EXPECT_EQ(ppm.out.rfind("P6\n40 30\n255\n", 0), 0u);
}

// /dev/fd/1 (or /dev/stdout, which a faulty program run as root would
// replace for the whole machine) is the descriptor the shell gave, where it
// stands: after `>> log` the picture follows what the log held.
TEST(OutputStream, DevStdoutWritesWhereTheDescriptorStands) {
    ScratchDir dir;
    write_text(dir.file("log"), "head");
    // O_APPEND is what the shell's `>>` uses. Both runs below get this same descriptor.
    const int fd = open(dir.file("log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    Launch launch;
    launch.stdout_fd = fd;
    for (const char* name : {"/dev/fd/1", "-"}) {
        const ProgramRun run = run_tavrin(with(kPicture, {"-o", name}), launch);
        EXPECT_EQ(run.status, 0) << run.err;
    }
    close(fd);
    // "head" is still there and the second picture follows the first. A program that opened the
    // log anew and truncated it, or renamed a file over it, would lose what came before.
    EXPECT_TRUE(read_file(dir.file("log")) == "head" + picture() + picture());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"log"});
}

TEST(OutputStream, FifoIsWrittenNotReplaced) {
    ScratchDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO waits for the other end, so the reader needs a thread of its own: on this
    // one, it would block before the program is even started.
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buffer[4096];
        // read returns 0 once the last writer has closed its end, which is how the reader knows
        // that the picture is complete.
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
        close(fd);
    });
    const ProgramRun run = run_tavrin(with(kPicture, {"-o", fifo}));
    // Should the program never open the FIFO, the reader is let go.
    const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // When the program did write and the reader is gone, a non-blocking open for writing fails,
    // and then there is nothing to close.
    if (release >= 0) close(release);
    // `received` has no lock: it may be looked at only after the join.
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(received == picture());
    EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pipe"});
}

// Every name that leads to a terminal: standard output, the process's own
// descriptor of it, and the controlling terminal.
TEST(OutputStream, RefusesToPourAPictureOntoATerminal) {
    struct Case {
        const char* output;
        const char* message;
    };
    const Case cases[] = {
        {"-", "cannot write standard output: it is a terminal"},
        {"/dev/stdout", "cannot write '/dev/stdout': it is a terminal"},
        {"/dev/fd/1", "cannot write '/dev/fd/1': it is a terminal"},
        {"/dev/tty", "cannot write '/dev/tty': it is a terminal"},
    };
    for (const Case& c : cases) {
        // Each case gets a new pseudo-terminal, as the one before has been closed. O_NOCTTY keeps
        // the test process from taking it as its own controlling terminal.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        // Whatever reaches the terminal is read, so a picture written there
        // cannot stall the run on a full terminal.
        std::string shown;
        std::thread reader([&] {
            char buffer[4096];
            for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
        });
        Launch launch;
        // Standard output is the terminal in each case, which covers the first three names.
        // /dev/tty goes by the controlling terminal instead, hence the next line.
        launch.stdout_fd = terminal;
        launch.controlling_terminal = true;
        const ProgramRun run = run_tavrin(with(kPicture, {"-o", c.output}), launch);
        // Has to come before the join: as long as this process holds the terminal open, the
        // reader's read does not end and the join would wait for good.
        close(terminal);
        reader.join();  // ends once the terminal's last descriptor is closed
        close(master);
        // A terminal is a file that cannot be written, status 1, and not a contradiction among the
        // flags, which would be 2.
        EXPECT_EQ(run.status, 1) << c.output;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.output << ": " << run.err;
        // These letters are part of the signature every PNG file begins with, so even the first
        // bytes of a picture would be noticed.
        EXPECT_EQ(shown.find("PNG"), std::string::npos) << c.output;
    }
}

// A file system of 64 KiB, filled by the picture or the params file.
class FullDisk : public ::testing::Test {
protected:
    // Mounting needs rights that an ordinary user or a container may lack. A skip in SetUp also
    // skips the test's body.
    void SetUp() override {
        disk_ = dir_.file("disk");
        fs::create_directory(disk_);
        if (mount("tavrin-test", disk_.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
        // Set only after the mount has succeeded, so TearDown, which also runs after a skip, does
        // not unmount what was not mounted.
        mounted_ = true;
    }
    void TearDown() override {
        // Runs before dir_ is destroyed, so the scratch directory is no longer a mount point when
        // it is cleared away. MNT_DETACH takes the file system out of the tree even if something
        // still uses it.
        if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
    }
    ScratchDir dir_;
    std::string disk_;
    bool mounted_ = false;
};

// Fills what is left of the file system at `dir`.
void fill(const std::string& dir) {
    const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    // Ends at the first write that stores nothing. A short write is still a success and the loop
    // tries again, so the remaining space is used up as well.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

TEST_F(FullDisk, NamesTheFileAndTheReasonAndLeavesNothing) {
    struct Case {
        Args args;
        std::string failing;  // the file the message names
        // For the params file, which is too small to fill the disk by itself. The pictures are
        // large enough: a 200x200 PPM has 120000 bytes of pixels against 65536 on the disk.
        bool fill_first;
    };
    for (const Case& c : std::vector<Case>{
             {{"-o", disk_ + "/x.ppm", "--size", "200x200"}, disk_ + "/x.ppm", false},
             {{"-o", disk_ + "/x.png", "--size", "1000x1000"}, disk_ + "/x.png", false},
             {{"-o", dir_.file("x.png"), "--save-params", disk_ + "/p.json"}, disk_ + "/p.json", true},
             {{"-o", disk_ + "/x.ppm", "--size", "200x200", "--save-params", dir_.file("p.json")}, disk_ + "/x.ppm",
              false},
         }) {
        // Written before the filler, while there is still room for it.
        write_text(disk_ + "/old", "kept");
        if (c.fill_first) fill(disk_);
        // Built without kPicture, since most of the cases bring a size of their own.
        const ProgramRun run = run_tavrin(with({"render", "--iterations", "60", "-q"}, c.args));
        EXPECT_EQ(run.status, 1) << c.failing;
        EXPECT_NE(run.err.find("cannot write '" + c.failing + "': No space left on device"), std::string::npos)
            << run.err;
        EXPECT_EQ(read_file(disk_ + "/old"), "kept");
        const std::vector<std::string> left =
            c.fill_first ? std::vector<std::string>{"filler", "old"} : std::vector<std::string>{"old"};
        EXPECT_EQ(names_in(disk_), left);
        // The other file of the run had room enough in this directory and still must not appear:
        // x.png in the third case, p.json in the fourth.
        EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"disk"});
        // Makes room for the next case. Where there was no filler, remove just returns false.
        fs::remove(disk_ + "/filler");
    }
}

// A disk that fails to sync: the file that could not be synced is not
// renamed into place, so what stood there stays and nothing else is left.
// A stream is written, not synced.
TEST(OutputSync, FailedSyncIsAFailedWriteThatKeepsTheOldFile) {
    struct Case {
        const char* name;
        Args args;
        // Compared directly with a directory listing below, so the names must be in sorted order.
        std::vector<std::string> old;  // files there before, holding "old"
        std::string failing;           // the file the message names
    };
    const std::vector<Case> cases{
        {"new_picture", {"-o", "@/x.png"}, {}, "@/x.png"},
        {"replaced_picture", {"-o", "@/x.png"}, {"x.png"}, "@/x.png"},
        {"replaced_ppm", {"-o", "@/x.ppm"}, {"x.ppm"}, "@/x.ppm"},
        {"picture_and_params", {"-o", "@/x.png", "--save-params", "@/p.json"}, {"p.json", "x.png"}, "@/x.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        for (const std::string& name : c.old) write_text(dir.file(name), "old");
        Args args = kPicture;
        for (const std::string& a : c.args) args.push_back(at(dir, a));
        Launch launch;
        launch.fsync_fails = true;
        const ProgramRun run = run_tavrin(args, launch);
        // This status says that the failing fsync could not be set up. The run proves nothing
        // then, so the skip stands before the checks.
        if (run.status == kNoFilter) GTEST_SKIP() << "no seccomp filter here";
        EXPECT_EQ(run.status, 1) << run.err;
        // Together with the next check this pins the file and the reason. With two outputs it also
        // pins the order: the picture is the one reported.
        EXPECT_EQ(run.err.rfind("tavrin: cannot write '" + at(dir, c.failing), 0), 0u) << run.err;
        EXPECT_NE(run.err.find("': Input/output error"), std::string::npos) << run.err;
        // Covers three things at once: no new file was named, no old one was lost, and no
        // temporary file is left beside them.
        EXPECT_EQ(names_in(dir.path()), c.old);
        for (const std::string& name : c.old) EXPECT_EQ(read_file(dir.file(name)), "old") << name;
        expect_no_temporary(dir.path());
    }
    ScratchDir dir;
    const int out = open(dir.file("out.png").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    Launch launch;
    launch.fsync_fails = true;
    // The descriptor leads to a regular file, which could be synced. The run must succeed all the
    // same, because the program was given it as standard output.
    launch.stdout_fd = out;
    const ProgramRun run = run_tavrin(with(kPicture, {"-o", "-"}), launch);
    close(out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read_file(dir.file("out.png")) == picture());
}

// A signal ends the run: the temporary files go, what stood there stays.
TEST(OutputSignals, EveryEndingSignalLeavesNothingOfItsOwn) {
    // The output goes through a link into other/, so something left behind could lie beside the
    // link or beside its target; both directories are listed below.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        ScratchDir dir;
        fs::create_directory(dir.file("other"));
        write_text(dir.file("other/real.png"), "old");
        fs::create_symlink("other/real.png", dir.file("link.png"));
        Launch launch;
        launch.signal = sig;
        // The picture has 400 million pixels at up to 5000 iterations on two threads, so the
        // signal arrives while the run is still at work.
        launch.signal_after_ms = 300;
        const ProgramRun run = run_tavrin({"render", "--size", "20000x20000", "--iterations", "5000", "--threads",
                                           "2", "-o", dir.file("link.png"), "--save-params", dir.file("p.json")},
                                          launch);
        // The shell's way of reporting a death by signal: 130 for SIGINT, 143 for SIGTERM and 129
        // for SIGHUP.
        EXPECT_EQ(run.status, 128 + sig);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.png", "other"}));
        EXPECT_EQ(names_in(dir.file("other")), std::vector<std::string>{"real.png"});
        EXPECT_EQ(read_file(dir.file("other/real.png")), "old");
    }
}

// Ctrl-C while the --from picture is rendered again onto itself, larger:
// the picture read stays whole.
TEST(OutputSignals, InterruptedRenderOntoTheFromPictureLeavesIt) {
    ScratchDir dir;
    from_picture("a.png")(dir);
    Launch launch;
    // `signal` is left at its default, and the status expected below relies on that default being
    // SIGINT.
    launch.signal_after_ms = 300;
    const ProgramRun run = run_tavrin({"render", "--from", dir.file("a.png"), "--size", "20000x20000", "--iterations",
                                       "5000", "--threads", "2", "-o", dir.file("a.png")},
                                      launch);
    EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.png"});
    holds_picture(dir.file("a.png"));
}

// A reader that goes away: the program ends as SIGPIPE ends it, without
// its params file.
TEST(OutputSignals, ClosedPipeLeavesNoParamsFile) {
    ScratchDir dir;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // With the reading end closed before the program starts, its first write to the pipe already
    // meets a reader that is gone.
    close(ends[0]);
    Launch launch;
    launch.stdout_fd = ends[1];
    const ProgramRun run = run_tavrin(with(kPicture, {"-o", "-", "--save-params", dir.file("p.json")}), launch);
    close(ends[1]);
    // 128 + 13 = 141. The params file could have been written without trouble; it is held back
    // because the picture did not get out.
    EXPECT_EQ(run.status, 128 + SIGPIPE) << run.err;
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// Under nohup SIGHUP is ignored from the start, and stays so.
TEST(OutputSignals, IgnoredHangupIsStillIgnored) {
    ScratchDir dir;
    Launch launch;
    // An ignored signal stays ignored across exec. A program that installed its handler without
    // looking at what it inherited would end with status 129 here.
    launch.ignored = {SIGHUP};
    launch.signal = SIGHUP;
    // The signal has to arrive before the run is over, and the run then has to finish, hence a
    // smaller picture than in the cases above and a shorter wait.
    launch.signal_after_ms = 50;
    const ProgramRun run = run_tavrin({"render", "--size", "1000x1000", "--iterations", "1000", "--threads", "2",
                                       "-q", "-o", dir.file("x.png")},
                                      launch);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"x.png"});
}

// The file itself, where the program cannot be made to fail on cue.
TEST(OutputFileParts, UncommittedOrUnrenamedLeavesTheOldFileAndNothingElse) {
    ScratchDir dir;
    write_text(dir.file("x.png"), "old");
    {
        // Lives in a block of its own, so its destructor has run before the checks. Closing is not
        // enough to name the file: without commit() the new contents are dropped.
        tavrin::host::OutputFile file(dir.file("x.png"));
        file.write("new");
        file.close();
    }
    EXPECT_EQ(read_file(dir.file("x.png")), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"x.png"});

    // What stood at the name became a directory meanwhile.
    tavrin::host::OutputFile file(dir.file("y.png"));
    file.write("new");
    // The directory appears after the object was made, so the name was still free at that point
    // and the fault can show only in commit().
    fs::create_directories(dir.file("y.png/inside"));
    try {
        file.commit();
        ADD_FAILURE() << "renamed onto a directory";
    } catch (const std::runtime_error& e) {
        // The text is compared whole. The leading "tavrin: " seen in the program's stderr is not
        // part of the exception.
        EXPECT_EQ(std::string(e.what()), "cannot write '" + dir.file("y.png") + "': Is a directory");
    }
    // `file` is still alive here, so it was commit() that removed the temporary file before it
    // threw, and not the destructor.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"x.png", "y.png"}));
    expect_no_temporary(dir.path());
}

}  // namespace
