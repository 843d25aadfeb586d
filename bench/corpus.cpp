#include "corpus.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace quillow::bench {

namespace fs = std::filesystem;

// N files over 10 × 10 nested folders (and their parents), about 20% of
// them of types not asked for, names repeating across folders so that
// targets clash. The same N always gives the same tree.
void generate_corpus(const fs::path& root, int files)
{
    std::vector<char> content(4096);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    unsigned state = 12345;
    const auto next = [&] {
        state = state * 1103515245U + 12345U;
        return (state >> 16) & 0x7FFF;
    };
    std::vector<fs::path> folders;
    for (int a = 0; a < 10; ++a) {
        const fs::path top = root / ("group" + std::to_string(a));
        folders.push_back(top);
        for (int b = 0; b < 10; ++b) {
            folders.push_back(top / ("set" + std::to_string(b)));
        }
    }
    for (const fs::path& folder : folders) {
        fs::create_directories(folder);
    }
    for (int i = 0; i < files; ++i) {
        const unsigned pick = next();
        const char* ext = pick % 5 == 0 ? OTHERS[pick % 2] : MATCHING[(pick / 5) % 5];
        // About one name in eight repeats a name used in another folder.
        const int number = pick % 8 == 1 ? i / 2 : i;
        const fs::path path = folders[static_cast<std::size_t>(i) % folders.size()] /
                              ("file" + std::to_string(number) + "." + ext);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::size_t size = 64 + next() % 2048;
        if (fd < 0 || write(fd, content.data(), size) != static_cast<ssize_t>(size)) {
            std::perror(path.c_str());
            std::exit(2);
        }
        close(fd);
    }
}

} // namespace quillow::bench
