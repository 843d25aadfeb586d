// Times a dry run of the engine on a tree of photos and movies with each
// date source: the capture time ("taken") against the modification time
// ("modified"), with a cold page cache where the system lets us drop it, and
// with a warm one. Linux only.
//
//   date_bench [--files N] [--repeat R] [--dir PATH]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fixed_form_window.h"
#include "sorting/capture_time.h"
#include "sorting/sorter.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using quillow::sorting::DateOrigin;
using quillow::sorting::DateSource;

// These are apparent sizes. write_file leaves most of each file as a hole, so a large tree takes
// little disk space and is quick to make.
constexpr std::size_t PHOTO_SIZE = 3 << 20; // 3 MiB
constexpr std::size_t MOVIE_DATA = 8 << 20; // 8 MiB of media before the movie header
constexpr std::size_t WRITTEN_DATA = 16 << 10;

Bytes read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing file and an empty one look the same here, and both end the benchmark: without its
    // samples no tree can be made.
    if (bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return bytes;
}

// Gives the offset of the first match. It exits when there is none, so callers use the result as
// an index without a check.
std::size_t find(const Bytes& bytes, std::string_view text)
{
    const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    if (at == bytes.end()) {
        std::fprintf(stderr, "sample without %.*s\n", static_cast<int>(text.size()), text.data());
        std::exit(2);
    }
    return static_cast<std::size_t>(at - bytes.begin());
}

// Reads four bytes with the highest first, so 00 00 00 18 gives 24. The caller must make sure that
// at + 3 lies within the buffer.
std::uint32_t be32(const Bytes& b, std::size_t at)
{
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}

// The reverse of be32: the shifts run 24, 16, 8, 0, so the highest byte lands first. It overwrites
// in place and never grows the buffer.
void put_be32(Bytes& b, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (24 - 8 * i));
    }
}

// Writes head, then WRITTEN_DATA bytes of data, then tail at the end of a
// file of size bytes; what lies between is left as a hole, which neither
// date source ever reads.
void write_file(const fs::path& path, const Bytes& head, std::size_t size, const Bytes& tail, unsigned seed)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Bytes data(WRITTEN_DATA);
    for (unsigned char& byte : data) {
        // The seed is the file's number, so each file's data differs from its neighbour's yet
        // comes out the same whenever the tree is made again.
        seed = seed * 1103515245U + 12345U;
        byte = static_cast<unsigned char>(seed >> 16);
    }
    const auto put = [&](const Bytes& bytes, std::size_t at) {
        if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
            static_cast<ssize_t>(bytes.size())) {
            std::perror(path.c_str());
            std::exit(2);
        }
    };
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    put(head, 0);
    put(data, head.size());
    if (!tail.empty()) {
        // Placed so that its last byte is the last byte of the file. Everything between the
        // written data and this point stays a hole.
        put(tail, size - tail.size());
    }
    // A photo has no tail, so this is what stretches it from its header and data to the full size.
    // A movie's tail already ends at size, and nothing changes.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    close(fd);
}

