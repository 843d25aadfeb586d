// Times the real sorting run on a generated corpus against a floor: a
// minimal loop doing only the system calls the job needs. Linux only.
//
//   engine_bench [--files N] [--clash N] [--repeat R] [--dir PATH] [--claim-floor on]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "corpus.h"
#include "fixed_form_window.h"
#include "sorting/sorter.h"

namespace {

namespace fs = std::filesystem;

using quillow::bench::generate_corpus;
using quillow::bench::MATCHING;
using quillow::bench::TYPES_TEXT;
// floor_place builds its target folders by hand as type, year and month, so this choice and that
// code must change together or the two sides stop doing the same work.
constexpr quillow::sorting::Structure STRUCTURE = quillow::sorting::Structure::file_type_year_month;

// N folders with one small file each: all named report.pdf, or each with a
// name of its own. The two trees differ in nothing else.
void generate_clash_tree(const fs::path& root, int files, bool same_name)
{
    // Each file gets a folder of its own because report.pdf can exist only once per folder; the
    // names first meet when a run moves them into one target folder.
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("scan" + std::to_string(i));
        fs::create_directories(folder);
        const fs::path path =
            folder / (same_name ? std::string("report.pdf") : "report" + std::to_string(i) + ".pdf");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The text is exactly 9 bytes long, so a short write counts as a failure too. Status 2
        // marks a tree that could not be built, apart from the 0 and 1 that main returns.
        if (fd < 0 || write(fd, "%PDF-1.4\n", 9) != 9) {
            std::perror(path.c_str());
            std::exit(2);
        }
        close(fd);
    }
}

// ---- the floor ---------------------------------------------------------

bool floor_matches(const char* name)
{
    // Only the text after the last dot counts, compared with case: "a.tar.pdf" matches through
    // pdf, "A.PDF" does not. floor_place relies on every listed name having a dot when it cuts out
    // the extension and the stem.
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) {
        return false;
    }
    for (const char* type : MATCHING) {
        if (std::strcmp(dot + 1, type) == 0) {
            return true;
        }
    }
    return false;
}

// Appends to files and never clears it, so the recursion gathers the whole tree into one list. A
// folder that cannot be opened adds nothing.
void floor_walk(const std::string& folder, std::vector<std::string>& files)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> subfolders;
    while (const dirent* entry = readdir(dir)) {
        // Leaves out hidden entries and also "." and "..", without which the walk would descend
        // into the same folder again and again.
        if (entry->d_name[0] == '.') {
            continue;
        }
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) { // FUSE bridges and some shares: the entry must be looked at
            struct stat st {};
            // lstat does not follow links, so a link to a folder is not walked, just as DT_LNK is
            // not DT_DIR above.
            is_folder = lstat((folder + "/" + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_folder) {
            subfolders.push_back(folder + "/" + entry->d_name);
        } else if (floor_matches(entry->d_name)) {
            files.push_back(folder + "/" + entry->d_name);
        }
    }
    closedir(dir);
    // Subfolders wait until the directory stream is closed, so however deep the tree is, only one
    // stream is open at a time.
    for (const std::string& sub : subfolders) {
        floor_walk(sub, files);
    }
}

// The floor for the dry run. The stat results are dropped because only the time the calls take
// matters here.
void floor_walk_and_stat(const std::string& origin)
{
    std::vector<std::string> files;
    floor_walk(origin, files);
    struct stat st {};
    for (const std::string& file : files) {
        stat(file.c_str(), &st);
    }
}

// Tries the full path first, so a folder whose parent exists costs one call. Otherwise it makes
// the parent the same way and tries again; the recursion ends at the nearest ancestor that already
// exists.
void floor_mkdirs(const std::string& path)
{
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
        return;
    }
    floor_mkdirs(path.substr(0, path.rfind('/')));
    mkdir(path.c_str(), 0777);
}

// --claim-floor: the floor's calls where no rename that cannot replace is
// to be had or trusted (a share through a FUSE bridge): the name is claimed
// by an exclusive create, the claim looked at afresh, and the file renamed
// over it; a copy is written to a temporary first.
bool claim_floor = false;

bool floor_claim(const std::string& target)
{
    // O_EXCL makes the create fail when the name is taken, so testing and claiming are one step.
    // The caller reads false as a sign to try the next name.
    const int claim = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (claim < 0) {
        return false;
    }
    close(claim);
    struct statx now {};
    // AT_STATX_FORCE_SYNC asks for attributes fresh from the file system, not cached ones. The
    // answer goes unused; the call is there for its cost.
    statx(AT_FDCWD, target.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_INO | STATX_SIZE, &now);
    return true;
}

