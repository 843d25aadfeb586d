/*
 * Writes, reads and lists the journals of sorting and undo runs as lines of JSON, where each proof
 * is an HMAC over the previous line's proof and the line's own text. A run goes through
 * JournalWriter: the caller writes the header first, then RunRecorder adds an intent before each
 * file, a record after it and an end line. placing() and placed() work as a pair, sharing the
 * file's number, facts and fingerprint. read_journal() walks the same chain again to tell whether
 * a journal is proven, and list_runs() uses its short form to sum up each journal and work out
 * which runs were undone.
 */
#include "journal/journal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "config/build_info.h"
#include "sorting/paths.h"

namespace quillow::journal {

using sorting::NativeString;
using sorting::NativeView;

namespace {

// Widens byte by byte with no decoding, so the text must be ASCII; text that may hold other
// characters goes through sorting::to_native instead.
NativeString native_text(std::string_view ascii)
{
    return NativeString(ascii.begin(), ascii.end());
}

const NativeString& suffix()
{
    static const NativeString text = native_text(".jsonl");
    return text;
}

bool is_journal_name(const NativeString& name)
{
    // The name must be longer than the suffix: a file called just ".jsonl" would give a run with
    // an empty id.
    return name.size() > suffix().size() && name.ends_with(suffix());
}

// A missing field and one that is not a string both give an empty string, so callers can read
// headers of either format without checking types first.
std::string text_field(const nlohmann::json& object, std::string_view name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The proof of a line: the last field, "mac", 64 hex digits.
constexpr std::string_view MAC_OPEN = ",\"mac\":\"";
constexpr std::size_t MAC_TAIL = MAC_OPEN.size() + 64 + 2; // ,"mac":"<64>"}

// Reads 64 lower-case hex digits into 32 bytes, and gives nothing for another length or character,
// capitals included. Each byte takes two digits, high one first: "a7" goes 10, then 10 * 16 + 7 =
// 167.
std::optional<Digest> digest_of(std::string_view hex)
{
    if (hex.size() != 64) {
        return std::nullopt;
    }
    Digest digest{};
    for (std::size_t i = 0; i < 32; ++i) {
        unsigned value = 0;
        for (const char c : hex.substr(2 * i, 2)) {
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else {
                return std::nullopt;
            }
        }
        digest[i] = static_cast<std::uint8_t>(value);
    }
    return digest;
}

} // namespace

std::string utc_stamp(bool compact)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    // The Windows function takes the result first and the time second, the reverse of gmtime_r
    // below.
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[40];
    if (compact) {
        // The compact form has no colons, which Windows does not allow in file names, and has
        // fixed-width fields from year down to millisecond, so sorting names as text also sorts
        // them by time. list_runs() relies on this.
        std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03dZ", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                      static_cast<int>(millis));
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    }
    return text;
}

NativeString new_journal_path(const std::string& kind)
{
    const NativeString folder = journal_folder();
    if (folder.empty()) {
        throw sorting::SortError("Cannot write the journal: no home folder is known (set HOME)");
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw sorting::SortError("Cannot write the journal: cannot create folder '" +
                                 sorting::to_display(folder) + "': " + error.message());
    }
    // The stamp comes first so that names sort by time; the process id keeps apart two processes
    // that start in the same millisecond. A sort by process 4242 could get
    // 20261216T172038.123Z-sort-4242.jsonl.
    return sorting::join_path<sorting::NativeChar>(
        sorting::NATIVE_PATH_RULES, folder,
        native_text(utc_stamp(true) + "-" + kind + "-" + std::to_string(process_id()) + ".jsonl"));
}

std::string run_id_of(const NativeString& path)
{
    NativeString name(sorting::last_component<sorting::NativeChar>(sorting::NATIVE_PATH_RULES, path));
    if (name.ends_with(suffix())) {
        name.resize(name.size() - suffix().size());
    }
    return sorting::to_utf8(name);
}

NativeString journal_of_run(const std::string& id)
{
    // An id is a name in the journal folder, never a way out of it.
    if (id.empty() || id.find_first_of("/\\:") != std::string::npos || id.front() == '.') {
        return {};
    }
    const NativeString folder = journal_folder();
    if (folder.empty()) {
        return {};
    }
    NativeString path = sorting::join_path<sorting::NativeChar>(sorting::NATIVE_PATH_RULES, folder,
                                                                sorting::to_native(id + ".jsonl"));
    return name_in_use(path) ? path : NativeString();
}

namespace {

// Puts the journal in front of the key's own error text, so the user learns what the key was
// needed for.
Digest key_for_writing()
{
    try {
        return user_key();
    } catch (const sorting::SortError& e) {
        throw sorting::SortError(std::string("Cannot write the journal: ") + e.what());
    }
}

} // namespace

// The key is fetched in the initializer list, before the body creates the file, so a missing key
// leaves no empty journal behind. The run's id is taken from the path actually used, also when the
// caller chose it.
JournalWriter::JournalWriter(const std::string& kind, const std::optional<NativeString>& path)
    : kind_(kind), hmac_(key_for_writing())
{
    const NativeString where = path ? *path : new_journal_path(kind);
    file_ = std::make_unique<JournalFile>(where);
    run_id_ = run_id_of(where);
    line_.reserve(512);
}

// Only builds the line. It must be the first one written, because read_journal() takes the first
// readable line as the header. Each call draws a new nonce and start time; the nonce goes into the
// header's proof and, through the chain, into those of the lines after it.
JsonLine JournalWriter::header(std::string_view face) const
{
    JsonLine line;
    line.number(key::format, JOURNAL_FORMAT)
        .text(key::kind, kind_)
        .text(key::face, face)
        .text(key::run, run_id_)
        .text(key::nonce, random_hex16())
        .text(key::version, APP_VERSION)
        .text(key::started, utc_stamp(false))
        .unsigned_number(key::pid, process_id());
    return line;
}

// open_text() is the object without its closing brace, so the proof can be added as the last field
// and the object closed here. The proof covers exactly that open text plus the 32 raw bytes of the
// proof before it; for the first line these are the initial bytes of chain_, which read_journal()
// starts from as well. Changing what is covered here means changing the check there.
void JournalWriter::write(const JsonLine& line, std::size_t keep_free)
{
    const std::string_view body = line.open_text();
    const std::string_view chain(reinterpret_cast<const char*>(chain_.data()), chain_.size());
    const Digest proof = hmac_.mac(chain, body);
    line_.assign(body);
    line_ += MAC_OPEN;
    line_ += hex_of(proof);
    line_ += "\"}\n";
    file_->write(line_, keep_free);
    // Only a line that was written continues the chain.
    chain_ = proof;
}

RunPlaces places_of(const std::string& origin, const std::string& destination, const NativeString& cwd)
{
    const auto absolute = [&](const std::string& text) {
        return sorting::join_path<sorting::NativeChar>(sorting::NATIVE_PATH_RULES, cwd,
                                                       sorting::to_native(text));
    };
    const auto real = [](const NativeString& path) {
        std::error_code error;
        // weakly_canonical resolves links in the part of the path that exists and accepts a rest
        // that does not, such as a destination still to be made. On an error the absolute path is
        // recorded as it is.
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
        return error ? path : resolved.native();
    };
    RunPlaces places;
    places.origin_path = absolute(origin);
    places.destination_path = absolute(destination);
    places.origin_real = real(places.origin_path);
    places.destination_real = real(places.destination_path);
    return places;
}

void add_places(JsonLine& line, const RunPlaces& places)
{
    line.path(key::origin_path, places.origin_path)
        .path(key::destination_path, places.destination_path)
        .path(key::origin_real, places.origin_real)
        .path(key::destination_real, places.destination_real);
}

// Keeps a reference to the writer, which must outlive the recorder.
RunRecorder::RunRecorder(JournalWriter& writer, NativeString cwd) : writer_(writer), cwd_(std::move(cwd)) {}

// The result may point into buffer and then holds only until that buffer is next filled. That is
// why source and target have a buffer each: both are used in building one line.
NativeView RunRecorder::absolute(NativeView path, NativeString& buffer) const
{
#ifndef _WIN32
    if (!path.empty() && path.front() == '/') {
        return path;
    }
#endif
    buffer = sorting::join_path<sorting::NativeChar>(sorting::NATIVE_PATH_RULES, cwd_, path);
    return buffer;
}

void RunRecorder::folders_made(const std::vector<NativeString>& folders)
{
    for (const NativeString& folder : folders) {
        JsonLine line;
        line.text(key::event, event::folder).path(key::path, absolute(folder, target_buffer_));
        writer_.write(line);
    }
}

// Asks the system about a target folder once per run and keeps the answer, since many files tend
// to land in the same folder. The reference returned stays good while folders_ grows, because an
// unordered_map does not move its elements when it rehashes.
const RunRecorder::FolderFacts& RunRecorder::folder_facts(NativeView target)
{
    const NativeString folder(
        sorting::parent_folder<sorting::NativeChar>(sorting::NATIVE_PATH_RULES, target));
    auto known = folders_.find(folder);
    if (known == folders_.end()) {
        FolderFacts facts;
        // If the folder's identity cannot be read, device stays 0. It then differs from a source's
        // nonzero device, and placing() takes a fingerprint as it would for a change of volume.
        if (const std::optional<sorting::FileIdentity> id =
                sorting::followed_identity(NativeString(folder))) {
            facts.device = id->device;
        }
        facts.renumbers = volume_renumbers_inodes(NativeString(folder));
        known = folders_.emplace(NativeString(folder), facts).first;
    }
    last_folder_.assign(folder);
    last_facts_ = &known->second;
    return known->second;
}

// Must run before placed() for the same file: it sets the number, facts and fingerprint that
// placed() writes again, and clears those of the file before, so that nothing carries over.
void RunRecorder::placing(const sorting::PlacingEvent& placing)
{
    ++number_;
    source_facts_.reset();
    fingerprint_.reset();
    // An identity already read along with the file's date is used again, which saves a second look
    // at the file.
    if (placing.date != nullptr && placing.date->identity) {
        source_facts_ = placing.date->identity;
    } else {
        source_facts_ = sorting::read_identity(NativeString(placing.source));
    }
    const FolderFacts& target_folder = folder_facts(placing.planned_target);
    renumbers_ = target_folder.renumbers;
    // A file that leaves its volume, or lands on one that renumbers its
    // files when mounted again, is known later by its content.
    if (source_facts_ && (renumbers_ || target_folder.device != source_facts_->device)) {
        fingerprint_ = fingerprint_of(NativeString(placing.source));
    }
    JsonLine line;
    line.text(key::event, event::placing)
        .unsigned_number(key::number, number_)
        .text(key::operation, placing.operation == sorting::Operation::copy ? "copy" : "move")
        .path(key::source, absolute(placing.source, source_buffer_))
        .path(key::target, absolute(placing.planned_target, target_buffer_))
        .unsigned_number(key::first, placing.planned_counter);
    // When the source could not be read, the facts are left out rather than written as zeros,
    // which would look like real values.
    if (source_facts_) {
        line.unsigned_number(key::size, source_facts_->size)
            .number(key::mtime_ns, source_facts_->mtime_ns)
            .unsigned_number(key::device, source_facts_->device)
            .unsigned_number(key::inode, source_facts_->inode);
    }
    if (fingerprint_) {
        line.text(key::fingerprint, *fingerprint_);
    }
    // Whatever undo finds under the names with a change time before this
    // was there before the run came to the file.
    line.number(key::written_ns, file_system_now_ns());
    // The file's record, written once it is placed, has room kept for it
    // now: a full disk stops the run here, before the file is touched.
    writer_.write(line, 2 * line.open_text().size() + 256);
}

// Writes the record that answers the last intent, under the same number. A dry run places nothing,
// so it is neither counted nor recorded.
void RunRecorder::placed(const sorting::PlacementEvent& placement)
{
    if (placement.dry_run) {
        return;
    }
    // Counted before the record is written: the file is in place even if the journal then fails.
    ++placed_;
    std::optional<sorting::FileIdentity> facts;
    if (placement.renamed && source_facts_) {
        // The file renamed is the one the intent described; had it changed
        // in between, undo finds it changed and leaves it.
        facts = source_facts_;
    } else {
        int error = 0;
        // A copy, or a move that was not a plain rename, leaves a new file with its own inode, so
        // its facts have to be read from the target.
        facts = sorting::read_identity(NativeString(placement.target), &error);
        if (!facts) {
            // This call must not return, because facts is used unchecked below.
            sorting::fail("Cannot read what was placed at", placement.target, error);
        }
    }
    JsonLine line;
    line.text(key::event, event::file)
        .unsigned_number(key::number, number_)
        .text(key::operation, placement.operation == sorting::Operation::copy ? "copy" : "move")
        .path(key::source, absolute(placement.source, source_buffer_))
        .path(key::target, absolute(placement.target, target_buffer_))
        .unsigned_number(key::size, facts->size)
        .number(key::mtime_ns, facts->mtime_ns)
        .unsigned_number(key::device, facts->device)
        .unsigned_number(key::inode, facts->inode);
    // The fingerprint comes from the source as placing() read it; the target is not read again.
    if (fingerprint_) {
        line.text(key::fingerprint, *fingerprint_);
    }
    // No further room is asked for here: the intent's write already asked for twice its own length
    // plus 256 bytes. An intent of 400 bytes kept 1056 free for this line.
    writer_.write(line);
}

// Names the run again, although the header has it, so that list_runs() can tell that the end
// belongs to this journal. The error text is written only for a failed run.
void RunRecorder::end(bool failed, std::size_t processed, const std::string& error)
{
    JsonLine line;
    line.text(key::event, event::end)
        .text(key::run, writer_.run_id())
        .text(key::status, failed ? "failed" : "complete")
        .unsigned_number(key::processed, processed);
    if (failed) {
        line.text(key::error, error);
    }
    line.text(key::finished, utc_stamp(false));
    writer_.write(line);
}

// Loads the whole file, then goes through it line by line: count, parse, check the proof, store.
// An unreadable line is noted and skipped, while a first readable line without a known format
// throws. With records false, only the header and the end are proven, so a change in a line
// between them can go unnoticed; code that acts on the records needs the full read.
JournalContents read_journal(const NativeString& path, const Hmac* key, bool records, bool lazy_intents)
{
    // Binary mode keeps the bytes as they were written. Translated line ends would change the text
    // that the proofs cover.
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) {
        throw sorting::SortError("Cannot read the journal '" + sorting::to_display(path) + "'");
    }
    std::string text;
    std::vector<char> chunk(std::size_t{1} << 16);
    // The last, short read sets the stream's fail state but still delivers bytes, hence the test
    // of gcount(). A file of 100000 bytes comes as 65536, then 34464, then 0, which ends the loop.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        throw sorting::SortError("Cannot read the journal '" + sorting::to_display(path) + "'");
    }
    JournalContents contents;
    // Starts as true when there is a key. The first failure turns it off, and it is not turned on
    // again, so proof_problem keeps the first reason.
    contents.proven = key != nullptr;
    Digest chain{};
    std::string previous_text; // the proof the last whole line shows
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t newline = text.find('\n', start);
        const bool whole = newline != std::string::npos;
        const std::string_view line(text.data() + start, (whole ? newline : text.size()) - start);
        start = whole ? newline + 1 : text.size();
        // Counted before blank lines are skipped, so that the numbers match the lines of the file
        // as an editor shows them.
        ++number;
        // Blank lines carry nothing; a killed run's journal ends in blanks.
        if (line.find_first_not_of(' ') == std::string_view::npos) {
            continue;
        }
        constexpr std::string_view FILE_LINE = "{\"event\":\"file\"";
        constexpr std::string_view REMOVED_LINE = "{\"event\":\"removed\"";
        // Compares the start of the raw text, so records are counted even when they are not
        // parsed. This depends on "event" being the first field written, as placed() does.
        const bool a_file = line.starts_with(FILE_LINE);
        contents.files += a_file && whole ? 1U : 0U;
        contents.removed += line.starts_with(REMOVED_LINE) && whole ? 1U : 0U;
        const bool parse = records || !contents.header || line.starts_with("{\"event\":\"end\"");
        // An intent's number is all undo needs of it while its file has a
        // record: its text waits.
        constexpr std::string_view INTENT = "{\"event\":\"placing\",\"n\":";
        std::optional<std::size_t> lazy_number;
        if (lazy_intents && whole && line.starts_with(INTENT)) {
            std::size_t n = 0;
            std::size_t at = INTENT.size();
            for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
                n = n * 10 + static_cast<std::size_t>(line[at] - '0');
            }
            // Needs at least one digit and a comma right after: "n":17, gives 17. Anything else
            // falls through to the ordinary parse.
            if (at < line.size() && line[at] == ',' && at > INTENT.size()) {
                lazy_number = n;
            }
        }
        // An intent read lazily gets a small object built from its number. The parse is told not
        // to throw, so bad text comes back as a discarded value. A line that is not parsed at all
        // gets an empty object, which passes the test below.
        nlohmann::json value = lazy_number
                                   ? nlohmann::json{{std::string(key::event), std::string(event::placing)},
                                                    {std::string(key::number), *lazy_number}}
                               : parse ? nlohmann::json::parse(line, nullptr, false)
                                       : nlohmann::json::object();
        if (!whole || value.is_discarded() || !value.is_object()) {
            contents.unreadable_lines.push_back(number);
            // Only the last line can lack its line break, so this is true just when the journal
            // was cut short there. Such a line is not used even if its text happens to be complete
            // JSON.
            contents.last_line_cut = !whole;
            continue;
        }
        if (!contents.header) {
            contents.format = value.value(std::string(key::format), 0);
            if (contents.format != JOURNAL_FORMAT && contents.format != FIRST_FORMAT) {
                throw sorting::SortError("'" + sorting::to_display(path) + "' is not a Quillow journal");
            }
        }
        // A list checks only the header and the end: the end's proof is
        // taken over the proof the line before it shows, and names the run.
        const bool checked = records || !contents.header || (parse && whole);
        if (!records && contents.header && whole && !checked) {
            // The line ends in 64 hex digits, a quote and a brace, so the proof starts 66
            // characters from the end. It is kept as shown, unchecked, in case the next line is
            // the end.
            if (line.size() >= 66) {
                previous_text.assign(line.substr(line.size() - 66, 64));
            }
        } else if (!records && contents.header && checked && contents.proven) {
            // Continues the chain from the proof last seen in place of one computed for every
            // line. If the end follows the header directly, this is the header's own proof.
            const std::optional<Digest> previous = digest_of(previous_text);
            if (previous) {
                chain = *previous;
            } else if (!previous_text.empty()) {
                contents.proven = false;
                contents.proof_problem = "line " + std::to_string(number) + " carries no proof";
            }
        }
        if (contents.proven && checked) {
            const std::string problem = "line " + std::to_string(number);
            if (contents.format != JOURNAL_FORMAT) {
                contents.proven = false;
                contents.proof_problem = "it carries no proof (an earlier version's journal)";
            } else if (line.size() < MAC_TAIL ||
                       line.substr(line.size() - MAC_TAIL, MAC_OPEN.size()) != MAC_OPEN ||
                       line.substr(line.size() - 2) != "\"}") {
                contents.proven = false;
                contents.proof_problem = problem + " carries no proof";
            } else {
                // Cuts off the 74 characters of MAC_TAIL to get back the text that write() proved.
                // In a line of 300 characters the body is the first 226, the digits run from 234
                // to 297, and the last two close the object.
                const std::string_view body = line.substr(0, line.size() - MAC_TAIL);
                const std::string_view previous(reinterpret_cast<const char*>(chain.data()), chain.size());
                const Digest expected = key->mac(previous, body);
                // Lines held back as lazy intents are checked here too, since the proof is taken
                // over the raw text and not the parsed value.
                if (hex_of(expected) != line.substr(line.size() - 66, 64)) {
                    contents.proven = false;
                    contents.proof_problem =
                        problem + " was not written by your Quillow, or was changed since";
                }
                chain = expected;
                previous_text = hex_of(expected);
            }
        }
        if (!contents.header) {
            contents.header = std::move(value);
        } else if (parse && value.value(std::string(key::event), "") == event::end) {
            // The end is kept apart from the records. Should there be more than one, the last is
            // kept.
            contents.end = std::move(value);
        } else if (records) {
            // The raw text is stored only for a lazy intent; other records have everything in
            // their value.
            contents.records.push_back(
                {number, std::move(value), lazy_number ? std::string(line) : std::string()});
        }
    }
    // Reached for an empty file, or one in which no line could be read as an object.
    if (!contents.header) {
        throw sorting::SortError("'" + sorting::to_display(path) + "' is not a Quillow journal");
    }
    return contents;
}