// N files over 100 folders, half photos (the EXIF header of a sample JPEG,
// 3 MiB in all) and half movies (an MP4 with 8 MiB of media data before its
// movie header, as a camera writes it), each with its own capture time.
void generate(const fs::path& root, const fs::path& samples, int files)
{
    const Bytes jpeg = read_all(samples / "taken.jpg");
    const Bytes mp4 = read_all(samples / "taken.mp4");
    // The place of the date in the sample photo. Each copy gets its own year and month written
    // over the first seven characters from here.
    const std::size_t date = find(jpeg, "2021:07:04");
    // An MP4 file is a row of boxes, each opening with its own length, header included. The first
    // four bytes therefore tell where the first box ends.
    const Bytes ftyp(mp4.begin(), mp4.begin() + be32(mp4, 0));
    // A box's type name follows its four-byte length, so the box itself starts 4 bytes before the
    // text "moov".
    const std::size_t moov_at = find(mp4, "moov") - 4;
    const Bytes moov(mp4.begin() + static_cast<std::ptrdiff_t>(moov_at),
                     mp4.begin() + static_cast<std::ptrdiff_t>(moov_at + be32(mp4, moov_at)));
    // Skips the four letters of "mvhd" and the four bytes of version and flags. In a version 0
    // header the creation time comes next, as a 32-bit number.
    const std::size_t created = find(moov, "mvhd") + 8;
    Bytes mdat_header(8);
    // The box length counts its own 8-byte header: 8388608 + 8 = 8388616. A reader that trusts it
    // jumps straight over the media data to the movie header.
    put_be32(mdat_header, 0, static_cast<std::uint32_t>(MOVIE_DATA + 8));
    std::copy_n("mdat", 4, mdat_header.begin() + 4);
    Bytes movie_head = ftyp;
    movie_head.insert(movie_head.end(), mdat_header.begin(), mdat_header.end());

    for (int f = 0; f < 100; ++f) {
        fs::create_directories(root / ("day" + std::to_string(f)));
    }
    for (int i = 0; i < files; ++i) {
        // Even numbers are photos and odd ones movies, and 100 is even, so each folder holds one
        // kind only: day0 has photos, day1 has movies.
        const fs::path folder = root / ("day" + std::to_string(i % 100));
        const auto n = static_cast<unsigned>(i);
        if (i % 2 == 0) {
            Bytes photo = jpeg;
            // File 20 gives "2020:09" (20 % 25 = 20, 20 % 12 = 8) and file 10 gives "2010:11". The
            // padding zero keeps the stamp at seven characters, so it replaces "2021:07" exactly;
            // the day and the time stay those of the sample.
            const std::string stamp =
                std::to_string(2000 + n % 25) + ":" + (n % 12 < 9 ? "0" : "") + std::to_string(1 + n % 12);
            std::copy(stamp.begin(), stamp.end(), photo.begin() + static_cast<std::ptrdiff_t>(date));
            write_file(folder / ("IMG_" + std::to_string(i) + ".jpg"), photo, PHOTO_SIZE, {}, n);
        } else {
            Bytes header = moov;
            // The times are 86400 seconds, one day, apart and start over after 3650 days. The
            // largest, 3000000000 + 3649 * 86400 = 3315273600, still fits in 32 unsigned bits.
            put_be32(header, created, 3000000000U + (n % 3650U) * 86400U);
            // The size is the exact sum of the three parts, so the movie header begins at the very
            // byte where the length in the mdat header says the media data ends.
            write_file(folder / ("MOV_" + std::to_string(i) + ".mp4"), movie_head,
                       movie_head.size() + MOVIE_DATA + header.size(), header, n);
        }
    }
}

bool drop_caches()
{
    // The kernel drops only clean pages, so changed ones must reach the disk first.
    sync();
    std::ofstream control("/proc/sys/vm/drop_caches");
    // The value 3 drops the page cache as well as the cached directory entries and inodes, so a
    // cold run has to read those again too.
    control << "3\n";
    // Without the flush the text could still sit in the stream's buffer, and good() would miss a
    // refused write. Writing here needs root, so false is the usual answer for an ordinary user.
    control.flush();
    return control.good();
}

// One run of the engine over origin, "Year/Month" into origin-sorted: a dry
// run, or a real Move.
double sort_run(const std::string& origin, DateSource source, std::map<DateOrigin, long>& origins,
                bool dry_run = true)
{
    quillow::bench::FixedFormWindow window({.origin = origin,
                                            .destination = origin + "-sorted",
                                            .file_types = "jpg, mp4",
                                            .structure = quillow::sorting::Structure::year_month,
                                            .operation_mode = "Move",
                                            .subfolders = true});
    // The map then tells of this run alone, not of a sum over all the rounds.
    origins.clear();
    const auto start = std::chrono::steady_clock::now();
    struct CountOrigins final : quillow::sorting::RunObserver {
        std::map<DateOrigin, long>& origins;
        explicit CountOrigins(std::map<DateOrigin, long>& counts) : origins(counts) {}
        void placed(const quillow::sorting::PlacementEvent& event) override
        {
            // An event may carry no date; it is then left out of the counts. The counting happens
            // within the timed span, for both date sources alike.
            if (event.date != nullptr) {
                ++origins[event.date->origin];
            }
        }
    } observer(origins);
    quillow::sorting::sort_files(window, dry_run, {.date_source = source, .observer = &observer});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (window.failed) {
        std::exit(3);
    }
    return seconds;
}