bool floor_copy(const std::string& source, const std::string& target)
{
    std::string temporary;
    if (claim_floor) {
        if (!floor_claim(target)) {
            return false;
        }
        // The temporary sits beside the target so that the rename below stays within one folder.
        // One fixed name is enough because files are copied one at a time and the rename frees it
        // again.
        temporary = target.substr(0, target.rfind('/') + 1) + ".floor";
    }
    const std::string& written = claim_floor ? temporary : target;
    const int in = open(source.c_str(), O_RDONLY);
    struct stat st {};
    fstat(in, &st);
    const int out = open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    // With null offsets each call moves both file positions on, and the loop stops at 0, the end
    // of the source. A corpus file has at most 64 + 2047 = 2111 bytes, far below the 1 GiB asked
    // for per call.
    while (copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0) > 0) {
    }
    // The copy was created with mode 0600, so the source's permission bits are put on here.
    fchmod(out, st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    // Times are set after the data, since writing would change the modification time again.
    futimens(out, times);
    close(out);
    close(in);
    if (claim_floor) {
        rename(temporary.c_str(), target.c_str());
    }
    return true;
}

bool floor_move(const std::string& source, const std::string& target)
{
    if (claim_floor) {
        // The claim must come first: the rename then replaces the empty file that floor_claim has
        // just made, not somebody else's.
        return floor_claim(target) && rename(source.c_str(), target.c_str()) == 0;
    }
    // RENAME_NOREPLACE refuses an existing target, so a single call both checks the name and moves
    // the file.
    return renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
}

// Walk, stat for the date, make each target folder once, then rename (or
// copy) to the first free name.
void floor_place(const std::string& origin, const std::string& dest, bool copy)
{
    static const char* const MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::vector<std::string> files;
    floor_walk(origin, files);
    std::unordered_set<std::string> made;
    for (const std::string& file : files) {
        struct stat st {};
        stat(file.c_str(), &st);
        std::tm local{};
        localtime_r(&st.st_ctim.tv_sec, &local);
        const std::size_t slash = file.rfind('/');
        const std::size_t dot = file.rfind('.');
        // tm_year counts from 1900 and tm_mon from 0, so a pdf with tm_year 124 and tm_mon 2 goes
        // to dest/pdf/2024/MAR.
        const std::string folder = dest + "/" + file.substr(dot + 1) + "/" +
                                   std::to_string(local.tm_year + 1900) + "/" + MONTHS[local.tm_mon];
        // insert reports true only the first time a folder is seen, which spares later files the
        // mkdir calls.
        if (made.insert(folder).second) {
            floor_mkdirs(folder);
        }
        const std::string stem = file.substr(slash + 1, dot - slash - 1);
        // Numbering starts afresh for each file: file7.pdf, then file7_1.pdf, then file7_2.pdf.
        // The third file of one name therefore meets two refusals before it is placed.
        for (int n = 0;; ++n) {
            const std::string target =
                folder + "/" + (n == 0 ? stem : stem + "_" + std::to_string(n)) + file.substr(dot);
            const bool done = copy ? floor_copy(file, target) : floor_move(file, target);
            if (done) {
                break;
            }
        }
    }
}

// ---- the driver --------------------------------------------------------

double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's order is kept. An even count gives the upper of the two middle
// values: 1, 2, 3, 4 gives 3. The list must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A run that reports failure ends the program with status 3, so its time never reaches the
// medians.
void engine_run(const std::string& origin, const std::string& dest, const std::string& mode, bool dry_run)
{
    quillow::bench::FixedFormWindow window({.origin = origin,
                                            .destination = dest,
                                            .file_types = TYPES_TEXT,
                                            .structure = STRUCTURE,
                                            .operation_mode = mode,
                                            .subfolders = true});
    quillow::sorting::sort_files(window, dry_run);
    if (window.failed)
        std::exit(3);
}

} // namespace

