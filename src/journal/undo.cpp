/*
 * Takes a recorded run back. It reads the journal, checks that it may be undone, and goes through
 * the records from newest to oldest, moving files home and removing copies and emptied folders.
 * Each file is sought from the run's recorded real paths through held folders, compared with its
 * recorded identity, and touched only when it fits; otherwise it is refused with a reason. One
 * Undoer carries counts, refusals and held folders through the pass. A real undo keeps a journal
 * of its own with origin and destination swapped, while a dry run only reports.
 */
#include "journal/undo.h"

#include <algorithm>
#include <map>
#include <memory>

#include "config/build_info.h"
#include "sorting/file_system.h"
#include "sorting/paths.h"
#include "sorting/placement.h"

namespace quillow::journal {

using sorting::FileIdentity;
using sorting::NativeString;
using sorting::NativeView;

namespace {

using Segments = std::vector<NativeString>;

std::string shown(const NativeString& path)
{
    return sorting::to_display(path);
}

bool is_separator(sorting::NativeChar c)
{
    // Off Windows a backslash is an ordinary character of a name and must not split it.
    return c == '/' || (sorting::NATIVE_PATH_RULES == sorting::PathRules::windows && c == '\\');
}

// The rest of path below base; empty when path is not below it.
std::optional<Segments> below(const Segments& base, const Segments& path)
{
    // Whole segments are compared, so /data/in is not above /data/inbox. A path is not below
    // itself, and an empty base, which is what an unusable path gives, has nothing below it.
    if (base.empty() || path.size() <= base.size() || !std::equal(base.begin(), base.end(), path.begin())) {
        return std::nullopt;
    }
    return Segments(path.begin() + static_cast<std::ptrdiff_t>(base.size()), path.end());
}

// rest needs at least drop_last segments. The callers that drop the file's own name pass a rest
// from below(), which is not empty.
Segments joined(const Segments& base, const Segments& rest, std::size_t drop_last = 0)
{
    Segments all = base;
    all.insert(all.end(), rest.begin(), rest.end() - static_cast<std::ptrdiff_t>(drop_last));
    return all;
}

NativeString path_text(const Segments& segments)
{
    NativeString text;
    for (const NativeString& segment : segments) {
        // The root segment already ends in its separator, so none is added after it: "/", "a" and
        // "b" give /a/b.
        if (!text.empty() && !is_separator(text.back())) {
            text +=
                sorting::NativeChar(sorting::NATIVE_PATH_RULES == sorting::PathRules::windows ? '\\' : '/');
        }
        text += segment;
    }
    return text;
}

std::optional<FileIdentity> recorded_facts(const nlohmann::json& record)
{
    for (const std::string_view name : {key::size, key::mtime_ns, key::device, key::inode}) {
        const auto it = record.find(name);
        // All four numbers must be present as integers, so that a file is not judged by part of an
        // identity or by a default of 0.
        if (it == record.end() || !it->is_number_integer()) {
            return std::nullopt;
        }
    }
    return FileIdentity{
        record.value(std::string(key::size), 0ULL), record.value(std::string(key::mtime_ns), 0LL),
        record.value(std::string(key::device), 0ULL), record.value(std::string(key::inode), 0ULL)};
}

std::string text_field(const nlohmann::json& object, std::string_view name)
{
    const auto it = object.find(name);
    // A missing field and one of another type both read as empty, so neither throws here.
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One file of the run: its intent and, once it was placed, its record.
struct Placement {
    // Both point at values inside the journal's records, so those must stay in place during the
    // pass; null means that no such line was read.
    const nlohmann::json* intent = nullptr;
    const nlohmann::json* done = nullptr;
    // The later of the two lines read; it serves messages only.
    std::size_t line = 0;
};

// How a file now at the target was known for the one the run placed.
enum class Known { not_it, inode, fingerprint };

// Judges one record at a time and acts on it. placement() takes a file and passes it to
// move_back(), remove_copy(), gone() or recover(); folder() takes a folder the run made. What
// cannot be done ends in refuse() and the pass goes on, but an exception from the undo's own
// journal passes through to undo_run(). The options, the report and that journal are borrowed and
// must outlive the object.
class Undoer {
public:
    Undoer(const UndoOptions& options, UndoReport& report, JournalWriter* own, RunPlaces places)
        : options_(options), report_(report), own_(own), places_(std::move(places))
    {
        origin_text_ = absolute_segments(places_.origin_path);
        destination_text_ = absolute_segments(places_.destination_path);
        origin_real_ = absolute_segments(places_.origin_real);
        destination_real_ = absolute_segments(places_.destination_real);
        sorting::take_metadata_refused(); // what an earlier run on this thread left
    }

    bool places_known() const
    {
        // A missing, relative or dotted path has no segments, so one such place is enough to stop
        // the undo before it touches a file.
        return !origin_text_.empty() && !destination_text_.empty() && !origin_real_.empty() &&
               !destination_real_.empty();
    }

    void placement(const Placement& placement)
    {
        // The record of the finished placement is preferred; the intent serves only a file that
        // has none, and that goes to recover().
        const nlohmann::json& record = placement.done != nullptr ? *placement.done : *placement.intent;
        const std::optional<NativeString> source = path_field(record, key::source);
        const std::optional<NativeString> target = path_field(record, key::target);
        const std::string operation = text_field(record, key::operation);
        const std::optional<FileIdentity> facts = recorded_facts(record);
        if (!source || !target || (operation != "move" && operation != "copy") || !facts) {
            // Only a finished placement is counted and refused here. An intent that cannot be read
            // is passed over, as nothing shows that a file was placed.
            if (placement.done != nullptr) {
                ++result_.files;
                refuse(target.value_or(NativeString()),
                       "journal line " + std::to_string(placement.line) + " does not describe a placed file");
            }
            return;
        }
        const Segments source_segments = absolute_segments(*source);
        const Segments target_segments = absolute_segments(*target);
        // Compared as text with the places the header names. A path holding . or .. has no
        // segments and so counts as lying outside.
        const std::optional<Segments> source_rest = below(origin_text_, source_segments);
        const std::optional<Segments> target_rest = below(destination_text_, target_segments);
        if (placement.done == nullptr) {
            recover(placement, *source, *target, operation, *facts, source_rest, target_rest);
            return;
        }
        ++result_.files;
        if (!target_rest) {
            refuse(*target,
                   "it lies outside the run's destination '" + shown(places_.destination_path) + "'");
            return;
        }
        if (!source_rest) {
            refuse(*target, "its source '" + shown(*source) + "' lies outside the run's origin '" +
                                shown(places_.origin_path) + "'");
            return;
        }
        // Tested by path before anything is opened; remove_copy() tests again by device and inode,
        // for two paths that lead to one file.
        if (operation == "copy" && source_segments == target_segments) {
            refuse(*target, "it is its own source: a copy onto itself is never removed");
            return;
        }
        Found found;
        bool missing = false;
        if (!reach(*target, *target_rest, found, missing)) {
            // reach() has refused the file already, unless its folder is simply missing.
            if (missing) {
                gone(*source, *target, *source_rest, operation, *facts);
            }
            return;
        }
        const std::optional<std::string> fingerprint =
            record.contains(key::fingerprint) ? std::optional(text_field(record, key::fingerprint))
                                              : std::nullopt;
        found.known = judge(found, *facts, fingerprint);
        if (found.known == Known::not_it) {
            // No file and no error code means the target is empty, so gone() finds out whether
            // that is the wanted state. An error, or another file standing there, is refused.
            if (!found.now && found.error == 0) {
                gone(*source, *target, *source_rest, operation, *facts);
            } else {
                refuse(*target, found.error != 0 ? sorting::describe_error(found.error)
                                                 : "it has changed since the run");
            }
            return;
        }
        if (operation == "move") {
            move_back(*source, *target, *source_rest, found);
        } else {
            remove_copy(*source, *target, *source_rest, found);
        }
    }

    void folder(const nlohmann::json& record)
    {
        const std::optional<NativeString> path = path_field(record, key::path);
        if (!path) {
            return;
        }
        // Only folders at or below the destination are removed (the run may
        // have made some above it too; they stay), each only when empty and
        // reached from its parent without a link.
        const Segments segments = absolute_segments(*path);
        std::optional<Segments> rest = below(destination_text_, segments);
        // The destination is not below itself, so it is let in separately, with nothing left to
        // walk.
        if (!rest && segments == destination_text_ && !segments.empty()) {
            rest = Segments{};
        }
        if (!rest) {
            return;
        }
        // A dry run does not look into the folder, since the files in it have not been taken out;
        // hence only "if empty".
        if (options_.dry_run) {
            report_.log("[DRY RUN] Would remove folder if empty: " + shown(*path));
            return;
        }
        const Segments real = joined(destination_real_, *rest);
        // A bare root has no parent to remove it from.
        if (real.size() < 2) {
            return;
        }
        int error = 0;
        const HeldFolder* parent = folder_at(Segments(real.begin(), real.end() - 1), false, &error);
        if (!parent) {
            return;
        }
        // parent points into the cache that is emptied right after this call, so it must not be
        // used any further.
        const int removed = parent->remove_folder(real.back());
        // A held folder may be the one removed.
        cache_.clear();
        // A folder already gone passes in silence, and one that cannot be removed is reported as
        // kept. Neither is a refusal, so neither makes the undo incomplete.
        if (removed == 0) {
            report_.log("Removed folder: " + shown(*path));
            write(JsonLine().text(key::event, event::folder_removed).path(key::path, *path));
        } else if (!is_missing_error(removed)) {
            report_.log(
                "Kept folder: " + shown(*path) + ": " +
                (is_not_empty_error(removed) ? std::string("not empty") : sorting::describe_error(removed)));
            report_.event(JsonLine().text(key::event, "folder_kept").path(key::path, *path).finish());
        }
    }

    void refuse(const NativeString& path, const std::string& reason)
    {
        // Any refusal turns the final status to 1. The file count is left alone: callers count a
        // file themselves, and a damaged journal line is refused without being counted.
        result_.refused.push_back({path, reason});
        report_.log("Skipped: " + shown(path) + ": " + reason);
        write(JsonLine().text(key::event, "skipped").path(key::path, path).text("reason", reason));
    }

    UndoResult& result() { return result_; }

private:
    struct Found {
        // Borrowed from the cache, so it holds while one file is worked on; begin_file() or a
        // removed folder may end it afterwards.
        const HeldFolder* folder = nullptr;
        NativeString name;
        std::optional<FileIdentity> now;
        int error = 0;
        Known known = Known::not_it;
    };

    // A line for the undo's own journal and the machine-readable output.
    void write(const JsonLine& line)
    {
        // The journal comes first: if it throws, no event goes out for a line it did not take. The
        // event is made from a copy because finish() empties the line it is called on.
        if (own_ != nullptr && !options_.dry_run) {
            own_->write(line);
        }
        JsonLine copy = line;
        report_.event(copy.finish());
    }

    // Also counts files that needed no work, being already gone or already back, and in a dry run
    // those that would return.
    void came_back() { ++result_.back; }

    // The target's folder, reached from the destination's real path without
    // a link, and what stands at the target now. False when the folder
    // cannot be reached; missing then tells whether it is simply gone.
    bool reach(const NativeString& target, const Segments& rest, Found& found, bool& missing)
    {
        int error = 0;
        missing = false;
        // The last segment is dropped, as it is the file's own name and not a folder.
        found.folder = folder_at(joined(destination_real_, rest, 1), false, &error);
        if (!found.folder) {
            if (error == link_error()) {
                refuse(target, "the way to it now passes a symbolic link");
            } else if (is_missing_error(error)) {
                missing = true;
            } else {
                refuse(target, sorting::describe_error(error));
            }
            return false;
        }
        found.name = rest.back();
        // True is returned even if no file stands there; placement() tells an empty target from a
        // failed look by now and error.
        found.now = found.folder->identity(found.name, &found.error);
        return true;
    }

    Known judge(const Found& found, const FileIdentity& recorded,
                const std::optional<std::string>& fingerprint)
    {
        if (!found.now) {
            return Known::not_it;
        }
        if (*found.now == recorded) {
            return Known::inode;
        }
        // A file system that numbers its files afresh at each mount: the
        // file is known by its size, time, name and content instead.
        if (fingerprint && found.now->size == recorded.size && found.now->mtime_ns == recorded.mtime_ns &&
            found.folder->renumbers_inodes() && found.folder->fingerprint(found.name) == fingerprint) {
            return Known::fingerprint;
        }
        // The same size and time are not enough by themselves: where inode numbers last, a
        // different one means a different file, however alike the two look.
        return Known::not_it;
    }

    static std::string_view known_name(Known known)
    {
        return known == Known::fingerprint ? "fingerprint" : "inode";
    }

    // The source's folder, reached from the origin's real path without a
    // link; made where missing when make is set.
    const HeldFolder* source_folder(const NativeString& target, const Segments& source_rest, bool make)
    {
        int error = 0;
        std::vector<NativeString> made;
        const HeldFolder* folder =
            folder_at(joined(origin_real_, source_rest, 1), make && !options_.dry_run, &error, &made);
        // Written even when the walk failed further down, so that the folders made up to there are
        // on record and an undo of this undo can remove them.
        for (const NativeString& path : made) {
            write(JsonLine().text(key::event, event::folder).path(key::path, path));
        }
        // In a dry run a missing folder is no refusal here, since a real move back would make it.
        if (!folder && !(options_.dry_run && is_missing_error(error))) {
            refuse(target, error == link_error()
                               ? "the way back to its source now passes a symbolic link"
                               : "its source's folder cannot be reached: " + sorting::describe_error(error));
        }
        return folder;
    }

    // A moved file no longer at its target: back already, or gone.
    void gone(const NativeString& source, const NativeString& target, const Segments& source_rest,
              const std::string& operation, const FileIdentity& recorded)
    {
        // For a copy, being gone is the state the undo wants, so it counts as done.
        if (operation == "copy") {
            report_.log("Already gone: " + shown(target));
            came_back();
            return;
        }
        int error = 0;
        const HeldFolder* folder = folder_at(joined(origin_real_, source_rest, 1), false, &error);
        const std::optional<FileIdentity> at_source =
            folder != nullptr ? folder->identity(source_rest.back()) : std::optional<FileIdentity>();
        // Device and inode are left out, because a file brought back from another volume is a new
        // one. A source folder that cannot be reached leaves nothing to compare, and the file is
        // refused below.
        if (at_source && at_source->size == recorded.size && at_source->mtime_ns == recorded.mtime_ns) {
            report_.log("Already back: " + shown(source));
            came_back();
            return;
        }
        refuse(target, "it is no longer there");
    }

    void move_back(const NativeString& source, const NativeString& target, const Segments& source_rest,
                   Found& found)
    {
        const HeldFolder* home = source_folder(target, source_rest, true);
        // In a real undo source_folder() has already refused the file whenever it returns null.
        if (!home && !options_.dry_run) {
            return;
        }
        const NativeString& name = source_rest.back();
        // The real move judges the name itself: it never replaces.
        if (options_.dry_run) {
            if (home != nullptr && home->identity(name)) {
                refuse(target, "'" + shown(source) + "' is taken");
                return;
            }
            report_.log("[DRY RUN] Would return: " + shown(target) + " -> " + shown(source));
            came_back();
            return;
        }
        // Written before the file moves, so that a journal cut short right here still tells
        // recover() what to look for. Source and target trade places, as this move starts from the
        // run's target. A first of 0 stands for the plain name, the only one tried.
        JsonLine intent;
        intent.text(key::event, event::placing)
            .unsigned_number(key::number, ++number_)
            .text(key::operation, "move")
            .path(key::source, target)
            .path(key::target, source)
            .unsigned_number(key::first, 0);
        add_facts(intent, *found.now);
        intent.number(key::written_ns, file_system_now_ns());
        write(intent);
        // Decides below whether the identity read before the move still holds or has to be read
        // anew.
        bool renamed = true;
        sorting::PlaceResult placed = sorting::PlaceResult::done;
        // A rename between the two held folders is tried first. A taken name ends the matter; any
        // other failure, such as folders on two volumes, goes on to the engine's move.
        const int moved = found.folder->rename_to(found.name, *home, name);
        if (moved == name_taken_error()) {
            placed = sorting::PlaceResult::name_taken;
        } else if (moved != 0) {
            try {
                // The engine's move, through the two folders held: it never
                // replaces, and across volumes copies before it deletes.
                placed = sorting::move_file_telling_how(found.folder->path_of(found.name),
                                                        home->path_of(name), renamed);
            } catch (const std::exception& e) {
                // A failed move costs this file only. The write() of the intent stands outside
                // this block, so a journal failure stops the whole undo instead.
                refuse(target, e.what());
                return;
            }
        }
        if (placed == sorting::PlaceResult::name_taken) {
            refuse(target, "'" + shown(source) + "' is taken");
            return;
        }
        if (placed != sorting::PlaceResult::done) {
            refuse(target, "'" + shown(home->text()) + "' cannot be reached");
            return;
        }
        if (sorting::take_new_refusals(refused_)) {
            // A share that refuses permission bits or times keeps the copy
            // back all the same; said once, not for each file.
            const std::string warning =
                sorting::metadata_warning(shown(NativeString(sorting::parent_folder<sorting::NativeChar>(
                                              sorting::NATIVE_PATH_RULES, source))),
                                          refused_);
            report_.log(warning);
            report_.event(JsonLine().text(key::event, "warning").text("message", warning).finish());
        }
        report_.log("Returned: " + shown(target) + " -> " + shown(source));
        came_back();
        // Carries the number of the intent above, by which undo_run() pairs the two lines. A
        // refused move leaves its intent without such a record.
        JsonLine line;
        line.text(key::event, event::file)
            .unsigned_number(key::number, number_)
            .text(key::operation, "move")
            .path(key::source, target)
            .path(key::target, source);
        // A rename keeps the file's identity; a copy back from another
        // volume made a new file.
        if (const std::optional<FileIdentity> facts = renamed ? found.now : home->identity(name)) {
            // Without these four numbers recorded_facts() gives nothing, and an undo of this undo
            // would refuse the file.
            add_facts(line, *facts);
        }
        line.text("identity", known_name(found.known));
        write(line);
    }

    void remove_copy(const NativeString& source, const NativeString& target, const Segments& source_rest,
                     Found& found)
    {
        // The folder is not made here: where it is missing there is no source to compare with, and
        // the copy has to stay.
        const HeldFolder* home = source_folder(target, source_rest, false);
        if (!home) {
            if (options_.dry_run) {
                refuse(target, "its source '" + shown(source) +
                                   "' is gone or no longer the same, so the copy is kept");
            }
            return;
        }
        const NativeString& name = source_rest.back();
        const std::optional<FileIdentity> original = home->identity(name);
        // Paths that differ as text can still name one file, by a hard link for instance, which
        // the comparison of segments in placement() cannot see.
        if (original && original->device == found.now->device && original->inode == found.now->inode) {
            refuse(target, "it is its own source: a copy onto itself is never removed");
            return;
        }
        // The copy may be the last one left: it goes only while its source
        // still holds the same bytes.
        if (!original || !found.folder->same_content(found.name, *home, name)) {
            refuse(target,
                   "its source '" + shown(source) + "' is gone or no longer the same, so the copy is kept");
            return;
        }
        if (options_.dry_run) {
            report_.log("[DRY RUN] Would remove copy: " + shown(target));
            came_back();
            return;
        }
        // Comparing the contents can take long, so the identity is read once more right before the
        // removal and must equal the one that was judged.
        if (const std::optional<FileIdentity> last = found.folder->identity(found.name);
            !last || !(*last == *found.now)) {
            refuse(target, "it has changed since the run");
            return;
        }
        // Removed through the held folder, by name, so the path is not looked up anew from the
        // root.
        if (const int removed = found.folder->remove_file(found.name); removed != 0) {
            refuse(target, describe_removal_error(found.folder->path_of(found.name), removed));
            return;
        }
        report_.log("Removed copy: " + shown(target));
        came_back();
        write(JsonLine()
                  .text(key::event, event::removed)
                  .path(key::path, target)
                  .path(key::source, source)
                  .text("identity", known_name(found.known)));
    }

    // A file whose intent was written but not its record: the run was
    // killed (or stopped) around its placement. It stands at the first name
    // it tried or one of the next ones, all of which were taken then. An
    // identical file there from before (an earlier copy of the same source)
    // is not the run's: the run's own got its name after the intent, so its
    // change time is not earlier than the intent's.
    void recover(const Placement& placement, const NativeString& source, const NativeString& planned,
                 const std::string& operation, const FileIdentity& recorded,
                 const std::optional<Segments>& source_rest, const std::optional<Segments>& target_rest)
    {
        // A lone intent joins the file count only when it is refused or its file is found. One
        // that was never placed stays out of the total.
        if (!source_rest || !target_rest) {
            ++result_.files;
            refuse(planned, "journal line " + std::to_string(placement.line) +
                                " names a file outside the run's origin or destination");
            return;
        }
        const nlohmann::json& intent = *placement.intent;
        // The counter of the first name the run tried: 0 is the plain filename, and higher ones
        // give what candidate_name() makes of it.
        const unsigned long long first = intent.value(std::string(key::first), 0ULL);
        const NativeString filename = source_rest->back();
        const std::optional<std::string> fingerprint =
            intent.contains(key::fingerprint) ? std::optional(text_field(intent, key::fingerprint))
                                              : std::nullopt;
        const auto written_at = intent.find(key::written_ns);
        const bool timed = written_at != intent.end() && written_at->is_number_integer();
        const long long written = timed ? written_at->get<long long>() : 0;
        int error = 0;
        const HeldFolder* folder = folder_at(joined(destination_real_, *target_rest, 1), false, &error);
        const HeldFolder* home = folder_at(joined(origin_real_, *source_rest, 1), false, &error);
        // Left empty when the source or its folder is gone, which below rules out a match by bytes
        // and opens the way to one by fingerprint.
        const std::optional<FileIdentity> at_source =
            home != nullptr ? home->identity(filename) : std::nullopt;
        if (folder != nullptr) {
            constexpr unsigned long long MOST = 100000;
            // Goes through the names in the run's own order. The names before the one it got were
            // taken, so the first free name ends the search. The bound keeps the search finite:
            // from 3 it goes up to 100002 at most.
            for (unsigned long long counter = first; counter < first + MOST; ++counter) {
                const NativeString name =
                    counter == 0 ? filename : sorting::candidate_name(filename, counter);
                const std::optional<FileIdentity> now = folder->identity(name);
                if (!now) {
                    break;
                }
                const bool same_size_and_time =
                    now->size == recorded.size && now->mtime_ns == recorded.mtime_ns;
                const bool same_file = *now == recorded;
                // False when the candidate is the source itself, which matches its own bytes and
                // would pass for a copy.
                const bool beside_source =
                    at_source && !(at_source->device == now->device && at_source->inode == now->inode);
                // The bytes are compared last, once size and time agree with the intent and the
                // source is known to be a separate file.
                const bool same_bytes = !same_file && same_size_and_time && beside_source &&
                                        folder->same_content(name, *home, filename);
                // The case of a move to another volume that deleted its source but was not
                // recorded: the new file has a new inode and no source to be compared with, so
                // only its fingerprint can identify it.
                const bool same_print = !same_file && !same_bytes && !at_source && fingerprint &&
                                        same_size_and_time && folder->fingerprint(name) == fingerprint;
                if (!same_file && !same_bytes && !same_print) {
                    // A file that does not match only holds a name the run had to step over, so
                    // the search goes on with the next.
                    continue;
                }
                const NativeString target =
                    path_text(joined(destination_text_, *target_rest, 1)) +
                    NativeString(
                        1, sorting::NativeChar(
                               sorting::NATIVE_PATH_RULES == sorting::PathRules::windows ? '\\' : '/')) +
                    name;
                if (!timed) {
                    // An intent of an earlier version, without its time:
                    // the file may as well be one from before the run.
                    ++result_.files;
                    refuse(target, "journal line " + std::to_string(placement.line) +
                                       " does not say when the run came to it, so it may be a file "
                                       "from before the run");
                    return;
                }
                // A look-alike that last changed before the intent is not the run's, and one whose
                // change time cannot be read is not taken for it either. With an intent at 500, a
                // change at 400 is passed over and one at 500 is accepted.
                if (const std::optional<long long> changed = folder->changed_ns(name);
                    !changed || *changed < written) {
                    continue;
                }
                ++result_.files;
                // Only a match by fingerprint is named as one; a match by identity or by bytes
                // goes on as inode.
                Found placed{folder, name, now, 0, same_print ? Known::fingerprint : Known::inode};
                report_.log("Found where the run was cut short: " + shown(target));
                // A whole copy beside a source that still holds the same
                // bytes: the move had not ended, or it was a copy.
                if (same_bytes) {
                    remove_copy(source, target, *source_rest, placed);
                } else if (operation == "copy") {
                    refuse(target, "its source '" + shown(source) +
                                       "' is gone or no longer the same, so the copy is kept");
                } else {
                    move_back(source, target, *source_rest, placed);
                }
                return;
            }
        }
        // Nothing of the run's stands at the target and the source is still in place, so there is
        // nothing to take back and nothing to count.
        if (at_source) {
            report_.log("Never placed: " + shown(source));
        }
    }

    // A folder reached from the root without a link, kept for the files that
    // follow: a run's files come folder by folder. Null on failure, error
    // then the code.
    const HeldFolder* folder_at(const Segments& segments, bool make, int* error,
                                std::vector<NativeString>* made = nullptr)
    {
        *error = 0;
        // Seeks the longest beginning of the path that is already held, then opens the rest one
        // child at a time. For /a/b/c with /a held, two lookups miss, the third finds /a, and only
        // b and c are opened.
        std::size_t have = segments.size();
        const HeldFolder* base = nullptr;
        for (; have > 0; --have) {
            const auto it = cache_.find(
                path_text(Segments(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(have))));
            if (it != cache_.end()) {
                base = it->second.get();
                break;
            }
        }
        // Nothing on the way is held, so the root is opened alone. The folders below it then go
        // through child() and into the cache one by one.
        if (base == nullptr) {
            std::optional<HeldFolder> root = HeldFolder::walk(
                Segments(segments.begin(), segments.begin() + (segments.empty() ? 0 : 1)), make, error, made);
            if (!root) {
                return nullptr;
            }
            base = keep(segments, 1, std::move(*root));
            have = 1;
        }
        for (; have < segments.size(); ++have) {
            std::optional<HeldFolder> next = base->child(segments[have], make, error, made);
            if (!next) {
                // The folders opened before the failing one stay in the cache and serve the next
                // file.
                return nullptr;
            }
            base = keep(segments, have + 1, std::move(*next));
        }
        return base;
    }

    // Takes over the folder and files it under its first count segments. The pointer returned
    // stays good as the cache grows, and ends when the entry is replaced or the cache is cleared.
    const HeldFolder* keep(const Segments& segments, std::size_t count, HeldFolder folder)
    {
        auto held = std::make_unique<HeldFolder>(std::move(folder));
        const HeldFolder* pointer = held.get();
        cache_[path_text(Segments(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(count)))] =
            std::move(held);
        return pointer;
    }

public:
    // Before each file: the held folders stay few.
    void begin_file()
    {
        // Tested between files and not in keep(), because the work on a file holds pointers into
        // the cache. One file may therefore take it past 200.
        if (cache_.size() > 200) {
            cache_.clear();
        }
    }

private:
    // Writes the four fields recorded_facts() asks for; the two have to change together, or an
    // undo could no longer be undone.
    static void add_facts(JsonLine& line, const FileIdentity& facts)
    {
        line.unsigned_number(key::size, facts.size)
            .number(key::mtime_ns, facts.mtime_ns)
            .unsigned_number(key::device, facts.device)
            .unsigned_number(key::inode, facts.inode);
    }

    const UndoOptions& options_;
    UndoReport& report_;
    JournalWriter* own_;
    RunPlaces places_;
    // The text places are compared with the paths in the journal's records, while the real places
    // below are where the walks on disk begin.
    Segments origin_text_;
    Segments destination_text_;
    Segments origin_real_;
    Segments destination_real_;
    UndoResult result_;
    // The number of the last intent in the undo's own journal. Only files moved back take one;
    // removed copies do not.
    std::size_t number_ = 0;
    sorting::MetadataRefused refused_; // by the folders files came back to
    // Keyed by path_text() of the segments from the root, the same form folder_at() looks up.
    std::map<NativeString, std::unique_ptr<HeldFolder>> cache_;
};

RunPlaces recorded_places(const nlohmann::json& header)
{
    RunPlaces places;
    // A place the header lacks becomes an empty path, which places_known() then rejects.
    places.origin_path = path_field(header, key::origin_path).value_or(NativeString());
    places.destination_path = path_field(header, key::destination_path).value_or(NativeString());
    places.origin_real = path_field(header, key::origin_real).value_or(NativeString());
    places.destination_real = path_field(header, key::destination_real).value_or(NativeString());
    return places;
}

bool wholly_undone(const std::string& run_id)
{
    for (const RunSummary& run : list_runs()) {
        if (run.id == run_id) {
            // Only a run undone in full counts. One taken back in part can be undone again, and
            // its files that are already back are then recognised by gone().
            return run.state == "undone";
        }
    }
    return false;
}

} // namespace

// Splits by text alone, without looking at the disk. The root is kept as a segment with its
// separator and empty segments are dropped, so /a//b/ gives "/", "a" and "b". A relative path, or
// one with a . or .. segment, gives an empty list, which below() and places_known() treat as
// unusable; nothing is resolved.
std::vector<NativeString> absolute_segments(NativeView path)
{
    Segments segments;
    std::size_t at = 0;
    if (sorting::NATIVE_PATH_RULES == sorting::PathRules::windows) {
        // Only the drive form is taken, as in D:/photos; a network path that starts with two
        // separators gives an empty list.
        if (path.size() < 3 || path[1] != ':' || !is_separator(path[2])) {
            return {};
        }
        segments.emplace_back(path.substr(0, 3));
        at = 3;
    } else {
        if (path.empty() || path.front() != '/') {
            return {};
        }
        segments.emplace_back(1, sorting::NativeChar('/'));
        at = 1;
    }
    while (at < path.size()) {
        std::size_t end = at;
        while (end < path.size() && !is_separator(path[end])) {
            ++end;
        }
        const NativeView segment = path.substr(at, end - at);
        if (!segment.empty()) {
            if (segment == NativeString(1, '.') || segment == NativeString(2, '.')) {
                return {};
            }
            segments.emplace_back(segment);
        }
        at = end + 1;
    }
    return segments;
}

// Reads the journal without a key, so the number says nothing of its proof. Only finished
// placements are counted; undo_run() also looks into intents that have none.
std::size_t files_to_take_back(const NativeString& path)
{
    const JournalContents contents = read_journal(path, nullptr);
    std::size_t count = 0;
    for (const JournalLine& line : contents.records) {
        count += line.value.value(std::string(key::event), "") == event::file ? 1U : 0U;
    }
    return count;
}

// Checks come first, work second. Up to the header of the undo's own journal, each early return
// leaves the files as they were. From there on a file that cannot be taken back costs only itself,
// and the status tells whether some were left.
UndoResult undo_run(const NativeString& path, const UndoOptions& options, UndoReport& report)
{
    UndoResult refused_whole;
    refused_whole.status = 1;
    refused_whole.refused_whole = true;
    JournalContents contents;
    try {
        // Needed even when a foreign journal is accepted, because whether the journal is proven is
        // found out in either case.
        const Hmac key(user_key());
        contents = read_journal(path, &key, true, true);
    } catch (const std::exception& e) {
        report.error(std::string("Error: ") + e.what());
        return refused_whole;
    }
    if (contents.format != JOURNAL_FORMAT) {
        report.error("Error: '" + shown(path) +
                     "' cannot be undone: it is an earlier version's journal, which carries no proof "
                     "that your Quillow wrote it and no record of where the run worked.");
        return refused_whole;
    }
    // Accepting a foreign journal lifts this one condition; the format, the places and the checks
    // on each file stay as they are.
    if (!contents.proven && !options.accept_foreign) {
        report.error("Error: '" + shown(path) + "' cannot be undone: " + contents.proof_problem +
                     ". Only journals your own Quillow wrote are undone (--accept-foreign takes one "
                     "from elsewhere, with every other check).");
        return refused_whole;
    }
    const nlohmann::json& header = *contents.header;
    const std::string run_id = text_field(header, key::run);
    const std::string kind = text_field(header, key::kind);
    // Built only to split and test the recorded places, before a journal for the undo is created.
    Undoer probe(options, report, nullptr, recorded_places(header));
    if (!probe.places_known()) {
        report.error("Error: '" + shown(path) +
                     "' cannot be undone: its header does not say where the run worked.");
        return refused_whole;
    }
    // A foreign journal can carry any run id, so only a proven one is looked up among this user's
    // runs.
    if (contents.proven && wholly_undone(run_id)) {
        report.log("Run " + run_id + " is already undone: nothing was moved.");
        UndoResult done;
        done.already_undone = true;
        return done;
    }

    std::unique_ptr<JournalWriter> own;
    const RunPlaces places = recorded_places(header);
    if (!options.dry_run) {
        try {
            // Opened and given its header before a file is touched. An undo that cannot keep its
            // own journal is refused whole, unlike a sort, which goes on without one.
            own = std::make_unique<JournalWriter>("undo", options.journal);
            JsonLine line = own->header(options.face);
            // An undo works the other way: from the run's destination back
            // into its origin, so that it can be undone in turn.
            const RunPlaces back{places.destination_path, places.origin_path, places.destination_real,
                                 places.origin_real};
            line.text(key::operation, "Undo")
                .path(key::of, path)
                .text(key::of_run, run_id)
                .text(key::origin, text_field(header, key::destination))
                .text(key::destination, text_field(header, key::origin));
            add_places(line, back);
            own->write(line);
        } catch (const std::exception& e) {
            report.error(std::string("Error: ") + e.what());
            return refused_whole;
        }
    }

    report.log(options.dry_run ? "--- Starting Undo Dry Run ---" : "--- Starting Undo ---");
    report.log("Journal: " + shown(path));
    report.log("--------------------");
    {
        JsonLine start;
        start.text("event", "start")
            .text("command", "undo")
            .path("of", path)
            .text("run", run_id)
            .boolean("dry_run", options.dry_run);
        if (own) {
            start.path("journal", own->path());
        } else {
            start.null("journal");
        }
        report.event(start.finish());
    }

    Undoer undo(options, report, own.get(), places);
    // Each file's intent and record, by its number.
    std::map<std::size_t, Placement> placements;
    // This pass has to finish before the next one starts, which must know at an intent whether a
    // record exists for it. Lines of one number share an entry, and a line without a number counts
    // as 0.
    for (const JournalLine& line : contents.records) {
        const std::string what = line.value.value(std::string(key::event), "");
        const std::size_t number = line.value.value(std::string(key::number), std::size_t{0});
        if (what == event::placing) {
            placements[number].intent = &line.value;
            placements[number].line = line.number;
        } else if (what == event::file) {
            placements[number].done = &line.value;
            placements[number].line = line.number;
        }
    }
    int status = 0;
    bool damaged = false;
    std::size_t done = 0;
    // One entry for each number, so an intent and its record make a single step of the progress.
    const std::size_t total = placements.size();
    try {
        for (const std::size_t line : contents.unreadable_lines) {
            // A kill while the last line was written cuts it short; its
            // file's intent, written before it, stands for it.
            if (line == contents.unreadable_lines.back() && contents.last_line_cut && !contents.end) {
                report.log("Journal line " + std::to_string(line) +
                           " was cut short when the run ended; its file is looked for by its intent.");
                continue;
            }
            // Which file the line was about is unknown, so the journal's own path is refused in
            // its place; the remaining records are still worked through.
            undo.refuse(path, "journal line " + std::to_string(line) + " is incomplete or damaged");
            damaged = true;
        }
        // Newest first: a file's record comes after its intent, so its
        // intent stands for it; an undo's removed copies cannot come back.
        for (auto it = contents.records.rbegin(); it != contents.records.rend(); ++it) {
            const std::string what = it->value.value(std::string(key::event), "");
            if (what == event::folder) {
                undo.folder(it->value);
                continue;
            }
            if (what != event::placing && what != event::file) {
                continue;
            }
            // The lookup finds the entry made in the pass above, which used the same number.
            const std::size_t number = it->value.value(std::string(key::number), std::size_t{0});
            Placement& placement = placements[number];
            // A placed file is taken back by its record; its intent is passed over.
            if (what == event::placing && placement.done != nullptr) {
                continue;
            }
            // An intent that still carries its text is parsed only now, once it is known to have
            // no record; the many that are passed over are spared this. Text that does not parse
            // gives a discarded value instead of an exception.
            if (what == event::placing && !it->text.empty()) {
                it->value = nlohmann::json::parse(it->text, nullptr, false);
                placement.intent = &it->value;
            }
            // Called before placement() takes pointers into the held folders, as it may drop them
            // all.
            undo.begin_file();
            undo.placement(placement);
            report.progress(++done, total);
        }
    } catch (const std::exception& e) {
        // The undo's own journal can no longer be written: stop.
        report.error(std::string("Error: ") + e.what());
        // Files taken back so far stay so, and the summary and end line below still follow.
        status = 1;
    }

    UndoResult result = std::move(undo.result());
    const bool cut_short = !contents.end;
    report.log(std::string(options.dry_run ? "\nUndo dry run complete! " : "\nUndo complete! ") +
               std::to_string(result.back) + " of " + std::to_string(result.files) + " files back.");
    if (cut_short && kind == "sort") {
        report.error("Warning: the journal has no end record, so the run was cut short; files it was placing "
                     "at that moment were looked for under the names they could have taken.");
    }
    if (!result.refused.empty()) {
        report.error("Error: " + std::to_string(result.refused.size()) +
                     " files were not taken back (see the lines above).");
    }
    if (!result.refused.empty() || damaged) {
        status = 1;
    }
    // The number left counts refusals, damaged journal lines included, so back and left can add up
    // to more than files: with 10 files, 9 back, one refused and one damaged line, left is 2.
    JsonLine end;
    end.text(key::event, event::end)
        .text(key::run, own ? own->run_id() : std::string())
        .text(key::status, status == 0 ? "complete" : "incomplete")
        .unsigned_number("files", result.files)
        .unsigned_number("back", result.back)
        .unsigned_number("left", result.refused.size())
        .boolean("run_cut_short", cut_short)
        .text(key::finished, utc_stamp(false));
    // A dry run has no journal; its end line goes out as an event only, with an empty run id.
    if (own) {
        try {
            own->write(end);
            result.own_journal = own->path();
        } catch (const std::exception& e) {
            report.error(std::string("Error: ") + e.what());
            // The end line was built before this failure, so its event still tells how the files
            // fared. Only the returned status shows the failure, and own_journal is not set.
            status = 1;
        }
    }
    report.event(end.finish());
    result.status = status;
    return result;
}

} // namespace quillow::journal