// The floor of a cold run by capture time: the walk, then only the reads
// that the capture times need (each file's first 4 KiB, and a movie's block
// that holds its header, at the end) with 64 reads in flight, and nothing
// else. A run by modification time needs the walk and the inodes alone.
double bare_reads(const fs::path& tree)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (entry.is_regular_file()) {
            paths.push_back(entry.path());
        }
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> readers;
    // Each thread waits for one read at a time, so 64 threads keep up to 64 reads in flight.
    for (int t = 0; t < 64; ++t) {
        readers.emplace_back([&] {
            std::vector<char> block(4096);
            // The shared counter hands each index to exactly one thread, so no file is read twice,
            // and a thread stops once the counter has passed the end.
            for (std::size_t i = next++; i < paths.size(); i = next++) {
                const int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) {
                    continue;
                }
                // Turns off readahead for this file, so that the 4 KiB reads are not widened into
                // larger ones and the floor stays a floor.
                posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
                bool whole = pread(fd, block.data(), block.size(), 0) >= 0;
                struct stat st {};
                // The extra read starts at the last 4 KiB boundary before the end of the file: for
                // 10000 bytes, 9999 & ~4095 = 8192. The size must be above zero, or the offset
                // would be negative.
                if (paths[i].extension() == ".mp4" && fstat(fd, &st) == 0 && st.st_size > 0) {
                    whole =
                        whole && pread(fd, block.data(), block.size(), (st.st_size - 1) & ~off_t{4095}) >= 0;
                }
                close(fd);
                if (!whole) {
                    std::exit(3);
                }
            }
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A real Move of a tree made afresh, whose files are then in the cache
// (warm) or not (cold); both are flushed to disk first.
double real_move(const fs::path& tree, const fs::path& samples, int files, DateSource source, bool cold,
                 std::map<DateOrigin, long>& origins)
{
    fs::remove_all(tree);
    // This is the destination that sort_run derives from the origin. Files left there from an
    // earlier Move would take the names that the new one needs.
    fs::remove_all(tree.string() + "-sorted");
    generate(tree, samples, files);
    // drop_caches syncs as well, so in both cases the writes of the fresh tree are on their way
    // out before the clock in sort_run starts.
    if (cold) {
        drop_caches();
    } else {
        sync();
    }
    return sort_run(tree.string(), source, origins, false);
}

// The copy keeps the caller's order. The list must hold at least one value; with an even count the
// upper middle one is taken.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int files = 20000;
    int repeat = 3;
    fs::path dir = fs::temp_directory_path() / "quillow-date-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--files") {
            // With at least two files there is one photo and one movie, so both kinds appear in
            // the figures.
            files = std::max(2, std::atoi(argv[i + 1]));
        } else if (flag == "--repeat") {
            repeat = std::max(1, std::atoi(argv[i + 1]));
        } else if (flag == "--dir") {
            dir = argv[i + 1];
        }
    }
    fs::remove_all(dir);
    const fs::path tree = dir / "tree";
    const fs::path samples = fs::path(QUILLOW_SOURCE_DIR) / "tests/sorting/fixtures";
    generate(tree, samples, files);

    // What the reader reads of each kind of file.
    std::map<std::string, std::pair<std::uint64_t, long>> read;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (entry.is_regular_file()) {
            std::uint64_t bytes = 0;
            // Only the byte count matters here; the capture time itself is dropped. This pass is
            // not timed.
            quillow::sorting::read_capture_time(entry.path().native(), &bytes);
            auto& [total, count] = read[entry.path().extension().string()];
            total += bytes;
            ++count;
        }
    }

    // The first call is a probe: if it fails, all cold runs are left out and the table says so.
    const bool cold = drop_caches();
    std::map<std::string, std::vector<double>> times;
    std::map<DateOrigin, long> origins_taken;
    std::map<DateOrigin, long> origins;
    for (int r = 0; r < repeat; ++r) {
        // The two sources change places each round, so neither gains from always running second.
        const DateSource order[2] = {r % 2 == 0 ? DateSource::modified : DateSource::taken,
                                     r % 2 == 0 ? DateSource::taken : DateSource::modified};
        for (const DateSource source : order) {
            const std::string name = source == DateSource::taken ? "taken" : "modified";
            auto& seen = source == DateSource::taken ? origins_taken : origins;
            if (cold) {
                drop_caches();
                times["cold dry run " + name].push_back(sort_run(tree.string(), source, seen));
            }
            if (cold && source == DateSource::taken) {
                // The cold dry run just before has filled the cache again, so the floor needs a
                // drop of its own.
                drop_caches();
                times["cold floor"].push_back(bare_reads(tree));
            }
            sort_run(tree.string(), source, seen); // warms the cache
            times["warm dry run " + name].push_back(sort_run(tree.string(), source, seen));
        }
        std::fprintf(stderr, "round %d of %d: dry runs done\n", r + 1, repeat);
    }
    // The real Move, each on a tree of its own made afresh.
    const fs::path moved = dir / "moved";
    for (int r = 0; r < repeat; ++r) {
        const DateSource order[2] = {r % 2 == 0 ? DateSource::modified : DateSource::taken,
                                     r % 2 == 0 ? DateSource::taken : DateSource::modified};
        for (const bool drop : {true, false}) {
            if (drop && !cold) {
                continue;
            }
            for (const DateSource source : order) {
                const std::string name = source == DateSource::taken ? "taken" : "modified";
                auto& seen = source == DateSource::taken ? origins_taken : origins;
                // The key, such as "cold Move taken", must match what the table puts together
                // below from cache, run and source. The tree is made again for each Move, since
                // the one before has emptied it.
                times[std::string(drop ? "cold" : "warm") + " Move " + name].push_back(
                    real_move(moved, samples, files, source, drop, seen));
            }
        }
        std::fprintf(stderr, "round %d of %d: moves done\n", r + 1, repeat);
    }
    fs::remove_all(dir);

    std::printf("%d files (half .jpg, half .mp4), \"Year/Month\", median of %d rounds (seconds)\n\n", files,
                repeat);
    std::printf("| run | page cache | --date modified | --date taken | ratio | target |\n"
                "|---|---|---|---|---|---|\n");
    int status = 0;
    for (const char* run : {"dry run", "Move"}) {
        for (const char* cache : {"cold", "warm"}) {
            const std::string c = std::string(cache) + " " + run;
            // Looks with count, since operator[] would create an empty list that median cannot
            // take. A row that was not measured leaves the exit status alone.
            if (times.count(c + " taken") == 0) {
                std::printf("| %s | %s | not measured: the page cache cannot be dropped here | | | |\n", run,
                            cache);
                continue;
            }
            const double modified = median(times[c + " modified"]);
            const double taken = median(times[c + " taken"]);
            const double ratio = taken / modified;
            std::printf("| %s | %s | %.3f | %.3f | %.2f | <= 2.0 %s |\n", run, cache, modified, taken, ratio,
                        ratio <= 2.0 ? "met" : "MISSED");
            // One missed target is enough for exit status 1, and a later row that meets its own
            // cannot clear it.
            status |= ratio <= 2.0 ? 0 : 1;
        }
    }
    if (times.count("cold floor") != 0) {
        const double floor = median(times["cold floor"]);
        std::printf("\nThe floor of a cold run by capture time (the walk and the reads alone, 64 in flight): "
                    "%.3f s, %.2f x the cold dry run by modification time\n",
                    floor, floor / median(times["cold dry run modified"]));
    }
    // Since sort_run clears the map each time, these counts come from the last run by capture
    // time, a warm Move, and do not grow with the number of rounds.
    std::printf("\nDates from the capture time: %ld, from the modification time as fallback: %ld\n",
                origins_taken[DateOrigin::taken], origins_taken[DateOrigin::modified_fallback]);
    std::printf("Bytes read per file by the capture time reader:");
    for (const auto& [extension, sum] : read) {
        // An average for each extension: the bytes of all its files over their number.
        std::printf(" %s %.0f", extension.c_str(),
                    static_cast<double>(sum.first) / static_cast<double>(sum.second));
    }
    std::printf("\n");
    return status;
}