int main(int argc, char** argv)
{
    int files = 100000;
    int repeat = 3;
    int clash = 10000;
    fs::path dir = fs::temp_directory_path() / "quillow-bench";
    // Arguments are read in pairs; an unknown flag is passed over with its value, and a last flag
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--files") {
            files = std::atoi(argv[i + 1]);
        } else if (flag == "--clash") {
            // 0 turns the clash rounds and their table row off.
            clash = std::max(0, std::atoi(argv[i + 1]));
        } else if (flag == "--repeat") {
            // At least one round, because median needs a value.
            repeat = std::max(1, std::atoi(argv[i + 1]));
        } else if (flag == "--dir") {
            dir = argv[i + 1];
        } else if (flag == "--claim-floor") {
            claim_floor = std::string(argv[i + 1]) == "on";
        }
    }
    // The whole folder is deleted here and again at the end, so --dir must name one that holds
    // nothing else.
    fs::remove_all(dir);
    const std::string a = (dir / "a").string();
    const std::string b = (dir / "b").string();
    const auto fresh = [&](const std::string& root) {
        fs::remove_all(root);
        generate_corpus(root, files);
    };
    const auto clear = [&] {
        fs::remove_all(dir / "out-floor");
        fs::remove_all(dir / "out-engine");
    };
    const std::string out_floor = (dir / "out-floor").string();
    const std::string out_engine = (dir / "out-engine").string();

    // Keys are "floor " or "engine " plus the run's name, and "same-named" and "distinct" for the
    // clash runs. The table below looks them up by the same text.
    std::map<std::string, std::vector<double>> times;
    for (int r = 0; r < repeat; ++r) {
        // Alternate who goes first, so neither always meets a warmer cache.
        const bool floor_first = r % 2 == 0;
        const auto pair = [&](const std::string& name, const std::function<void()>& floor,
                              const std::function<void()>& engine) {
            if (floor_first) {
                times["floor " + name].push_back(seconds(floor));
                times["engine " + name].push_back(seconds(engine));
            } else {
                times["engine " + name].push_back(seconds(engine));
                times["floor " + name].push_back(seconds(floor));
            }
        };
        // The last round's move emptied this tree, so it is built again. Walk and copy leave it in
        // place for the move.
        fresh(a);
        pair(
            "walk", [&] { floor_walk_and_stat(a); }, [&] { engine_run(a, out_engine, "Move", true); });
        pair(
            "copy", [&] { floor_place(a, out_floor, true); },
            [&] { engine_run(a, out_engine, "Copy", false); });
        // The copies must go before the move, or every moved file would meet its own copy's name
        // and be numbered.
        clear();
        fresh(b);
        // Each side needs a full tree, as a move uses it up. Whoever goes first takes a, already
        // read by walk and copy, and the second takes the newly written b, so both sides meet each
        // case in turn.
        pair(
            "move", [&] { floor_place(floor_first ? a : b, out_floor, false); },
            [&] { engine_run(floor_first ? b : a, out_engine, "Move", false); });
        clear();
        if (clash > 0) {
            // Same-named against distinct names, moved into one folder.
            const std::string same = (dir / "same").string();
            const std::string distinct = (dir / "distinct").string();
            generate_clash_tree(same, clash, true);
            generate_clash_tree(distinct, clash, false);
            const auto run_same = [&] {
                // Both clash runs use the engine; out_floor merely serves as a second empty
                // destination, so the two runs cannot clash with each other.
                times["same-named"].push_back(seconds([&] { engine_run(same, out_floor, "Move", false); }));
            };
            const auto run_distinct = [&] {
                times["distinct"].push_back(
                    seconds([&] { engine_run(distinct, out_engine, "Move", false); }));
            };
            if (floor_first) {
                run_distinct();
                run_same();
            } else {
                run_same();
                run_distinct();
            }
            fs::remove_all(same);
            fs::remove_all(distinct);
            clear();
        }
        // Progress goes to stderr, so stdout holds only the table.
        std::fprintf(stderr, "round %d of %d done\n", r + 1, repeat);
    }
    fs::remove_all(dir);

    std::printf("%d files, median of %d rounds (seconds)\n\n", files, repeat);
    std::printf("| run | floor | engine | ratio | target |\n|---|---|---|---|---|\n");
    // Each target is the highest allowed engine time divided by floor time: 2.0 s against 2.5 s
    // gives 1.25, which meets 1.3.
    const struct {
        const char* name;
        const char* label;
        double target;
    } rows[] = {{"move", "real run, Move", 1.3},
                {"copy", "real run, Copy", 1.3},
                {"walk", "dry run vs walk and stat", 2.0}};
    bool met = true;
    for (const auto& row : rows) {
        const double floor = median(times[std::string("floor ") + row.name]);
        const double engine = median(times[std::string("engine ") + row.name]);
        const double ratio = engine / floor;
        // One missed row keeps met false for the rest, and that decides the exit status.
        met = met && ratio <= row.target;
        std::printf("| %s | %.3f | %.3f | %.2f | <= %.1f %s |\n", row.label, floor, engine, ratio, row.target,
                    ratio <= row.target ? "met" : "MISSED");
    }
    if (clash > 0) {
        const double same = median(times["same-named"]);
        const double distinct = median(times["distinct"]);
        const double ratio = same / distinct;
        met = met && ratio <= 2.0;
        // The distinct time stands in the floor column and the same-named time in the engine
        // column.
        std::printf("| %d same-named vs distinct names, Move | %.3f | %.3f | %.2f | <= 2.0 %s |\n", clash,
                    distinct, same, ratio, ratio <= 2.0 ? "met" : "MISSED");
    }
    return met ? 0 : 1;
}