std::optional<NativeString> path_field(const nlohmann::json& object, std::string_view name)
{
    const auto text = object.find(name);
    const auto hex = object.find(std::string(name) + "_hex");
    // With both forms present it would be unclear which path is meant, so neither is taken. An
    // empty text counts as no path.
    if (text != object.end() && hex != object.end()) {
        return std::nullopt;
    }
    if (hex != object.end()) {
        return hex->is_string() ? from_hex(hex->get<std::string>()) : std::nullopt;
    }
    if (text == object.end() || !text->is_string() || text->get<std::string>().empty()) {
        return std::nullopt;
    }
    return sorting::to_native(text->get<std::string>());
}

// Works in three passes: read a summary of each journal, gather the proven undos under the run
// they undid, then settle each run's state from them.
std::vector<RunSummary> list_runs()
{
    const NativeString folder = journal_folder();
    std::vector<RunSummary> runs;
    std::error_code error;
    std::vector<NativeString> paths;
    // The error code keeps a missing journal folder from throwing: the list is then empty. An
    // error part way ends the walk with the paths found so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (is_journal_name(it->path().filename().native())) {
            paths.push_back(it->path().native());
        }
    }
    std::optional<Hmac> key;
    try {
        key.emplace(user_key());
    } catch (const sorting::SortError&) {
        // Without the key nothing is proven; the runs are still listed.
    }
    for (const NativeString& path : paths) {
        JournalContents contents;
        try {
            contents = read_journal(path, key ? &*key : nullptr, false);
        } catch (const sorting::SortError&) {
            continue;
        }
        const nlohmann::json& header = *contents.header;
        RunSummary run;
        run.id = run_id_of(path);
        run.path = path;
        run.kind = text_field(header, key::kind);
        run.face = text_field(header, key::face);
        if (run.face.empty()) {
            run.face = FACE_COMMAND_LINE; // format 1: only the command line wrote journals
        }
        run.started = text_field(header, key::started);
        run.operation = run.kind == "undo" ? "Undo" : text_field(header, key::operation);
        run.origin = text_field(header, key::origin);
        run.destination = text_field(header, key::destination);
        run.ended = contents.end.has_value();
        // A proven end names its own run, so that it cannot be spliced in.
        run.proven = contents.proven && (!contents.end || text_field(*contents.end, key::run) == run.id ||
                                         text_field(*contents.end, key::run) == text_field(header, key::run));
        run.of_run = text_field(header, key::of_run);
        // An undo's count takes in its "removed" lines as well as its "file" lines, since both
        // stand for files taken back.
        run.placed = contents.files + (run.kind == "undo" ? contents.removed : 0);
        run.complete = contents.end && text_field(*contents.end, key::status) == "complete";
        runs.push_back(std::move(run));
    }
    // What the undos did to each run: only proven undos count, and an undo
    // that was itself undone takes nothing back any more.
    std::map<std::string, std::vector<const RunSummary*>> undos_of;
    for (const RunSummary& run : runs) {
        if (run.kind == "undo" && !run.of_run.empty() && run.proven) {
            // Stores pointers into runs, so nothing may be added to or reordered in that vector
            // until the states are settled.
            undos_of[run.of_run].push_back(&run);
        }
    }
    std::map<std::string, std::string> states;
    // Finds a run's state from the states of its undos, which may have been undone in turn. If B
    // undid A and C undid B, both to completion, C has no state, B is "undone", and A therefore
    // skips B and has no state again. It is a std::function so that the lambda can call itself.
    const std::function<std::string(const std::string&, int)> state_of = [&](const std::string& id,
                                                                             int depth) {
        const auto known = states.find(id);
        if (known != states.end()) {
            return known->second;
        }
        std::string state;
        const auto undos = undos_of.find(id);
        // The depth limit ends the recursion if journals name each other in a circle.
        if (undos != undos_of.end() && depth < 64) {
            for (const RunSummary* undo : undos->second) {
                if (state_of(undo->id, depth + 1) == "undone") {
                    continue;
                }
                if (undo->complete) {
                    state = "undone";
                } else if (state.empty() && undo->placed > 0) {
                    // Set only while nothing else is, so a partial undo does not override a
                    // complete one, whichever comes first. An undo that stopped before taking any
                    // file back leaves the state empty.
                    state = "partly undone";
                }
            }
        }
        states[id] = state;
        return state;
    };
    for (RunSummary& run : runs) {
        run.state = state_of(run.id, 0);
    }
    // Must come after the states are settled, because sorting moves the summaries that undos_of
    // points to. Ids made by new_journal_path() begin with the UTC stamp, so descending text order
    // puts the newest first.
    std::sort(runs.begin(), runs.end(), [](const RunSummary& a, const RunSummary& b) { return a.id > b.id; });
    return runs;
}

} // namespace quillow::journal
