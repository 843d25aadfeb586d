#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "sorting/native_text.h"

// Files that belong together travel together: a photo's sidecars (the
// editor's XMP, the phone's edit list, an export's JSON), and the files of
// one shot that share a name in one folder (a raw and its JPEG, the photo
// and the movie of a Live Photo).
namespace quillow::sorting {

// A sidecar's name: its file's stem or whole name, then the suffix (any
// letter case).
struct CompanionTraits {
    std::string_view suffix{}; // lower case, with its dot
    // The suffix follows the whole name (IMG_1234.jpg.json), not the stem
    // (IMG_1234.xmp).
    bool after_name = false;
};

inline constexpr auto COMPANION_TABLE = std::to_array<CompanionTraits>({
    {.suffix = ".xmp"},                                            // IMG_1234.xmp
    {.suffix = ".xmp", .after_name = true},                        // IMG_1234.CR2.xmp
    {.suffix = ".aae"},                                            // IMG_1234.AAE, a phone's edits
    {.suffix = ".thm"},                                            // IMG_1234.THM, a camera's thumbnail
    {.suffix = ".json", .after_name = true},                       // IMG_1234.jpg.json
    {.suffix = ".supplemental-metadata.json", .after_name = true}, // the same, newer exports
});

// A sidecar of a group, and how it is renamed when the group takes a
// clash number: one named after its file's whole name keeps that tail
// (IMG_1234.jpg.json becomes IMG_1234_1.jpg.json), the others are renamed
// as any file (IMG_1234.xmp becomes IMG_1234_1.xmp).
struct Sidecar {
    NativeString path;
    std::size_t tail = 0; // characters after the file's name; 0 for the stem's sidecars
};

// The name of a group's member under a clash number: candidate_name() of
// the name without its tail, then the tail.
NativeString member_name(NativeView filename, std::size_t tail, unsigned long long counter);

// The files of a run, each in one group, groups in the order of their first
// file in the selection.
struct FileGroup {
    // Selected photos and movies of one stem in one folder, the photos
    // before the movies, otherwise in selection order; any other file
    // alone. Never empty.
    std::vector<NativeString> files;
    // Sidecars of any of them, selected or not, that go where they go.
    std::vector<Sidecar> sidecars;
};

// Groups the selected files (paths as the selection built them); only
// photos and movies own sidecars. A
// selected sidecar whose file is in the selection joins that file's group;
// one whose file is there but not selected stays with it, and is added to
// kept; one without a file is a file of its own. Folders that cannot be
// listed add no sidecars.
std::vector<FileGroup> group_companions(const std::vector<NativeString>& files,
                                        std::vector<NativeString>* kept = nullptr);

} // namespace quillow::sorting
